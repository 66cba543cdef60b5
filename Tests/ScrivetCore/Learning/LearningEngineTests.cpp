/*
 * Tests whether a final text still counts as the inserted passage after editing, which
 * sharesAnchor decides from the words both have in the same order, with a separate allowance for a
 * spoken address that was written out.
 */
#include "ScrivetCore/Learning/LearningEngine.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

TEST(LearningEngineSharesAnchorTest, CommonWordsOrAnAddressRewriteKeepThePassage) {
    struct Case {
        const char* name;
        const char* inserted;
        const char* finalText;
        bool anchored;
    };
    // The limit is three fifths: 3 of 5 passes and 2 of 5 fails. Reversing five words leaves a
    // common subsequence of one, so it fails although every word is still there.
    const std::vector<Case> cases = {
        {"one word changed of five", "Deploy the Kubernetes cluster today", "deploy the communities cluster today", true},
        {"exactly three of five kept", "one two three four five", "one two three six seven", true},
        {"two of five kept", "one two three four five", "one two six seven eight", false},
        {"order matters for the subsequence", "alpha beta gamma delta epsilon", "epsilon delta gamma beta alpha", false},
        {"case and punctuation do not count", "Hello, World!", "hello world", true},
        {"no inserted words", "  ...  ", "anything", false},
        {"no final words", "something", "", false},
        {"rewritten beyond recognition", "Deploy the Kubernetes cluster today", "never mind, ship it next week", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LearningEngine::sharesAnchor(c.inserted, c.finalText), c.anchored) << c.name;
}

TEST(LearningEngineSharesAnchorTest, SpokenAddressReplacedByItsWrittenFormIsAnAnchor) {
    const char* inserted = "write to zoe dot quinlan at example dot com";
    const char* finalText = "write to zoe.quinlan@example.com";
    // Split at spaces, only "write" and "to" of the nine spoken words remain, far below three
    // fifths, yet the rewrite must pass.
    EXPECT_TRUE(LearningEngine::sharesAnchor(inserted, finalText));
}

} // namespace
} // namespace scrivet
