#pragma once
// The desktop's own settings: whether one of its pages can be opened here, and opening it. A page can
// be opened when a tool that shows it is installed; the user's desktop decides which.
//
// Thread safety: every member may be called from any thread.

#include <string_view>

namespace scrivet {

enum class DesktopSettingsPage { sound, accessibility };
std::string_view toRaw(DesktopSettingsPage page);

class DesktopSettings {
public:
    virtual ~DesktopSettings();
    virtual bool canOpen(DesktopSettingsPage page) const = 0;
    // Starts the tool that shows `page`, without waiting for it; false when none is installed or it
    // could not be started.
    virtual bool open(DesktopSettingsPage page) = 0;
};

} // namespace scrivet
