/*
 * Checks the rules for titling notes automatically and the rule that tells which blank notes may
 * be thrown away. The title rules cover whether a note may get such a title, when the generation
 * is due, and how the returned text is cut down to one short line. Inputs are passed in directly,
 * dates included, so no test depends on a clock or a stored note.
 */
#include "ScrivetCore/Slate/AutoTitlePolicy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace scrivet;
using namespace std::chrono_literals;

TEST(AutoTitlePolicy, EligibleOnlyWhenBlankOrTitledAutomatically) {
    struct Case {
        const char* title;
        const char* source;
        bool eligible;
    };
    // A blank title qualifies whatever the source says, and a no-break space counts as blank. With
    // a title present the source must be exactly "auto", in lower case.
    const Case cases[] = {
        {"", "manual", true},        {" \n\t", "manual", true}, {"\u00A0", "", true},
        {"Plan", "manual", false},   {"Plan", "auto", true},    {"Plan", "Auto", false},
        {"Plan", "", false},         {"Plan", "bot", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutoTitlePolicy::isEligible(c.title, c.source), c.eligible) << c.title << " / " << c.source;
    }
}

TEST(AutoTitlePolicy, FireDateWaitsForQuietAndTheSpacingBetweenGenerations) {
    // Any fixed date does, since the results are compared relative to it.
    const Date t = Date{} + 800000000s;
    EXPECT_EQ(AutoTitlePolicy::fireDate(t, std::nullopt), t + 90s);
    // The later of two dates wins: 90 s after the first argument, or 120 s after the previous
    // generation. Here that is t - 10 + 120 = t + 110. In the next line t - 60 + 120 = t + 60
    // comes before t + 90, so the quiet time decides.
    EXPECT_EQ(AutoTitlePolicy::fireDate(t, t - 10s), t + 110s);
    EXPECT_EQ(AutoTitlePolicy::fireDate(t, t - 60s), t + 90s);
    EXPECT_EQ(AutoTitlePolicy::fireDate(t, t - 30s), t + 90s); // both rules give the same date
}

TEST(AutoTitlePolicy, SanitizeCleansTheReturnedTitle) {
    const std::string seventy(70, 'a');
    // 60 characters ending in ".," and a space, then a word that the 64-character cut splits.
    const std::string longWords = std::string(58, 'b') + "., splitword more";
    struct Case {
        std::string raw;
        std::string title;
    };
    // The first line with text counts. One run of # is removed, and one pair of each kind of
    // quote, so doubled double quotes keep their inner pair while a single pair inside a double
    // one goes as well. A lone quote is no pair and stays. Trailing full stops, commas, colons and
    // semicolons go, but ! and ? carry meaning and stay. The result can be empty, which callers
    // have to expect.
    const Case cases[] = {
        {"\n  \n\t\nGrocery run\nSecond line", "Grocery run"},
        {"## Weekly plan", "Weekly plan"},
        {"#\t# Weekly plan", "# Weekly plan"},
        {"\"Offsite agenda\"", "Offsite agenda"},
        {"'Offsite agenda'", "Offsite agenda"},
        {"\u201COffsite agenda\u201D", "Offsite agenda"},
        {"\u2018Offsite\u2019", "Offsite"},
        {"\"\"Twice quoted\"\"", "\"Twice quoted\""},
        {"\"'Both pairs'\"", "Both pairs"},
        {"Mixed \"quotes'", "Mixed \"quotes'"},
        {"Budget review.", "Budget review"},
        {"Budget review:;.,", "Budget review"},
        {"Budget review!", "Budget review!"},
        {"Ready?", "Ready?"},
        {"Caf\u00E9  \t plans \u3000 for  Z\u00FCrich", "Caf\u00E9 plans for Z\u00FCrich"},
        {seventy, std::string(64, 'a')},
        {longWords, std::string(58, 'b')},
        {"#", ""},
        {"###  ...", ""},
        {"\"", "\""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AutoTitlePolicy::sanitize(c.raw), c.title) << c.raw;
}

TEST(AutoTitlePolicy, SanitizeCutsAtSixtyFourCharactersNotBytes) {
    // 70 accented letters: 140 bytes, 70 characters; a cut by bytes would split a letter.
    std::string accented;
    for (int i = 0; i < 70; ++i) accented += "\u00E9";
    std::string expected;
    for (int i = 0; i < 64; ++i) expected += "\u00E9";
    // With no blank to fall back to, the cut is made at exactly 64 letters.
    EXPECT_EQ(AutoTitlePolicy::sanitize(accented), expected);
    // A family emoji is one character of several code points.
    std::string families;
    // Each family has five code points, so a cut at 64 code points would fall inside the
    // thirteenth one.
    for (int i = 0; i < 65; ++i) families += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    std::string kept;
    for (int i = 0; i < 64; ++i) kept += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(AutoTitlePolicy::sanitize(families), kept);
}

TEST(SlateHygiene, DiscardableBlankIsAnEmptyManualNoteHeldByNothing) {
    struct Case {
        const char* title;
        const char* text;
        const char* origin;
        bool pinned, archived, filed;
        bool discardable;
    };
    // The first two notes may go. Each of the others differs from the first in a single field, so
    // a failing case points at the one condition that was missed. The origin is compared exactly:
    // "Manual" is not "manual".
    const Case cases[] = {
        {"", "", "manual", false, false, false, true},
        {" \n", "\t\n \n", "manual", false, false, false, true},
        {"", "", "dictated", false, false, false, false},
        {"", "", "captured", false, false, false, false},
        {"", "", "Manual", false, false, false, false},
        {"", "", "manual", true, false, false, false},
        {"", "", "manual", false, true, false, false},
        {"", "", "manual", false, false, true, false},
        {"Title", "", "manual", false, false, false, false},
        {"", "x", "manual", false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SlateHygiene::isDiscardableBlank(c.title, c.text, c.origin, c.pinned, c.archived, c.filed),
                  c.discardable)
            << c.origin << " pinned=" << c.pinned << " archived=" << c.archived << " filed=" << c.filed;
    }
}
