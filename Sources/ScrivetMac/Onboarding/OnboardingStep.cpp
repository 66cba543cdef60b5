/*
 * Holds the plain rules about setup pages, with no state: a page's log name, a raw number turned
 * into a page, and the page to resume at, where a missing microphone permission wins over missing
 * accessibility.
 */
#include "ScrivetMac/Onboarding/OnboardingStep.hpp"

namespace scrivet {

std::string_view onboardingStepName(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::welcome: return "welcome";
    case OnboardingStep::microphone: return "microphone";
    case OnboardingStep::accessibility: return "accessibility";
    case OnboardingStep::hotkey: return "hotkey";
    case OnboardingStep::done: return "done";
    }
    return "welcome";
}

std::optional<OnboardingStep> onboardingStepFromRaw(int raw) {
    // The value indexes the array next, so -1 and 5 stop here.
    if (raw < 0 || raw >= int(allOnboardingSteps.size())) return std::nullopt;
    return allOnboardingSteps[std::size_t(raw)];
}

OnboardingStep resumeSetupStep(bool microphoneAuthorized, bool accessibilityTrusted) {
    if (!microphoneAuthorized) return OnboardingStep::microphone;
    if (!accessibilityTrusted) return OnboardingStep::accessibility;
    return OnboardingStep::welcome;
}

} // namespace scrivet
