/*
 * Feeds the engine random texts, edits and dictionaries and checks rules that must hold whatever
 * the input, instead of exact results. Each round starts from one untouched dictionary and works
 * on copies: one for learning from equal texts, one for learning from an edited text. The second
 * copy then goes through a hold, some proposals and a release, so later steps act on the state
 * that earlier ones left. All randomness comes from a single generator passed by reference, so
 * adding or reordering a draw changes every later round.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Learning/LearningFixtures.hpp"

#include <gtest/gtest.h>

#include <random>

namespace scrivet {
namespace {

using namespace learningtest;

// Words that make corrections likely: terms, their mishearings, casing variants, common words,
// accents, punctuation and fragments.
const std::vector<std::string> vocabulary = {
    "kubectl", "cube",    "cuttle",   "Kubernetes", "kubernetis", "grafana", "Grafana", "GRAFANA", "grafanna", "the",
    "The",     "a",       "A",        "Zoë",        "zoe",        "Müller",  "muller",  "Straße",  "strasse",  "iphone",
    "iPhone",  "NASA",    "nasa",     "new",        "york",       "New",     "York",    "ubectl",  "foo|bar",  "foo",
    "bar",     "run",     "deploy",   "it",         "now.",       "then,",   "—",       "x",       "zoe.quinlan@example.com",
    "dot",     "at",      "example",  "com",        "quinlan",    "\n",      "(argo)",  "Argo",    "argoh",    "é"};

std::string randomText(std::mt19937& random, std::size_t maxWords) {
    // Zero words is a possible draw, so empty texts are covered as well.
    std::uniform_int_distribution<std::size_t> count(0, maxWords);
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::string text;
    const std::size_t n = count(random);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) text += ' ';
        text += vocabulary[pick(random)];
    }
    return text;
}

// A copy of the text with a few words replaced, inserted or dropped.
std::string edited(const std::string& text, std::mt19937& random) {
    std::vector<std::string> words;
    std::string word;
    // The added space flushes the last word, which would otherwise be lost. Only spaces split, so
    // the "\n" in the vocabulary survives as a word of its own.
    for (char c : text + " ") {
        if (c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::uniform_int_distribution<int> action(0, 3);
    // The emptiness check must come before the index is drawn: with no words, size() - 1 would
    // wrap around to a huge upper bound.
    for (int edits = 0; edits < 3 && !words.empty(); ++edits) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random);
        // Values 2 and 3 both fall to the default, so half of the edits replace a word, a quarter
        // erase and a quarter insert. A replacement can pick the same word again, so the result
        // may equal the input.
        switch (action(random)) {
        case 0: words.erase(words.begin() + std::ptrdiff_t(at)); break;
        case 1: words.insert(words.begin() + std::ptrdiff_t(at), vocabulary[pick(random)]); break;
        default: words[at] = vocabulary[pick(random)]; break;
        }
    }
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

UserDictionary randomDictionary(std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> count(0, 8);
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::uniform_real_distribution<double> score(0, 1.5);
    std::uniform_int_distribution<int> small(0, 3);
    std::vector<Term> terms;
    const std::size_t n = count(random);
    for (std::size_t i = 0; i < n; ++i) {
        // Each use of small draws afresh, so a quarter of the entries are manual and,
        // independently, a quarter are pinned.
        const auto provenance = small(random) == 0 ? EntryProvenance::manual : EntryProvenance::learned;
        // Braced initialisers are evaluated from left to right, so these draws happen in a fixed
        // order, which a plain function call would not guarantee.
        terms.push_back({vocabulary[pick(random)], score(random), provenance, std::size_t(small(random)),
                         small(random), small(random) == 0});
    }
    return dictionaryOf(terms);
}

void expectScoresInRange(const UserDictionary& dictionary, const std::string& context) {
    for (const auto& [id, e] : dictionary.entries()) {
        EXPECT_GE(e.score, 0.0) << context << " " << id.raw;
        EXPECT_LE(e.score, 1.5) << context << " " << id.raw;
    }
}

TEST(LearningEnginePropertyTest, RandomEditsAndDictionaries) {
    // The fixed seed repeats the same rounds on every run of a given build, so the round number in
    // a failure message is enough to find the case again.
    std::mt19937 random(20261214);
    const LearningEngine engine;
    for (int round = 0; round < 400; ++round) {
        const auto dictionary = randomDictionary(random);
        const std::string inserted = randomText(random, 12);
        const std::string context = "round " + std::to_string(round) + ": " + inserted;

        // Equal texts change nothing.
        auto same = dictionary;
        // Quarantine alternates between rounds, so both modes are exercised.
        EXPECT_EQ(engine.learn(inserted, inserted, same, epoch, round % 2 == 0, "obs", "take"), LearningEngine::Outcome{})
            << context;
        EXPECT_EQ(same, dictionary) << context;

        // An edit creates entries only for terms worth learning, and keeps scores in range.
        const std::string finalText = edited(inserted, random);
        auto changed = dictionary;
        auto outcome = engine.learn(inserted, finalText, changed, epoch, round % 2 == 0, std::nullopt, "take");
        for (const auto& [id, e] : changed.entries()) {
            // Entries that existed before the edit are exempt, since random dictionaries contain
            // terms such as "the" that would not be worth learning.
            if (dictionary[id]) continue;
            EXPECT_TRUE(LearningEngine::isWorthLearning(e.canonical)) << context << " → " << finalText;
            EXPECT_NE(std::find(outcome.created.begin(), outcome.created.end(), e.canonical), outcome.created.end())
                << context;
        }
        for (const auto& id : outcome.removed) {
            // A removal must be real: the id was present before the pass and is absent after it.
            EXPECT_TRUE(dictionary[id]) << context;
            EXPECT_FALSE(changed[id]) << context;
        }
        expectScoresInRange(changed, context + " → " + finalText);

        // Proposals, holds and releases keep scores in range too.
        auto held = LearningEngine::holdCreated(outcome, changed);
        for (int i = 0; i < 3; ++i)
            LearningEngine::applyProposal(randomText(random, 2), randomText(random, 2),
                                          std::uniform_real_distribution<double>(0, 1)(random), changed, epoch,
                                          std::nullopt, "obs-" + std::to_string(i), "take");
        // Released only after the proposals, so held entries go through changes to the dictionary
        // before the verdict settles them.
        LearningEngine::releaseHeld(held, ProposerVerdict::silence, {}, {}, changed);
        expectScoresInRange(changed, context + " (proposals)");
    }
}

} // namespace
} // namespace scrivet
