#pragma once
// The desktop's settings pages as the tools installed here show them: the first tool of a page's list
// found on PATH (GNOME's settings panel, KDE's settings module, then a plain mixer for the sound) is
// started, detached, with the page's arguments. Which tools a page has, and the search, are plain
// functions, tested over a PATH of the test's own.
//
// Thread safety: every member may be called from any thread (PATH is read at each call).

#include "Platform/Workspace/DesktopSettings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace scrivet {

// One way to show a page: a program and its arguments.
struct SettingsTool {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const SettingsTool&) const = default;
};

// The tools that show `page`, in the order they are tried.
const std::vector<SettingsTool>& settingsTools(DesktopSettingsPage page);
// The first of them whose program is an executable file in one of `path`'s folders (":"-separated),
// with the program's full path; none when no tool is installed.
std::optional<SettingsTool> installedSettingsTool(DesktopSettingsPage page, const std::string& path);

class DesktopSettingsTools final : public DesktopSettings {
public:
    bool canOpen(DesktopSettingsPage page) const override;
    bool open(DesktopSettingsPage page) override;
};

} // namespace scrivet
