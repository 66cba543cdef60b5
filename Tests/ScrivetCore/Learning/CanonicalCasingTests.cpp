/*
 * Pins down when a dictionary term may take new capitals. The first three tests run tables through
 * pure functions: a proposed spelling is weighed against the stored one, a word is judged by where
 * its capitals stand, and a word's place in the final text decides whether a leading capital means
 * anything. The last test sends the same decision through LearningEngine into a UserDictionary,
 * where the entry's provenance also counts.
 */
#include "ScrivetCore/Learning/CanonicalCasing.hpp"
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace CanonicalCasing;

// The proposal, once trimmed, may differ from the stored and heard forms in case alone; "json"
// heard as "jason" keeps its spelling. A plain leading capital then needs a mid-sentence
// observation, while capitals such as those in "iPhone" or "NASA" pass for any reason. In a phrase
// one such word is enough: derived "New YORK" passes and derived "New York" does not.
TEST(CanonicalCasingTest, ResolvedCanonicalTakesOnlyChosenOrMidSentenceCasing) {
    struct Case {
        const char* name;
        const char* current;
        const char* heard;
        const char* proposed;
        MutationReason reason;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"capital at a sentence start", "kubernetes", "kubernetes", "Kubernetes", observedCorrection(false), "kubernetes"},
        {"capital mid-sentence", "kubernetes", "kubernetes", "Kubernetes", observedCorrection(true), "Kubernetes"},
        {"inner capital, derived", "iphone", "iphone", "iPhone", derived(), "iPhone"},
        {"inner capital, sentence start", "iphone", "iphone", "iPhone", observedCorrection(false), "iPhone"},
        {"acronym", "nasa", "nasa", "NASA", observedCorrection(false), "NASA"},
        {"one letter at a start", "a", "a", "A", observedCorrection(false), "a"},
        {"one letter mid-sentence", "a", "a", "A", observedCorrection(true), "A"},
        {"letters changed", "colour", "colour", "Color", observedCorrection(true), "colour"},
        {"heard differs beyond case", "json", "jason", "JSON", observedCorrection(true), "json"},
        {"two words, plain capitals, derived", "new york", "new york", "New York", derived(), "new york"},
        {"two words, plain capitals, mid", "new york", "new york", "New York", observedCorrection(true), "New York"},
        {"two words, one in capitals", "new york", "new york", "New YORK", derived(), "New YORK"},
        {"proposal trimmed", "nasa", "nasa", "  NASA\n", derived(), "NASA"},
        {"blank proposal", "nasa", "nasa", "  ", observedCorrection(true), "nasa"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolvedCanonical(c.current, c.heard, c.proposed, c.reason), c.expected) << c.name;
}

// A capital counts as chosen when it stands beyond the first letter. "A1" has just its leading
// capital and fails, while "R2D2" passes through its D. Accented letters follow the same rule.
TEST(CanonicalCasingTest, ChosenCasingOfOneWord) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"iPhone", true}, {"NASA", true}, {"Kubernetes", false}, {"A", false},   {"A1", false}, {"R2D2", true},
        {"macOS", true},  {"É", false},   {"ÉTÉ", true},         {"x-Ray", true}, {"123", false}, {"O'NEIL", true},
    };
    for (const auto& [word, chosen] : cases) EXPECT_EQ(tokenCarriesChosenCasing(word), chosen) << word;
}

// Word indexes start at zero and numbers take one too, so "Kubernetes" is word 2 in "version 2
// Kubernetes". A stop, comma, semicolon, closing bracket or line break before the word makes it a
// start; an opening quote or bracket does not.
TEST(CanonicalCasingTest, MidSentencePositionsInTheFinalText) {
    struct Case {
        const char* text;
        std::size_t word;
        bool mid;
    };
    const std::vector<Case> cases = {
        {"Kubernetes runs here", 0, false},
        {"We use Kubernetes", 2, true},
        {"Done. Kubernetes next", 1, false},
        {"Done, Kubernetes next", 1, false},
        {"Done; Kubernetes next", 1, false},
        {"(see) Kubernetes", 1, false},
        {"version 2 Kubernetes", 2, true},
        {"say \"Kubernetes\" loudly", 1, true},
        {"say (Kubernetes) loudly", 1, true},
        {"first line\nKubernetes", 2, false},
        {"first line\r\nKubernetes", 2, false},
        {"word « Kubernetes", 1, true},
        {"out of range", 9, false},
    };
    for (const auto& c : cases) EXPECT_EQ(FinalPositions(c.text).isMidSentence(c.word), c.mid) << c.text;

    // A hyphen carrying a mark starts a word but is punctuation to the tokenizer: starts and words
    // disagree, and every word then counts as a sentence start.
    const FinalPositions dashed("we ship -\u0301 Kubernetes today");
    // The marked hyphen is the fifth start, beside four ordinary words, so an index can no longer
    // be matched to a position.
    EXPECT_EQ(dashed.starts.size(), 5u);
    EXPECT_FALSE(dashed.resolved);
    EXPECT_FALSE(dashed.isMidSentence(2));
    // Counts code points, not bytes: the ï takes two bytes in UTF-8 but adds one here.
    EXPECT_EQ(scalarCount("naïve"), 5u);
}

TEST(CanonicalCasingTest, CasingIsAppliedOnlyToLearnedEntries) {
    UserDictionary dictionary;
    dictionary.upsert(DictionaryEntry({.canonical = "kubernetes", .provenance = EntryProvenance::learned, .score = 0.5}));
    dictionary.upsert(DictionaryEntry({.canonical = "nasa", .provenance = EntryProvenance::manual}));
    // Copied by value, so the later recasing cannot alter the figures it is compared with.
    const auto before = *dictionary[EntryID::forTerm("kubernetes")];

    LearningEngine::applyCanonicalCasing("kubernetes", "Kubernetes", observedCorrection(true), dictionary);
    LearningEngine::applyCanonicalCasing("nasa", "NASA", observedCorrection(true), dictionary);
    // No entry exists for this term, and recasing must not create one; the final size of 2 checks
    // that.
    LearningEngine::applyCanonicalCasing("grafana", "Grafana", observedCorrection(true), dictionary);

    // The lower-case term still finds the entry after its canonical has become "Kubernetes", so
    // recasing keeps the entry reachable under the same ID.
    const auto after = *dictionary[EntryID::forTerm("kubernetes")];
    EXPECT_EQ(after.canonical, "Kubernetes");
    EXPECT_EQ(after.score, before.score);
    EXPECT_EQ(after.confirmations, before.confirmations);
    EXPECT_EQ(dictionary[EntryID::forTerm("nasa")]->canonical, "nasa");
    EXPECT_EQ(dictionary.entries().size(), 2u);
}

} // namespace
} // namespace scrivet
