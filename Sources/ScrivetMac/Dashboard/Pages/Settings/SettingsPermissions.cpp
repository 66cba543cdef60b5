/*
 * Turns the desktop's permission state into the rows the settings page shows. `read` takes one
 * snapshot of the grants and of which settings pages can open, `rows` builds the three rows from
 * it, and each row then works out its own caption and trailing control. Nothing here refreshes
 * itself, so a changed grant shows only after another `read`.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPermissions.hpp"

#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

namespace scrivet {

// Restriction outranks the grant, and a row that is off but has no remedy falls back to its
// detail, so the caption isn't blank merely for want of a remedy.
std::string PermissionStatusRow::caption() const {
    if (restricted) return std::string(restrictedCaption);
    if (!granted && !remedy.empty()) return remedy;
    return detail;
}

// Tests in the same order as `caption`, so text and control agree; `action` counts only while the
// permission is neither restricted nor granted.
PermissionStatusRow::Trailing PermissionStatusRow::trailing() const {
    if (restricted) return Trailing::unavailable;
    if (granted) return Trailing::none;
    return action;
}

std::string_view trailingLabel(PermissionStatusRow::Trailing trailing) {
    using Trailing = PermissionStatusRow::Trailing;
    switch (trailing) {
    case Trailing::checkAgain: return PermissionStatusRow::checkAgainLabel;
    case Trailing::allowAccessibility: return PermissionLabels::allowAccessibility;
    case Trailing::openSoundSettings: return PermissionLabels::openSoundSettings;
    case Trailing::openAccessibilitySettings: return PermissionLabels::openAccessibilitySettings;
    // Both give an empty label, so a caller must tell them apart by the enumerator, not the text.
    case Trailing::none:
    case Trailing::unavailable: break;
    }
    return {};
}

PermissionsSection PermissionsSection::read(const DashboardPermissions& permissions) {
    // The values are positional and must follow the members' declaration order; swapping two of
    // the bools would still compile. The last one leaves the switch outcome empty, as no attempt
    // has been made yet.
    return {permissions.microphoneAuthorized(),
            permissions.accessibilityTrusted(),
            permissions.speechRecognitionAuthorized(),
            permissions.canOpenSettings(DesktopSettingsPage::sound),
            permissions.canOpenSettings(DesktopSettingsPage::accessibility),
            std::nullopt};
}

// An empty `accessibilitySwitch` compares unequal to `refused`, so before an attempt the row
// offers `allowAccessibility`; so does a refusal when `accessibilitySettings` is false.
std::vector<PermissionStatusRow> PermissionsSection::rows() const {
    using Trailing = PermissionStatusRow::Trailing;
    // After a refusal the desktop's own settings are the way on, where a tool shows them; otherwise
    // pressing again turns the switch on again and reads it back.
    const bool refused = accessibilitySwitch == AccessibilitySwitchOutcome::refused;
    return {
        {"Microphone", "Needed to hear you", microphone, false, microphoneOffNote(soundSettings, notes),
         soundSettings ? Trailing::openSoundSettings : Trailing::checkAgain},
        {"Accessibility", "Inserts text into the app you're using and learns from your edits", accessibility, false,
         accessibilitySwitch
             ? accessibilityNote(*accessibilitySwitch, notes)
             : "Needs an X11 session with XInput 2.2 and XTest, and the accessibility bus (at-spi2-core) running",
         refused && accessibilitySettings ? Trailing::openAccessibilitySettings : Trailing::allowAccessibility},
        {"Speech recognition", "Optional — sharpens accuracy quietly", speechRecognition, false,
         "Optional — install the on-device speech model to turn it on", Trailing::checkAgain},
    };
}

} // namespace scrivet
