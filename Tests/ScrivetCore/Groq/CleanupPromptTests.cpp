/*
 * Checks the rules that decide whether a transcript goes to the clean-up model, and the prompt
 * text it would get there. The parameterised table tests the skip decision as a whole, while the
 * plain tests look at the spelled-run pattern, the command search and the messages on their own.
 * Nothing is shared between the tests, so their order does not matter.
 */
#include "ScrivetCore/Groq/CleanupPrompt.hpp"
#include "ScrivetCore/Model/CleanupHint.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

using namespace scrivet;

namespace {

struct SkipCase {
    const char* name;
    std::string transcript;
    bool skip;
};

class SkipRule : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipRule, LeavesTheModelOutOnlyForTrivialTranscripts) {
    EXPECT_EQ(CleanupPrompt::shouldSkipLLM(GetParam().transcript), GetParam().skip);
}

// Up to three words are skipped ("Call J O") and four are not, unless a command or a spelled run
// is found first. "Command line" has only two words but contains "comma", so it still goes to the
// model.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkipRule,
    ::testing::Values(SkipCase{"OneWord", "Thanks", true}, SkipCase{"FourWords", "Thanks so much today", false},
                      SkipCase{"Empty", "", true}, SkipCase{"EditingCommand", "New paragraph", false},
                      SkipCase{"SpokenPunctuation", "Period.", false},
                      SkipCase{"CommandInsideAWord", "Command line", false},
                      SkipCase{"TwoSingleLetters", "Call J O", true}, SkipCase{"SpelledRun", "Call J O E", false},
                      SkipCase{"LettersTogether", "ABC", true}, SkipCase{"DottedPair", "A.B", true},
                      SkipCase{"DoubleBlankNotACommand", "scratch  that", true},
                      SkipCase{"PunctuationIsNoWord", "ok \u2014 !!", true}));

TEST(CleanupPrompt, SpelledRuns) {
    for (const char* run : {"J O H N", "a-c-m-e", "K. L. M.", "U.S.A", "x, y, z", "a  b  c"})
        EXPECT_TRUE(CleanupPrompt::spelledRunPattern().search(run)) << run;
    // A run needs three letters that each stand alone: "xa b c" leaves only b and c, and "a b c1"
    // only a and b.
    for (const char* plain : {"A B", "AB CD", "a - b - c", "xa b c", "a b c1"})
        EXPECT_FALSE(CleanupPrompt::spelledRunPattern().search(plain)) << plain;
}

TEST(CleanupPrompt, EditingCommandsAreSubstrings) {
    EXPECT_TRUE(CleanupPrompt::hasEditingCommand("Scratch that."));
    EXPECT_TRUE(CleanupPrompt::hasEditingCommand("a periodic table"));
    EXPECT_TRUE(CleanupPrompt::hasEditingCommand("hi means hello"));
    EXPECT_FALSE(CleanupPrompt::hasEditingCommand("scratch  that"));
    EXPECT_EQ(CleanupPrompt::editingCommands().size(), 20u);
}

TEST(CleanupPrompt, Texts) {
    EXPECT_EQ(Text::graphemeCount(CleanupPrompt::system), 192u);
    for (auto mode : allFormattingModes) EXPECT_EQ(CleanupPrompt::systemFor(mode), CleanupPrompt::system);
    // The hint is fully filled in to show that none of it reaches the user message.
    std::vector<CleanupHint> hints{CleanupHint{"Kubernetes", "cooburnetties", {"k8s"}, HintTrust::high, {}, std::nullopt,
                                               std::nullopt, std::nullopt}};
    EXPECT_EQ(CleanupPrompt::userMessage("hello", hints), "Raw transcript:\nhello");
    EXPECT_EQ(CleanupPrompt::userMessage("", {}), "Raw transcript:\n");
}

} // namespace
