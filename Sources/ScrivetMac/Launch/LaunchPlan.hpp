#pragma once
// What the normal road of a launch does once the menus and shortcuts exist (the road itself is
// launchRoad()): which window opens, whether the permission requests run and
// whether the sync session starts. No Qt, no state: the launch reads the facts and follows the plan.

#include "ScrivetMac/Launch/IsolatedStore.hpp"
#include "ScrivetMac/Onboarding/OnboardingStep.hpp"

#include <optional>
#include <string>
#include <vector>

namespace scrivet {

// The facts the normal road reads after the hand-off.
struct LaunchFacts {
    bool onboardingCompleted = false;
    bool microphoneAuthorized = false;
    bool accessibilityTrusted = false;
    bool signedIn = false;
    bool loginItemLaunch = false;
    bool latencyBenchmark = false;
};

struct LaunchPlan {
    enum class Window { none, onboarding, dashboard, signIn };
    Window window = Window::none;
    OnboardingStep onboardingStep = OnboardingStep::welcome; // onboarding only
    bool requestPermissions = false;
    bool startSyncSession = false;
    bool operator==(const LaunchPlan&) const = default;
};

// A benchmark launch does none of it. Missing permissions always open onboarding (at the welcome page
// until onboarding was completed once, then at the first missing permission); with them the
// permission requests run. A signed-in user's sync session starts in any case; the dashboard (signed
// in) or sign-in (signed out) opens only when the permissions are ready and the session did not start
// this process at login.
LaunchPlan planNormalLaunch(const LaunchFacts& facts);

} // namespace scrivet
