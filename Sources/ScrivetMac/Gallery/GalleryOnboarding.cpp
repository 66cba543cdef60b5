/*
 * Supplies the fixed onboarding states and the hooks that imitate them. A variant from the table
 * feeds both the hooks and the practice decision, so no real permission is read or requested.
 */
#include "ScrivetMac/Gallery/GalleryOnboarding.hpp"

namespace scrivet {

namespace GalleryOnboarding {

const std::vector<Variant>& variants() {
    // Built on the first call and kept for the whole run, so references to its entries stay valid.
    static const std::vector<Variant> all{
        {"welcome", OnboardingStep::welcome, MicrophoneStatus::notDetermined, false, true},
        {"microphone", OnboardingStep::microphone, MicrophoneStatus::notDetermined, false, true},
        {"mic_denied", OnboardingStep::microphone, MicrophoneStatus::denied, false, true},
        {"accessibility", OnboardingStep::accessibility, MicrophoneStatus::authorized, false, true},
        {"hotkey", OnboardingStep::hotkey, MicrophoneStatus::authorized, true, true},
        {"hotkey_signedout", OnboardingStep::hotkey, MicrophoneStatus::authorized, true, false},
        {"done", OnboardingStep::done, MicrophoneStatus::authorized, true, true},
    };
    return all;
}

OnboardingModel::Hooks hooks(const Variant& variant) {
    OnboardingModel::Hooks hooks;
    // The status is captured by value, so the hooks may outlive the variant.
    hooks.micStatus = [status = variant.micStatus] { return status; };
    // Refusing leaves micStatus unchanged: the "microphone" variant still reports notDetermined
    // afterwards.
    hooks.requestMic = [](std::function<void(bool)> answer) { answer(false); };
    hooks.requestSpeech = [](std::function<void()> done) { done(); };
    hooks.axTrusted = [trusted = variant.axTrusted] { return trusted; };
    hooks.promptAX = [] {};
    hooks.openMicSettings = [] {};
    hooks.openAXSettings = [] {};
    // Every button shows, as on a desktop with its settings tools installed.
    hooks.canOpenMicSettings = [] { return true; };
    hooks.canOpenAXSettings = [] { return true; };
    hooks.pointAtStatusItem = [] {};
    return hooks;
}

// Both conditions matter: "hotkey_signedout" fails the first and "done" the second, leaving only
// "hotkey" from the table.
bool practices(const Variant& variant) { return variant.signedIn && variant.step == OnboardingStep::hotkey; }

} // namespace GalleryOnboarding

} // namespace scrivet
