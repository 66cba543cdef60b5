/*
 * Anchors the interface's destructor and maps a settings page to its name; a value outside the
 * enumeration gives "unknown".
 */
#include "Platform/Workspace/DesktopSettings.hpp"

namespace scrivet {

DesktopSettings::~DesktopSettings() = default;

std::string_view toRaw(DesktopSettingsPage page) {
    switch (page) {
    case DesktopSettingsPage::sound: return "sound";
    case DesktopSettingsPage::accessibility: return "accessibility";
    }
    return "unknown";
}

} // namespace scrivet
