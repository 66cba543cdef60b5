#pragma once
// The onboarding mode's seven windows without Qt: each variant's page, the permissions its faked hooks
// report, whether it is signed in, and whether it gets the practice take.

#include "ScrivetMac/Onboarding/OnboardingModel.hpp"

#include <string>
#include <vector>

namespace scrivet {

namespace GalleryOnboarding {

struct Variant {
    std::string name;
    OnboardingStep step;
    MicrophoneStatus micStatus;
    bool axTrusted;
    bool signedIn;
};

// "welcome", "microphone", "mic_denied", "accessibility", "hotkey", "hotkey_signedout", "done".
const std::vector<Variant>& variants();

// Hooks that answer the variant's fixed permissions: the microphone's status as it stands, a request
// for it refused at once, speech answered at once; every other hook does nothing.
OnboardingModel::Hooks hooks(const Variant& variant);

// Only the signed-in practice page gets the take controller's practice take.
bool practices(const Variant& variant);

} // namespace GalleryOnboarding

} // namespace scrivet
