#pragma once
// The application's permissions as onboarding and the launch's activation ask for them.
//
// Thread safety: main thread; the requests' `done` may run on any thread.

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
    // Ask for the microphone and for on-device speech recognition; `done` runs once, with the answer
    // given to whoever needs it (not the caller), on any thread.
    virtual void requestMicrophonePermission(std::function<void()> done) = 0;
    virtual void requestSpeechPermission(std::function<void()> done) = 0;
    // Installs the hold-to-talk key's watch (installing twice is the shortcut manager's concern).
    virtual void installFnTap() = 0;
    virtual void rebuildMenu() = 0;
};

} // namespace scrivet
