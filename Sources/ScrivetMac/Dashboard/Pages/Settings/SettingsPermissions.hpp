#pragma once
// The settings page's "Permissions" section without Qt: one row each for the microphone, the
// accessibility trust and on-device speech recognition, from the permissions' last answers, with the
// action each missing one offers on this desktop, as onboarding's permission screens offer them:
// the microphone opens the desktop's sound settings where a tool that shows them is installed (else
// its note says what to check); accessibility turns the desktop's accessibility switch on and its note
// says what came of it, and after a refusal opens the desktop's accessibility settings where a tool
// shows them; speech recognition has nothing to ask. "Check again" reads the permissions at once
// where no other action is offered; the section reads them again every 1.5 s while it is on screen,
// and whenever the application's probe hears of a change.
//
// Thread safety: main thread only.

#include "ScrivetMac/Onboarding/PermissionNotes.hpp"

#include "ScrivetCore/Support/Date.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class DashboardPermissions;

struct PermissionStatusRow {
    // What stands at the row's end.
    enum class Trailing { none, unavailable, checkAgain, allowAccessibility, openSoundSettings, openAccessibilitySettings };

    std::string name;
    std::string detail; // why it is needed
    bool granted = false;
    bool restricted = false;
    std::string remedy; // what to do while it is missing
    Trailing action = Trailing::checkAgain; // the button while it is missing

    static constexpr std::string_view restrictedCaption = "Restricted by device policy";
    static constexpr std::string_view unavailableLabel = "Unavailable";
    static constexpr std::string_view checkAgainLabel = "Check again";

    // The line under the name: the restriction, else what to do while missing, else why it is needed.
    std::string caption() const;
    Trailing trailing() const;
    bool operator==(const PermissionStatusRow&) const = default;
};

// The label of a trailing button; empty for the ends that are no button.
std::string_view trailingLabel(PermissionStatusRow::Trailing trailing);

struct PermissionsSection {
    static constexpr std::string_view header = "Permissions";
    static constexpr Duration pollInterval = std::chrono::milliseconds(1500);
    // The section's notes end with the row turning on.
    static constexpr PermissionNotePlace notes{"This row turns on by itself", "this row turns on by itself"};

    bool microphone = false;
    bool accessibility = false;
    bool speechRecognition = false;
    // Which of the desktop's settings pages a tool installed here shows.
    bool soundSettings = false;
    bool accessibilitySettings = false;
    // What the last "Allow accessibility" of this section achieved; none before the first.
    std::optional<AccessibilitySwitchOutcome> accessibilitySwitch;

    // The permissions and the settings tools as they stand; no switch outcome.
    static PermissionsSection read(const DashboardPermissions& permissions);
    // Microphone, Accessibility, Speech recognition.
    std::vector<PermissionStatusRow> rows() const;
    bool operator==(const PermissionsSection&) const = default;
};

} // namespace scrivet
