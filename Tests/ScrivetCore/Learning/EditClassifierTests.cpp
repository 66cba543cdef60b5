/*
 * Checks how one word-level edit made by the user is judged as a source of learning. The
 * classifier gets an edit and the set of known words and returns a verdict, a confidence and the
 * two words. Exact confidences are pinned for casing and fixed rules, and only a range for words
 * that sound alike. A separate filter in LearningEngine spots terms with a symbol that was not in
 * the heard form.
 */
#include "ScrivetCore/Learning/EditClassifier.hpp"
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using Verdict = EditClassifier::Classification::Verdict;

// Takes both strings by value and moves them into the edit, so the table rows can pass plain
// literals.
AtomicEdit substitution(std::string from, std::string to) {
    return {AtomicEdit::Kind::substitution, std::move(from), std::move(to)};
}

// Insertions, deletions and empty sides are ignored with confidence 0. A plain leading capital
// counts only if the lower-case word is in the known set: "Kubernetes" gets 0.7 with "kubernetes"
// known and 0 with only "kubectl" known. Inner or full capitals need no known word.
TEST(EditClassifierTest, VerdictsOfCasingAndUnlearnableEdits) {
    struct Case {
        const char* name;
        AtomicEdit edit;
        std::unordered_set<std::string> known;
        Verdict verdict;
        double confidence;
    };
    const std::vector<Case> cases = {
        {"insertion", {AtomicEdit::Kind::insertion, "", "Kubernetes"}, {}, Verdict::ignore, 0},
        {"deletion", {AtomicEdit::Kind::deletion, "kubernetes", ""}, {}, Verdict::ignore, 0},
        {"empty new word", substitution("kubernetes", ""), {}, Verdict::ignore, 0},
        {"empty old word", substitution("", "kubernetes"), {}, Verdict::ignore, 0},
        {"styled inner capital, unknown", substitution("iphone", "iPhone"), {}, Verdict::capitalizationOnly, 0.7},
        {"styled inner capital, known", substitution("iphone", "iPhone"), {"iphone"}, Verdict::capitalizationOnly, 0.7},
        {"plain capital, known", substitution("kubernetes", "Kubernetes"), {"kubernetes"}, Verdict::capitalizationOnly,
         0.7},
        {"plain capital, unknown", substitution("kubernetes", "Kubernetes"), {"kubectl"}, Verdict::ignore, 0},
        {"all capitals", substitution("nasa", "NASA"), {}, Verdict::capitalizationOnly, 0.7},
        {"lower-casing an unknown word", substitution("Kubernetes", "kubernetes"), {}, Verdict::ignore, 0},
        {"equal words, long code: rule a", substitution("kubectl", "kubectl"), {}, Verdict::correction, 0.9},
        {"equal words, one-letter code: rule b", substitution("a", "a"), {}, Verdict::correction, 0.95},
        {"words joined by a bar", substitution("foo", "foo|bar"), {}, Verdict::ignore, 0},
        {"rewritten content", substitution("tomorrow", "yesterday"), {}, Verdict::contentEdit, 0},
    };
    const EditClassifier classifier;
    for (const auto& c : cases) {
        const auto result = classifier.classify(c.edit, c.known);
        EXPECT_EQ(result.verdict, c.verdict) << c.name;
        EXPECT_NEAR(result.confidence, c.confidence, 1e-9) << c.name;
        // Both words come back unchanged for every verdict, ignored edits included, so a caller
        // can rely on them without keeping the edit.
        EXPECT_EQ(result.from, c.edit.from) << c.name;
        EXPECT_EQ(result.to, c.edit.to) << c.name;
    }
}

// Only the bounds 0.5 and 0.95 are fixed here, so the scoring inside them can be tuned without
// touching this test. The known set is empty: these corrections do not depend on it.
TEST(EditClassifierTest, PhoneticCorrectionsStayWithinTheirRulesCaps) {
    const EditClassifier classifier;
    const std::vector<std::pair<const char*, const char*>> pairs = {
        {"kubernetis", "kubernetes"}, {"postgress", "postgres"}, {"jason", "json"},    {"nginks", "nginx"},
        {"zoë", "zoe"},            {"grafanna", "grafana"}, {"reddis", "redis"}};
    for (const auto& [from, to] : pairs) {
        const auto result = classifier.classify(substitution(from, to), {});
        ASSERT_EQ(result.verdict, Verdict::correction) << from << " → " << to;
        EXPECT_GE(result.confidence, 0.5) << from;
        EXPECT_LE(result.confidence, 0.95) << from;
    }
}

// A symbol is stray when it stands between letters of the term and the heard form lacks it.
// "foo|bar" is stray for "foo bar" but not when heard as "foo|bar". Symbols at either end, between
// digits as in "1|2", and the joiners in "AT&T" and "c+x" are accepted.
TEST(EditClassifierTest, StrayInWordSymbols) {
    struct Case {
        const char* heard;
        const char* term;
        bool stray;
    };
    const std::vector<Case> cases = {
        {"foo bar", "foo|bar", true},   {"foo|bar", "foo|bar", false}, {"a b", "a|b", true},
        {"ab", "|ab", false},           {"ab", "ab|", false},          {"c plus", "c+x", false},
        {"at and t", "AT&T", false},    {"x", "x;y", true},            {"one two", "one~two", true},
        {"ab", "ab", false},            {"", "a`b", true},             {"1 2", "1|2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LearningEngine::hasStrayInWordSymbol(c.heard, c.term), c.stray) << c.term;
}

// The accented "ÉCOLE" shows that the test for capitals is not limited to ASCII, and a single
// letter is never styled, whatever its case.
TEST(EditClassifierTest, StyledCapitalizationAndVerdictNames) {
    EXPECT_TRUE(EditClassifier::isStyledCapitalization("iPhone"));
    EXPECT_TRUE(EditClassifier::isStyledCapitalization("NASA"));
    EXPECT_TRUE(EditClassifier::isStyledCapitalization("ÉCOLE"));
    EXPECT_FALSE(EditClassifier::isStyledCapitalization("Kubernetes"));
    EXPECT_FALSE(EditClassifier::isStyledCapitalization("A"));
    EXPECT_FALSE(EditClassifier::isStyledCapitalization("é"));
    for (const auto verdict : {Verdict::correction, Verdict::capitalizationOnly, Verdict::contentEdit, Verdict::ignore})
        EXPECT_EQ(fromRaw<Verdict>(toRaw(verdict)), verdict);
    // Raw names are matched case-sensitively, and an unknown name yields no value instead of a
    // default verdict.
    EXPECT_EQ(fromRaw<Verdict>("Correction"), std::nullopt);
}

} // namespace
} // namespace scrivet
