// The capture feed clock (presentation times to a gap-free timeline) and the timestamped ring.

#include "ScrivetCore/Audio/CaptureTimestampedRing.hpp"
#include "ScrivetCore/Audio/PTSFeedClock.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace scrivet {
namespace {

using Stamp = PTSFeedClock::Stamp;

// One call to `stamp` with its expected result: the corrected start, the epoch number and the
// count of samples to cut from the front, followed by the expected end of the timeline.
struct Buffer {
    std::int64_t samples;
    std::int64_t ptsNanos;
    Stamp expected;
    std::int64_t expectedEnd;
};

// The buffers build on one another: each expected stamp depends on the end left by the buffer
// before it.
void play(PTSFeedClock& clock, const std::vector<Buffer>& buffers) {
    for (const auto& b : buffers) {
        SCOPED_TRACE(testing::Message() << b.samples << " samples at " << b.ptsNanos);
        EXPECT_EQ(clock.stamp(b.samples, b.ptsNanos), b.expected);
        EXPECT_EQ(clock.expectedEndNanos(), b.expectedEnd);
    }
}

TEST(PTSFeedClock, JitterIsSnappedOverlapTrimmedAndAGapOpensAnEpoch) {
    PTSFeedClock clock(16000);
    EXPECT_EQ(clock.clampNanos(), 500'000);
    // 320 samples last 20 ms. The buffer at 50 ms is 10 ms early, so 160 samples go and the other
    // 160 move the end from 60 to 70 ms. The one at 10 ms is 60 ms early, more than its 100
    // samples cover, so it is cut whole and the end stays.
    play(clock, {
                    {320, 0, {0, 0, 0}, 20'000'000},
                    {320, 20'000'000, {20'000'000, 0, 0}, 40'000'000},
                    {320, 40'000'300, {40'000'000, 0, 0}, 60'000'000},        // 300 ns of jitter
                    {320, 50'000'000, {60'000'000, 0, 160}, 70'000'000},      // 10 ms early: 160 samples repeat
                    {100, 10'000'000, {70'000'000, 0, 100}, 70'000'000},      // all of it repeats
                    {320, 71'000'000, {71'000'000, 1, 0}, 91'000'000},        // 1 ms late: a new epoch
                });
    // 160 + 100 samples from the two early buffers.
    EXPECT_EQ(clock.trimmedSamples(), 260);
    EXPECT_EQ(clock.epochOpens(), 1);
}

TEST(PTSFeedClock, ExactlyTheToleranceIsJitterOneNanosecondMoreIsAGap) {
    struct Case {
        std::int64_t deviation;
        Stamp expected;
    };
    // In the last row 8 samples would cover only 500,000 ns and leave 1 ns repeated, so the count
    // is rounded up.
    const Case cases[] = {
        {500'000, {20'000'000, 0, 0}},
        {500'001, {20'500'001, 1, 0}},
        {-500'000, {20'000'000, 0, 0}},
        {-500'001, {20'000'000, 0, 9}}, // ⌈500,001 ns × 16 kHz⌉ = 9 samples
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviation);
        PTSFeedClock clock(16000);
        // Puts the expected end at 20 ms, from which the deviations are measured.
        clock.stamp(320, 0);
        EXPECT_EQ(clock.stamp(320, 20'000'000 + c.deviation), c.expected);
    }
}

TEST(PTSFeedClock, RefusesARateOfZeroAndSurvivesTimesAtTheEndsOfTheRange) {
    EXPECT_THROW(PTSFeedClock(0), ScrivetError);
    EXPECT_THROW(PTSFeedClock(-16000), ScrivetError);

    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    PTSFeedClock clock(16000);
    EXPECT_EQ(clock.stamp(320, max - 10), (Stamp{max - 10, 0, 0}));
    // The true end lies beyond the 64-bit range and is held at its maximum.
    EXPECT_EQ(clock.expectedEndNanos(), max);
    // The distance from `max` back to `min` doesn't fit a signed 64-bit number.
    EXPECT_EQ(clock.stamp(320, min), (Stamp{max, 0, 320})) << "a jump back by the whole range trims the buffer";
    EXPECT_EQ(clock.stamp(-5, max), (Stamp{max, 0, 0})) << "a negative count is an empty buffer";
}

TEST(CaptureTimestampedRing, KeepsTheNewestSamplesAndTheTimeOfTheOldest) {
    CaptureTimestampedRing ring;
    EXPECT_EQ(ring.firstStartNanos(), std::nullopt);
    ring.append({}, 7, 16000);
    EXPECT_TRUE(ring.stamps().empty()) << "an empty run adds no stamp";

    const std::vector<float> second(8000, 0.25f);
    // Capacity comes with each append. Three runs of 8,000 exceed 16,000, so the first is dropped
    // whole.
    ring.append(std::vector<float>(8000, 0.5f), 0, 16000);
    ring.append(second, 500'000'000, 16000);
    ring.append(std::vector<float>(8000, 0.75f), 1'000'000'000, 16000);
    EXPECT_EQ(ring.samples().size(), 16000u);
    EXPECT_EQ(ring.samples().front(), 0.25f);
    EXPECT_EQ(ring.firstStartNanos(), 500'000'000u);

    // 100 more samples drop 100 from the middle of the oldest run.
    ring.append(std::vector<float>(100, 1.0f), 1'500'000'000, 16000);
    // Losing 100 samples moves the oldest run's start by 100 × 62,500 ns = 6.25 ms, from 500 to
    // 506.25 ms.
    EXPECT_EQ(ring.stamps(), (std::vector<CaptureTimestampedRing::Stamp>{
                                 {7900, 506'250'000}, {8000, 1'000'000'000}, {100, 1'500'000'000}}));

    // A run longer than the capacity keeps only its own tail.
    ring.append(std::vector<float>(20000, 0.0f), 2'000'000'000, 16000);
    // 20,000 − 16,000 = 4,000 samples are skipped, and the stamp moves on by their duration.
    EXPECT_EQ(ring.stamps(), (std::vector<CaptureTimestampedRing::Stamp>{{16000, 2'000'000'000ULL + 4000 * 62'500}}));

    // A capacity of 0 also clears what earlier appends had stored.
    ring.append(std::vector<float>(10, 0.0f), 9, 0);
    EXPECT_TRUE(ring.samples().empty()) << "capacity 0 keeps nothing";
    EXPECT_EQ(ring.firstStartNanos(), std::nullopt);

    ring.append(second, 3, 16000);
    ring.removeAll(true);
    EXPECT_TRUE(ring.samples().empty());
    EXPECT_EQ(ring.firstStartNanos(), std::nullopt);
}

} // namespace
} // namespace scrivet
