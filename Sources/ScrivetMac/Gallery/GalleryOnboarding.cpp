#include "ScrivetMac/Gallery/GalleryOnboarding.hpp"

namespace scrivet {

namespace GalleryOnboarding {

const std::vector<Variant>& variants() {
    static const std::vector<Variant> all{
        {"welcome", OnboardingStep::welcome, MicStatus::notDetermined, false, true},
        {"microphone", OnboardingStep::microphone, MicStatus::notDetermined, false, true},
        {"mic_denied", OnboardingStep::microphone, MicStatus::denied, false, true},
        {"accessibility", OnboardingStep::accessibility, MicStatus::authorized, false, true},
        {"hotkey", OnboardingStep::hotkey, MicStatus::authorized, true, true},
        {"hotkey_signedout", OnboardingStep::hotkey, MicStatus::authorized, true, false},
        {"done", OnboardingStep::done, MicStatus::authorized, true, true},
    };
    return all;
}

OnboardingModel::Hooks hooks(const Variant& variant) {
    OnboardingModel::Hooks hooks;
    hooks.micStatus = [authorized = variant.micStatus == MicStatus::authorized] { return authorized; };
    hooks.requestMic = [](std::function<void(bool)> answer) { answer(false); };
    hooks.requestSpeech = [](std::function<void()> done) { done(); };
    hooks.axTrusted = [trusted = variant.axTrusted] { return trusted; };
    hooks.promptAX = [] {};
    hooks.openMicSettings = [] {};
    hooks.openAXSettings = [] {};
    hooks.pointAtStatusItem = [] {};
    return hooks;
}

bool practices(const Variant& variant) { return variant.signedIn && variant.step == OnboardingStep::hotkey; }

} // namespace GalleryOnboarding

} // namespace scrivet
