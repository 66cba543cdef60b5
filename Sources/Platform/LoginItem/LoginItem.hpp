#pragma once
// The login-item seam: whether the application starts when the user logs in, and its registration.

#include <string_view>

namespace scrivet {

// The registration as the session sees it.
enum class LoginItemStatus {
    notRegistered,    // nothing starts the application at login
    enabled,          // the application starts at login
    requiresApproval, // registered, but the user turned it off in the session's settings
    notFound,         // a registration that would not start this application (damaged, or another executable)
};

// The argument a launch at login carries, and nothing else does, so that it knows where it came from.
inline constexpr std::string_view loginItemLaunchArgument = "--at-login";

// Thread safety: main thread only.
class LoginItemService {
public:
    virtual ~LoginItemService();
    virtual LoginItemStatus status() = 0;
    // Register and unregister the application; false when that failed, and the registration is then as
    // it was.
    virtual bool registerItem() = 0;
    virtual bool unregisterItem() = 0;
};

} // namespace scrivet
