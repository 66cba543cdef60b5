/*
 * Covers the dictionary in memory and its JSON text: building and lookup, adding, joining,
 * pruning, and decoding with its error messages. Entries are keyed by an id derived from the
 * canonical text, so spellings that differ in case or accent form meet in one entry. Many tests
 * put an entry in, apply one operation and read the result back through stored; tables list the
 * values on both sides of a limit. Times come from t0 or a ManualClock, which keeps comparisons of
 * dates exact.
 */
#include "Support/EntryFixtures.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace scrivet {
namespace {

using testing::confusion;
using testing::daysAfter;
using testing::learnedEntry;
using testing::secondsAfter;
using testing::t0;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Plain strings let the matchers compare ids with literals and print them on failure.
std::vector<std::string> raws(const std::vector<EntryID>& ids) {
    std::vector<std::string> result;
    for (const auto& id : ids) result.push_back(id.raw);
    return result;
}

// Throws when the id is absent, so a test stops with the name of the entry and does not read an
// empty optional. The result is a copy that later changes to the dictionary do not affect.
DictionaryEntry stored(const UserDictionary& dictionary, std::string_view raw) {
    const auto entry = dictionary[EntryID(std::string(raw))];
    if (!entry) throw std::runtime_error("no entry " + std::string(raw));
    return *entry;
}

// --- Building and looking up ---------------------------------------------------------------------------

TEST(UserDictionaryBuild, LaterEntryOfOneIdWinsAndAccentFormsAreOneId) {
    const auto first = learnedEntry("Caf\u00e9", 0.4);
    auto second = learnedEntry("Cafe\u0301", 0.5); // decomposed: the same id
    const UserDictionary dictionary({first, second, learnedEntry("Other", 0.3)});
    // The two accent forms collapse into one entry, which leaves that one and "Other".
    EXPECT_EQ(dictionary.entries().size(), 2u);
    EXPECT_EQ(stored(dictionary, "term:caf\u00e9").score, 0.5);
    // The later entry replaces the earlier one whole, including its decomposed spelling, although
    // either form finds it.
    EXPECT_EQ(stored(dictionary, "term:cafe\u0301").canonical, "Cafe\u0301");
    EXPECT_FALSE(dictionary[EntryID("term:missing")]);
}

TEST(UserDictionaryBuild, AllSortsByCanonicalIgnoringCase) {
    // Plain byte order would put both capitals first: Alpha, Delta, beta, gamma.
    const UserDictionary dictionary(
        {learnedEntry("beta", 0.5), learnedEntry("Alpha", 0.5), learnedEntry("gamma", 0.5), learnedEntry("Delta", 0.5)});
    std::vector<std::string> order;
    for (const auto& entry : dictionary.all()) order.push_back(entry.canonical);
    EXPECT_THAT(order, ElementsAre("Alpha", "beta", "Delta", "gamma"));
}

TEST(UserDictionaryBuild, TheSortedListFollowsEveryChangeAndIsSharedUntilOne) {
    // The score is part of the text, so a list that is stale only in a value is noticed too.
    // std::to_string prints six decimals, hence "0.400000".
    const auto canonicals = [](const UserDictionary& dictionary) {
        std::vector<std::string> out;
        for (const auto& entry : *dictionary.allShared()) out.push_back(entry.canonical + ":" + std::to_string(entry.score));
        return out;
    };
    ManualClock clock(t0);
    UserDictionary dictionary({learnedEntry("beta", 0.5), learnedEntry("alpha", 0.4)});
    const auto first = dictionary.allShared();
    // Compares the shared pointers and not the contents: two calls without a change between them
    // must return the very same list.
    EXPECT_EQ(dictionary.allShared(), first) << "sorted once";
    // Taken before the first change, so it shares the list that the original has already built.
    const UserDictionary copy = dictionary;

    // Every change from here on has to discard the sorted list. The checks in between build it
    // again, so the next change starts with a list that could go stale.
    dictionary.addManual("Gamma", {}, false, clock);
    EXPECT_THAT(canonicals(dictionary), ElementsAre("alpha:0.400000", "beta:0.500000", "Gamma:1.000000"));
    dictionary.update(EntryID("term:alpha"), [](DictionaryEntry& entry) { entry.score = 0.45; });
    EXPECT_THAT(canonicals(dictionary), ElementsAre("alpha:0.450000", "beta:0.500000", "Gamma:1.000000"));
    dictionary.upsert(learnedEntry("beta", 0.55));
    dictionary.mergeRemote(learnedEntry("delta", 0.3, t0));
    EXPECT_THAT(canonicals(dictionary),
                ElementsAre("alpha:0.450000", "beta:0.550000", "delta:0.300000", "Gamma:1.000000"));
    // The manual entry is removed by hand because pruning does not forget manual entries; the
    // three learned ones are left for forgetStale.
    dictionary.remove(EntryID("term:gamma"));
    EXPECT_THAT(dictionary.forgetStale(daysAfter(t0, 3650)), ::testing::SizeIs(3));
    EXPECT_THAT(canonicals(dictionary), IsEmpty());
    EXPECT_EQ(dictionary.all().size(), 0u);

    // The changes above gave the original a new list and did not edit the shared one, so the
    // copy's pointer is still the first.
    EXPECT_EQ(copy.allShared(), first) << "a copy keeps the list of its own entries";
    // Not const, since std::move on a const object would quietly copy and the move would go
    // unchecked.
    UserDictionary moved = copy;
    const UserDictionary taken = std::move(moved);
    EXPECT_THAT(canonicals(taken), ElementsAre("alpha:0.400000", "beta:0.500000"));
}

// --- Adding and upserting ---------------------------------------------------------------------------------

TEST(UserDictionaryUpsert, AddManualStoresTheCanonicalAsGivenAtTheClocksTime) {
    // The clock stands still, so createdAt and lastSeenAt can be compared exactly with t0.
    ManualClock clock(t0);
    UserDictionary dictionary;
    const auto added = dictionary.addManual("  Velodrome ", {"velo"}, true, clock);
    // The id is trimmed and put in lower case, while the canonical keeps its spaces.
    EXPECT_EQ(added.id().raw, "term:velodrome");
    EXPECT_EQ(added.canonical, "  Velodrome ");
    EXPECT_EQ(added.provenance, EntryProvenance::manual);
    EXPECT_EQ(added.score, 1.0);
    EXPECT_TRUE(added.pinnedReplacement);
    EXPECT_EQ(added.createdAt, t0);
    EXPECT_EQ(added.lastSeenAt, t0);
    // Each operand is an optional, so the expression is true as soon as one of the three fields is
    // present.
    EXPECT_FALSE(added.confusions || added.learningPolicy || added.authorityEvents);
    EXPECT_EQ(stored(dictionary, "term:velodrome"), added);
}

TEST(UserDictionaryUpsert, ManualTermPromotesAStoredLearnedEntry) {
    // Three days after the stored entry's time, so a kept creation date and a renewed last-seen
    // date can be told apart.
    ManualClock clock(daysAfter(t0, 3));
    auto learned = learnedEntry("VeloDrome", 0.4);
    learned.confirmations = 4;
    learned.reverts = 1;
    UserDictionary dictionary({learned});
    dictionary.addManual("velodrome", {}, false, clock);
    ASSERT_EQ(dictionary.entries().size(), 1u);
    const auto result = stored(dictionary, "term:velodrome");
    EXPECT_EQ(result.provenance, EntryProvenance::manual);
    EXPECT_EQ(result.score, 1.0);
    // The stored spelling wins over the "velodrome" just typed; the promotion changes provenance,
    // score and time, and keeps the counters.
    EXPECT_EQ(result.canonical, "VeloDrome");
    EXPECT_EQ(result.createdAt, t0);
    EXPECT_EQ(result.lastSeenAt, daysAfter(t0, 3));
    EXPECT_EQ(result.confirmations, 4);
    EXPECT_EQ(result.reverts, 1);
}

TEST(UserDictionaryUpsert, ProvenanceAndScoreRules) {
    struct Case {
        EntryProvenance storedProvenance;
        double storedScore;
        EntryProvenance incomingProvenance;
        double incomingScore;
        EntryProvenance provenance;
        double score;
    };
    // Manual onto imported stays imported and takes the larger score. Manual onto learned becomes
    // manual with at least 1.0, so 0.4 rises to 1.0 but 1.2 stays. Learned onto manual changes
    // neither, and two learned entries keep the larger score.
    const Case cases[] = {
        {EntryProvenance::imported, 0.5, EntryProvenance::manual, 1.0, EntryProvenance::imported, 1.0},
        {EntryProvenance::imported, 0.5, EntryProvenance::manual, 0.2, EntryProvenance::imported, 0.5},
        {EntryProvenance::learned, 0.4, EntryProvenance::manual, 0.3, EntryProvenance::manual, 1.0},
        {EntryProvenance::learned, 1.2, EntryProvenance::manual, 0.3, EntryProvenance::manual, 1.2},
        {EntryProvenance::manual, 1.0, EntryProvenance::learned, 0.35, EntryProvenance::manual, 1.0},
        {EntryProvenance::learned, 0.3, EntryProvenance::learned, 0.45, EntryProvenance::learned, 0.45},
    };
    for (const auto& c : cases) {
        auto existing = learnedEntry("Velodrome", c.storedScore);
        existing.provenance = c.storedProvenance;
        auto incoming = learnedEntry("Velodrome", c.incomingScore, daysAfter(t0, 1));
        incoming.provenance = c.incomingProvenance;
        UserDictionary dictionary({existing});
        const auto result = dictionary.upsert(incoming);
        EXPECT_EQ(result.provenance, c.provenance) << c.storedScore << " " << c.incomingScore;
        EXPECT_EQ(result.score, c.score) << c.storedScore << " " << c.incomingScore;
        EXPECT_EQ(result.lastSeenAt, daysAfter(t0, 1));
        // The returned entry must be the one stored, as callers may use it without a second
        // lookup.
        EXPECT_EQ(stored(dictionary, "term:velodrome"), result);
    }
}

TEST(UserDictionaryUpsert, JoinsVariantsWithoutTheCanonicalOrRepeats) {
    auto existing = learnedEntry("Velodrome", 0.5);
    existing.provenance = EntryProvenance::manual;
    existing.variants = {"Velo Drome"};
    auto incoming = existing;
    // Matching ignores case: "velo drome" repeats the stored variant, the next two equal the
    // canonical, "bella drome" is new and "Bella Drome" repeats that. The first spelling met is
    // the one kept.
    incoming.variants = {"velo drome", "Velodrome", "VELODROME", "bella drome", "Bella Drome"};
    UserDictionary dictionary({existing});
    EXPECT_THAT(dictionary.upsert(incoming).variants, ElementsAre("Velo Drome", "bella drome"));
}

TEST(UserDictionaryUpsert, JoinsConfusionsByHeardFormKeepingLargerCountAndLaterTime) {
    const auto t1 = secondsAfter(t0, 10);
    const auto t2 = secondsAfter(t0, 20);
    auto existing = learnedEntry("Velodrome", 0.5);
    existing.confusions = std::vector{confusion("Vela Drome", 3, t1)};
    auto incoming = existing;
    incoming.confusions = std::vector{confusion("vela drome", 1, t2), confusion("Bella", 2, t0)};
    UserDictionary dictionary({existing});
    // Count and time are chosen separately: 3 is the larger count and comes from the stored side,
    // t2 is the later time and comes from the incoming one. Counts are not added, or this would be
    // 4.
    EXPECT_THAT(*dictionary.upsert(incoming).confusions,
                ElementsAre(confusion("Vela Drome", 3, t2), confusion("Bella", 2, t0)));
}

TEST(UserDictionaryUpsert, JoinsAuthorityEventsAndLearningPolicy) {
    auto existing = learnedEntry("Velodrome", 0.4);
    existing.authorityEvents = std::vector<std::string>{"a", "b"};
    auto incoming = existing;
    incoming.authorityEvents = std::vector<std::string>{"b", "c"};
    incoming.learningPolicy = "policy";
    UserDictionary dictionary({existing});
    const auto result = dictionary.upsert(incoming);
    // The shared event "b" is counted once, which matters because the number of distinct events
    // decides graduation.
    EXPECT_THAT(*result.authorityEvents, ElementsAre("a", "b", "c"));
    EXPECT_EQ(result.learningPolicy, "policy");

    UserDictionary bare({learnedEntry("Velodrome", 0.4)});
    // Two entries without events leave the field absent, not empty.
    EXPECT_FALSE(bare.upsert(learnedEntry("Velodrome", 0.4)).authorityEvents);
}

TEST(UserDictionaryUpsert, GraduatesAnEntryThatEarnedAuthority) {
    struct Case {
        std::int64_t reverts;
        std::size_t events;
        bool pinned;
        double score;
    };
    // With one revert, three events are enough and two are not; with seven reverts, eight are
    // enough and seven are not. A pin keeps the entry at 0.4 even with enough events.
    const Case cases[] = {
        {1, 3, false, 0.65}, {1, 2, false, 0.4}, {7, 7, false, 0.4}, {7, 8, false, 0.65}, {1, 3, true, 0.4},
    };
    for (const auto& c : cases) {
        auto existing = learnedEntry("Velodrome", 0.4);
        existing.reverts = c.reverts;
        existing.authorityEvents = std::vector<std::string>{"e0"};
        // The incoming score is lower than the stored one, so an entry that does not graduate
        // shows the stored 0.4.
        auto incoming = learnedEntry("Velodrome", 0.3);
        incoming.pinnedReplacement = c.pinned;
        std::vector<std::string> events;
        // Starts at 1 because "e0" is already stored, which makes the joined total equal c.events:
        // for 3, "e0" joins "e1" and "e2". The union has to be formed before the threshold is
        // checked.
        for (std::size_t i = 1; i < c.events; ++i) events.push_back("e" + std::to_string(i));
        incoming.authorityEvents = events;
        UserDictionary dictionary({existing});
        EXPECT_EQ(dictionary.upsert(incoming).score, c.score) << c.reverts << " " << c.events;
    }
}

TEST(UserDictionaryUpsert, NewRiskyLearningIsStoredCappedAndReturnedCapped) {
    // The stored 0.8 is above the cap and there is no policy yet. The incoming entry brings one,
    // so the larger score, 0.8, is cut to 0.59.
    UserDictionary dictionary({learnedEntry("Atlas 2 Pro", 0.8)});
    auto incoming = learnedEntry("Atlas 2 Pro", 0.5);
    incoming.learningPolicy = "versioned";
    EXPECT_EQ(dictionary.upsert(incoming).score, 0.59);
    EXPECT_EQ(stored(dictionary, "term:atlas 2 pro").score, 0.59);

    // The cap applies to a first insertion as well, and the caller gets the lowered score back.
    UserDictionary empty;
    auto risky = learnedEntry("Atlas 2 Pro", 0.9);
    risky.confusions = std::vector{confusion("Atlas 2 Max", 1, t0)};
    EXPECT_EQ(empty.upsert(risky).score, 0.59);
}

TEST(UserDictionaryUpdate, AppliesTheChangeCappedAndIgnoresUnknownIds) {
    UserDictionary dictionary({learnedEntry("Atlas 2 Pro", 0.5)});
    bool called = false;
    // For an unknown id the callback must not run at all; no blank entry is made for it to edit.
    dictionary.update(EntryID("term:missing"), [&](DictionaryEntry&) { called = true; });
    EXPECT_FALSE(called);
    // The cap is applied after the callback, so a change that sets a policy and 0.9 together ends
    // at 0.59.
    dictionary.update(EntryID("term:atlas 2 pro"), [](DictionaryEntry& entry) {
        entry.score = 0.9;
        entry.learningPolicy = "policy";
    });
    EXPECT_EQ(stored(dictionary, "term:atlas 2 pro").score, 0.59);

    // Removing an unknown id does nothing; the entry stored above is still there for the next
    // line.
    dictionary.remove(EntryID("term:missing"));
    dictionary.remove(EntryID("term:atlas 2 pro"));
    EXPECT_TRUE(dictionary.entries().empty());
}

// --- Pruning ----------------------------------------------------------------------------------------------

TEST(UserDictionaryPrune, ForgetsUnpinnedAutomaticEntriesWhoseDecayedScoreFallsBelowTheFloor) {
    struct Case {
        std::string canonical;
        EntryProvenance provenance;
        bool pinned;
        double score;
        double daysAgo;
        bool forgotten;
    };
    // The pairs at 58 and 59 days and at 90 and 91 days pin down the day on which each score falls
    // below the floor. At no age 0.04 is already too low, while 0.06 last seen 30 days in the
    // future is kept. A manual entry and a pinned one stay at 0.01 after 900 days.
    const Case cases[] = {
        {"learned58", EntryProvenance::learned, false, 0.35, 58, false},
        {"learned59", EntryProvenance::learned, false, 0.35, 59, true},
        {"imported90", EntryProvenance::imported, false, 1.0, 90, false},
        {"imported91", EntryProvenance::imported, false, 1.0, 91, true},
        {"manual", EntryProvenance::manual, false, 0.01, 900, false},
        {"pinned", EntryProvenance::learned, true, 0.01, 900, false},
        {"future", EntryProvenance::learned, false, 0.06, -30, false},
        {"fresh low", EntryProvenance::learned, false, 0.04, 0, true},
    };
    std::vector<DictionaryEntry> entries;
    std::vector<std::string> expected;
    const auto now = daysAfter(t0, 1000);
    for (const auto& c : cases) {
        auto entry = learnedEntry(c.canonical, c.score, daysAfter(now, -c.daysAgo));
        entry.provenance = c.provenance;
        entry.pinnedReplacement = c.pinned;
        entries.push_back(entry);
        if (c.forgotten) expected.push_back(entry.id().raw);
    }
    UserDictionary dictionary(entries);
    // The order of the returned ids is not part of the contract, so they are compared as a set.
    EXPECT_THAT(raws(dictionary.forgetStale(now)), ::testing::UnorderedElementsAreArray(expected));
    EXPECT_EQ(dictionary.entries().size(), entries.size() - expected.size());
    // Decay is worked out for the comparison and not written back; otherwise each pass would
    // shrink the scores again.
    EXPECT_EQ(stored(dictionary, "term:learned58").score, 0.35); // stored scores don't decay
    // A second pass at the same moment finds nothing more to forget.
    EXPECT_THAT(dictionary.forgetStale(now), IsEmpty());
}

TEST(UserDictionaryPrune, DropsLearnedEntriesNoLongerWorthLearning) {
    // These two check the exemptions: a pin protects a learned entry, and an imported entry is not
    // an automatic learning.
    auto pinned = learnedEntry("about", 0.9);
    pinned.pinnedReplacement = true;
    auto imported = learnedEntry("home", 0.9);
    imported.provenance = EntryProvenance::imported;
    UserDictionary dictionary({learnedEntry("the", 0.9), learnedEntry("of the", 0.9), learnedEntry("x", 0.9),
                               learnedEntry("Scrivetta", 0.9), learnedEntry("the Scrivetta", 0.9), pinned, imported});
    // A short common word, a phrase made of such words and a single letter go. "the Scrivetta"
    // stays, so one common word is not enough to drop a phrase.
    EXPECT_THAT(raws(dictionary.dropRetiredAutoLearnings()), UnorderedElementsAre("term:the", "term:of the", "term:x"));
    EXPECT_EQ(dictionary.entries().size(), 4u);
}

TEST(UserDictionaryPrune, DropsUntrustedFragmentsOfCommonWordsHeard) {
    struct Case {
        std::string name;
        std::string canonical;
        std::string heard;
        std::int64_t confirmations;
        double score;
        bool dropped;
    };
    // The first two rows are the ones dropped: "Computer " becomes "computer" once trimmed and
    // folded, and "puter" is its end, "compu" its start. The other rows each break one condition.
    // Case is folded in the heard form but not in the fragment, so "Puter" stays, and a second
    // confirmation or a score of 0.6 is enough to keep the entry.
    const Case cases[] = {
        {"back of a common word", "puter", "Computer ", 0, 0.35, true},
        {"front of a common word", "compu", "computer", 1, 0.35, true},
        {"capital letter", "Puter", "Computer ", 0, 0.35, false},
        {"digit heard", "puter", "Comput3r", 0, 0.35, false},
        {"inner space heard", "puter", "com puter", 0, 0.35, false},
        {"heard not longer", "puter", "puter", 0, 0.35, false},
        {"two confirmations", "puter", "Computer ", 2, 0.35, false},
        {"enforced score", "puter", "Computer ", 0, 0.6, false},
        {"fragment itself common", "put", "computer", 0, 0.35, false},
        {"heard not common", "puter", "Zcomputer", 0, 0.35, false},
        {"middle of the word", "mpute", "computer", 0, 0.35, false},
    };
    for (const auto& c : cases) {
        auto entry = learnedEntry(c.canonical, c.score);
        entry.confirmations = c.confirmations;
        entry.confusions = std::vector{confusion(c.heard, 1, t0)};
        EXPECT_EQ(UserDictionary::isUntrustedJunkEdgeFragment(entry), c.dropped) << c.name;
        UserDictionary dictionary({entry});
        // The same entry goes through the predicate and the removal, so the two cannot drift
        // apart.
        EXPECT_EQ(dictionary.dropUntrustedJunkEdgeFragments().size(), c.dropped ? 1u : 0u) << c.name;
    }
    auto withAuthority = learnedEntry("puter", 0.35);
    withAuthority.confusions = std::vector{confusion("computer", 1, t0)};
    // Without these two events the entry would match the first row of the table, so they alone
    // protect it.
    withAuthority.authorityEvents = std::vector<std::string>{"a", "b"};
    EXPECT_FALSE(UserDictionary::isUntrustedJunkEdgeFragment(withAuthority));
}

TEST(UserDictionaryPrune, AsciiLetterCodes) {
    struct Case {
        std::string text;
        bool trimming;
        bool folding;
        std::optional<std::string> letters;
    };
    // An empty optional means that the text is not purely ASCII letters. Trimming removes tabs and
    // newlines at the ends but not an inner space, and with folding off a capital is refused, not
    // lowered. Text that is empty, or empty once trimmed, is refused too. The no-break space is
    // not trimmed, or the last case would give "foo".
    const Case cases[] = {
        {" Foo\t", true, true, "foo"}, {" Foo\t", true, false, std::nullopt}, {" foo\t", false, false, std::nullopt},
        {"", true, true, std::nullopt}, {" \n ", true, true, std::nullopt},  {"fo o", true, true, std::nullopt},
        {"caf\u00e9", true, true, std::nullopt}, {"\u00a0foo", true, true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(UserDictionary::asciiLetterCodes(c.text, c.trimming, c.folding), c.letters) << c.text;
}

// --- JSON form -------------------------------------------------------------------------------------------

std::string documentWith(const std::string& pairs) { return R"({"entries":[)" + pairs + "]}"; }

// The defaults are chosen to trigger normalization on load: a learned entry that is pinned and has
// two variants without a confusion behind them. The extra text is pasted in before the closing
// brace, so it must begin with a comma.
std::string entryJson(const std::string& raw, const std::string& extra = "") {
    return R"({"id":{"raw":")" + raw + R"("},"canonical":"C","variants":["c1","c2"],"pinnedReplacement":true,)"
           R"("provenance":"learned","score":0.8,"confirmations":1,"reverts":0,"createdAt":1700000000,)"
           R"("lastSeenAt":1700000000)" +
           extra + "}";
}

TEST(UserDictionaryJson, EncodesSortedKeysNumericDatesAndEscapedSlashes) {
    // Half a second past t0, so the date must appear with its fraction, as 1700000000.5.
    auto entry = learnedEntry("AC/DC", 0.5, t0 + std::chrono::milliseconds(500));
    entry.provenance = EntryProvenance::manual;
    entry.confusions = std::vector{confusion("a c d c", 1, t0)};
    const auto bytes = UserDictionary({entry}).encoded();
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    EXPECT_THAT(bytes, HasSubstr(R"("canonical":"AC\/DC")"));
    // The match ends after the digits, so it holds whether or not ".0" follows.
    EXPECT_THAT(bytes, HasSubstr(R"({"count":1,"heard":"a c d c","lastSeenAt":1700000000)"));
    EXPECT_THAT(bytes, HasSubstr(R"("createdAt":1700000000.5)"));
    const auto keys = {"canonical", "confirmations", "confusions", "createdAt", "id", "lastSeenAt",
                       "pinnedReplacement", "provenance", "reverts", "score", "variants"};
    std::size_t at = 0;
    for (const auto* key : keys) {
        // Each search starts where the previous key was found, so a key out of order is not found.
        // This also steps over the lastSeenAt inside the confusion, because createdAt and id have
        // to be found after it first.
        const auto found = bytes.find("\"" + std::string(key) + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_EQ(UserDictionary::decode(bytes), UserDictionary({entry}));
}

TEST(UserDictionaryJson, LoadFilesEachEntryUnderItsOwnIdAndNormalizesIt) {
    // The key says "term:a" but the entry inside says "term:b": the entry's own id decides where
    // it is filed.
    const auto dictionary = UserDictionary::decode(documentWith(R"({"raw":"term:a"},)" + entryJson("term:b")));
    ASSERT_EQ(dictionary.entries().size(), 1u);
    const auto entry = stored(dictionary, "term:b");
    // A learned entry loses its pin and its unbacked variants on load. The score of 0.8 stays,
    // since nothing marks this entry as risky.
    EXPECT_FALSE(entry.pinnedReplacement);
    EXPECT_TRUE(entry.variants.empty());
    EXPECT_EQ(entry.score, 0.8);

    const auto backed = UserDictionary::decode(documentWith(
        R"({"raw":"term:b"},)" + entryJson("term:b", R"(,"confusions":[{"heard":"C2","count":1,"lastSeenAt":0}])")));
    // The heard form "C2" backs the variant "c2" regardless of case; "c1" has no such support and
    // is dropped.
    EXPECT_THAT(stored(backed, "term:b").variants, ElementsAre("c2"));

    const auto risky = UserDictionary::decode(documentWith(R"({"raw":"term:b"},)" + entryJson("term:b", R"(,"learningPolicy":"p")")));
    // The same entry with a learning policy is capped on load, from 0.8 to 0.59.
    EXPECT_EQ(stored(risky, "term:b").score, 0.59);

    // The plain mapping keeps the stored values.
    const auto plain = Json::parse(documentWith(R"({"raw":"term:b"},)" + entryJson("term:b"))).get<UserDictionary>();
    EXPECT_TRUE(stored(plain, "term:b").pinnedReplacement);
}

TEST(UserDictionaryJson, LaterPairOfOneIdWins) {
    // Four pairs become two entries. The first two share an id outright; the last two have
    // different keys, "term:c" and "term:x", but their entries carry two accent forms of one id.
    const auto dictionary = UserDictionary::decode(documentWith(
        R"({"raw":"term:b"},)" + entryJson("term:b", R"(,"learningPolicy":"first")") + R"(,{"raw":"term:b"},)" +
        entryJson("term:b", R"(,"learningPolicy":"second")") + R"(,{"raw":"term:c"},)" + entryJson("term:cafe\u0301") +
        R"(,{"raw":"term:x"},)" + entryJson("term:caf\u00e9", R"(,"learningPolicy":"third")")));
    EXPECT_EQ(dictionary.entries().size(), 2u);
    EXPECT_EQ(stored(dictionary, "term:b").learningPolicy, "second");
    // The winner was written in the composed form and is found here through the decomposed one.
    EXPECT_EQ(stored(dictionary, "term:cafe\u0301").learningPolicy, "third");
}

TEST(UserDictionaryJson, ReadingErrorsNameTheFailingValue) {
    struct Case {
        std::string name;
        std::string document;
        std::string message;
    };
    // The index in a message counts positions in the flat array, keys included: entries[1] is the
    // first entry and entries[3] the second. The "bad entry" document has four elements, so it
    // passes the check for an even length and fails only where an id is expected. Nested values
    // extend the path, as in confusions[0].
    const Case cases[] = {
        {"not JSON", "{\"entries\":[", "invalid JSON"},
        {"not an object", "[]", "dictionary is not an object"},
        {"no entries", "{}", "key \"entries\" is missing"},
        {"entries not an array", R"({"entries":{}})", "key \"entries\" is not an array"},
        {"odd length", documentWith(R"({"raw":"term:a"})"), "holds 1 elements"},
        {"bad key", documentWith(R"({"rw":"term:a"},)" + entryJson("term:a")), "entries[0]: key \"raw\" is missing"},
        {"bad entry", documentWith(R"({"raw":"term:a"},{"raw":"term:a"},)" + entryJson("term:b") + "," + entryJson("term:c")),
         "entries[1]: key \"id\" is missing"},
        {"bad later entry",
         documentWith(R"({"raw":"term:a"},)" + entryJson("term:a") + R"(,{"raw":"term:b"},)" +
                      entryJson("term:b", R"(,"confusions":[{"heard":"x","count":1}])")),
         "entries[3]: confusions[0]: key \"lastSeenAt\" is missing"},
    };
    for (const auto& c : cases) {
        try {
            (void)UserDictionary::decode(c.document);
            // Reached only when decode returns. The failure is recorded without ending the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << c.name << " decoded";
        } catch (const ScrivetError& error) {
            // Must come before the next line, which reads the message through a pointer that is
            // only meaningful for this kind of error.
            ASSERT_TRUE(error.is<ScrivetError::Decoding>()) << c.name;
            EXPECT_THAT(error.as<ScrivetError::Decoding>()->message, HasSubstr(c.message)) << c.name;
        }
    }
    // An empty list is a valid dictionary, unlike the document above that has no entries key.
    EXPECT_TRUE(UserDictionary::decode(documentWith("")).entries().empty());
}

TEST(UserDictionaryJson, EncodingRefusesANonFiniteScore) {
    // JSON cannot express infinity, so encoding has to throw instead of writing text that could
    // not be read back.
    auto entry = learnedEntry("Velodrome", std::numeric_limits<double>::infinity());
    entry.provenance = EntryProvenance::manual;
    try {
        (void)UserDictionary({entry}).encoded();
        ADD_FAILURE() << "encoded";
    } catch (const std::invalid_argument& error) {
        // The message names the entry by its id, so the bad score can be traced in a dictionary
        // with many entries.
        EXPECT_THAT(error.what(), HasSubstr("score of term:velodrome"));
    }
}

} // namespace
} // namespace scrivet
