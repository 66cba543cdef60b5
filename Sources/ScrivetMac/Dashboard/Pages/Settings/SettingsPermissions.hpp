#pragma once
// The settings page's "Permissions" section without Qt: one row each for the microphone, the
// accessibility trust and on-device speech recognition, from the permissions' last answers. Nothing on
// this desktop asks the user or has a privacy pane to open: a missing permission's row says what to do
// instead, and its "Check again" reads the permissions at once; the section reads them again every
// 1.5 s while it is on screen, and whenever the application's probe hears of a change.
//
// Thread safety: main thread only.

#include "ScrivetCore/Support/Date.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class DashboardPermissions;

struct PermissionStatusRow {
    // What stands at the row's end.
    enum class Trailing { none, unavailable, checkAgain };

    std::string name;
    std::string detail; // why it is needed
    bool granted = false;
    bool restricted = false;
    std::string remedy; // what to do while it is missing

    static constexpr std::string_view restrictedCaption = "Restricted by device policy";
    static constexpr std::string_view unavailableLabel = "Unavailable";
    static constexpr std::string_view checkAgainLabel = "Check again";

    // The line under the name: the restriction, else what to do while missing, else why it is needed.
    std::string caption() const;
    Trailing trailing() const;
    bool operator==(const PermissionStatusRow&) const = default;
};

struct PermissionsSection {
    static constexpr std::string_view header = "Permissions";
    static constexpr Duration pollInterval = std::chrono::milliseconds(1500);

    bool microphone = false;
    bool accessibility = false;
    bool speechRecognition = false;

    static PermissionsSection read(const DashboardPermissions& permissions);
    // Microphone, Accessibility, Speech recognition.
    std::vector<PermissionStatusRow> rows() const;
    bool operator==(const PermissionsSection&) const = default;
};

} // namespace scrivet
