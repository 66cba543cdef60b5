/*
 * Checks how an entry from another side is merged into a stored one with the same id. The side
 * seen later is the base and supplies the text, variants, pin and score, while other fields follow
 * their own rules: larger counters, earlier creation, joined confusions and events. Afterwards the
 * score may still change, first by graduation and then by the cap on risky learnings. The tests
 * usually build a local and a remote entry, pass them through merged and read single fields of the
 * result.
 */
#include "Support/EntryFixtures.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace scrivet {
namespace {

using testing::confusion;
using testing::daysAfter;
using testing::learnedEntry;
using testing::t0;
using ::testing::ElementsAre;

// Both dates hang on the fixed t0 and not on the system clock, so results do not depend on the day
// of the run.
const Date yesterday = daysAfter(t0, -1);
const Date today = t0;

// The entry stored after merging `remote` into a dictionary holding `local`.
DictionaryEntry merged(const DictionaryEntry& local, const DictionaryEntry& remote) {
    UserDictionary dictionary({local});
    dictionary.mergeRemote(remote);
    // Guards the next line: if the two entries had different ids there would be two entries, and
    // begin() could return the wrong one.
    EXPECT_EQ(dictionary.entries().size(), 1u);
    return dictionary.entries().begin()->second;
}

// Adds provenance to learnedEntry, because who wins a merge depends on provenance, score and time
// seen together.
DictionaryEntry entry(std::string canonical, EntryProvenance provenance, double score, Date seen) {
    auto result = learnedEntry(std::move(canonical), score, seen);
    result.provenance = provenance;
    return result;
}

TEST(UserDictionaryMerge, UnknownEntryIsInsertedWithRiskyLearningsCapped) {
    UserDictionary dictionary;
    // A learned entry with a pin and a variant that no confusion backs is what loading would
    // strip, so equality shows that a merge stores it untouched.
    auto plain = entry("Velodrome", EntryProvenance::learned, 0.8, today);
    plain.variants = {"velo"};
    plain.pinnedReplacement = true;
    dictionary.mergeRemote(plain);
    EXPECT_EQ(dictionary[plain.id()], plain); // no load normalization here

    auto risky = entry("Atlas 2 Pro", EntryProvenance::learned, 0.8, today);
    risky.confusions = std::vector{confusion("Atlas 2 Max", 1, today)};
    dictionary.mergeRemote(risky);
    // The incoming 0.8 is lowered to 0.59 even though there was no stored entry to merge with.
    EXPECT_EQ(dictionary[risky.id()]->score, 0.59);
}

TEST(UserDictionaryMerge, SideSeenLaterSuppliesTextVariantsPinAndScore) {
    struct Case {
        std::string name;
        Date localSeen;
        Date remoteSeen;
        bool remoteWins;
    };
    // The middle case settles the tie: at equal times the remote is the base.
    const Case cases[] = {
        {"remote newer", yesterday, today, true},
        {"same moment goes to the remote", today, today, true},
        {"local newer", today, yesterday, false},
    };
    for (const auto& c : cases) {
        // The local score is the higher one, so a remote win lowers 0.5 to 0.3. That rules out a
        // merge that keeps the maximum.
        auto local = entry("Velodrome", EntryProvenance::learned, 0.5, c.localSeen);
        local.variants = {"A", "B"};
        // The different capital still gives the same id, and it shows which side's spelling was
        // kept.
        auto remote = entry("VeloDrome", EntryProvenance::learned, 0.3, c.remoteSeen);
        remote.variants = {"C"};
        remote.pinnedReplacement = true;
        const auto& base = c.remoteWins ? remote : local;
        const auto result = merged(local, remote);
        EXPECT_EQ(result.canonical, base.canonical) << c.name;
        EXPECT_EQ(result.variants, base.variants) << c.name;
        EXPECT_EQ(result.pinnedReplacement, base.pinnedReplacement) << c.name;
        EXPECT_EQ(result.score, base.score) << c.name;
        // The later time is today in all three cases, whichever side is the base.
        EXPECT_EQ(result.lastSeenAt, today) << c.name;
    }
}

TEST(UserDictionaryMerge, ManualOnEitherSideMakesTheResultManualWithoutRaisingTheScore) {
    // The remote is newer and supplies the text and 0.4, while manual comes from the older local
    // side. Upsert would raise the score to 1.0 when manual meets learned; a merge does not.
    const auto result = merged(entry("Velodrome", EntryProvenance::manual, 1.0, yesterday),
                               entry("VeloDrome", EntryProvenance::learned, 0.4, today));
    EXPECT_EQ(result.provenance, EntryProvenance::manual);
    EXPECT_EQ(result.score, 0.4);
    EXPECT_EQ(result.canonical, "VeloDrome");

    // The same rule with the sides swapped: the older remote contributes its provenance but not
    // its 1.0.
    const auto fromRemote = merged(entry("Velodrome", EntryProvenance::imported, 0.5, today),
                                   entry("Velodrome", EntryProvenance::manual, 1.0, yesterday));
    EXPECT_EQ(fromRemote.provenance, EntryProvenance::manual);
    EXPECT_EQ(fromRemote.score, 0.5);

    const auto imported = merged(entry("Velodrome", EntryProvenance::learned, 0.5, yesterday),
                                 entry("Velodrome", EntryProvenance::imported, 0.5, today));
    EXPECT_EQ(imported.provenance, EntryProvenance::imported);
}

TEST(UserDictionaryMerge, CountersKeepTheLargerAndCreationTheEarlier) {
    // The local side is newer, yet reverts and createdAt come from the remote, so each field picks
    // its own winner. Taking the larger counter instead of the sum also means that merging the
    // same remote again does not inflate it.
    auto local = entry("Velodrome", EntryProvenance::learned, 0.5, today);
    local.confirmations = 5;
    local.createdAt = daysAfter(t0, -2);
    auto remote = entry("Velodrome", EntryProvenance::learned, 0.5, yesterday);
    remote.confirmations = 2;
    remote.reverts = 3;
    remote.createdAt = daysAfter(t0, -9);
    const auto result = merged(local, remote);
    EXPECT_EQ(result.confirmations, 5);
    EXPECT_EQ(result.reverts, 3);
    EXPECT_EQ(result.createdAt, daysAfter(t0, -9));
}

TEST(UserDictionaryMerge, GraduationCountsTheLargerRevertsAndTheJoinedEvents) {
    struct Case {
        std::vector<std::string> localEvents;
        std::vector<std::string> remoteEvents;
        bool remotePinned;
        double score;
    };
    // The newer remote is the base with 0.4. Joining {a, b} with {b, c, d} gives four events
    // because b counts once, which is too few; {a, b} with {c, d, e} gives five and lifts the
    // score to 0.65. A pinned base blocks the lift despite five events.
    const Case cases[] = {
        {{"a", "b"}, {"b", "c", "d"}, false, 0.4},      // 4 events, 5 needed with 3 reverts
        {{"a", "b"}, {"c", "d", "e"}, false, 0.65},     // 5 events
        {{"a", "b"}, {"c", "d", "e"}, true, 0.4},       // the base is pinned
    };
    for (const auto& c : cases) {
        auto local = entry("Velodrome", EntryProvenance::learned, 0.5, yesterday);
        local.authorityEvents = c.localEvents;
        auto remote = entry("Velodrome", EntryProvenance::learned, 0.4, today);
        // The reverts are set on the remote alone, so the threshold has to come from the larger of
        // the two counters.
        remote.reverts = 3;
        remote.authorityEvents = c.remoteEvents;
        remote.pinnedReplacement = c.remotePinned;
        const auto result = merged(local, remote);
        EXPECT_EQ(result.score, c.score) << c.remoteEvents.back();
        EXPECT_TRUE(std::is_sorted(result.authorityEvents->begin(), result.authorityEvents->end()));
    }
    const auto none = merged(entry("Velodrome", EntryProvenance::learned, 0.5, yesterday),
                             entry("Velodrome", EntryProvenance::learned, 0.4, today));
    // With no events on either side the field stays absent and does not become an empty list.
    EXPECT_FALSE(none.authorityEvents);
}

TEST(UserDictionaryMerge, RemoteLearningPolicyMakesTheResultRiskyAndCapped) {
    // The remote is newer, so the score starts at 0.5, not at 0.7. The two local events then lift
    // it to 0.65 and the remote policy cuts it to 0.59; without the lift it would have stayed at
    // 0.5.
    auto local = entry("Velodrome", EntryProvenance::learned, 0.7, yesterday);
    local.authorityEvents = std::vector<std::string>{"a", "b"};
    auto remote = entry("Velodrome", EntryProvenance::learned, 0.5, today);
    remote.learningPolicy = "alias";
    const auto result = merged(local, remote);
    EXPECT_EQ(result.learningPolicy, "alias");
    EXPECT_EQ(result.score, 0.59); // graduated to 0.65 first, then capped

    auto localPolicy = local;
    localPolicy.learningPolicy = "local";
    // A policy already stored locally is kept even though the remote entry is newer.
    EXPECT_EQ(merged(localPolicy, remote).learningPolicy, "local");
}

TEST(UserDictionaryMerge, ConfusionsJoinWithLocalSpellingLargerCountAndLaterTime) {
    const auto t1 = daysAfter(t0, -1);
    const auto t2 = daysAfter(t0, -2);
    auto local = entry("Velodrome", EntryProvenance::learned, 0.5, today);
    local.confusions = std::vector{confusion("Vela Drome", 2, t1)};
    auto remote = entry("Velodrome", EntryProvenance::learned, 0.5, yesterday);
    remote.confusions = std::vector{confusion("vela drome", 5, t2), confusion("Bella", 1, t2)};
    // The heard forms match without regard to case. The joined one keeps the local spelling, the
    // larger count 5 and not the sum 7, and the later time t1, which here comes from the local
    // side. The unmatched "Bella" follows unchanged.
    EXPECT_THAT(*merged(local, remote).confusions,
                ElementsAre(confusion("Vela Drome", 5, t1), confusion("Bella", 1, t2)));

    auto bare = remote;
    bare.confusions.reset();
    EXPECT_FALSE(merged(entry("Velodrome", EntryProvenance::learned, 0.5, today), bare).confusions);
}

TEST(UserDictionaryMerge, DecomposedRemoteIdMergesIntoTheComposedLocalEntry) {
    // One side writes the accented letter as a single code point, the other as "e" plus a
    // combining accent. Both must yield one id, or the same word would be stored twice.
    UserDictionary dictionary({entry("Caf\u00e9", EntryProvenance::manual, 1.0, yesterday)});
    auto remote = entry("Cafe\u0301", EntryProvenance::learned, 0.4, today);
    remote.confirmations = 2;
    dictionary.mergeRemote(remote);
    ASSERT_EQ(dictionary.entries().size(), 1u);
    const auto result = *dictionary[EntryID("term:caf\u00e9")];
    // The count comes from the remote and manual from the local entry, so the two were really
    // combined and neither replaced the other.
    EXPECT_EQ(result.confirmations, 2);
    EXPECT_EQ(result.provenance, EntryProvenance::manual);
}

} // namespace
} // namespace scrivet
