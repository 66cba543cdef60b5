/*
 * Defines the interface's destructor out of line, giving its vtable one home.
 */
#include "Platform/Instance/InstanceBus.hpp"

namespace scrivet {

InstanceBus::~InstanceBus() = default;

} // namespace scrivet
