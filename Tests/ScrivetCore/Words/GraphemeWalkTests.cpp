/*
 * Checks that walking a text character by character cuts it exactly as the full grapheme
 * segmentation does. Both sides are turned into lists of characters with their first code points,
 * which are then compared whole. One test covers every ordered pair of code points from U+0001 to
 * U+02FF, the other picks texts with marks, joined characters and malformed bytes. Both also check
 * the Text function that tells whether a text stays below U+0300.
 */
#include "ScrivetCore/Words/GraphemeWalk.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace scrivet;

namespace {

std::string utf8(char32_t cp) {
    std::string out;
    Text::appendCodePoint(out, cp);
    return out;
}

// The walk's characters with their first code points, and the full segmentation's.
std::vector<std::pair<std::string_view, char32_t>> walked(std::string_view text) {
    std::vector<std::pair<std::string_view, char32_t>> out;
    GraphemeWalk::forEach(text, [&](std::string_view character, char32_t first) { out.emplace_back(character, first); });
    return out;
}
// The reference side. A character for which no first code point is found counts as U+FFFD, so the
// walk has to report that value too.
std::vector<std::pair<std::string_view, char32_t>> segmented(std::string_view text) {
    std::vector<std::pair<std::string_view, char32_t>> out;
    for (const auto character : Text::graphemes(text))
        out.emplace_back(character, Text::firstCodePoint(character).value_or(U'\uFFFD'));
    return out;
}

TEST(GraphemeWalk, CutsEveryPairOfCodePointsBelowU0300AsTheFullSegmentation) {
    // For each code point x below U+0300, a text that sets x before and after every other one: the
    // walk cuts each pair on its own, the full segmentation sees them in context.
    for (char32_t x = 1; x < 0x300; ++x) {
        std::string text;
        // With x as a carriage return the text holds both CR LF, which is one character, and LF
        // CR, which is two. Each text has 1,535 code points: 767 pairs and the closing x.
        for (char32_t y = 1; y < 0x300; ++y) text += utf8(x) + utf8(y);
        text += utf8(x);
        ASSERT_EQ(walked(text), segmented(text)) << "U+" << std::hex << static_cast<std::uint32_t>(x);
        EXPECT_TRUE(Text::isBelowCombiningMarks(text));
        // Nothing below U+0300 composes with its neighbour, so normalizing must leave the text as
        // it is.
        EXPECT_EQ(Text::nfc(text), text) << "U+" << std::hex << static_cast<std::uint32_t>(x);
    }
}

struct WalkCase {
    std::string text;
    // Whether every code point lies below U+0300. U+02FF is the last that passes, and malformed
    // bytes do not.
    bool simple;
};

TEST(GraphemeWalk, HandsTextBeyondU0300ToTheFullSegmentation) {
    // Combining marks, CJK, regional indicators, joiners, Hangul, conjuncts, controls and malformed bytes.
    for (const auto& c : std::vector<WalkCase>{{"", true},
                                               {"a\r\nb\r", true},
                                               {"\r\u00E9\n", true},
                                               {"Zo\u00EB M\u00FCller \u02FF", true},
                                               {"e\u0301t\u00E9", false},
                                               {"\u00E9\u0301\u0327x", false},
                                               {"\u6771\u4EAC Tower", false},
                                               {"\U0001F1E9\U0001F1EA\U0001F1EB", false},
                                               {"\u00A9\u200D\u00AE", false},
                                               {"a\u200Db", false},
                                               {"\U0001F469\u200D\U0001F4BB ok", false},
                                               {"\uD55C\uAE00 \u1100\u1161\u11A8", false},
                                               {"\u0915\u094D\u0937", false},
                                               {"\u00AD\u0085\u0300", false},
                                               {"x\u02FF\u0300y", false},
                                               {"\xC3", false},
                                               {"a\x80" "b", false},
                                               {"\xC2\x41", false}}) {
        // The cuts must agree for both kinds of text; the flag only concerns the check below.
        EXPECT_EQ(walked(c.text), segmented(c.text)) << c.text;
        EXPECT_EQ(Text::isBelowCombiningMarks(c.text), c.simple) << c.text;
    }
}

} // namespace
