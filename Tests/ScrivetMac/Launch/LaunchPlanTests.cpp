// The normal road's decisions: the window, the permission
// requests and the sync start by what the launch finds.

#include "ScrivetMac/Launch/LaunchPlan.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

// The rows fix which fact wins. A missing permission opens onboarding even at login; only with
// both held does a login launch stay without a window. A user who has not finished onboarding
// starts at its welcome page whatever is missing, while one who has goes straight to the missing
// permission's step. Requests are planned just where both permissions are held, and the sync
// follows signedIn alone, except under latencyBenchmark.
TEST(LaunchPlanTest, WindowPermissionsAndSyncByWhatTheLaunchFinds) {
    using W = LaunchPlan::Window;
    // A plan reads in order: window, onboarding step, permission requests, sync start. Designated
    // initializers leave each unnamed fact at its default, so a row lists only what differs from a
    // bare first launch.
    const struct {
        const char* name;
        LaunchFacts facts;
        // Compared whole, so a row that opens no onboarding must still give welcome as its step,
        // as the dashboard row does with {dashboard, welcome, true, true}.
        LaunchPlan plan;
    } cases[] = {
        {"first launch, nothing granted", {}, {W::onboarding, OnboardingStep::welcome, false, false}},
        {"onboarded, microphone missing",
         {.onboardingCompleted = true, .accessibilityTrusted = true},
         {W::onboarding, OnboardingStep::microphone, false, false}},
        {"onboarded, trust missing",
         {.onboardingCompleted = true, .microphoneAuthorized = true},
         {W::onboarding, OnboardingStep::accessibility, false, false}},
        {"at login with trust missing still shows onboarding",
         {.onboardingCompleted = true, .microphoneAuthorized = true, .loginItemLaunch = true},
         {W::onboarding, OnboardingStep::accessibility, false, false}},
        {"signed in, permission missing: sync starts, onboarding opens",
         {.onboardingCompleted = true, .microphoneAuthorized = true, .signedIn = true},
         {W::onboarding, OnboardingStep::accessibility, false, true}},
        {"ready and signed out: sign-in",
         {.onboardingCompleted = true, .microphoneAuthorized = true, .accessibilityTrusted = true},
         {W::signIn, OnboardingStep::welcome, true, false}},
        {"ready and signed in: dashboard",
         {.onboardingCompleted = true, .microphoneAuthorized = true, .accessibilityTrusted = true, .signedIn = true},
         {W::dashboard, OnboardingStep::welcome, true, true}},
        {"first launch, both granted, signed out: onboarding from its welcome page, the requests run",
         {.microphoneAuthorized = true, .accessibilityTrusted = true},
         {W::onboarding, OnboardingStep::welcome, true, false}},
        {"first launch, both granted, signed in: onboarding from its welcome page and the sync",
         {.microphoneAuthorized = true, .accessibilityTrusted = true, .signedIn = true},
         {W::onboarding, OnboardingStep::welcome, true, true}},
        {"first launch, trust missing: onboarding from its welcome page, no requests",
         {.microphoneAuthorized = true, .signedIn = true},
         {W::onboarding, OnboardingStep::welcome, false, true}},
        {"first launch at login with trust missing: onboarding from its welcome page",
         {.microphoneAuthorized = true, .loginItemLaunch = true},
         {W::onboarding, OnboardingStep::welcome, false, false}},
        {"onboarded, ready, signed in, at login: no window",
         {.onboardingCompleted = true, .microphoneAuthorized = true, .accessibilityTrusted = true, .signedIn = true, .loginItemLaunch = true},
         {W::none, OnboardingStep::welcome, true, true}},
        {"never onboarded, both granted, signed in, at login: no window",
         {.microphoneAuthorized = true, .accessibilityTrusted = true, .signedIn = true, .loginItemLaunch = true},
         {W::none, OnboardingStep::welcome, true, true}},
        {"never onboarded, both granted, signed out, at login: no window",
         {.microphoneAuthorized = true, .accessibilityTrusted = true, .loginItemLaunch = true},
         {W::none, OnboardingStep::welcome, true, false}},
        {"benchmark launch does nothing", {.signedIn = true, .latencyBenchmark = true}, {}},
    };
    // EXPECT lets the later rows run after a mismatch, and the streamed name tells which row
    // failed. The benchmark row sets signedIn yet wants a default-built plan, so that flag has to
    // outrank the sync decision.
    for (const auto& c : cases) EXPECT_EQ(planNormalLaunch(c.facts), c.plan) << c.name;
}

} // namespace
} // namespace scrivet
