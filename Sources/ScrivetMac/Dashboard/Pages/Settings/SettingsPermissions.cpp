#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPermissions.hpp"

#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

namespace scrivet {

std::string PermissionStatusRow::caption() const {
    if (restricted) return std::string(restrictedCaption);
    if (!granted && !remedy.empty()) return remedy;
    return detail;
}

PermissionStatusRow::Trailing PermissionStatusRow::trailing() const {
    if (restricted) return Trailing::unavailable;
    if (granted) return Trailing::none;
    return Trailing::checkAgain;
}

PermissionsSection PermissionsSection::read(const DashboardPermissions& permissions) {
    return {permissions.microphoneAuthorized(), permissions.accessibilityTrusted(),
            permissions.speechRecognitionAuthorized()};
}

std::vector<PermissionStatusRow> PermissionsSection::rows() const {
    return {
        {"Microphone", "Needed to hear you", microphone, false,
         "No sound server answers: start PulseAudio or PipeWire, and this turns on by itself"},
        {"Accessibility", "Inserts text into the app you're using and learns from your edits", accessibility, false,
         "Needs an X11 session with XInput 2.2 and XTest, and the accessibility bus (at-spi2-core) running"},
        {"Speech recognition", "Optional — sharpens accuracy quietly", speechRecognition, false,
         "Optional — install the on-device speech model to turn it on"},
    };
}

} // namespace scrivet
