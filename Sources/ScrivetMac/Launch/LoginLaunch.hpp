#pragma once
// Launch at login: whether this launch came from the login item, and bringing the registration in line
// with the "launch at login" setting.
//
// Thread safety: main thread only.

#include "Platform/LoginItem/LoginItem.hpp"

#include <optional>
#include <string>
#include <vector>

namespace scrivet {

// Whether the session started this process at login: its first argument after the program's name is the
// login item's marker. A launch by the user has no marker, whether or not the login item is registered.
bool isLoginItemLaunch(const std::vector<std::string>& arguments);

// Registers the application when `wanted` and the login item is not enabled, unregisters it when not
// wanted and enabled. When that change fails, returns whether the login item is enabled now: the setting
// shown must follow it (in memory only, so that the next launch tries again); nothing otherwise.
std::optional<bool> reconcileLaunchAtLogin(bool wanted, LoginItemService& loginItem);

} // namespace scrivet
