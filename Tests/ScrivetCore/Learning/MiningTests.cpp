/*
 * Follows a misheard phrase from the two texts of a take into the dictionary. The first tests call
 * the single steps on hand-made tokens: finding a term's occurrences, aligning the raw words
 * between matching contexts, trimming that span towards the sound of the term, and matching a span
 * inside a text. The fixture tests then run the whole of mineCleanupConfusions, which changes the
 * dictionary it is given. They check both the returned terms and the heard forms stored
 * afterwards, so each test has to fill the dictionary before it mines.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "PassiveEvidenceFixtures.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace testing; // the entry fixtures
using Tokens = std::vector<std::string>;

TEST(LearningEngineAlignmentTest, ContextOnBothSidesBoundsTheHeardSpan) {
    const Tokens raw = {"We", "use", "koob", "cuttle", "for", "deploys"};
    const Tokens rawLower = {"we", "use", "koob", "cuttle", "for", "deploys"};
    const Tokens cleaned = {"we", "use", "kubectl", "for", "deploys"};
    // Index 2 is "kubectl" in the cleaned tokens. "we use" before it matches raw tokens 0 and 1,
    // "for deploys" after it matches raw 4 and 5, and what lies between, raw 2 and 3, is the heard
    // span.
    EXPECT_EQ(LearningEngine::alignedHeardSpan(2, 1, cleaned, rawLower, raw), (Tokens{"koob", "cuttle"}));
}

TEST(LearningEngineAlignmentTest, EdgesAndFailures) {
    const Tokens rawLower = {"koob", "cuttle", "rocks"};
    struct Case {
        const char* name;
        std::size_t at;
        Tokens cleaned;
        Tokens rawLower;
        std::optional<Tokens> span;
    };
    // A span exists only if the context on each side that has one is found in the raw tokens. In
    // the third row "we use" is not in the raw text, but "use" alone is, and that is enough. An
    // empty span gives nullopt, not an empty list, and 7 tokens is the longest span accepted: 8
    // are refused.
    const std::vector<Case> cases = {
        {"at the very start aligns from raw index 0", 0, {"kubectl", "rocks"}, rawLower, Tokens{"koob", "cuttle"}},
        {"at the very end runs to the raw end", 1, {"use", "kubectl"}, {"use", "koob", "cuttle"}, Tokens{"koob", "cuttle"}},
        {"the shorter left context anchors when the longer does not", 2, {"we", "use", "kubectl", "now"},
         {"they", "use", "koob", "cuttle", "now"}, Tokens{"koob", "cuttle"}},
        {"no left context match", 1, {"zzz", "kubectl", "rocks"}, rawLower, std::nullopt},
        {"no right context match", 0, {"kubectl", "zzz"}, rawLower, std::nullopt},
        {"empty span", 1, {"use", "kubectl", "now"}, {"use", "now"}, std::nullopt},
        {"span of 8 tokens", 1, {"a", "kubectl", "z"}, {"a", "1", "2", "3", "4", "5", "6", "7", "8", "z"}, std::nullopt},
        {"span of 7 tokens", 1, {"a", "kubectl", "z"}, {"a", "1", "2", "3", "4", "5", "6", "7", "z"},
         Tokens{"1", "2", "3", "4", "5", "6", "7"}},
        {"occurrence beyond the cleaned text", 5, {"kubectl"}, rawLower, std::nullopt},
    };
    // The lower-case tokens also serve as the raw ones, so the expected spans are in lower case.
    for (const auto& c : cases)
        EXPECT_EQ(LearningEngine::alignedHeardSpan(c.at, 1, c.cleaned, c.rawLower, c.rawLower), c.span) << c.name;
}

TEST(LearningEngineAlignmentTest, RepeatedContextPicksTheMatchAtTheSamePlace) {
    // "for" occurs twice in the raw text: the right anchor is the one nearest the occurrence's relative place.
    const Tokens rawLower = {"for", "x", "and", "for", "y", "we", "use", "koob", "for", "z"};
    const Tokens cleaned = {"for", "x", "and", "for", "y", "we", "use", "kubectl", "for", "z"};
    // "kubectl" is token 7 of 10. Taking the "for" at raw index 8 as the right anchor leaves just
    // "koob" after "we use". An earlier "for" would lie before the left context and leave no span.
    EXPECT_EQ(LearningEngine::alignedHeardSpan(7, 1, cleaned, rawLower, rawLower), (Tokens{"koob"}));
}

TEST(LearningEngineOccurrencesTest, TokenRunsInOrderUpToTheLimit) {
    const Tokens haystack = {"a", "b", "a", "b", "a"};
    // The result holds start indexes in ascending order. The last argument caps their number: "a"
    // stands at 0, 2 and 4, but a limit of 2 returns 0 and 2. An empty run, or one longer than the
    // haystack, matches nowhere.
    EXPECT_EQ(LearningEngine::occurrences({"a", "b"}, haystack, 3), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(LearningEngine::occurrences({"a"}, haystack, 2), (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(LearningEngine::occurrences({"a"}, haystack, 0).empty());
    EXPECT_TRUE(LearningEngine::occurrences({}, haystack, 3).empty());
    EXPECT_TRUE(LearningEngine::occurrences({"a", "b", "a", "b", "a", "b"}, haystack, 3).empty());
}

TEST(LearningEngineMinedGrainTest, TrimsTowardsTheSoundOfTheTerm) {
    // The last argument is the smallest number of tokens trimming may leave. With 1, both "koob
    // cuttle" and "cuttle" would pass the checks below, which leave open how far trimming goes but
    // require that "so" is dropped and "cuttle" is kept.
    const auto grain = LearningEngine::minedGrain({"so", "koob", "cuttle"}, "kubectl", 1);
    ASSERT_TRUE(grain);
    // Whatever was kept is closer to the term than the whole span and still holds content.
    EXPECT_LT(TermDistance::normalizedPhoneticDistance("koob cuttle", "kubectl"),
              TermDistance::normalizedPhoneticDistance("so koob cuttle", "kubectl"));
    EXPECT_EQ(grain->back(), "cuttle");
    EXPECT_NE(grain->front(), "so");
    // A span no longer than the floor comes back unchanged.
    EXPECT_EQ(LearningEngine::minedGrain({"the", "koob"}, "kubectl", 2), (Tokens{"the", "koob"}));
}

TEST(LearningEngineMinedGrainTest, AmbiguousTrimmingGivesNothing) {
    // Dropping the first token leaves (helm, zzz), dropping the last (zzz, helm): both are closer to
    // "helm" than the whole span, and they differ.
    const Tokens span = {"zzz", "helm", "zzz"};
    // The asserts establish that both trims really improve on the whole span. Without them a
    // nullopt could come from neither trim being better, and the test would pass without an
    // ambiguity.
    const double whole = TermDistance::normalizedPhoneticDistance("zzz helm zzz", "helm");
    ASSERT_LT(TermDistance::normalizedPhoneticDistance("helm zzz", "helm"), whole);
    ASSERT_LT(TermDistance::normalizedPhoneticDistance("zzz helm", "helm"), whole);
    EXPECT_EQ(LearningEngine::minedGrain(span, "helm", 1), std::nullopt);
    // The same tokens either way (ignoring case) are no ambiguity.
    EXPECT_TRUE(LearningEngine::minedGrain({"Helm", "helm", "HELM"}, "helm", 1));
}

TEST(LearningEngineWholeSpanTest, NeedsNoLetterOrNumberOnEitherSide) {
    struct Case {
        const char* span;
        const char* text;
        bool found;
    };
    // One good occurrence is enough even after a bad one: in "cab ab" the first "ab" touches a
    // letter and the second stands free. In "aaa" both places for "aa" touch another "a". The
    // superscript two counts as a number and blocks the match, while an underscore does not. An
    // empty span matches nothing.
    const std::vector<Case> cases = {
        {"ab", "cab", false},       {"ab", "ab.", true},          {"ab", "x ab y", true}, {"AB", "say ab", true},
        {"ab", "ab2", false},       {"ab", "éab", false},         {"ab", "cab ab", true}, {"ab", "abab ab", true},
        {"", "anything", false},    {"a+b", "x a+b!", true},      {"ab", "_ab_", true},   {"zoë", "ZOË!", true},
        {"aa", "aaa", false},       {"ab", "ab\u00B2", false}};
    for (const auto& c : cases) EXPECT_EQ(LearningEngine::occursAsWholeSpan(c.span, c.text), c.found) << c.span << " in " << c.text;
}

// Holds the dictionary that mining changes in place. A test assigns dict first, calls mine and
// then reads the recorded heard forms from dict.
class CleanupMiningTest : public ::testing::Test {
protected:
    // The defaults exclude no term and pass no text kept by the user, so the confirmation check
    // does not apply. The time is always t0, which is what a new confusion carries as lastSeenAt.
    std::vector<std::string> mine(const char* raw, const char* cleaned, std::vector<std::string> excluding = {},
                                  std::optional<std::string> confirmedIn = std::nullopt) {
        return LearningEngine::mineCleanupConfusions(raw, cleaned, dict, excluding, confirmedIn, t0);
    }
    UserDictionary dict;
};

TEST_F(CleanupMiningTest, RecordsTheMisheardPhraseOnAnEnforcedTerm) {
    // A score of 0.6 is enough for mining, while the table in the next test shows that 0.5 is not.
    dict = UserDictionary({learnedEntry("kubectl", 0.6)});
    EXPECT_EQ(mine("we use koob cuttle for deploys", "We use kubectl for deploys."), (std::vector<std::string>{"kubectl"}));
    const auto heard = heardFormsOf(dict, "kubectl");
    ASSERT_EQ(heard.size(), 1u);
    // How far the span is trimmed depends on phonetic distances, so each of the three possible
    // grains is accepted.
    EXPECT_TRUE(heard[0] == "koob cuttle" || heard[0] == "koob" || heard[0] == "cuttle") << heard[0];
    EXPECT_EQ(dict[EntryID::forTerm("kubectl")]->confusions->front().lastSeenAt, t0);
}

TEST_F(CleanupMiningTest, EntriesThatMayNotBeMined) {
    struct Case {
        const char* name;
        DictionaryEntry entry;
        const char* raw;
        std::vector<std::string> excluding;
        std::optional<std::string> confirmedIn;
    };
    const char* raw = "we use koob cuttle for deploys";
    // Each row breaks one condition of the successful call at the end of this test: the score, the
    // exclusion list (compared without case), a raw text that already has the term, a kept text
    // without it, or a heard form of common words only.
    const std::vector<Case> cases = {
        {"not enforced", learnedEntry("kubectl", 0.5), raw, {}, std::nullopt},
        {"excluded", learnedEntry("kubectl", 0.9), raw, {"KubeCtl"}, std::nullopt},
        {"heard by the recognizer", manualTerm("kubectl"), "we use kubectl for deploys", {}, std::nullopt},
        {"not kept by the user", manualTerm("kubectl"), raw, {}, std::string("we use kubernetes for deploys")},
        {"heard form made of common words", manualTerm("kubectl"), "we use the thing for deploys", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        dict = UserDictionary({c.entry});
        EXPECT_TRUE(mine(c.raw, "we use kubectl for deploys", c.excluding, c.confirmedIn).empty()) << c.name;
        // The dictionary is checked as well as the result, so a confusion stored without being
        // reported would fail too.
        EXPECT_TRUE(heardFormsOf(dict, "kubectl").empty()) << c.name;
    }
    dict = UserDictionary({manualTerm("kubectl")});
    // The kept text confirms the term although its case differs and a full stop follows it.
    EXPECT_EQ(mine(raw, "we use kubectl for deploys", {}, std::string("kept: KUBECTL.")), (std::vector<std::string>{"kubectl"}));
}

TEST_F(CleanupMiningTest, HeardFormThatIsAVariantOrATermIsNotRecorded) {
    auto withVariant = manualTerm("kubectl");
    // Trimming may settle on the whole phrase or on either word, so all three are made known.
    // Whichever grain is chosen, it is already a variant here, or a term of its own in the second
    // dictionary.
    withVariant.variants = {"Koob Cuttle", "koob", "cuttle"};
    for (auto dictionary : {UserDictionary({withVariant}),
                            UserDictionary({manualTerm("kubectl"), manualTerm("koob cuttle"), manualTerm("koob"),
                                            manualTerm("cuttle")})}) {
        dict = dictionary;
        EXPECT_TRUE(mine("we use koob cuttle for deploys", "we use kubectl for deploys").empty());
    }
}

TEST_F(CleanupMiningTest, AtMostTwoTermsPerTakeInVisitingOrder) {
    dict = UserDictionary({manualTerm("Zookeeper"), manualTerm("kubectl"), manualTerm("Grafana")});
    const auto mined = mine("we run koob cuttle with graph fauna and zoo keeper today",
                            "we run kubectl with Grafana and Zookeeper today");
    // All three terms have a misheard form, but a take yields two at most. Terms are visited by
    // their lower-case form: by plain code points "Zookeeper" would come before "kubectl", as Z
    // precedes k, and would take the second place.
    EXPECT_EQ(mined, (std::vector<std::string>{"Grafana", "kubectl"}));
    EXPECT_TRUE(heardFormsOf(dict, "zookeeper").empty());
}

TEST_F(CleanupMiningTest, VisitsTermsInScalarOrderNotTheDictionaryOrder) {
    // The dictionary lists Élankube first (accents aside); by scalars it comes after Fkube.
    dict = UserDictionary({manualTerm("Fkube"), manualTerm("Élankube"), manualTerm("Ezrakube")});
    // Makes sure that the two orders really differ. If mining followed the dictionary, Élankube
    // would be among the two mined terms; by scalars é (U+00E9) comes after both e and f, so it is
    // third and falls to the limit.
    ASSERT_EQ(dict.all().front().canonical, "Élankube");
    const auto mined = mine("we met ezzra cube then elan cube then eff cube today",
                            "we met Ezrakube then Élankube then Fkube today");
    EXPECT_EQ(mined, (std::vector<std::string>{"Ezrakube", "Fkube"}));
}

TEST_F(CleanupMiningTest, NothingToAlignGivesNothing) {
    dict = UserDictionary({manualTerm("kubectl")});
    // Either side may be without words: the raw text is empty here, and the cleaned text below is
    // punctuation only.
    EXPECT_TRUE(mine("", "we use kubectl").empty());
    EXPECT_TRUE(mine("we use koob cuttle", "...").empty());
}

} // namespace
} // namespace scrivet
