/*
 * Defines the pointer interface's destructor out of line, anchoring its vtable here.
 */
#include "Platform/Pointer/PointerMonitor.hpp"

namespace scrivet {

PointerMonitor::~PointerMonitor() = default;

} // namespace scrivet
