#pragma once
// The fixture of the overlay's widget tests: the offscreen application, a manual clock, the main
// queue its frame timers post to, and the appearance a test sets.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace scrivet::testsupport {

inline Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

struct OverlayWidgetTest : ::testing::Test {
    void SetUp() override { offscreenApplication(); }
    ManualClock clock;
    RunLoop mainQueue;
    FakeAppearance appearance;
};

} // namespace scrivet::testsupport
