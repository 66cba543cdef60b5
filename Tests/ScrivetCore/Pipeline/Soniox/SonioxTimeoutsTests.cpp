/*
 * Covers the time limits of a streaming session and two decisions about a take: whether its
 * purpose may stream, and whether completion is sent first or rides on the cleanup request. Most
 * tests compare plain functions with small tables. The routing test needs more preparation,
 * because it depends on a dictionary that really produces a hint and on a text of an exact length.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxTimeouts.hpp"

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "Support/EntryFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace scrivet {
namespace {

TEST(SonioxTimeoutPolicyTest, PhasesHaveTheirLimitsAndFailures) {
    using P = SonioxTimeoutPolicy::Phase;
    struct Case {
        P phase;
        double seconds;
        SonioxFailure failure;
    };
    for (const auto& c : std::vector<Case>{{P::admission, 5, SonioxFailure::admissionUnavailable},
                                           {P::connecting, 3, SonioxFailure::connectFailed},
                                           {P::configuring, 10, SonioxFailure::configRejected},
                                           {P::draining, 15, SonioxFailure::eosTimeout}}) {
        EXPECT_EQ(SonioxTimeoutPolicy::seconds(c.phase), c.seconds);
        EXPECT_EQ(SonioxTimeoutPolicy::failure(c.phase), c.failure);
    }
    EXPECT_EQ(SonioxTimeoutPolicy::eosFinishedWatchdogSeconds, 5);
}

// A timer can remember the epoch in which it was set and compare it later; advance() returns the
// new value and makes the remembered one stale.
TEST(SonioxTimerEpochTest, AnEarlierEpochIsNeverCurrent) {
    SonioxTimerEpoch epoch{3};
    const auto remembered = epoch.current;
    EXPECT_TRUE(epoch.isCurrent(remembered));
    EXPECT_EQ(epoch.advance(), 4);
    EXPECT_FALSE(epoch.isCurrent(remembered));
    EXPECT_TRUE(epoch.isCurrent(4));
}

TEST(SonioxSessionDeadlineTest, DeadlineAlwaysPassesTheWatchdogStop) {
    struct Case {
        double max, deadline;
    };
    // Zero, negative and NaN limits all fall back to 1260 s. Any other limit loses 30 s but does
    // not go below 1201 s: 1232 gives 1202, while 1231 and 600 both give 1201.
    for (const auto& c : std::vector<Case>{{0, 1260}, {-5, 1260}, {std::nan(""), 1260}, {600, 1201}, {1231, 1201},
                                           {1232, 1202}, {3600, 3570}}) {
        EXPECT_EQ(SonioxSessionDeadline::deadlineSeconds(c.max), c.deadline) << c.max;
    }
}

TEST(SonioxTakeEligibilityTest, OnlyNormalAndSlateTakesStream) {
    std::vector<DurableTakePurpose> eligible;
    for (const auto purpose : allDurableTakePurposes) {
        if (SonioxTakeEligibility::sonioxEligible(purpose)) eligible.push_back(purpose);
    }
    // The comparison includes order, so it also relies on normal coming before slate in
    // allDurableTakePurposes.
    EXPECT_EQ(eligible, (std::vector<DurableTakePurpose>{DurableTakePurpose::normal, DurableTakePurpose::slate}));
}

TEST(SonioxCompletionRouterTest, CompletionRidesOnCleanupWhenCleanupRuns) {
    auto entry = DictionaryEntry({.id = EntryID("manual:Quinlan"), .canonical = "Quinlan", .provenance = EntryProvenance::manual});
    entry.confusions = std::vector{testing::confusion("kwinlan", 4, testing::t0)};
    const UserDictionary withHint({entry});
    const UserDictionary empty;
    const DictionaryApplier applier(12, 12, 0.55, true, 12, AliasPrefilter::buckets);
    // Guards the setup: if the applier found no hint here, the rows using withHint would no longer
    // test what a hint changes.
    ASSERT_FALSE(applier.candidateHints("call kwinlan", withHint, testing::t0).empty());

    std::string exactly4800;
    while (Text::graphemeCount(exactly4800) < 4800) exactly4800 += "é ";
    // Each "é " adds two graphemes, so 2400 rounds give 4800. Any surplus would be the final
    // space, a single byte, which is why resizing by a grapheme count works. The text is longer
    // than 4800 bytes, so the row shows that graphemes are counted.
    exactly4800.resize(exactly4800.size() - (Text::graphemeCount(exactly4800) - 4800));
    ASSERT_EQ(Text::graphemeCount(exactly4800), 4800u);

    using R = SonioxCompletionRoute;
    struct Case {
        std::string raw;
        const UserDictionary* dict;
        bool enhance;
        std::string language;
        R expected;
    };
    // With cleanup off, completion goes first. With it on, English text needs a reason to ride
    // along, such as a dictionary hint or "scratch that", whereas German, French or an unset
    // language rides along without one. One grapheme above 4800 sends completion first again.
    const std::vector<Case> cases = {
        {"call kwinlan", &empty, true, "en", R::completeFirst},
        {"call kwinlan", &withHint, true, "en-GB", R::enhancePiggyback},
        {"call kwinlan", &empty, true, "de", R::enhancePiggyback},
        {"call kwinlan", &withHint, false, "en", R::completeFirst},
        {"ruf Anna an bitte", &empty, false, "de", R::completeFirst},
        {"please call me back", &empty, true, "", R::enhancePiggyback},
        {"scratch that", &empty, true, "en", R::enhancePiggyback},
        {exactly4800, &empty, true, "fr", R::enhancePiggyback},
        {exactly4800 + "x", &empty, true, "fr", R::completeFirst},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SonioxCompletionRouter::route(c.raw, *c.dict, applier, c.enhance, c.language, testing::t0), c.expected)
            << c.raw.substr(0, 30) << " " << c.language;
    }
}

} // namespace
} // namespace scrivet
