// The capture stream's presentation times: estimates that wobble by the server's timing updates give
// an unbroken timeline; lost audio, and drift past the tolerance, restart it at the estimate.
#include "Platform/Linux/Audio/CaptureTimeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace scrivet {
namespace {

// As an estimate it means the server gave none. NaN is unequal even to itself, so results are
// checked with isnan.
constexpr double none = std::numeric_limits<double>::quiet_NaN();

struct Read {
    double estimate;
    std::size_t frames;
    double expected; // NaN: no time
};

TEST(CaptureTimeline, ReadsFollowOnWithinTheToleranceAndTakeTheEstimatePastIt) {
    struct Case {
        const char* name;
        std::vector<Read> reads;
    };
    // At 16,000 Hz, 320 frames last 20 ms and 2 frames 0.125 ms. A read from 100.0 therefore puts
    // the next at 100.02; an estimate of 100.029 is 9 ms off and ignored, while 100.04 is 20 ms
    // off and taken. The last case brackets the tolerance: 14.9 ms off follows on, 15.1 ms off
    // restarts.
    const std::vector<Case> cases = {
        {"no estimate yet, then the first one", {{none, 320, none}, {100.0, 320, 100.0}, {none, 2, 100.02}}},
        {"a wobble of 9 ms either way and the pieces of one read follow on",
         {{100.0, 320, 100.0}, {100.029, 2, 100.02}, {none, 318, 100.020125}, {100.031, 320, 100.04}, {100.051, 320, 100.06}}},
        {"20 ms of lost audio", {{100.0, 320, 100.0}, {100.04, 320, 100.04}, {100.06, 320, 100.06}}},
        {"an estimate 16 ms early", {{100.0, 320, 100.0}, {100.004, 320, 100.004}}},
        {"just within and just past the tolerance", {{100.0, 320, 100.0}, {100.0349, 320, 100.02}, {100.0551, 320, 100.0551}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The timeline carries its position from read to read, so each case needs its own.
        CaptureTimeline timeline(16'000);
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& read = c.reads[i];
            const double stamped = timeline.stamp(read.estimate, read.frames);
            if (std::isnan(read.expected)) EXPECT_TRUE(std::isnan(stamped)) << stamped;
            else EXPECT_NEAR(stamped, read.expected, 1e-9);
        }
    }
}

TEST(CaptureTimeline, ANewStreamTakesItsFirstEstimate) {
    CaptureTimeline timeline(16'000);
    EXPECT_DOUBLE_EQ(timeline.stamp(100.0, 320), 100.0);
    // Without the reset, the read with no estimate would follow on at 100.02 instead of having no
    // time.
    timeline.reset();
    EXPECT_TRUE(std::isnan(timeline.stamp(none, 320)));
    EXPECT_DOUBLE_EQ(timeline.stamp(100.005, 320), 100.005) << "not 100.02, where the old stream ended";
}

} // namespace
} // namespace scrivet
