#pragma once
// The pages of onboarding, and where "Finish setup…" opens it. No Qt.

namespace scrivet {

// The pages of onboarding, in order.
enum class OnboardingStep { welcome, microphone, accessibility, hotkey, done };

// Where "Finish setup…" opens onboarding: the first missing permission, else the welcome page.
OnboardingStep resumeSetupStep(bool microphoneAuthorized, bool accessibilityTrusted);

} // namespace scrivet
