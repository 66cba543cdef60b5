/*
 * Defines the system-events interface's destructor out of line, anchoring its vtable here.
 */
#include "Platform/SystemEvents/SystemEvents.hpp"

namespace scrivet {

SystemEvents::~SystemEvents() = default;

} // namespace scrivet
