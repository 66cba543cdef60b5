/*
 * Defines the login-item interface's destructor out of line, anchoring its vtable here.
 */
#include "Platform/LoginItem/LoginItem.hpp"

namespace scrivet {

LoginItemService::~LoginItemService() = default;

} // namespace scrivet
