/*
 * Covers finding what a user changed in freshly inserted text when only the text on either side of
 * the caret can be read. Both extractors take the insertion, the two sides as they were, and the
 * two sides as they are now. The first narrows the change to the words that differ; the other
 * returns a wider span with context, limited in size. Both return nothing when the change cannot
 * be tied to the insertion.
 */
#include "ScrivetCore/Learning/KeyboardEditExtractor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace scrivet {
namespace {

namespace K = KeyboardEditExtractor;
using Pair = K::Pair;

// The text before the caret must end with the last 8 characters of the insertion, or with all of
// it when it is shorter. "b cuttle" is 8 characters and passes; " cuttle" is 7 and fails.
TEST(KeyboardEditExtractorTest, InsertionMustEndBeforeTheCaret) {
    const std::string inserted = "we use koob cuttle";            // 18 characters
    const std::string after = " for deploys";
    struct Case {
        const char* name;
        std::string inserted;
        std::string before;
        bool found;
    };
    const std::vector<Case> cases = {
        {"last 8 characters end the text before the caret", inserted, "X:b cuttle", true},
        {"only the last 7", inserted, "X: cuttle", false},
        {"a short insertion found whole", "kube!", "run kube!", true},
        {"a short insertion found in part", "kube!", "ube!", false},
        {"blank insertion", "   ", "   ", false},
    };
    for (const auto& c : cases) {
        std::string finalBefore = c.before;
        // Swaps the third byte from the end to force a difference. Identical texts give no pair
        // anyway, so without it the rows expecting a pair would fail and the others would prove
        // nothing.
        finalBefore.replace(finalBefore.size() - 3, 1, "Z");
        EXPECT_EQ(K::editPair(c.inserted, c.before, after, finalBefore, after).has_value(), c.found) << c.name;
    }
    EXPECT_EQ(K::longestSuffix("we use koob", "a koob"), " koob");
    // The shared suffix keeps the two-byte ë whole.
    EXPECT_EQ(K::longestSuffix("zoë", "noë"), "oë");
}

// The difference is widened to whole words, so a longer ending gives "deploys" and "deployments",
// not just the added letters. Words deleted with nothing in their place give no pair, nor do
// identical texts.
TEST(KeyboardEditExtractorTest, EditPairIsTheChangedWords) {
    const std::string inserted = "we use koob cuttle for deploys";
    struct Case {
        const char* name;
        std::string finalBefore;
        std::string finalAfter;
        std::optional<Pair> pair;
    };
    const std::vector<Case> cases = {
        {"two words made one", "Log: we use kubectl for deploys", " ok", Pair{"koob cuttle", "kubectl"}},
        {"a word inside the text", "Log: we use koob cuttle four deploys", " ok", Pair{"for", "four"}},
        {"a word made longer at the end", "Log: we use koob cuttle for deployments", " ok", Pair{"deploys", "deployments"}},
        {"identical", "Log: " + inserted, " ok", std::nullopt},
        {"a change after the caret only", "Log: " + inserted, " okay", std::nullopt},
        {"words removed", "Log: we use  for deploys", " ok", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(K::editPair(inserted, "Log: " + inserted, " ok", c.finalBefore, c.finalAfter), c.pair) << c.name;
}

TEST(KeyboardEditExtractorTest, ArbiterPairStaysInsideTheInsertionAndUnderItsBudget) {
    const std::string inserted = "we use koob cuttle for deploys";
    const std::string before = "Log: " + inserted;
    // A short insertion comes back whole, without the "Log: " that stood before it.
    EXPECT_EQ(K::arbiterPair(inserted, before, " ok", "Log: we use kubectl for deploys", " ok"),
              (Pair{inserted, "we use kubectl for deploys"}));
    EXPECT_EQ(K::arbiterPair(inserted, before, " ok", "Log: we fuse koob cuttle for employs", " ok"), std::nullopt)
        << "two separate runs";
    EXPECT_EQ(K::arbiterPair(inserted, before, " ok", "Log: we use koob cuttle for deploys", " okay"), std::nullopt)
        << "after the caret";

    // A long insertion: the span is cut to whole words around the change, at most 600 characters.
    std::string longText;
    // 150 words of 6 characters plus the 11 of "koob cuttle" make 911, well over the budget, so
    // leading context has to be dropped.
    for (int i = 0; i < 150; ++i) longText += "word" + std::to_string(i % 10) + " ";
    longText += "koob cuttle";
    std::string changed = longText.substr(0, longText.size() - 11) + "kubectl";
    const auto pair = K::arbiterPair(longText, longText, "", changed, "");
    ASSERT_TRUE(pair);
    EXPECT_LE(pair->first.size(), K::maxArbiterCharacters);
    EXPECT_LE(pair->second.size(), K::maxArbiterCharacters);
    EXPECT_TRUE(pair->first.ends_with(" koob cuttle"));
    EXPECT_TRUE(pair->second.ends_with(" kubectl"));
    EXPECT_TRUE(pair->first.starts_with("word")) << "starts at a word";
    // With the 11 and 7 changed characters removed, the rest must be equal: both sides are cut at
    // the same word.
    EXPECT_EQ(pair->first.substr(0, pair->first.size() - 11), pair->second.substr(0, pair->second.size() - 7));

    // A final side of 600 characters is returned; one that would exceed 600 is not.
    const std::string stem = longText.substr(0, longText.size() - 11);
    // The replacement alone fills the budget of 600, which leaves no room for context on the final
    // side. One more character and the change itself would have to be cut, so nothing is returned.
    const auto full = K::arbiterPair(longText, longText, "", stem + std::string(600, 'k'), "");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->second.size(), 600u);
    EXPECT_EQ(K::arbiterPair(longText, longText, "", stem + std::string(601, 'k'), ""), std::nullopt);
}

} // namespace
} // namespace scrivet
