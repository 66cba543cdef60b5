/*
 * Compares the real status of the login item with the wanted setting and changes the registration
 * only when the two differ, so a setting already in line costs one status read.
 */
#include "ScrivetMac/Launch/LoginLaunch.hpp"

#include "ScrivetCore/Support/Log.hpp"

namespace scrivet {

bool isLoginItemLaunch(const std::vector<std::string>& arguments) {
    return !arguments.empty() && arguments.front() == loginItemLaunchArgument;
}

std::optional<bool> reconcileLaunchAtLogin(bool wanted, LoginItemService& loginItem) {
    const bool enabled = loginItem.status() == LoginItemStatus::enabled;
    if (wanted == enabled) return std::nullopt;
    const bool changed = wanted ? loginItem.registerItem() : loginItem.unregisterItem();
    if (changed) return std::nullopt;
    // Read again, not assumed, because a change that reports failure need not have left the
    // earlier state.
    const bool enabledNow = loginItem.status() == LoginItemStatus::enabled;
    Log("com.scrivet.mac", "login-item")
        .notice(std::string(wanted ? "registration" : "unregistration") + " failed " +
                Log::kv("enabled", enabledNow ? "true" : "false"));
    return enabledNow;
}

} // namespace scrivet
