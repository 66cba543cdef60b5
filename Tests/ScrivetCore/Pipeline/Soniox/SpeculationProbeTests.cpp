/*
 * Checks a probe that watches preview texts over time and notes, for each threshold, when a text
 * stayed unchanged long enough to fire. Calls run in the order observe, stop, finish, render:
 * observe feeds texts with their ticks, stop sets the cut-off, finish compares fired texts with
 * the final one, and render turns the outcome into a one-line fragment. The last test passes such
 * fragments to an external checker.
 */
#include "ScrivetCore/Pipeline/Soniox/SpeculationProbe.hpp"

#include "SonioxChecker.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <random>

namespace scrivet {
namespace {

// Ticks are nanoseconds while thresholds and leads are in milliseconds, so times given to the
// probe are scaled by this.
constexpr std::int64_t ms = 1'000'000;
using Outcome = SpeculationProbe::Outcome;

TEST(SpeculationProbeTest, NoOutcomeBeforeTheStopOrWithoutAPreview) {
    SpeculationProbe probe;
    probe.observe(0, "a");
    EXPECT_FALSE(probe.finish("a", 1));
    SpeculationProbe silent;
    silent.stop(900 * ms);
    EXPECT_FALSE(silent.finish("a", 1));
    EXPECT_FALSE(SpeculationProbe::render(std::nullopt, 1, 2));
}

TEST(SpeculationProbeTest, OnePreviewHeldUntilTheStopFiresEveryThreshold) {
    SpeculationProbe probe;
    probe.observe(100 * ms, "final");
    probe.stop(1000 * ms);
    const auto outcome = probe.finish("final", 1);
    ASSERT_TRUE(outcome);
    // The second argument of finish picks the threshold for the leads and the launch count. Index
    // 1 is 500 ms here: the preview seen at 100 ms fires at 600, and the stop at 1000 gives a lead
    // of 400.
    EXPECT_EQ(*outcome, (Outcome{7, 7, 400, 7, 400, 1}));
    EXPECT_EQ(SpeculationProbe::render(outcome, 120, 4200), "sp_t=7 sp_h=7 sp_l=400 sp_g=120 sp_d=4200 sp_x=7 sp_k=400 sp_n=1");
    EXPECT_EQ(probe.finish("other", 1), (Outcome{7, 0, 400, 0, 400, 1}));
}

TEST(SpeculationProbeTest, ComparisonWithTheFireTimeIsStrict) {
    SpeculationProbe probe;
    probe.observe(0, "a");
    probe.observe(500 * ms, "b");
    // The second threshold would fire at exactly 500 ms, the tick at which the text changes, so it
    // doesn't count.
    EXPECT_EQ(probe.triggerCount(), (std::vector<std::int64_t>{1, 0, 0}));
    probe.observe(500 * ms + 1, "b"); // same preview: nothing changes, not even the change tick
    EXPECT_EQ(probe.lastChangeTick(), 500 * ms);
}

TEST(SpeculationProbeTest, AFifthFiringSaturatesTheRingAndWithdrawingItWholeLosesTheOutcome) {
    SpeculationProbe probe({300});
    for (int i = 0; i < 5; ++i) probe.observe(std::int64_t(i) * 400 * ms, "p" + std::to_string(i));
    EXPECT_EQ(probe.triggerCount()[0], 4);
    probe.observe(2000 * ms, "p5"); // p4 fired at 1900 ms
    EXPECT_EQ(probe.triggerCount()[0], 5);
    EXPECT_EQ(probe.ringTick()[0].size(), 4u);
    EXPECT_TRUE(probe.ringSaturated()[0]);
    probe.stop(0); // every remembered firing is at or after the stop
    // Four of the five firings are remembered and all four get withdrawn. The fifth is still
    // counted, but its details have left the ring, so the last firing can't be named.
    EXPECT_TRUE(probe.lastUnrecoverable());
    EXPECT_FALSE(probe.finish("p5", 0));
}

TEST(SpeculationProbeTest, StopWithdrawsLaterFiringsAndCountsSaturate) {
    SpeculationProbe probe({300});
    for (int i = 0; i < 80; ++i) probe.observe(std::int64_t(i) * 400 * ms, "p" + std::to_string(i));
    // 79 previews fired, but the count stops at 67. That is 63 plus the four ring slots, so
    // withdrawing a full ring still leaves the reported maximum of 63.
    EXPECT_EQ(probe.triggerCount()[0], 67);
    probe.stop(79 * 400 * ms + 100 * ms);
    const auto outcome = probe.finish("p78", 0);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->launchCount, 63);
    EXPECT_EQ(outcome->lastHitMask, 1);
    EXPECT_EQ(outcome->hitMask, 0);
    // p78 appears at 31200 ms and fires at 31500; the stop at 31700 leaves a lead of 200.
    EXPECT_EQ(outcome->lastLeadMs, 400 + 100 - 300);
}

TEST(SpeculationProbeTest, RenderBoundsAndLeadBeyondTheThresholds) {
    // A negative gap, a missing value and a lead of 1000000 each print as "-", while 999999 is
    // still printed.
    EXPECT_EQ(SpeculationProbe::render(Outcome{1, 0, 1'000'000, 0, 999'999, 2}, -1, std::nullopt),
              "sp_t=1 sp_h=0 sp_l=- sp_g=- sp_d=- sp_x=0 sp_k=999999 sp_n=2");
    SpeculationProbe probe;
    probe.observe(0, "a");
    probe.stop(2000 * ms);
    // Index 3 lies past the three thresholds, so both leads are absent and the launch count is 0,
    // though the masks still cover all three.
    const auto outcome = probe.finish("a", 3);
    EXPECT_EQ(SpeculationProbe::render(outcome, 0, 0), "sp_t=7 sp_h=7 sp_l=- sp_g=0 sp_d=0 sp_x=7 sp_k=- sp_n=0");
}

TEST(SpeculationProbeTest, FragmentsOfRandomRunsMatchThePatternUnderPython) {
    std::mt19937_64 random(123);
    std::string fragments;
    for (int run = 0; run < 300; ++run) {
        SpeculationProbe probe;
        std::int64_t tick = std::int64_t(random() % 1'000'000) * ms;
        const int observations = 1 + int(random() % 120);
        for (int i = 0; i < observations; ++i) {
            tick += std::int64_t(random() % 1200) * ms;
            probe.observe(tick, "h" + std::to_string(random() % 4));
        }
        probe.stop(tick + std::int64_t(random() % 3000) * ms - 500 * ms);
        const auto outcome = probe.finish("h" + std::to_string(random() % 4), std::size_t(random() % 4));
        const auto gap = std::int64_t(random() % 2'000'000) - 500'000;
        const auto fragment = SpeculationProbe::render(outcome, gap, std::int64_t(random() % 3'000'000));
        if (fragment) fragments += *fragment + "\n";
    }
    ASSERT_FALSE(fragments.empty());
    testsupport::TemporaryDirectory folder;
    const auto path = folder.path() / "fragments.txt";
    testing::writeText(path, fragments);
    const auto checked = testing::runSonioxChecker({"fragments", path.string()});
    EXPECT_EQ(checked.status, 0) << checked.err;
    // Proves that the checker can reject a line: a mask of 8 would need a fourth threshold.
    testing::writeText(path, "sp_t=8 sp_h=0 sp_l=- sp_g=- sp_d=-\n");
    EXPECT_NE(testing::runSonioxChecker({"fragments", path.string()}).status, 0);
}

} // namespace
} // namespace scrivet
