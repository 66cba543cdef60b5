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

// A benchmark launch does none of it. The launch is ready when both permissions are held and onboarding
// was completed once: this desktop grants both without asking, so a launch that has never been through
// onboarding counts as not ready, and every new user meets it from its welcome page. Not ready opens
// onboarding (at the welcome page until it was completed once, then at the first missing permission),
// except that a login launch holding both permissions shows nothing. Holding both permissions runs the
// permission requests (the hold-to-talk key's watch among them), also on the way through onboarding.
// A signed-in user's sync session starts in any case; the dashboard (signed in) or sign-in (signed out)
// opens only when the launch is ready and the session did not start this process at login.
LaunchPlan planNormalLaunch(const LaunchFacts& facts);

} // namespace scrivet
