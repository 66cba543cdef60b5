#pragma once
// The application's permissions as onboarding and the launch's activation ask for them.
//
// Thread safety: main thread; the requests' `done` may run on any thread.

#include "Platform/Accessibility/AccessibilitySwitch.hpp"
#include "Platform/Workspace/DesktopSettings.hpp"

#include <functional>

namespace scrivet {

class PermissionHost {
public:
    virtual ~PermissionHost() = default;
    // Whether the hold-to-talk key may be watched and keys synthesized (the trust insertion uses).
    virtual bool isTrustedForAccessibility() = 0;
    // Shows the desktop's prompt for that trust, where it has one.
    virtual void promptForAccessibilityTrust() = 0;
    virtual bool isMicrophoneAuthorized() = 0;
    // Asks for the microphone; `done` runs once, on any thread, with the request's own answer (a
    // cached reading may lag behind it).
    virtual void requestMicrophonePermission(std::function<void(bool granted)> done) = 0;
    // Asks for on-device speech recognition; `done` runs once, on any thread (its answer is not used).
    virtual void requestSpeechPermission(std::function<void()> done) = 0;
    // Turns the desktop's accessibility switch on and reads it back; `done` runs once, on any thread,
    // with the outcome.
    virtual void turnOnAccessibility(std::function<void(AccessibilitySwitchOutcome)> done) = 0;
    // Whether a tool that shows the desktop's `page` of settings is installed, and starting it.
    virtual bool canOpenSettings(DesktopSettingsPage page) = 0;
    virtual void openSettings(DesktopSettingsPage page) = 0;
    // Installs the hold-to-talk key's watch (installing twice is the shortcut manager's concern).
    virtual void installFnTap() = 0;
    virtual void rebuildMenu() = 0;
};

} // namespace scrivet
