/*
 * Checks how one heard-to-corrected pair changes a user dictionary, by calling the engine's static
 * functions directly instead of passing it whole texts. A correction creates or strengthens an
 * entry and records what was heard, a revert lowers or forgets it, and a far confusion heard often
 * enough becomes a variant. The dictionary is changed in place, while the outcome gathers the
 * names reported by successive calls. The tables place rows on both sides of a limit, so a moved
 * threshold shows up as one named row.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Learning/LearningFixtures.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace learningtest;
// Passed to each applyCorrection call here, so casing evidence stays constant and results differ
// only through the terms, the confidence and the stored entry.
const auto mid = CanonicalCasing::observedCorrection(true);

TEST(LearningEngineCorrectionsTest, FirstCorrectionCreatesALearnedEntry) {
    UserDictionary dictionary;
    LearningEngine::Outcome outcome;
    LearningEngine::applyCorrection("cube control", "kubectl", 0.9, dictionary, epoch, outcome, mid);
    const auto created = entry(dictionary, "kubectl");
    // A new entry starts at 0.35 and gains 0.2 times the confidence: 0.35 + 0.2 * 0.9 = 0.53.
    EXPECT_NEAR(created.score, 0.53, 1e-9);
    EXPECT_EQ(created.provenance, EntryProvenance::learned);
    EXPECT_EQ(created.confirmations, 1);
    EXPECT_EQ(created.createdAt, epoch);
    ASSERT_TRUE(created.confusions);
    // at(0) throws on an empty list, so a missing confusion fails the test instead of reading out
    // of bounds.
    EXPECT_EQ(created.confusions->at(0).heard, "cube control");
    EXPECT_EQ(outcome.learned, std::vector<std::string>{"kubectl"});
    EXPECT_EQ(outcome.created, std::vector<std::string>{"kubectl"});
}

TEST(LearningEngineCorrectionsTest, CommonWordsAreNotCreatedButKnownOnesStrengthen) {
    UserDictionary dictionary;
    LearningEngine::Outcome outcome;
    LearningEngine::applyCorrection("duh", "the", 0.9, dictionary, epoch, outcome, mid);
    EXPECT_TRUE(dictionary.entries().empty());
    // A refused correction leaves no trace in the outcome either, which is why the same object can
    // be reused below.
    EXPECT_EQ(outcome, LearningEngine::Outcome{});

    // The block on common words applies to creation only. An entry already stored gains as usual:
    // 0.4 + 0.2 * 0.5 = 0.5.
    dictionary = dictionaryOf({{"the", 0.4}});
    LearningEngine::applyCorrection("duh", "the", 0.5, dictionary, epoch, outcome, mid);
    EXPECT_NEAR(entry(dictionary, "the").score, 0.5, 1e-9);
    EXPECT_EQ(outcome.learned, std::vector<std::string>{"the"});
    EXPECT_TRUE(outcome.created.empty());

    // Twenty full-confidence corrections would add 20 * 0.2 = 4, so the exact 1.5 shows the score
    // being clamped at its ceiling.
    for (int i = 0; i < 20; ++i) LearningEngine::applyCorrection("duh", "the", 1.0, dictionary, epoch, outcome, mid);
    EXPECT_DOUBLE_EQ(entry(dictionary, "the").score, 1.5);
}

// A corrected form that is the heard word with letters cut off at an edge (ubectl for kubectl) is
// a fragment: never created, and strengthened only once the entry has its authority.
TEST(LearningEngineCorrectionsTest, EdgeFragmentsNeedAuthority) {
    struct Case {
        const char* name;
        std::vector<Term> terms;
        // A negative value is free to mean "no entry" because real scores start at 0.
        double expectedScore; // < 0: no entry
    };
    // At confidence 0.5 a strengthened entry gains 0.1, and a refused one keeps its score. Two
    // events meet the quorum of an entry without reverts, but one revert raises the quorum so that
    // the same two no longer do. A manual entry needs no events.
    const std::vector<Case> cases = {
        {"no entry", {}, -1},
        {"automatic below its quorum", {{"ubectl", 0.5, EntryProvenance::learned, 1}}, 0.5},
        {"automatic at its quorum", {{"ubectl", 0.5, EntryProvenance::learned, 2}}, 0.6},
        {"quorum raised by reverts", {{"ubectl", 0.5, EntryProvenance::learned, 2, 1}}, 0.5},
        {"manual", {{"ubectl", 1.0, EntryProvenance::manual}}, 1.1},
    };
    for (const auto& c : cases) {
        auto dictionary = dictionaryOf(c.terms);
        LearningEngine::Outcome outcome;
        LearningEngine::applyCorrection("kubectl", "ubectl", 0.5, dictionary, epoch, outcome, mid);
        if (c.expectedScore < 0) {
            EXPECT_TRUE(dictionary.entries().empty()) << c.name;
            continue;
        }
        EXPECT_NEAR(entry(dictionary, "ubectl").score, c.expectedScore, 1e-9) << c.name;
    }
}

TEST(LearningEngineCorrectionsTest, RevertsLowerForgetOrFloorAtKnown) {
    struct Case {
        const char* name;
        Term term;
        // When this is true the loop stops after checking the removal, so score and reverts in
        // that row are not read.
        bool removed;
        double score;
        std::int64_t reverts;
    };
    // The kept rows fit a drop of 0.8 held between two bounds: 1.2 gives 0.4, 0.7 would fall below
    // zero and stops at 0.35, and 1.5 would give 0.7 but is capped at 0.59. Manual and pinned
    // entries keep even a low score of 0.5, at which an unprotected entry without events is
    // forgotten.
    const std::vector<Case> cases = {
        {"enforced with authority drops to the floor", {"Grafana", 0.7, EntryProvenance::learned, 3}, false, 0.35, 1},
        {"weak entry is forgotten", {"Grafana", 0.5}, true, 0, 0},
        {"strong entry with one event", {"Grafana", 1.2, EntryProvenance::learned, 1}, false, 0.4, 1},
        {"high enforced entry with authority is capped below enforcement", {"Grafana", 1.5, EntryProvenance::learned, 2},
         false, 0.59, 1},
        {"manual entry is left alone", {"Grafana", 0.5, EntryProvenance::manual}, false, 0.5, 0},
        {"pinned entry is left alone", {"Grafana", 0.5, EntryProvenance::learned, 0, 0, true}, false, 0.5, 0},
    };
    const Date later = epoch + std::chrono::hours(1);
    for (const auto& c : cases) {
        auto dictionary = dictionaryOf({c.term});
        // The lower-case spelling still finds "Grafana", so a revert matches the entry whatever
        // its case.
        const auto removed = LearningEngine::registerRevert("grafana", dictionary, later);
        EXPECT_EQ(removed.has_value(), c.removed) << c.name;
        if (c.removed) {
            EXPECT_EQ(*removed, EntryID::forTerm("Grafana")) << c.name;
            EXPECT_TRUE(dictionary.entries().empty()) << c.name;
            continue;
        }
        const auto kept = entry(dictionary, "Grafana");
        EXPECT_NEAR(kept.score, c.score, 1e-9) << c.name;
        EXPECT_EQ(kept.reverts, c.reverts) << c.name;
        // The timestamp moves only when a revert was counted, so protected entries keep their old
        // one.
        EXPECT_EQ(kept.lastSeenAt, c.reverts ? later : epoch) << c.name;
    }
    auto empty = dictionaryOf({});
    EXPECT_EQ(LearningEngine::registerRevert("Grafana", empty, later), std::nullopt);
}

TEST(LearningEngineCorrectionsTest, FarConfusionsHeardTwiceBecomeVariants) {
    // griffon is 0.29 from Grafana, gubernatis 0.15 from Kubernetes.
    struct Case {
        const char* name;
        const char* canonical;
        const char* heard;
        int times;
        bool policy;
        bool variant;
    };
    // The first three rows show that both conditions are needed, distance and a second hearing.
    // The last two show what blocks promotion even then: a learning policy on the entry, or a
    // heard phrase made of common words.
    const std::vector<Case> cases = {
        {"far, twice", "Grafana", "griffon", 2, false, true},
        {"far, once", "Grafana", "griffon", 1, false, false},
        {"near, twice", "Kubernetes", "gubernatis", 2, false, false},
        {"far, twice, with a learning policy", "Grafana", "griffon", 2, true, false},
        {"common words only", "Grafana", "great fun", 2, false, false},
    };
    for (const auto& c : cases) {
        auto dictionary = dictionaryOf({{c.canonical, 0.5}});
        if (c.policy) dictionary.update(EntryID::forTerm(c.canonical), [](DictionaryEntry& e) { e.learningPolicy = "strict"; });
        LearningEngine::Outcome outcome;
        for (int i = 0; i < c.times; ++i)
            LearningEngine::applyCorrection(c.heard, c.canonical, 0.5, dictionary, epoch, outcome, mid);
        const auto variants = entry(dictionary, c.canonical).variants;
        EXPECT_EQ(variants == std::vector<std::string>{c.heard}, c.variant) << c.name;
        // The comparison above would also be false for a list holding some other variant, so
        // emptiness is checked separately.
        if (!c.variant) {
            EXPECT_TRUE(variants.empty()) << c.name;
        }
    }
}

TEST(LearningEngineCorrectionsTest, AVariantBeyondSixteenPushesOutTheOldest) {
    auto stored = entryOf({"Grafana", 0.5});
    stored.variants = {};
    for (int i = 0; i < 16; ++i) stored.variants.push_back("old" + std::to_string(i));
    // A count of 2 meets the heard-twice rule, so promotion depends only on the variant list.
    stored.confusions = std::vector<DictionaryEntry::Confusion>{{"griffon", 2, epoch}};
    // The padded text must match the stored confusion, so surrounding spaces are ignored.
    LearningEngine::promoteFarConfusionIfWarranted(stored, " griffon ");
    ASSERT_EQ(stored.variants.size(), 16u);
    EXPECT_EQ(stored.variants.front(), "old1");
    EXPECT_EQ(stored.variants.back(), "griffon");
    // A repeat in another case adds nothing. If it were taken as new, "old1" would be pushed out
    // and the front would be "old2".
    LearningEngine::promoteFarConfusionIfWarranted(stored, "GRIFFON");
    EXPECT_EQ(stored.variants.front(), "old1");
}

TEST(LearningEngineCorrectionsTest, WorthLearning) {
    // One uncommon word is enough to make a phrase worth learning, as in "the Kubernetes", while
    // "the house" has none. Blank and single-character terms fail.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"x", false},        {"  \n", false},        {"the", false},     {"the house", false},
        {"the Kubernetes", true}, {"Kubernetes", true}, {" kubectl ", true}, {"Zoë", true},
    };
    for (const auto& [term, worth] : cases) EXPECT_EQ(LearningEngine::isWorthLearning(term), worth) << term;
}

} // namespace
} // namespace scrivet
