/*
 * Checks resumeSetupStep over the four permission pairs: a missing microphone wins over missing
 * accessibility, so with both missing it returns microphone, and with neither missing it falls
 * back to welcome.
 */
#include "ScrivetMac/Onboarding/OnboardingStep.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

TEST(OnboardingStep, FinishSetupOpensOnboardingAtTheFirstMissingPermission) {
    struct Case { bool microphone; bool trusted; OnboardingStep step; };
    for (const Case c : {Case{false, false, OnboardingStep::microphone}, {false, true, OnboardingStep::microphone},
                         {true, false, OnboardingStep::accessibility}, {true, true, OnboardingStep::welcome}})
        EXPECT_EQ(resumeSetupStep(c.microphone, c.trusted), c.step) << c.microphone << c.trusted;
}

} // namespace
} // namespace scrivet
