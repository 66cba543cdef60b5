/*
 * Checks how terms the user kept gain weight. Whole-word matching decides which dictionary terms a
 * text mentions, and reinforcementSource chooses the text to search. reinforceConfirmed then
 * raises scores in small steps that stop just below enforcement, and settleAuthority carries an
 * entry over that line once enough distinct events have been counted. The last two change the
 * dictionary passed to them, so the tests build one, apply the calls and read the entries back.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "Support/ChildProcess.hpp"
#include "PassiveEvidenceFixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace scrivet {
namespace {

using namespace testing; // the entry fixtures

TEST(LearningEngineWholeWordTest, MatchesWholeWordsIgnoringCase) {
    struct Case {
        const char* name;
        const char* text;
        const char* word;
        bool found;
    };
    // A match needs a word boundary at both ends, that is, a word character next to a character
    // that is not one. "+" is not a word character, so "C++" has no boundary before a space or the
    // end of the text but does have one before "x". For the same reason a word that starts with a
    // backslash cannot match after a space. Words shorter than two characters are refused
    // outright.
    const std::vector<Case> cases = {
        {"lower-case text, mixed-case word", "we ship qt apps", "Qt", true},
        {"inside a longer word", "quantum qtip", "qt", false},
        {"one character never counts", "a b c", "a", false},
        {"empty word", "anything", "", false},
        {"after punctuation", "(Kubernetes), again", "kubernetes", true},
        {"symbol at the very end has no boundary after it", "I write C++", "C++", false},
        {"symbol before a space has no boundary after it", "C++ is fine", "C++", false},
        {"symbol followed by a letter", "C++x", "C++", true},
        {"metacharacters are literal", "file a.b here", "a.b", true},
        {"metacharacters do not match other text", "file axb here", "a.b", false},
        {"accented letters are word characters", "Zoë's laptop", "zoë", true},
        {"an accented letter next to the word joins it", "zoëa", "zoë", false},
        {"the underscore joins words", "my_kube", "kube", false},
        {"a phrase", "Deploy with New   York? no, New York data", "new york", true},
        {"an unterminated quote sequence", "say \\E\\Q here", "\\E\\Q", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LearningEngine::containsWholeWord(c.text, c.word), c.found) << c.name;
}

// Random ASCII and accented (precomposed) texts against Python's `re` with \b and IGNORECASE.
// The alphabet avoids the characters where the two engines knowingly differ: combining marks (word
// characters for ICU, not for Python), other numbers such as ² and letters whose full case folding
// is longer than one character (ß matches "ss" only in ICU).
TEST(LearningEngineWholeWordTest, AgreesWithPythonRegularExpressions) {
    const std::vector<std::string> alphabet = {"a", "b", "e", "k", "o", "t", "A", "B", "E", "K", "0", "7",  "é",
                                               "É", "ü", "Ü", "ñ", "Ñ", "ø", "Ø", "å", "ç", " ", " ", ".", ",",
                                               "-", "+", "'", "_", "@", "(", "?", "*", "\\", "$"};
    std::mt19937 random(20261214);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    nlohmann::json cases = nlohmann::json::array();
    // Runs parallel to cases: element i is our answer for case i.
    std::vector<bool> ours;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const std::size_t length = pick(24);
        for (std::size_t k = 0; k < length; ++k) text += alphabet[pick(alphabet.size())];
        std::string word;
        const auto characters = Text::graphemes(text);
        // Two thirds of the non-empty texts supply their own search word. The emptiness check also
        // guards pick, which needs at least one element to choose from.
        if (!characters.empty() && pick(3) != 0) {
            // Mostly a piece of the text with its case flipped, so that matches happen.
            const std::size_t start = pick(characters.size());
            // The piece has 1 to 5 characters and stays inside the text. With 2 characters left,
            // pick(2) gives 0 or 1 and the count is 1 or 2.
            const std::size_t count = 1 + pick(std::min<std::size_t>(5, characters.size() - start));
            for (std::size_t k = start; k < start + count; ++k) word += characters[k];
            word = pick(2) == 0 ? Text::uppercased(word) : Text::lowercased(word);
        } else {
            for (std::size_t k = 0, n = 1 + pick(4); k < n; ++k) word += alphabet[pick(alphabet.size())];
        }
        cases.push_back({text, word});
        ours.push_back(LearningEngine::containsWholeWord(text, word));
    }
    // The script repeats the minimum length of two and escapes the word so that its symbols are
    // literal. It prints one boolean per case in the order of the input.
    const auto out = testsupport::runPythonChecker(R"(
import json, re, sys
cases = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps([len(w) >= 2 and re.search(r"\b" + re.escape(w) + r"\b", t, re.IGNORECASE) is not None for t, w in cases]))
)",
                                                   cases.dump());
    // Parsing with exceptions turned off gives a discarded value for bad output, so the assert
    // below fails and shows what the script printed.
    const auto expected = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(expected.is_array()) << out;
    // The loop indexes both lists together, so their lengths have to agree first.
    ASSERT_EQ(expected.size(), ours.size());
    int matches = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i], expected[i].get<bool>()) << cases[i].dump();
        matches += ours[i] ? 1 : 0;
    }
    EXPECT_GT(matches, 200); // the comparison covers both answers
}

class LearningEngineConfirmedTermsTest : public ::testing::Test {
protected:
    // "X" is too short to match and "C++" ends in symbols, while "kubectl" has a score far below
    // enforcement. The tests use these to show what does and does not keep a term off the list.
    UserDictionary dict{std::vector<DictionaryEntry>{manualTerm("Qt"), manualTerm("X"), learnedEntry("kubectl", 0.2),
                                                     manualTerm("Zoë Quinlan"), manualTerm("C++")}};
};

TEST_F(LearningEngineConfirmedTermsTest, ListsStoredFormsInDictionaryOrderWhateverTheirScore) {
    // The result has the stored spelling, "Qt" for "qt", and the order of the dictionary, not that
    // of the text. "x" is dropped for its length and "c++" because no boundary follows it at the
    // end.
    EXPECT_EQ(LearningEngine::confirmedTerms("zoë quinlan runs KUBECTL on qt, x and c++", dict, {}),
              (std::vector<std::string>{"kubectl", "Qt", "Zoë Quinlan"}));
    EXPECT_TRUE(LearningEngine::confirmedTerms("", dict, {}).empty());
}

TEST_F(LearningEngineConfirmedTermsTest, ExcludedTermsAreComparedLowerCased) {
    EXPECT_EQ(LearningEngine::confirmedTerms("qt and kubectl", dict, {"KUBECTL"}), (std::vector<std::string>{"Qt"}));
}

TEST_F(LearningEngineConfirmedTermsTest, UnobservedTermsMustAlsoBeInTheRawTranscript) {
    // The raw transcript has "cute" where the final text has "Qt", so that term is no evidence of
    // correct hearing. Only "kubectl" is in both texts.
    EXPECT_EQ(LearningEngine::unobservedConfirmedTerms("Qt and kubectl", "cute and kubectl", dict, {}),
              (std::vector<std::string>{"kubectl"}));
}

TEST(LearningEngineReinforcementSourceTest, TakesTheTailOfTheFieldOrTheInsertedText) {
    const std::string field(100, 'x');
    const std::string inserted = "0123456789";
    // The tail is as long as the inserted text plus 40 characters: 10 + 40 = 50 of the 100. A
    // shorter field is taken whole, and an empty or absent one falls back to the inserted text.
    EXPECT_EQ(LearningEngine::reinforcementSource(inserted, field), std::string(50, 'x'));
    EXPECT_EQ(LearningEngine::reinforcementSource(inserted, std::string("short")), "short");
    EXPECT_EQ(LearningEngine::reinforcementSource(inserted, std::string()), inserted);
    EXPECT_EQ(LearningEngine::reinforcementSource(inserted, std::nullopt), inserted);
    // Characters, not bytes: 2 inserted characters and 40 more of a field of accented letters.
    std::string accented;
    for (int i = 0; i < 50; ++i) accented += "é";
    EXPECT_EQ(Text::graphemeCount(LearningEngine::reinforcementSource("éé", accented)), 42u);
}

TEST(LearningEngineReinforcementTest, ScoreStepsNeverCrossEnforcement) {
    struct Case {
        double before;
        int times;
        double after;
    };
    // One step adds 0.05. Below 0.6 the result is held at 0.59, so 0.57 gives 0.59 instead of
    // 0.62, and more steps do not move it. From 0.6 on the ceiling is 1.5, so 1.48 ends there too.
    const std::vector<Case> cases = {{0.57, 1, 0.59}, {0.57, 3, 0.59}, {0.59, 1, 0.59}, {0.2, 1, 0.25},
                                     {0.6, 1, 0.65},  {1.48, 1, 1.5},  {1.5, 2, 1.5}};
    for (const auto& c : cases) {
        UserDictionary dict({learnedEntry("Kubernetes", c.before)});
        // The term is given in lower case with a trailing space and must still find "Kubernetes".
        // The calls are an hour apart, so the last one is at times - 1 hours.
        for (int i = 0; i < c.times; ++i) LearningEngine::reinforceConfirmed({"kubernetes "}, dict, t0 + std::chrono::hours(i));
        const auto entry = storedEntry(dict, "kubernetes");
        EXPECT_NEAR(entry.score, c.after, 1e-9) << c.before << " x" << c.times;
        // Confirmations count each call, even when the score is held at a limit.
        EXPECT_EQ(entry.confirmations, c.times);
        EXPECT_EQ(entry.lastSeenAt, t0 + std::chrono::hours(c.times - 1));
    }
}

TEST(LearningEngineReinforcementTest, TermsAreReinforcedOncePerMentionAndUnknownTermsChangeNothing) {
    auto risky = learnedEntry("Atlas 2 Pro", 0.7);
    risky.learningPolicy = "contextual";
    UserDictionary dict({learnedEntry("Kubernetes", 0.7), risky});
    const auto before = dict;
    LearningEngine::reinforceConfirmed({"nomad"}, dict, t0);
    EXPECT_EQ(dict, before);
    // Two spellings in the list are two mentions of one entry: 0.7 + 2 * 0.05 = 0.8 and two
    // confirmations.
    LearningEngine::reinforceConfirmed({"Kubernetes", "kubernetes", "Atlas 2 Pro"}, dict, t0);
    EXPECT_NEAR(storedEntry(dict, "kubernetes").score, 0.8, 1e-9);
    EXPECT_EQ(storedEntry(dict, "kubernetes").confirmations, 2);
    EXPECT_NEAR(storedEntry(dict, "atlas 2 pro").score, 0.59, 1e-9); // risky versioned entries stay below enforcement
    EXPECT_EQ(dict.entries().size(), 2u);
}

TEST(LearningEngineSettleAuthorityTest, QuorumGrowsWithRevertsUpToEight) {
    struct Case {
        std::int64_t reverts;
        int quorum;
    };
    // The quorum is 2 plus the number of reverts, at most 8: 3 reverts need 5 events, and both 6
    // and 9 need 8.
    for (const auto& c : std::vector<Case>{{0, 2}, {3, 5}, {6, 8}, {9, 8}}) {
        auto entry = learnedEntry("Kubernetes", 0.4);
        entry.reverts = c.reverts;
        UserDictionary dict({entry});
        const auto id = EntryID::forTerm("kubernetes");
        // Settles quorum - 1 distinct events, one short of enough, and the score must not move
        // after any of them.
        for (int event = 1; event < c.quorum; ++event) {
            LearningEngine::settleAuthority(id, "obs:" + std::to_string(event), false, false, dict);
            EXPECT_NEAR(storedEntry(dict, "kubernetes").score, 0.4, 1e-9) << c.reverts << " after " << event;
        }
        LearningEngine::settleAuthority(id, "obs:1", false, false, dict); // a repeated event does not count
        EXPECT_NEAR(storedEntry(dict, "kubernetes").score, 0.4, 1e-9) << c.reverts;
        // This is the event that completes the quorum. The score goes from 0.4 to 0.65, over the
        // enforcement line that reinforcement alone cannot pass.
        LearningEngine::settleAuthority(id, "obs:last", false, false, dict);
        EXPECT_NEAR(storedEntry(dict, "kubernetes").score, 0.65, 1e-9) << c.reverts;
    }
}

TEST(LearningEngineSettleAuthorityTest, QuarantineHoldsBackOnlyEntriesThatWereNotEnforced) {
    UserDictionary dict({learnedEntry("Kubernetes", 0.7), learnedEntry("Nomad", 0.9)});
    // Both calls set the first flag. With the second flag false the score drops from 0.7 to 0.59,
    // below enforcement. With it true the score stays at 0.9, and the event is still recorded.
    LearningEngine::settleAuthority(EntryID::forTerm("kubernetes"), "obs:1", true, false, dict);
    LearningEngine::settleAuthority(EntryID::forTerm("nomad"), "obs:1", true, true, dict);
    EXPECT_NEAR(storedEntry(dict, "kubernetes").score, 0.59, 1e-9);
    EXPECT_NEAR(storedEntry(dict, "nomad").score, 0.9, 1e-9);
    EXPECT_EQ(storedEntry(dict, "nomad").authorityEvents, (std::vector<std::string>{"obs:1"}));
}

TEST(LearningEngineSettleAuthorityTest, ManualAndPinnedEntriesAndMissingOnesAreLeftAlone) {
    auto pinned = learnedEntry("Nomad", 0.3);
    pinned.pinnedReplacement = true;
    UserDictionary dict({manualTerm("Kubernetes"), pinned});
    const auto before = dict;
    // Two distinct events would be a full quorum for an entry without reverts, so the unchanged
    // dictionary is not for want of events. An unknown term must not create an entry either.
    for (const char* term : {"kubernetes", "nomad", "absent"})
        for (const char* event : {"obs:1", "obs:2"})
            LearningEngine::settleAuthority(EntryID::forTerm(term), event, true, false, dict);
    EXPECT_EQ(dict, before);
}

TEST(LearningEngineReinforcementGateTest, EligibilityAndSupersession) {
    // Both conditions have to hold. The fourth combination is not listed.
    EXPECT_TRUE(LearningEngine::reinforcementEligible(true, true));
    EXPECT_FALSE(LearningEngine::reinforcementEligible(true, false));
    EXPECT_FALSE(LearningEngine::reinforcementEligible(false, true));
    // The two texts have to be identical: a difference in case alone already means that the
    // teaching does not replace the pending reinforcement.
    EXPECT_TRUE(LearningEngine::teachSupersedesPendingReinforcement("Ship it.", "Ship it."));
    EXPECT_FALSE(LearningEngine::teachSupersedesPendingReinforcement("Ship it.", "ship it."));
}

} // namespace
} // namespace scrivet
