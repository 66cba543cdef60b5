#include "ScrivetMac/Onboarding/OnboardingStep.hpp"

namespace scrivet {

OnboardingStep resumeSetupStep(bool microphoneAuthorized, bool accessibilityTrusted) {
    if (!microphoneAuthorized) return OnboardingStep::microphone;
    if (!accessibilityTrusted) return OnboardingStep::accessibility;
    return OnboardingStep::welcome;
}

} // namespace scrivet
