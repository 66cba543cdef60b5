/*
 * Fills in a default plan, which opens nothing and starts nothing, from the launch facts alone.
 */
#include "ScrivetMac/Launch/LaunchPlan.hpp"

namespace scrivet {

LaunchPlan planNormalLaunch(const LaunchFacts& facts) {
    LaunchPlan plan;
    if (facts.latencyBenchmark) return plan;
    const bool granted = facts.accessibilityTrusted && facts.microphoneAuthorized;
    const bool ready = granted && facts.onboardingCompleted;
    if (!ready && !(granted && facts.loginItemLaunch)) {
        plan.window = LaunchPlan::Window::onboarding;
        // Completed onboarding on a launch that is not ready means a permission is missing, so
        // resumeSetupStep() is never asked with both held.
        plan.onboardingStep = facts.onboardingCompleted
                                  ? resumeSetupStep(facts.microphoneAuthorized, facts.accessibilityTrusted)
                                  : OnboardingStep::welcome;
    }
    plan.requestPermissions = granted;
    plan.startSyncSession = facts.signedIn;
    // Needs `ready`, so it cannot overwrite the onboarding window chosen above.
    if (ready && !facts.loginItemLaunch)
        plan.window = facts.signedIn ? LaunchPlan::Window::dashboard : LaunchPlan::Window::signIn;
    return plan;
}

} // namespace scrivet
