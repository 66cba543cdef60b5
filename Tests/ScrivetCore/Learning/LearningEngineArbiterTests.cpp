/*
 * Covers the path by which a second opinion settles newly learned terms. Entries just created by
 * learning are taken out of the dictionary and held, the ones worth asking about are picked from
 * the final text, and the verdict decides which return. Proposed terms enter the dictionary
 * separately, with scores that depend on confidence, policy and the number of distinct events. The
 * last tests cover the whole-span and whole-word matching of terms in text.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Learning/LearningFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace scrivet {
namespace {

using namespace learningtest;

// Reduces entries to their spellings in the given order, so comparisons check order as well as
// content.
std::vector<std::string> canonicals(const std::vector<DictionaryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.canonical);
    return out;
}

// Holding removes the created entries from the dictionary and from both lists of the outcome, even
// where a term is listed twice. Grafana was only reinforced, so it stays in the dictionary and in
// the learned list.
TEST(LearningEngineArbiterTest, HoldingTakesOnlyCreatedEntries) {
    auto dictionary = dictionaryOf({{"Grafana", 0.7}});
    LearningEngine::Outcome nothing{{"Grafana"}, {}, {}, 0, {}};
    // A full copy, to prove that holding with nothing created leaves the dictionary exactly as it
    // was.
    const auto before = dictionary;
    EXPECT_TRUE(LearningEngine::holdCreated(nothing, dictionary).empty());
    EXPECT_EQ(dictionary, before);
    EXPECT_EQ(nothing.learned, std::vector<std::string>{"Grafana"});

    dictionary = dictionaryOf({{"Grafana", 0.7}, {"kubectl", 0.45}, {"Argo", 0.45}});
    LearningEngine::Outcome outcome{{"kubectl", "Grafana", "Argo", "kubectl"}, {"kubectl", "Argo"}, {}, 0, {}};
    const auto held = LearningEngine::holdCreated(outcome, dictionary);
    EXPECT_EQ(canonicals(held), (std::vector<std::string>{"Argo", "kubectl"}));
    EXPECT_TRUE(outcome.created.empty());
    EXPECT_EQ(outcome.learned, std::vector<std::string>{"Grafana"});
    EXPECT_EQ(dictionary.entries().size(), 1u);
}

// Candidates follow the order of the held entries, not of the text. Dropped are the 61-character
// term, "helm" found only inside "helmfile", the term with a tab, and "argo" as a repeat of
// "Argo". " Zoë " is trimmed first. ArgoCD stands whole in the text but would be the fifth
// candidate, and four are returned.
TEST(LearningEngineArbiterTest, CandidatesAreShortWholeSpansOfTheFinalText) {
    const std::string sixty(60, 'x');
    const std::string sixtyOne(61, 'y');
    const std::string finalText = "use Argo, helmfile, " + sixty + " " + sixtyOne + " tab\tterm Zoë kubectl; ArgoCD";
    const std::vector<DictionaryEntry> held = {
        entryOf({sixtyOne}), entryOf({"helm"}), entryOf({"tab\tterm"}), entryOf({"Argo"}), entryOf({"argo"}),
        entryOf({" Zoë "}),  entryOf({sixty}),  entryOf({"kubectl"}),   entryOf({"ArgoCD"}),
    };
    EXPECT_EQ(LearningEngine::arbiterCandidates(held, finalText),
              (std::vector<std::string>{"Argo", "Zoë", sixty, "kubectl"}));
    // A character outside the basic plane counts twice.
    const std::string emoji = std::string(59, 'e') + "\xF0\x9F\x98\x80";
    // 59 letters plus 2 make 61, one over the length that the row of sixty still meets.
    EXPECT_TRUE(LearningEngine::arbiterCandidates({entryOf({emoji})}, emoji).empty());
}

// A denial restores nothing, even where a candidate was approved. On acceptance a candidate's own
// verdict decides: refused Argo stays out, and approved kubectl returns although an applied term
// covers it. Without a usable candidate verdict a held term returns unless an applied term
// contains it as a whole word, as "kubectl apply" does with kubectl. The verdict keys are lower
// case.
TEST(LearningEngineArbiterTest, ReleaseFollowsTheVerdict) {
    const std::vector<DictionaryEntry> held = {entryOf({"Argo"}), entryOf({"Grafana"}), entryOf({"kubectl"})};
    struct Case {
        const char* name;
        std::optional<ProposerVerdict> verdict;
        std::map<std::string, bool> candidateVerdicts;
        std::vector<std::string> restored;
    };
    const std::vector<Case> cases = {
        {"deny", ProposerVerdict::deny, {{"argo", true}, {"kubectl", true}}, {}},
        {"silence", ProposerVerdict::silence, {{"kubectl", false}}, {"Argo"}},
        {"none", std::nullopt, {}, {"Argo"}},
        {"accepted, refused and accepted candidates", ProposerVerdict::accepted, {{"argo", false}, {"kubectl", true}},
         {"kubectl"}},
        {"accepted, no candidate verdicts", ProposerVerdict::accepted, {}, {"Argo"}},
    };
    for (const auto& c : cases) {
        // Grafana is already back (a proposal kept it); kubectl is covered by the applied term.
        auto dictionary = dictionaryOf({{"Grafana", 0.9}});
        const auto restored =
            LearningEngine::releaseHeld(held, c.verdict, {"kubectl apply", "grafana"}, c.candidateVerdicts, dictionary);
        EXPECT_EQ(canonicals(restored), c.restored) << c.name;
        // The 1 is Grafana, present from the start: a held entry that is already back is neither
        // duplicated nor reported as restored.
        EXPECT_EQ(dictionary.entries().size(), 1 + c.restored.size()) << c.name;
        // The score from the proposal must survive; the held copy may not overwrite it.
        EXPECT_NEAR(entry(dictionary, "Grafana").score, 0.9, 1e-9) << c.name;
    }
    // An applied term that only contains the held term inside a longer word does not cover it.
    auto dictionary = dictionaryOf({});
    EXPECT_EQ(canonicals(LearningEngine::releaseHeld({entryOf({"Argo"})}, std::nullopt, {"ArgoCD"}, {}, dictionary)),
              std::vector<std::string>{"Argo"});
}

// Without a policy, confidence 0.9 starts the entry at 0.65 and 0.7 starts it at 0.45. The same
// 0.9 with a policy stops at 0.59.
TEST(LearningEngineArbiterTest, ProposalsCreateCappedAndActivateWhenConfident) {
    struct Case {
        double confidence;
        std::optional<std::string> policy;
        double score;
    };
    // An entry with a learning policy is a risky versioned learning: capped below enforcement.
    for (const auto& c : std::vector<Case>{{0.9, std::nullopt, 0.65}, {0.7, std::nullopt, 0.45}, {0.9, "strict", 0.59}}) {
        UserDictionary dictionary;
        const auto outcome = LearningEngine::applyProposal("cube cuttle", " kubectl ", c.confidence, dictionary, epoch,
                                                           c.policy, "obs-1", std::nullopt);
        const auto stored = entry(dictionary, "kubectl");
        EXPECT_NEAR(stored.score, c.score, 1e-9) << c.confidence;
        EXPECT_EQ(stored.canonical, "kubectl");
        // One proposal leaves one event on the entry, which is what later calls are compared with
        // to detect repeats.
        EXPECT_EQ(stored.authorityEvents, std::optional<std::vector<std::string>>({"obs-1"}));
        EXPECT_EQ(stored.learningPolicy, c.policy);
        EXPECT_EQ(outcome.created, std::vector<std::string>{"kubectl"});
    }
}

// The first event lifts the score from 0.4 to 0.5 and adds one confirmation. Sending obs-1 again
// still reports the term as learned but changes neither figure, so a retried proposal is harmless
// to the score.
TEST(LearningEngineArbiterTest, AProposalCountsOncePerEvent) {
    auto dictionary = dictionaryOf({{"kubectl", 0.4}});
    LearningEngine::applyProposal("cube cuttle", "kubectl", 0.5, dictionary, epoch, std::nullopt, "obs-1", std::nullopt);
    const auto again =
        LearningEngine::applyProposal("cube cuttle", "kubectl", 0.5, dictionary, epoch, std::nullopt, "obs-1", std::nullopt);
    EXPECT_EQ(again.learned, std::vector<std::string>{"kubectl"});
    const auto stored = entry(dictionary, "kubectl");
    EXPECT_EQ(stored.confirmations, 1);
    EXPECT_NEAR(stored.score, 0.5, 1e-9);

    // A second distinct event reaches the quorum: graduation.
    LearningEngine::applyProposal("cube cuttle", "kubectl", 0.5, dictionary, epoch, std::nullopt, "obs-2", std::nullopt);
    EXPECT_NEAR(entry(dictionary, "kubectl").score, 0.65, 1e-9);
}

// NaN and infinity create no entry. Finite values beyond the range are still used: -5 gives 0.35,
// and 7 gives 0.65, the same as a confidence of 0.9.
TEST(LearningEngineArbiterTest, ConfidencesOutsideTheRangeCannotPoisonScores) {
    struct Case {
        double confidence;
        double score; // < 0: nothing created
    };
    const std::vector<Case> cases = {{std::nan(""), -1},
                                     {std::numeric_limits<double>::infinity(), -1},
                                     {-5, 0.35},
                                     {7, 0.65}};
    for (const auto& c : cases) {
        UserDictionary dictionary;
        LearningEngine::applyProposal("cube cuttle", "kubectl", c.confidence, dictionary, epoch, std::nullopt, "obs",
                                      std::nullopt);
        if (c.score < 0) {
            EXPECT_TRUE(dictionary.entries().empty()) << c.confidence;
            // Encoding is tried as well, so a bad number that reached the stored data would show
            // up there.
            EXPECT_NO_THROW(dictionary.encoded());
            continue;
        }
        EXPECT_NEAR(entry(dictionary, "kubectl").score, c.score, 1e-9) << c.confidence;
    }
    UserDictionary dictionary = dictionaryOf({{"kubectl", 0.5}});
    LearningEngine::Outcome outcome;
    // Calls the correction step directly, without applyProposal in front, so the step itself must
    // cope with NaN. The existing score of 0.5 has to stay.
    LearningEngine::applyCorrection("cube", "kubectl", std::nan(""), dictionary, epoch, outcome,
                                    CanonicalCasing::derived());
    EXPECT_NEAR(entry(dictionary, "kubectl").score, 0.5, 1e-9);
    EXPECT_NO_THROW(dictionary.encoded());
}

// For an address the event is built from the take, not from the observation ID. It has the same
// "addr:" form that recordAddressWins stores, so both paths name one take alike.
TEST(LearningEngineArbiterTest, AddressProposalsCarryTheTakeAndStraySymbolsChangeNothing) {
    UserDictionary dictionary;
    LearningEngine::applyProposal("zoe at example dot com", "zoe@example.com", 0.5, dictionary, epoch, std::nullopt,
                                  "obs-1", "take-9");
    EXPECT_EQ(entry(dictionary, "zoe@example.com").authorityEvents,
              std::optional<std::vector<std::string>>({"addr:take-9"}));

    UserDictionary untouched;
    const auto outcome =
        LearningEngine::applyProposal("foo bar", "foo|bar", 0.9, untouched, epoch, std::nullopt, "obs-1", std::nullopt);
    // A term rejected for its stray bar must leave a default outcome, so callers see nothing
    // learned and nothing created.
    EXPECT_EQ(outcome, LearningEngine::Outcome{});
    EXPECT_TRUE(untouched.entries().empty());
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

// A span is whole when no letter or digit touches it, accented letters included. The search goes
// on after a failed hit: in "cab ab." the first "ab" is refused and the second accepted. An empty
// span is never found.
TEST(LearningEngineArbiterTest, WholeSpansAndWholeWords) {
    struct Case {
        const char* span;
        const char* text;
        bool whole;
    };
    const std::vector<Case> cases = {
        {"ab", "cab", false},          {"ab", "cab ab.", true},  {"AB", "x ab", true},   {"ab", "ab1", false},
        {"ab", "éab ab", true},        {"zoë", "Zoë,", true},    {"", "ab", false},      {"c++", "use c++ now", true},
        {"ab", "abab", false},         {"new york", "in New York!", true},
    };
    for (const auto& c : cases) EXPECT_EQ(LearningEngine::occursAsWholeSpan(c.span, c.text), c.whole) << c.span << " in " << c.text;
    EXPECT_TRUE(LearningEngine::containsWholeWord("run KUBECTL now", "kubectl"));
    EXPECT_FALSE(LearningEngine::containsWholeWord("run kubectls now", "kubectl"));
    // Whole-word matching is stricter than span matching: a single character never counts, and
    // "c++" is found as a span but not as a word. Brackets around a word are ignored, while the
    // dot inside "a.b" is kept.
    EXPECT_FALSE(LearningEngine::containsWholeWord("a b", "a"));
    EXPECT_FALSE(LearningEngine::containsWholeWord("c++ rocks", "c++"));
    EXPECT_TRUE(LearningEngine::containsWholeWord("(a.b) x", "a.b"));
}

} // namespace
} // namespace scrivet
