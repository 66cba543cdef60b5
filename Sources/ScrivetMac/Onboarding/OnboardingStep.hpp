#pragma once
// The pages of onboarding, and where "Finish setup…" opens it. No Qt.

#include <array>
#include <optional>
#include <string_view>

namespace scrivet {

// The pages of onboarding, in order: the raw value is the page's place (the progress ticks compare it).
enum class OnboardingStep { welcome = 0, microphone = 1, accessibility = 2, hotkey = 3, done = 4 };

inline constexpr std::array<OnboardingStep, 5> allOnboardingSteps = {
    OnboardingStep::welcome, OnboardingStep::microphone, OnboardingStep::accessibility, OnboardingStep::hotkey,
    OnboardingStep::done};

constexpr int toRaw(OnboardingStep step) { return static_cast<int>(step); }
// "welcome", "microphone", "accessibility", "hotkey", "done": the step in the log.
std::string_view onboardingStepName(OnboardingStep step);
// 0 to 4; nothing for any other value.
std::optional<OnboardingStep> onboardingStepFromRaw(int raw);

// Where "Finish setup…" opens onboarding: the first missing permission, else the welcome page.
OnboardingStep resumeSetupStep(bool microphoneAuthorized, bool accessibilityTrusted);

} // namespace scrivet
