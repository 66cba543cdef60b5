/*
 * Checks how a second transcript that broke off early is spotted and how a retry is judged.
 * detectShortfall looks for the last five words of the second pass in the first and splits it
 * there; the resulting anchor, tail and body then go to retryConfirms with the new text. Words are
 * compared without regard to case or punctuation.
 */
#include "ScrivetCore/Pipeline/TailRecovery.hpp"

#include <gtest/gtest.h>

using namespace scrivet;
using Words = std::vector<std::string>;

namespace {

TEST(TailShortfall, DetectsADroppedTail) {
    auto shortfall = TailRecovery::detectShortfall("so we went out and then we are done with it all for today now",
                                                   "So we went out and then We Are Done.");
    ASSERT_TRUE(shortfall);
    EXPECT_EQ(shortfall->anchor, (Words{"and", "then", "we", "are", "done"}));
    EXPECT_EQ(shortfall->tail, (Words{"with", "it", "all", "for", "today", "now"}));
    EXPECT_EQ(shortfall->body, (Words{"so", "we", "went", "out", "and", "then", "we", "are", "done"}));
}

struct ShortfallCase {
    const char* name;
    std::string pass1;
    std::string pass2;
    bool found;
};

class TailShortfallCases : public ::testing::TestWithParam<ShortfallCase> {};

TEST_P(TailShortfallCases, Detect) {
    EXPECT_EQ(TailRecovery::detectShortfall(GetParam().pass1, GetParam().pass2).has_value(), GetParam().found);
}

// The cases sit on both sides of each limit: five words for the anchor, five for the tail, exactly
// one match of the anchor with overlapping ones counted, and a body where two edits in ten words
// (0.8) pass and three (0.7) fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, TailShortfallCases,
    ::testing::Values(
        ShortfallCase{"FourWordPassTwo", "a b c d e f g h i", "a b c d", false},
        ShortfallCase{"FiveWordPassTwoIsTheAnchor", "a b c d e f g h i j", "a b c d e", true},
        ShortfallCase{"FourWordsAfterTheAnchor", "a b c d e f g h i", "a b c d e", false},
        ShortfallCase{"AnchorTwice", "a b c d e x a b c d e f g h i j", "a b c d e", false},
        ShortfallCase{"OverlappingAnchors", "x x x x x x f g h i j", "x x x x x", false},
        ShortfallCase{"AnchorMissing", "a b c d e f g h i j", "a b c d z", false},
        ShortfallCase{"BodyTwoEditsOffInTen", "p q r s t a b c d e 1 2 3 4 5", "p q R2 S2 t a b c d e", true},
        ShortfallCase{"BodyThreeEditsOffInTen", "p q r s t a b c d e 1 2 3 4 5", "p Q2 R2 S2 t a b c d e", false}));

TEST(TailShortfall, RetryConfirmation) {
    auto shortfall = TailRecovery::detectShortfall("p q r s t a b c d e v w x y z", "p q r s t a b c d e");
    ASSERT_TRUE(shortfall);
    EXPECT_TRUE(TailRecovery::retryConfirms("P q r s t a b c d e, v w x y z.", *shortfall));
    // One changed word in a tail of five is tolerated, a similarity of 0.8.
    EXPECT_TRUE(TailRecovery::retryConfirms("p q r s t a b c d e v w x y Zed", *shortfall));
    // A lost word is not, although one edit in five gives the same 0.8: four words after the
    // anchor are too few.
    EXPECT_FALSE(TailRecovery::retryConfirms("p q r s t a b c d e v w x y", *shortfall));
    EXPECT_FALSE(TailRecovery::retryConfirms("p q r s t a b c D2 e v w x y z", *shortfall));
    // The anchor appears twice, so the place where the tail begins is ambiguous.
    EXPECT_FALSE(TailRecovery::retryConfirms("a b c d e p q r s t a b c d e v w x y z", *shortfall));
    // Anchor and tail match here, but the words before them don't, so the body fails.
    EXPECT_FALSE(TailRecovery::retryConfirms("1 2 3 4 5 6 a b c d e v w x y z", *shortfall));
}

TEST(TailShortfall, WordSimilarity) {
    EXPECT_DOUBLE_EQ(TailRecovery::wordSimilarity({}, {}), 1.0);
    EXPECT_DOUBLE_EQ(TailRecovery::wordSimilarity({"a"}, {}), 0.0);
    // One replacement and one deletion, measured against the longer list: 1 - 2 / 5 = 0.6.
    EXPECT_DOUBLE_EQ(TailRecovery::wordSimilarity({"a", "b", "c", "d", "e"}, {"a", "x", "c", "d"}), 0.6);
}

} // namespace
