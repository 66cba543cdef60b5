/*
 * Checks what the editor does to list and heading markers: switching a block format on or off over
 * lines, continuing a list on Enter, and keeping the caret out of markers. The caret functions
 * count UTF-16 units although the text is held in UTF-8, so many cases use characters whose two
 * lengths differ. Fixed tables come first. A randomized test then checks the clamped caret against
 * marker spans built from the marker prefix length.
 */
#include "ScrivetCore/Slate/SlateFormatting.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace scrivet;
using Format = SlateFormatting::Block;
using Action = SlateListContinuation::Action;
using Lines = std::vector<std::string>;

// Raw values must survive a round trip and are case-sensitive, so "Bullet" is not accepted for
// "bullet".
TEST(SlateFormatting, BlockRawValues) {
    for (const auto block : {Format::bullet, Format::numbered, Format::checklist, Format::heading}) {
        EXPECT_EQ(fromRaw<Format>(toRaw(block)), block);
    }
    EXPECT_EQ(toRaw(Format::numbered), "numbered");
    EXPECT_EQ(fromRaw<Format>("Bullet"), std::nullopt);
}

// The format acts as a toggle over the whole group. If every non-blank line already has it, the
// markers go; if even one lacks it, all non-blank lines get it, as "- milk", "eggs" becomes "-
// milk", "- eggs".
TEST(SlateFormatting, ApplyToLinesAppliesRemovesAndConverts) {
    struct Case {
        Lines lines;
        Format block;
        Lines result;
    };
    // Checkbox lines count as bullets here, so the bullet format strips them, and a heading of any
    // level counts as a heading. Blank lines among others stay as they are and use up no number:
    // "a", "b", "  ", "c" ends with "3. c". Only when all lines are blank do they receive markers,
    // placed after leading spaces but before a tab.
    const Case cases[] = {
        {{"milk", "eggs", "Jos\u00E9"}, Format::bullet, {"- milk", "- eggs", "- Jos\u00E9"}},
        {{"- milk", "* eggs", "- Jos\u00E9"}, Format::bullet, {"milk", "eggs", "Jos\u00E9"}},
        {{"- milk", "eggs"}, Format::bullet, {"- milk", "- eggs"}},
        {{"a", "b", "  ", "c"}, Format::numbered, {"1. a", "2. b", "  ", "3. c"}},
        {{"3. a", "7. b", "9. c"}, Format::numbered, {"a", "b", "c"}},
        {{"3. a", "b"}, Format::numbered, {"1. a", "2. b"}},
        {{"- [ ] a", "- [x] b"}, Format::bullet, {"a", "b"}},
        {{"- [x] a", "plain"}, Format::checklist, {"- [ ] a", "- [ ] plain"}},
        {{"### Plan", "notes"}, Format::heading, {"# Plan", "# notes"}},
        {{"### Plan", "###### Deep"}, Format::heading, {"Plan", "Deep"}},
        {{"", "  ", "\t"}, Format::bullet, {"- ", "  - ", "- \t"}},
        {{"  - Ren\u00E9e"}, Format::checklist, {"  - [ ] Ren\u00E9e"}},
        {{"- a", "", "- b"}, Format::bullet, {"a", "", "b"}},
        {{}, Format::heading, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SlateFormatting::applyToLines(c.lines, c.block), c.result)
            << toRaw(c.block) << " on " << testing::PrintToString(c.lines);
    }
}

// The pair is the indentation and the content. Only the marker with its single space disappears,
// so a second space stays in the content. Six hashes still form a marker, seven are plain text.
TEST(SlateFormatting, StripMarkerKeepsIndentAndUntrimmedContent) {
    EXPECT_EQ(SlateFormatting::stripMarker("  - [X]  a "), (std::pair<std::string, std::string>{"  ", " a "}));
    EXPECT_EQ(SlateFormatting::stripMarker("###### h"), (std::pair<std::string, std::string>{"", "h"}));
    EXPECT_EQ(SlateFormatting::stripMarker("####### h"), (std::pair<std::string, std::string>{"", "####### h"}));
    EXPECT_EQ(SlateFormatting::stripMarker("   plain"), (std::pair<std::string, std::string>{"   ", "plain"}));
}

TEST(SlateListContinuation, ReturnContinuesOrEndsTheList) {
    struct Case {
        std::string line;
        Action action;
    };
    // A new item keeps the indentation and bullet sign but starts unticked. Enter on a bare marker
    // clears it, while one extra space already counts as content. Numbers go up by one and lose
    // leading zeros, so "007." leads to "8.". Digits outside ASCII and numbers too large for 64
    // bits continue with "2.". The largest signed 64-bit value has no successor, so nothing is
    // inserted.
    const Case cases[] = {
        {"  - [x] milk", Action::insert("  - [ ] ")},
        {"- [ ] ", Action::clearMarker()},
        {"- [ ]  ", Action::insert("- [ ] ")},
        {"* eggs", Action::insert("* ")},
        {"    - eggs", Action::insert("    - ")},
        {"- ", Action::clearMarker()},
        {"9. ten", Action::insert("10. ")},
        {"  9. nine", Action::insert("  10. ")},
        {"007. Bond", Action::insert("8. ")},
        {"  3. ", Action::clearMarker()},
        {"\u0663. three", Action::insert("2. ")},
        {"99999999999999999999. huge", Action::insert("2. ")},
        {"9223372036854775806. big", Action::insert("9223372036854775807. ")},
        {"9223372036854775807. max", Action::none()},
        {"# Plan", Action::none()},
        {"plain", Action::none()},
        {"3) item", Action::none()},
        {"", Action::none()},
    };
    for (const auto& c : cases) EXPECT_EQ(SlateListContinuation::onEnter(c.line), c.action) << c.line;
}

TEST(SlateCaret, MarkerPrefixLengthInUTF16Units) {
    struct Case {
        std::string line;
        std::int64_t length;
    };
    // Indentation counts only when a marker follows: "  12. " is 2 + 4 = 6 units, but four spaces
    // before plain text give 0. The two Arabic-Indic digits are one unit each, though two bytes
    // each in UTF-8.
    const Case cases[] = {
        {"- [ ] milk", 6},  {"  12. Stra\u00DFe", 6}, {"## Plan", 3}, {"plain", 0},
        {"    plain", 0},   {"- ", 2},               {"\u0663\u0664. x", 4},
        // A numeral outside the basic plane is two units.
        {"\U0001D7D8. x", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(SlateCaret::markerPrefixLength(c.line), c.length) << c.line;
}

TEST(SlateCaret, ClampMovesTheCaretOutOfMarkers) {
    // Offsets used below: the first marker covers 0 to 2 and the line feed is at 6. The second
    // line starts at 7, its marker ends at 9, and the text ends at 13.
    const std::string text = "- milk\n- eggs";
    EXPECT_EQ(SlateCaret::clamp(text, 1, std::nullopt), 2);
    // The first line has no line above to step back to, so the caret goes to the end of the
    // marker.
    EXPECT_EQ(SlateCaret::clamp(text, 1, 0), 2);
    EXPECT_EQ(SlateCaret::clamp(text, 8, 9), 6);            // one step left inside the marker: end of line above
    EXPECT_EQ(SlateCaret::clamp(text, 8, 10), 9);           // a jump, not one step: after the marker
    EXPECT_EQ(SlateCaret::clamp(text, 7, std::nullopt), 9); // the line's start is inside its marker
    EXPECT_EQ(SlateCaret::clamp(text, 7, 8), 6);
    EXPECT_EQ(SlateCaret::clamp(text, 4, std::nullopt), 4);
    EXPECT_EQ(SlateCaret::clamp(text, 99, std::nullopt), 13);
    // A negative proposal is first raised to 0, which lies inside the marker here, and so ends at
    // 2. Without a marker it stays at 0.
    EXPECT_EQ(SlateCaret::clamp(text, -5, std::nullopt), 2);
    EXPECT_EQ(SlateCaret::clamp("plain", -5, std::nullopt), 0);
    EXPECT_EQ(SlateCaret::clamp("", 3, std::nullopt), 0);
    // The limit has to be applied before any arithmetic on the proposal, because adding to the
    // largest value would overflow.
    EXPECT_EQ(SlateCaret::clamp(text, std::numeric_limits<std::int64_t>::max(), std::nullopt), 13);
}

TEST(SlateCaret, ClampCountsUTF16UnitsAfterCharactersOutsideTheBasicPlane) {
    // "😀🎉\n  - x": two emoji (four units), a line feed at 4, the second line from 5 with a
    // four-unit marker "  - " (5 to 9).
    const std::string text = "\U0001F600\U0001F389\n  - x";
    EXPECT_EQ(SlateCaret::clamp(text, 6, std::nullopt), 9);
    EXPECT_EQ(SlateCaret::clamp(text, 5, 6), 4);
    EXPECT_EQ(SlateCaret::clamp(text, 9, std::nullopt), 9);
    EXPECT_EQ(SlateCaret::clamp(text, 2, std::nullopt), 2);
    EXPECT_EQ(SlateCaret::clamp(text, 50, std::nullopt), 10);
    // A marker after an emoji on its own line: "😀" is no marker, so the caret stays.
    EXPECT_EQ(SlateCaret::clamp("\U0001F600 - x", 1, std::nullopt), 1);
}

namespace {

// UTF-16 line starts and marker ends of `text`, for checking clamp's answer from outside.
struct LineSpan {
    // Half-open range: a caret at markerEnd is allowed. A line without a marker has both values
    // equal and so forbids nothing.
    std::int64_t start, markerEnd;
};
std::vector<LineSpan> spans(const std::vector<std::pair<std::string, std::int64_t>>& lines) {
    std::vector<LineSpan> out;
    std::int64_t at = 0;
    for (const auto& [line, units] : lines) {
        out.push_back({at, at + SlateCaret::markerPrefixLength(line)});
        // The extra unit is the line feed that ends the line.
        at += units + 1;
    }
    return out;
}

} // namespace

TEST(SlateCaret, ClampStaysInTheTextAndOutsideMarkersOnRandomTexts) {
    // Pieces with their UTF-16 lengths.
    const std::vector<std::pair<std::string, std::int64_t>> pieces = {
        {"- ", 2}, {"* ", 2}, {"- [ ] ", 6}, {"- [x] ", 6}, {"12. ", 4}, {"## ", 3}, {"  ", 2}, {"milk", 4},
        {"Jos\u00E9", 4}, {"\U0001F600", 2}, {"\u0663. ", 3}, {"#", 1}, {" ", 1},
    };
    // The seed is fixed, and the standard defines this generator's output exactly, so a failure
    // comes back with the same texts on the next run.
    std::mt19937 random(20261214);
    for (int round = 0; round < 2000; ++round) {
        // One to four lines of zero to three pieces each, so empty lines, bare markers and several
        // markers in a row can occur.
        std::vector<std::pair<std::string, std::int64_t>> lines(1 + random() % 4);
        std::string text;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const int parts = static_cast<int>(random() % 4);
            for (int p = 0; p < parts; ++p) {
                const auto& piece = pieces[random() % pieces.size()];
                lines[l].first += piece.first;
                lines[l].second += piece.second;
            }
            if (l > 0) text += '\n';
            text += lines[l].first;
        }
        const auto lineSpans = spans(lines);
        // No line feed follows the last line, so its start plus its own units is the text's
        // length; for "- milk\n- eggs" that is 7 + 6 = 13.
        const std::int64_t length = lineSpans.back().start + lines.back().second;
        // Proposals run two units past either end. Each is tried with no previous caret, as one
        // step left (previous is one higher) and as one step right (previous is one lower).
        for (std::int64_t proposed = -2; proposed <= length + 2; ++proposed) {
            for (const std::optional<std::int64_t> previous : {std::optional<std::int64_t>{}, std::optional(proposed + 1),
                                                               std::optional(proposed - 1)}) {
                const auto caret = SlateCaret::clamp(text, proposed, previous);
                ASSERT_GE(caret, 0) << text;
                ASSERT_LE(caret, length) << text;
                for (const auto& span : lineSpans) {
                    ASSERT_FALSE(caret >= span.start && caret < span.markerEnd)
                        << "caret " << caret << " inside a marker of \"" << text << "\" proposed " << proposed;
                }
            }
        }
    }
}
