/*
 * Pins down the rules of a dictionary entry: what construction fills in, how heard forms and
 * authority events are recorded and capped, when the entry is trusted, and how it passes through
 * JSON. Most tests take a learned entry from the fixtures, set fields directly to reach a state,
 * then call one operation. The recording methods change the entry in place, while
 * phoneticNormalized returns a changed copy. Optional lists start absent, and equality and JSON
 * both tell absent from empty. Trust is derived from provenance, pin, score, and the number of
 * events set against the reverts.
 */
#include "Support/EntryFixtures.hpp"

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Dictionary/Scoring.hpp"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace scrivet {
namespace {

using testing::confusion;
using testing::learnedEntry;
using testing::secondsAfter;
using testing::t0;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives the same result for an absent list and an empty one, so tests that care about the
// difference check the optional itself. value_or returns a new vector, which the range-for keeps
// alive for the whole loop.
std::vector<std::string> heardForms(const DictionaryEntry& entry) {
    std::vector<std::string> heard;
    for (const auto& c : entry.confusions.value_or(std::vector<DictionaryEntry::Confusion>{})) heard.push_back(c.heard);
    return heard;
}

// --- Creation -----------------------------------------------------------------------------------------

TEST(DictionaryEntryCreation, DefaultsIdFromCanonicalAndScoreFromProvenance) {
    const DictionaryEntry manual({.canonical = "  Velodrome ", .provenance = EntryProvenance::manual});
    // The id is built from the trimmed, lowercased canonical, while the canonical itself keeps its
    // spaces and capitals as given.
    EXPECT_EQ(manual.id().raw, "term:velodrome");
    EXPECT_EQ(manual.canonical, "  Velodrome ");
    EXPECT_EQ(manual.score, 1.0);

    EXPECT_EQ(DictionaryEntry({.canonical = "x", .provenance = EntryProvenance::imported}).score, 0.35);
    EXPECT_EQ(DictionaryEntry({.canonical = "x", .provenance = EntryProvenance::learned}).score, 0.35);

    // An explicit score of 0.0 must be kept; treating zero as "not given" would replace it with
    // the default for the provenance.
    const DictionaryEntry given({.id = EntryID("custom"), .canonical = "x", .score = 0.0});
    EXPECT_EQ(given.id().raw, "custom");
    EXPECT_EQ(given.score, 0.0);
}

TEST(DictionaryEntryEquality, ComparesTextByCanonicalEquivalenceAndTellsAbsentFromEmpty) {
    // The accented letter is one code point here and a plain e plus a combining accent in the next
    // line. The UTF-8 bytes differ, but the entries must compare equal.
    auto composed = learnedEntry("Caf\u00e9", 0.5);
    auto decomposed = learnedEntry("Cafe\u0301", 0.5);
    EXPECT_EQ(composed, decomposed);

    auto withEmpty = composed;
    // A list that is present but empty is a different value from no list.
    withEmpty.confusions = std::vector<DictionaryEntry::Confusion>{};
    EXPECT_NE(withEmpty, composed);

    auto otherScore = composed;
    // Equality compares scores exactly; only the snapshot match further down allows a tolerance.
    otherScore.score = 0.5000001;
    EXPECT_NE(otherScore, composed);
}

// --- Confusions ---------------------------------------------------------------------------------------

TEST(DictionaryEntryConfusions, RecordsOnlyShortTrimmedFormsThatDifferFromTheCanonical) {
    struct Case {
        std::string heard;
        bool recorded;
    };
    // Forty characters is the longest accepted form; the case with 41 is refused, not cut down.
    const std::string forty(40, 'x');
    // The first two cases equal the canonical once case and outer spaces are ignored. Four words
    // pass and five do not, and a double space between words does not count as an extra word.
    const Case cases[] = {
        {"velodrome", false},
        {"VELODROME ", false},
        {"", false},
        {"   \n", false},
        {std::string(41, 'x'), false},
        {forty, true},
        {"one two three four five", false},
        {"one two  three four", true},
        {" bella drome ", true},
    };
    for (const auto& c : cases) {
        auto entry = learnedEntry("Velodrome", 0.5);
        entry.recordConfusion(c.heard, t0);
        // A refused form leaves the list absent rather than creating an empty one.
        EXPECT_EQ(entry.confusions.has_value(), c.recorded) << c.heard;
        if (c.recorded) {
            // Only the ends are trimmed, so the double space inside "one two  three four" is
            // stored as heard.
            EXPECT_EQ(entry.confusions->front().heard, Text::trimmed(c.heard));
        }
    }
}

TEST(DictionaryEntryConfusions, RepeatedHeardFormCountsUpAndKeepsFirstSpelling) {
    auto entry = learnedEntry("Velodrome", 0.5);
    const auto t1 = secondsAfter(t0, 60);
    entry.recordConfusion("Vela Drome", t0);
    // Matches the stored form ignoring case, so the count goes to 2 and the time moves to t1, but
    // the first spelling stays.
    entry.recordConfusion("vela drome", t1);
    ASSERT_TRUE(entry.confusions);
    EXPECT_THAT(*entry.confusions, ElementsAre(confusion("Vela Drome", 2, t1)));
}

TEST(DictionaryEntryConfusions, CountSaturatesInsteadOfOverflowing) {
    auto entry = learnedEntry("Velodrome", 0.5);
    // Adding one to the largest int64 would be signed overflow, which is undefined behaviour, so
    // the count must stop there.
    entry.confusions = {{confusion("vela", std::numeric_limits<std::int64_t>::max(), t0)}};
    entry.recordConfusion("Vela", t0);
    EXPECT_EQ(entry.confusions->front().count, std::numeric_limits<std::int64_t>::max());
}

TEST(DictionaryEntryConfusions, SeventhFormKeepsSixAndFavoursVariants) {
    auto entry = learnedEntry("Velodrome", 0.5);
    entry.variants = {"vela"};
    // "Vela" has the lowest count and the oldest time, so only its match with the variant "vela"
    // can save it.
    entry.confusions = std::vector<DictionaryEntry::Confusion>{
        confusion("Vela", 1, t0),          confusion("a1", 3, secondsAfter(t0, 1)), confusion("a2", 3, secondsAfter(t0, 2)),
        confusion("a3", 3, secondsAfter(t0, 3)), confusion("a4", 3, secondsAfter(t0, 4)), confusion("a5", 3, secondsAfter(t0, 5)),
    };
    // Enters with count 1 and is dropped at once, because the five others each have 3. Those five
    // then come out newest first, since their counts tie.
    entry.recordConfusion("newcomer", secondsAfter(t0, 9));
    EXPECT_THAT(heardForms(entry), ElementsAre("Vela", "a5", "a4", "a3", "a2", "a1"));
}

TEST(DictionaryEntryConfusions, KeepingOrderRanksRiskyVersionedThenVariantsThenCountTimeAndBytes) {
    struct Case {
        std::string name;
        std::string canonical;
        EntryProvenance provenance;
        std::vector<std::string> variants;
        std::vector<DictionaryEntry::Confusion> list;
        std::vector<std::string> kept;
    };
    const auto t1 = secondsAfter(t0, 1);
    // Count and time are equal throughout, which leaves byte order to decide: "Zed" comes first
    // because capitals sort before lowercase in ASCII, and "f" is the seventh and falls out.
    const std::vector<DictionaryEntry::Confusion> byBytes = {
        confusion("b", 1, t0), confusion("c", 1, t0),   confusion("d", 1, t0), confusion("e", 1, t0),
        confusion("f", 1, t0), confusion("abc", 1, t0), confusion("Zed", 1, t0)};
    // "Atlas 2 Max" stands last with the lowest count, so it survives only when the risky rule or
    // a variant lifts it.
    const std::vector<DictionaryEntry::Confusion> versioned = {
        confusion("p", 5, t0), confusion("q", 5, t0), confusion("r", 5, t0), confusion("s", 5, t0),
        confusion("t", 5, t0), confusion("u", 5, t0), confusion("Atlas 2 Max", 1, t0)};
    // Each case isolates one step of the ranking. In the second, "new" and "x5" both have count 1
    // and the later time decides for "new", while "old" stays ahead of both with count 2. The
    // risky rule applies to the learned entry but not to the manual one, and variants match
    // ignoring case.
    const Case cases[] = {
        {"bytes", "Velodrome", EntryProvenance::learned, {}, byBytes, {"Zed", "abc", "b", "c", "d", "e"}},
        {"count before time", "Velodrome", EntryProvenance::learned, {},
         {confusion("old", 2, t0), confusion("new", 1, t1), confusion("x1", 3, t0), confusion("x2", 3, t0),
          confusion("x3", 3, t0), confusion("x4", 3, t0), confusion("x5", 1, t0)},
         {"x1", "x2", "x3", "x4", "old", "new"}},
        {"learned risky first", "Atlas 2 Pro", EntryProvenance::learned, {}, versioned,
         {"Atlas 2 Max", "p", "q", "r", "s", "t"}},
        {"manual has no risky rule", "Atlas 2 Pro", EntryProvenance::manual, {}, versioned, {"p", "q", "r", "s", "t", "u"}},
        {"variant outranks count", "Atlas 2 Pro", EntryProvenance::manual, {"atlas 2 MAX"}, versioned,
         {"Atlas 2 Max", "p", "q", "r", "s", "t"}},
        {"variant outranks bytes", "Velodrome", EntryProvenance::manual, {"F"}, byBytes, {"f", "Zed", "abc", "b", "c", "d"}},
    };
    for (const auto& c : cases) {
        const auto kept = DictionaryEntry::cappedConfusions(c.list, c.canonical, c.provenance, c.variants);
        std::vector<std::string> heard;
        for (const auto& k : kept) heard.push_back(k.heard);
        EXPECT_EQ(heard, c.kept) << c.name;
    }
    // Six or fewer keep their order.
    const std::vector<DictionaryEntry::Confusion> six(byBytes.begin(), byBytes.begin() + 6);
    EXPECT_EQ(DictionaryEntry::cappedConfusions(six, "Velodrome", EntryProvenance::learned, {}), six);
}

TEST(DictionaryEntryConfusions, TopConfusionsByCountThenRecencyThenStoredOrder) {
    auto entry = learnedEntry("Velodrome", 0.5);
    EXPECT_TRUE(entry.topConfusions().empty());
    // tieA and tieB share count and time, so their stored order has to be preserved. "rare" is the
    // newest of all and still comes last, because count is compared before time.
    entry.confusions = std::vector<DictionaryEntry::Confusion>{
        confusion("rare", 1, secondsAfter(t0, 9)), confusion("tieA", 2, t0), confusion("recent", 2, secondsAfter(t0, 5)),
        confusion("tieB", 2, t0),                  confusion("top", 7, t0)};
    EXPECT_THAT(entry.topConfusions(), ElementsAre("top", "recent", "tieA", "tieB", "rare"));
}

// --- Authority events ---------------------------------------------------------------------------------

TEST(DictionaryEntryAuthority, RecordsTrimmedNewIdentifiersUpToSixtyFourCharacters) {
    auto entry = learnedEntry("Velodrome", 0.5);
    entry.recordAuthorityEvent("");
    entry.recordAuthorityEvent("  ");
    // Blank identifiers must not even create the list.
    EXPECT_FALSE(entry.authorityEvents);
    entry.recordAuthorityEvent(" take-1 ");
    entry.recordAuthorityEvent("take-1");
    // An identifier of 65 characters is dropped whole. If it were shortened to 64, it would show
    // up as a second element in the next check.
    entry.recordAuthorityEvent(std::string(65, 'e'));
    EXPECT_THAT(*entry.authorityEvents, ElementsAre("take-1"));
    // Exactly 64 characters is accepted, and it lands before "take-1" because the list is kept in
    // ascending order, not in order of arrival.
    entry.recordAuthorityEvent(std::string(64, 'e'));
    EXPECT_THAT(*entry.authorityEvents, ElementsAre(std::string(64, 'e'), "take-1"));
}

TEST(DictionaryEntryAuthority, FullListDropsLateSortingIdentifiersAndEvictsTheLargest) {
    auto entry = learnedEntry("Velodrome", 0.5);
    // Fills the list to its limit of eight.
    for (const char* id : {"b", "c", "d", "e", "f", "g", "h", "i"}) entry.recordAuthorityEvent(id);
    // Sorts after all eight, so it is dropped. "a" below sorts before them and pushes out "i", so
    // what stays is the eight smallest identifiers, not the eight latest.
    entry.recordAuthorityEvent("z");
    EXPECT_THAT(*entry.authorityEvents, ElementsAre("b", "c", "d", "e", "f", "g", "h", "i"));
    entry.recordAuthorityEvent("a");
    EXPECT_THAT(*entry.authorityEvents, ElementsAre("a", "b", "c", "d", "e", "f", "g", "h"));
}

TEST(DictionaryEntryAuthority, CappedEventsAreDistinctAscendingOrAbsent) {
    // Empty input gives an absent list, so capping never produces an empty one here.
    EXPECT_FALSE(DictionaryEntry::cappedAuthorityEvents({}));
    EXPECT_THAT(*DictionaryEntry::cappedAuthorityEvents({"b", "a", "b"}), ElementsAre("a", "b"));
    // Composed and decomposed spellings are one event; the first spelling stays.
    EXPECT_THAT(*DictionaryEntry::cappedAuthorityEvents({"caf\u00e9", "cafe\u0301", "ca"}), ElementsAre("ca", "caf\u00e9"));
}

// --- Normalization and snapshots -------------------------------------------------------------------------

TEST(DictionaryEntryNormalization, LearnedEntryKeepsOnlyVariantsBackedByConfusionsAndIsUnpinned) {
    auto entry = learnedEntry("Velodrome", 0.5);
    // Only the first variant is backed by a heard form, compared ignoring case; it keeps its own
    // spelling. The second has no backing and is removed.
    entry.variants = {"vela drome", "bella drome"};
    entry.confusions = std::vector<DictionaryEntry::Confusion>{confusion("Vela Drome", 1, t0)};
    entry.pinnedReplacement = true;
    const auto normalized = entry.phoneticNormalized();
    EXPECT_THAT(normalized.variants, ElementsAre("vela drome"));
    EXPECT_FALSE(normalized.pinnedReplacement);

    // entry still has both variants and the pin, because normalizing returned a copy. For a manual
    // entry the result must equal the input, unbacked variant and pin included.
    auto manual = entry;
    manual.provenance = EntryProvenance::manual;
    EXPECT_EQ(manual.phoneticNormalized(), manual);

    auto bare = learnedEntry("Velodrome", 0.5);
    // Without any confusions nothing can back a variant, so all of them go.
    bare.variants = {"velo"};
    EXPECT_TRUE(bare.phoneticNormalized().variants.empty());
}

TEST(DictionaryEntrySnapshot, MatchesAfterRoundingDatesToMillisecondsAndScoresWithinTolerance) {
    using std::chrono::microseconds;
    struct Case {
        microseconds createdA;
        microseconds createdB;
        double scoreDelta;
        bool matches;
    };
    // Dates are rounded first and then compared, so the distance between them does not decide: 100
    // and 400 microseconds both round to 0 and match, while 400 and 600 are closer but round to 0
    // and 1 millisecond. With truncation, -400 and -600 would both become 0 and wrongly match. For
    // scores, a difference of 1e-10 passes and 1e-8 does not.
    const Case cases[] = {
        {microseconds(100), microseconds(400), 1e-10, true},
        {microseconds(400), microseconds(600), 0, false},
        {microseconds(0), microseconds(0), 1e-8, false},
        {microseconds(-400), microseconds(-600), 0, false}, // to the nearest millisecond, not truncated
        {microseconds(-400), microseconds(-100), 0, true},
    };
    for (const auto& c : cases) {
        auto a = learnedEntry("Velodrome", 0.5);
        auto b = a;
        a.createdAt = t0 + c.createdA;
        b.createdAt = t0 + c.createdB;
        b.score += c.scoreDelta;
        EXPECT_EQ(a.matchesExactCreationSnapshot(b), c.matches) << c.createdA.count() << " " << c.createdB.count();
    }
    auto a = learnedEntry("Velodrome", 0.5);
    auto b = a;
    // The canonical is compared with its case, although both spellings lead to the same default
    // id.
    b.canonical = "velodrome";
    EXPECT_FALSE(a.matchesExactCreationSnapshot(b));
}

// --- Scoring and trust ----------------------------------------------------------------------------------

TEST(Scoring, DecaysByHalfEveryTwentyOneDaysAndNeverForNonPositiveDays) {
    struct Case {
        double days;
        double expected;
    };
    // Each 21 days halve the score, so 42 days take 0.8 to 0.2. Half that period, 10.5 days,
    // divides by the square root of two, giving about 0.566.
    const Case cases[] = {{0, 0.8}, {-3, 0.8}, {21, 0.4}, {42, 0.2}, {10.5, 0.8 / std::sqrt(2.0)}};
    for (const auto& c : cases) EXPECT_NEAR(Scoring::decayed(0.8, c.days), c.expected, 1e-12) << c.days;
    // Exact this time: for negative days the score must come back untouched, not merely close.
    EXPECT_EQ(Scoring::decayed(0.8, -3), 0.8);
}

TEST(DictionaryEntryTrust, EnforcedWhenManualPinnedOrAtThreshold) {
    struct Case {
        EntryProvenance provenance;
        double score;
        bool pinned;
        bool enforced;
    };
    // The threshold is 0.6 and includes it, for learned and imported entries alike. Manual
    // provenance wins even at score 0, and a pin wins at 0.1.
    const Case cases[] = {
        {EntryProvenance::learned, 0.6, false, true},   {EntryProvenance::learned, 0.5999, false, false},
        {EntryProvenance::learned, 0.1, true, true},    {EntryProvenance::manual, 0.0, false, true},
        {EntryProvenance::imported, 0.59, false, false}, {EntryProvenance::imported, 0.61, false, true},
    };
    for (const auto& c : cases) {
        auto entry = learnedEntry("x", c.score);
        entry.provenance = c.provenance;
        entry.pinnedReplacement = c.pinned;
        EXPECT_EQ(entry.isEnforced(), c.enforced) << c.score;
    }
}

TEST(DictionaryEntryTrust, AuthorityNeedsTwoEventsMoreThanTheRevertsUpToEight) {
    // Indexed by the number of reverts: the need is reverts plus two, at most eight, so 5 reverts
    // need 7 events and 6, 7 or 8 reverts need 8. Recording keeps no more than eight events, so a
    // higher need could never be met.
    const std::int64_t needed[] = {2, 3, 4, 5, 6, 7, 8, 8, 8};
    for (std::int64_t reverts = 0; reverts < 9; ++reverts) {
        auto entry = learnedEntry("x", 0.5);
        entry.reverts = reverts;
        std::vector<std::string> events;
        // Builds one event fewer than needed, so the first check fails and adding "last" reaches
        // the exact boundary.
        for (std::int64_t i = 0; i < needed[reverts] - 1; ++i) events.push_back("event-" + std::to_string(i));
        entry.authorityEvents = events;
        EXPECT_FALSE(entry.hasEarnedAuthority()) << reverts;
        events.push_back("last");
        entry.authorityEvents = events;
        EXPECT_TRUE(entry.hasEarnedAuthority()) << reverts;
    }
    EXPECT_FALSE(learnedEntry("x", 0.5).hasEarnedAuthority());
}

// --- JSON -------------------------------------------------------------------------------------------------

Json minimalEntryJson() {
    // Holds the required keys and one unknown key, with none of the optional ones, so a test can
    // add or spoil a single key. Dates are seconds as numbers, and the fraction .25 becomes 250
    // milliseconds after t0.
    return Json::parse(R"({"id":{"raw":"term:velodrome"},"canonical":"Velodrome","variants":["velo"],
        "pinnedReplacement":false,"provenance":"learned","score":0.5,"confirmations":2,"reverts":0,
        "createdAt":1700000000.25,"lastSeenAt":1700000100,"unknownKey":true})");
}

TEST(DictionaryEntryJson, OptionalKeysAreAbsentWhenMissingAndNotWritten) {
    const auto entry = minimalEntryJson().get<DictionaryEntry>();
    EXPECT_EQ(entry.id().raw, "term:velodrome");
    EXPECT_EQ(entry.createdAt, t0 + std::chrono::milliseconds(250));
    EXPECT_EQ(entry.lastSeenAt, t0 + std::chrono::seconds(100));
    EXPECT_FALSE(entry.confusions);
    EXPECT_FALSE(entry.learningPolicy);
    EXPECT_FALSE(entry.authorityEvents);
    // Absent options must be left out rather than written as null, and the unknown key is not
    // carried over from the input.
    const Json written = entry;
    for (const char* key : {"confusions", "learningPolicy", "authorityEvents", "unknownKey"})
        EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_TRUE(written["createdAt"].is_number());

    auto withNulls = minimalEntryJson();
    // For optional keys null means the same as missing; a required key that is null is an error
    // instead.
    withNulls["confusions"] = nullptr;
    withNulls["learningPolicy"] = nullptr;
    EXPECT_FALSE(withNulls.get<DictionaryEntry>().confusions);

    auto withEmpty = minimalEntryJson();
    // An empty array stays a present, empty list, so the entry differs from one decoded without
    // the key.
    withEmpty["confusions"] = Json::array();
    const auto empty = withEmpty.get<DictionaryEntry>();
    ASSERT_TRUE(empty.confusions);
    EXPECT_NE(empty, entry);
}

TEST(DictionaryEntryJson, RoundTripsEveryField) {
    // Uses a fraction finer than a millisecond. A double near 1.7e9 seconds resolves about a
    // quarter of a microsecond, so the value survives as long as decoding rounds instead of
    // truncating.
    auto entry = learnedEntry("Atlas/2", 0.42, t0 + std::chrono::microseconds(123456));
    entry.variants = {"atlas two"};
    entry.confirmations = 3;
    entry.reverts = 1;
    entry.confusions = std::vector<DictionaryEntry::Confusion>{confusion("atlas too", 2, secondsAfter(t0, 0.5))};
    entry.learningPolicy = "";
    entry.authorityEvents = std::vector<std::string>{"a", "b"};
    EXPECT_EQ(Json(entry).get<DictionaryEntry>(), entry);
}

TEST(DictionaryEntryJson, DecodingErrorsNameTheFailingValue) {
    struct Case {
        std::string name;
        std::function<void(Json&)> spoil;
        std::string message;
    };
    // Each case breaks one thing and expects the message to say where, down to the index in a
    // list, as in confusions[0]. Provenance names are case-sensitive, so "Manual" is refused. The
    // value 1e12 is a proper number and therefore has to fail on range, not on type.
    const Case cases[] = {
        {"unknown provenance", [](Json& j) { j["provenance"] = "Manual"; }, "provenance"},
        {"missing reverts", [](Json& j) { j.erase("reverts"); }, "\"reverts\" is missing"},
        {"null canonical", [](Json& j) { j["canonical"] = nullptr; }, "\"canonical\" is not a string"},
        {"variants not an array", [](Json& j) { j["variants"] = "velo"; }, "\"variants\" is not an array"},
        {"variant not a string", [](Json& j) { j["variants"] = Json::array({1}); }, "element 0 of \"variants\""},
        {"id without raw", [](Json& j) { j["id"] = Json::object(); }, "id: key \"raw\" is missing"},
        {"score as text", [](Json& j) { j["score"] = "high"; }, "\"score\" is not a number"},
        {"fractional count", [](Json& j) { j["confirmations"] = 1.5; }, "\"confirmations\" is not an integer"},
        {"date as text", [](Json& j) { j["createdAt"] = "2023-11-14T22:13:20Z"; }, "\"createdAt\" is not a number"},
        {"date out of range", [](Json& j) { j["lastSeenAt"] = 1e12; }, "\"lastSeenAt\" is out of range"},
        {"confusion without count",
         [](Json& j) { j["confusions"] = Json::array({Json{{"heard", "velo"}, {"lastSeenAt", 0}}}); },
         "confusions[0]: key \"count\" is missing"},
        {"events not strings", [](Json& j) { j["authorityEvents"] = Json::array({true}); }, "\"authorityEvents\""},
        {"not an object", [](Json& j) { j = Json::array(); }, "dictionary entry is not an object"},
    };
    for (const auto& c : cases) {
        auto json = minimalEntryJson();
        c.spoil(json);
        try {
            (void)json.get<DictionaryEntry>();
            // Reached only if decoding succeeded. An exception of another type is not caught below
            // and fails the test as well.
            ADD_FAILURE() << c.name << " decoded";
        } catch (const ScrivetError& error) {
            // Must hold before the next line dereferences the result of as, hence ASSERT; a
            // failure here ends the test and skips the remaining cases.
            ASSERT_TRUE(error.is<ScrivetError::Decoding>()) << c.name;
            EXPECT_THAT(error.as<ScrivetError::Decoding>()->message, HasSubstr(c.message)) << c.name;
        }
    }
}

TEST(DictionaryEntryJson, NonFiniteScoreCannotBeWritten) {
    // JSON has no NaN, and nlohmann would print it as null, which could not be read back as a
    // score. The conversion therefore throws.
    auto entry = learnedEntry("Velodrome", std::nan(""));
    EXPECT_THROW((void)Json(entry), std::invalid_argument);
}

} // namespace
} // namespace scrivet
