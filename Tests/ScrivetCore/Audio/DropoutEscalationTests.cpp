// The region switch of a bridged take (single hole, cumulative loss, dropout rate) and the take's
// repair verdict.

#include "ScrivetCore/Audio/DropoutEscalation.hpp"
#include "ScrivetCore/Audio/DropoutVerdict.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace scrivet {
namespace {

using Cause = DropoutEscalation::Cause;
constexpr std::int64_t second = 1'000'000'000;

// The arguments of one `onHole` call. `admitted` means the hole was patched; `runId` ties together
// the windows of one zero run.
struct Hole {
    std::int64_t runId;
    bool admitted;
    bool contentPositive;
    std::int64_t samples;
    std::int64_t atNanos;
};

// The default limits seen here are 16,000 samples for a single unpatched hole, 7,680 unpatched
// samples in total, and three separate runs within 60 s. The call that reaches a limit returns
// true, and no later one does.
TEST(DropoutEscalation, FiresOnceForTheFirstCauseThatHolds) {
    struct Case {
        const char* name;
        std::vector<Hole> holes;
        int firesAt; // index of the hole that fires, -1 for none
        Cause cause;
    };
    // Patched holes add nothing to the lost samples, so two windows of 32,000 fire nothing, but
    // they still count towards the rate. If the negative length were added as it stands, the total
    // would be 7,680 − 50,000 and the last row would never fire.
    const Case cases[] = {
        {"one unpatched hole of 1 s", {{1, false, true, 16000, 0}}, 0, Cause::singleHole},
        {"one of 15,999 exceeds the cumulative limit", {{1, false, true, 15999, 0}}, 0, Cause::cumulative},
        {"two of 3,840 reach 7,680 exactly", {{1, false, true, 3840, 0}, {2, false, true, 3840, second}}, 1, Cause::cumulative},
        {"one of 7,679", {{1, false, true, 7679, 0}}, -1, Cause::none},
        {"three patched dropouts within a minute",
         {{1, true, true, 4000, 0}, {2, true, true, 4000, 30 * second}, {3, true, true, 4000, 60 * second}}, 2, Cause::rate},
        {"the first one more than a minute before the third",
         {{1, true, true, 4000, 0}, {2, true, true, 4000, 30 * second}, {3, true, true, 4000, 60 * second + 1}}, -1, Cause::none},
        {"windows of one run are one event",
         {{1, true, true, 32000, 0}, {1, true, true, 32000, second}, {2, true, true, 4000, 2 * second}}, -1, Cause::none},
        {"windows of one run add up when unpatched", {{1, false, true, 4000, 0}, {1, false, true, 4000, second}}, 1, Cause::cumulative},
        {"content-negative holes change nothing",
         {{1, false, false, 1'000'000, 0}, {2, false, false, 16000, 1}, {3, false, false, 8000, 2}, {4, true, true, 100, 3}}, -1, Cause::none},
        {"a negative length counts as nothing", {{1, false, true, -50000, 0}, {2, false, true, 7680, 1}}, 1, Cause::cumulative},
    };
    for (const auto& c : cases) {
        DropoutEscalation escalation;
        for (std::size_t i = 0; i < c.holes.size(); ++i) {
            const auto& h = c.holes[i];
            // Comparing with the index also proves that the holes before the firing one returned
            // false.
            EXPECT_EQ(escalation.onHole(h.runId, h.admitted, h.contentPositive, h.samples, h.atNanos), static_cast<int>(i) == c.firesAt)
                << c.name << ", hole " << i;
        }
        EXPECT_EQ(escalation.switched(), c.firesAt >= 0) << c.name;
        EXPECT_EQ(escalation.cause(), c.cause) << c.name;
        // Once fired, nothing fires again.
        if (c.firesAt >= 0) {
            // 100,000 unpatched samples would exceed the single-hole limit on their own.
            EXPECT_FALSE(escalation.onHole(99, false, true, 100000, 0)) << c.name;
        }
    }
}

TEST(DropoutEscalation, ForgetsTheOldestRunIdBeyondSixtyFour) {
    // 66 events switch; the window never lets an event go.
    DropoutEscalation escalation(16000, 7680, 66, std::numeric_limits<std::int64_t>::max());
    // Runs 0 to 64 are 65 events, one short of the limit. With 64 identifiers remembered, run 0
    // has been pushed out and 1 to 64 remain.
    for (std::int64_t run = 0; run < 65; ++run) ASSERT_FALSE(escalation.onHole(run, true, true, 4000, 0)) << run;
    EXPECT_FALSE(escalation.onHole(64, true, true, 4000, 0)); // still remembered: no new event
    EXPECT_TRUE(escalation.onHole(0, true, true, 4000, 0));   // forgotten: counts again, the 66th event
    EXPECT_EQ(escalation.cause(), Cause::rate);
}

TEST(DropoutEscalation, InstantsAtTheEndsOfTheRangeDoNotWrap) {
    DropoutEscalation escalation(16000, 7680, 2, 60 * second);
    // The distance between the two ends of the range overflows a signed 64-bit subtraction; a
    // wrapped result could make the first event look recent and fire on the second.
    EXPECT_FALSE(escalation.onHole(1, true, true, 4000, std::numeric_limits<std::int64_t>::min()));
    EXPECT_FALSE(escalation.onHole(2, true, true, 4000, std::numeric_limits<std::int64_t>::max())); // the first is long gone
    // Two events at the same instant are within the window and reach the limit of 2.
    EXPECT_TRUE(escalation.onHole(3, true, true, 4000, std::numeric_limits<std::int64_t>::max()));
}

// Lost speech is decided first, then degraded, then repaired. 3,840 unrepaired samples therefore
// outrank 4,800 patched ones, and a singleHole switch means speechLost even with nothing
// unrepaired.
TEST(DropoutVerdict, ClassifiesByTheFirstRuleThatHolds) {
    using Verdict = DropoutVerdict::Verdict;
    struct Case {
        std::int64_t patched, unrepaired, largest;
        Cause cause;
        Verdict verdict;
    };
    // Neighbouring rows sit on both sides of a limit: 4,799 and 4,800 patched, 3,839 and 3,840
    // unrepaired, 15,999 and 16,000 unrepaired. A rate or cumulative switch doesn't worsen the
    // verdict by itself.
    const Case cases[] = {
        {0, 0, 0, Cause::none, Verdict::clean},
        {4799, 0, 0, Cause::none, Verdict::clean},
        {4800, 0, 0, Cause::none, Verdict::repaired},
        {4800, 3839, 0, Cause::rate, Verdict::repaired},
        {4800, 3840, 0, Cause::none, Verdict::degraded},
        {0, 15999, 31999, Cause::cumulative, Verdict::degraded},
        {0, 16000, 0, Cause::none, Verdict::speechLost},
        {0, 0, 32000, Cause::none, Verdict::speechLost},
        {4800, 0, 0, Cause::singleHole, Verdict::speechLost},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DropoutVerdict::classify(c.patched, c.unrepaired, c.largest, c.cause), c.verdict)
            << c.patched << " " << c.unrepaired << " " << c.largest << " " << toRaw(c.cause);
}

// The words are checked in both directions, and the lower-case "clean" must not be read as a
// verdict.
TEST(DropoutVerdict, CausesAndVerdictsHaveTheirLogWords) {
    for (const auto& [cause, raw] : {std::pair{Cause::none, "NONE"}, std::pair{Cause::singleHole, "SINGLE_HOLE"},
                                     std::pair{Cause::cumulative, "CUMULATIVE"}, std::pair{Cause::rate, "RATE"}}) {
        EXPECT_EQ(toRaw(cause), raw);
        EXPECT_EQ(fromRaw<Cause>(raw), cause);
    }
    using Verdict = DropoutVerdict::Verdict;
    for (const auto& [verdict, raw] : {std::pair{Verdict::clean, "CLEAN"}, std::pair{Verdict::repaired, "REPAIRED"},
                                       std::pair{Verdict::degraded, "DEGRADED"}, std::pair{Verdict::speechLost, "SPEECH_LOST"}}) {
        EXPECT_EQ(toRaw(verdict), raw);
        EXPECT_EQ(fromRaw<Verdict>(raw), verdict);
    }
    EXPECT_EQ(fromRaw<Verdict>("clean"), std::nullopt);
}

} // namespace
} // namespace scrivet
