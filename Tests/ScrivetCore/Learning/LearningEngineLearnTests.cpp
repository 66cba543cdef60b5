/*
 * Runs the whole learning pass on pairs of texts, the one inserted and the one the user ended up
 * with, and checks both the reported outcome and the resulting dictionary. The engine compares the
 * texts and handles address rewrites, phrase runs towards known terms and single word edits, then
 * reverts learned terms that vanished from the final text. The cases also pin down how these steps
 * give way to each other, so that one edit is not counted twice. A last table covers the check
 * that decides whether two texts look like a correction at all.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Addresses/AddressLearning.hpp"
#include "ScrivetCore/Learning/LearningFixtures.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace learningtest;

// Keeps the outcome beside the dictionary it belongs to, since learn returns the first and changes
// the second in place.
struct Learned {
    LearningEngine::Outcome outcome;
    UserDictionary dictionary;
};

// Takes the dictionary by value, so the caller's copy stays as it was and can serve as the
// "before" state in comparisons.
Learned learnOnce(std::string_view inserted, std::string_view finalText, UserDictionary dictionary,
                  std::optional<std::string> takeId = std::nullopt, bool quarantine = false) {
    // A fresh engine for each call means that no result can depend on an earlier one.
    const LearningEngine engine;
    auto outcome = engine.learn(inserted, finalText, dictionary, epoch, quarantine, "obs-1", std::move(takeId));
    // The dictionary may be moved out only here, after learn has finished writing to it.
    return {std::move(outcome), std::move(dictionary)};
}

TEST(LearningEngineLearnTest, EqualTextsChangeNothing) {
    const auto dictionary = dictionaryOf({{"Grafana", 0.7}, {"kubectl", 1.0, EntryProvenance::manual}});
    const auto result = learnOnce("Open Grafana, then run kubectl.", "Open Grafana, then run kubectl.", dictionary);
    EXPECT_EQ(result.outcome, LearningEngine::Outcome{});
    EXPECT_EQ(result.dictionary, dictionary);
}

// The same pair occurs twice in the text but counts as one confirmation and one authority event.
// Otherwise repeating a word in a single dictation could meet a quorum that is meant to need
// separate observations.
TEST(LearningEngineLearnTest, WordCorrectionsAreAppliedOncePerPair) {
    const auto result = learnOnce("ask kubernetis and kubernetis again", "ask Kubernetes and Kubernetes again", {});
    EXPECT_EQ(result.outcome.learned, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(result.outcome.created, std::vector<std::string>{"Kubernetes"});
    const auto created = entry(result.dictionary, "kubernetes");
    EXPECT_EQ(created.confirmations, 1);
    EXPECT_EQ(created.canonical, "Kubernetes");
    EXPECT_EQ(created.authorityEvents, std::optional<std::vector<std::string>>({"obs-1"}));
}

TEST(LearningEngineLearnTest, UnlearnableWordEditsCountAsIgnored) {
    // Two edits are counted: "really" was inserted and "tomorrow" was replaced.
    const auto result = learnOnce("we ship tomorrow", "we really ship yesterday", {});
    EXPECT_EQ(result.outcome.ignored, 2);
    EXPECT_TRUE(result.outcome.learned.empty());
    EXPECT_TRUE(result.dictionary.entries().empty());
}

TEST(LearningEngineLearnTest, CapitalisationOfAKnownWordKeepsSentenceCapitalsOut) {
    struct Case {
        const char* inserted;
        const char* finalText;
        const char* canonical;
    };
    // A capital in mid-sentence is evidence about the word's spelling and replaces the stored
    // form. After "done." it may only mark a new sentence, so the stored lower case stays.
    const std::vector<Case> cases = {
        {"we deploy kubernetes now", "we deploy Kubernetes now", "Kubernetes"},
        {"done. kubernetes next", "done. Kubernetes next", "kubernetes"},
    };
    for (const auto& c : cases) {
        const auto result = learnOnce(c.inserted, c.finalText, dictionaryOf({{"kubernetes", 0.3}}));
        const auto stored = entry(result.dictionary, "kubernetes");
        EXPECT_EQ(stored.canonical, c.canonical) << c.finalText;
        // Both rows gain the same 0.2 * 0.7 = 0.14, giving 0.44, so doubt about the capital
        // affects the spelling but not the strength.
        EXPECT_NEAR(stored.score, 0.3 + 0.2 * 0.7, 1e-9) << c.finalText;
        // The outcome reports the spelling from the final text, even in the row where the stored
        // form remains lower case.
        EXPECT_EQ(result.outcome.learned, std::vector<std::string>{"Kubernetes"}) << c.finalText;
    }
}

TEST(LearningEngineLearnTest, SpokenAddressRewrittenAsWritten) {
    struct Case {
        const char* spokenDomain;
        double distance;
        double confidence;
    };
    // An exactly heard domain gives confidence 0.9 and a score of 0.35 + 0.18 = 0.53. A domain 0.2
    // away gives 0.75 and a score of 0.50.
    const std::vector<Case> cases = {{"example", 0, 0.9}, {"gmale", 0.2, 0.75}};
    for (const auto& c : cases) {
        const std::string domain = c.distance == 0 ? "example" : "gmail";
        // Confirms the distance stated in the row first, so a change in the distance measure fails
        // here and not as a puzzling score below.
        ASSERT_NEAR(*AddressLearning::domainDistance({c.spokenDomain, "com"}, {domain, "com"}), c.distance, 1e-9);
        const std::string inserted = std::string("write to zoe dot quinlan at ") + c.spokenDomain + " dot com";
        const std::string address = "zoe.quinlan@" + domain + ".com";
        for (const bool withTake : {false, true}) {
            const auto result = learnOnce(inserted, "write to " + address, {},
                                          withTake ? std::optional<std::string>("take-7") : std::nullopt);
            const auto stored = entry(result.dictionary, address);
            EXPECT_NEAR(stored.score, 0.35 + 0.2 * c.confidence, 1e-9) << address;
            // With a take id the event is named after the take, otherwise after the observation.
            // The same rewrite seen twice in one take therefore carries the same event name.
            EXPECT_EQ(stored.authorityEvents,
                      std::optional<std::vector<std::string>>({withTake ? "addr:take-7" : "obs-1"}))
                << address;
            EXPECT_EQ(result.outcome.learned, std::vector<std::string>{address});
            // The address rewrite accounts for the whole spoken run, so its separate words are not
            // counted again as ignored edits.
            EXPECT_EQ(result.outcome.ignored, 0);
        }
    }
}

TEST(LearningEngineLearnTest, PhraseRunTowardsAKnownTerm) {
    const double d = TermDistance::normalizedPhoneticDistance("koob cuttle", "kubectl");
    // The formula below holds only under this limit; at or beyond it the run would not be treated
    // as a confusion of the term.
    ASSERT_LT(d, 0.55);
    // Confidence falls from the cap of 0.9, reached at distances up to 0.11, to 0.5 near the limit
    // of 0.55. The score must therefore land between 0.50 and 0.58.
    const double confidence = std::min(0.5 + 0.5 * (1 - d / 0.55), 0.9);
    const auto known = learnOnce("then koob cuttle apply", "then kubectl apply", dictionaryOf({{"kubectl", 0.4}}));
    const auto stored = entry(known.dictionary, "kubectl");
    EXPECT_NEAR(stored.score, 0.4 + 0.2 * confidence, 1e-9);
    EXPECT_EQ(stored.confirmations, 1);
    ASSERT_TRUE(stored.confusions);
    EXPECT_EQ(stored.confusions->at(0).heard, "koob cuttle");
    EXPECT_EQ(known.outcome.learned, std::vector<std::string>{"kubectl"});
    EXPECT_EQ(known.outcome.ignored, 0);

    // The distance formula at 0.3 gives ≈ 0.727.
    EXPECT_NEAR(std::min(0.5 + 0.5 * (1 - 0.3 / 0.55), 0.9), 0.727, 1e-3);

    // Towards an unknown term the run falls through to the word edits.
    const auto unknown = learnOnce("then koob cuttle apply", "then kubectl apply", {});
    // The run leaves two word edits, and each must end up either ignored or learned. Which one is
    // left open, so this holds whichever way the single words are judged.
    EXPECT_EQ(unknown.outcome.ignored + std::int64_t(unknown.outcome.learned.size()), 2);
    EXPECT_EQ(unknown.dictionary[EntryID::forTerm("kubectl")].has_value(), !unknown.outcome.created.empty());
}

TEST(LearningEngineLearnTest, RunsOfFiveWordsAreNeverPhraseConfusions) {
    // The heard run has five words, one too many for a phrase, so even a known term gains nothing
    // from it.
    const auto result = learnOnce("see a b c d e now", "see new york now", dictionaryOf({{"new york", 0.4}}));
    EXPECT_NEAR(entry(result.dictionary, "new york").score, 0.4, 1e-9);
}

TEST(LearningEngineLearnTest, RemovedLearnedTermsAreRevertedAndForgottenOnesReported) {
    // One entry for each way a removal can end: forgotten, lowered, protected as manual, protected
    // as pinned, and too short to be tracked. "k" has the same score and lack of events as
    // "Grafana", so only its length explains why it survives.
    const auto dictionary = dictionaryOf({{"Grafana", 0.5},
                                          {"Argo", 1.2, EntryProvenance::learned, 1},
                                          {"Zendesk", 1.0, EntryProvenance::manual},
                                          {"Helm", 0.5, EntryProvenance::learned, 0, 0, true},
                                          {"k", 0.5}});
    const auto result = learnOnce("Grafana Argo Zendesk Helm k done", "done", dictionary);
    // A forgotten term is listed as demoted too, while removed holds only the ids of entries that
    // are gone.
    EXPECT_EQ(result.outcome.demoted, (std::vector<std::string>{"Argo", "Grafana"}));
    EXPECT_EQ(result.outcome.removed, std::vector<EntryID>{EntryID::forTerm("Grafana")});
    EXPECT_FALSE(result.dictionary[EntryID::forTerm("Grafana")]);
    EXPECT_NEAR(entry(result.dictionary, "Argo").score, 0.4, 1e-9);
    EXPECT_EQ(entry(result.dictionary, "Zendesk"), entry(dictionary, "Zendesk"));
    EXPECT_EQ(entry(result.dictionary, "Helm"), entry(dictionary, "Helm"));
    EXPECT_EQ(entry(result.dictionary, "k"), entry(dictionary, "k"));

    // A term still present as a whole word, in any case, is kept.
    const auto kept = learnOnce("Grafana is up", "GRAFANA is up!", dictionary);
    EXPECT_TRUE(kept.outcome.demoted.empty());
}

TEST(LearningEngineLearnTest, RevertSweepAgreesWithTheWholeWordTest) {
    // Case folding that changes lengths or maps symbols to letters must not hide an occurrence.
    const std::vector<std::string> forms = {"Straße", "STRASSE", "kelvin", "Zoë", "Müller", "ǅemal", "c++", "ﬁle"};
    const std::vector<std::string> texts = {"die STRASSE hier", "die Straße hier", "\u212Aelvin scale", "ZOË and MÜLLER",
                                            "DŽEMAL c++ file", "ﬁle it", "nothing here"};
    for (const auto& form : forms) {
        for (const auto& inserted : texts) {
            // The final text contains none of the forms, so a demotion depends only on whether the
            // form is found in the inserted text.
            const auto result = learnOnce(inserted, "nothing here", dictionaryOf({{form, 0.9}}));
            // The expected value comes from the engine's own whole-word test, so this proves that
            // the two searches agree, not which pairs ought to match.
            const bool expected = LearningEngine::containsWholeWord(inserted, form);
            EXPECT_EQ(result.outcome.demoted == std::vector<std::string>{form}, expected) << form << " in " << inserted;
        }
    }
}

TEST(LearningEngineLearnTest, LikelyCorrection) {
    const std::string base(540, 'a');
    struct Case {
        const char* name;
        std::string inserted;
        std::string finalText;
        bool likely;
    };
    // Both texts must be non-blank and differ in more than case. The length rows sit on the edges:
    // 540 to 600 meets both limits exactly, while 560 to 601 changes by only 41 and so fails on
    // total length alone.
    const std::vector<Case> cases = {
        {"small change", "run kubectl", "run kubectl now", true},
        {"case only", "Run Kubectl", "run kubectl", false},
        {"blank final", "run", "  \n", false},
        {"blank inserted", " ", "run", false},
        {"600 characters", base, std::string(600, 'b'), true},
        {"601 characters", std::string(560, 'a'), std::string(601, 'b'), false},
        {"length change of 60", base, base + std::string(60, 'c'), true},
        {"length change of 61", base, base + std::string(61, 'c'), false},
        {"shorter by 60", base + std::string(60, 'c'), base, true},
        {"accents count as one character", "café", "cafés", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LearningEngine::isLikelyCorrection(c.inserted, c.finalText), c.likely) << c.name;
}

} // namespace
} // namespace scrivet
