// The editor's line arithmetic in UTF-16 offsets and the toolbar's change of a selection, by tables:
// line numbers and line offsets past characters outside the basic plane, the lines a selection
// touches (a trailing line feed, a selection ending on a line feed, the empty text), checkbox markers
// under a click, list markers to dim, and every toolbar format over carets and selections.

#include "ScrivetCore/Slate/SlateFormatting.hpp"
#include "ScrivetCore/Slate/SlateText.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace scrivet;
using Format = SlateFormatting::Block;
using Span = SlateLines::LineSpan;

namespace {

// "😀" is one character of two UTF-16 units and four bytes.
constexpr const char* kEmoji = "\xF0\x9F\x98\x80";

} // namespace

TEST(SlateLines, UTF16LengthAndByteOffsets) {
    const std::string text = std::string("a") + kEmoji + "é\nb";
    EXPECT_EQ(SlateText::utf16Length(text), 6);
    struct Case {
        std::int64_t units;
        std::size_t byte;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1} /* inside the pair */, {3, 5}, {4, 7}, {5, 8}, {6, 9}, {99, 9}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(SlateText::byteOffset(text, c.units), c.byte) << c.units;
}

TEST(SlateLines, LineNumbersAndLineOffsets) {
    const std::string text = std::string(kEmoji) + "x\n\nthird";
    struct Case {
        std::int64_t position;
        std::int64_t line;
    };
    for (const Case c : {Case{0, 0}, Case{3, 0}, Case{4, 1}, Case{5, 2}, Case{10, 2}, Case{1000, 2}})
        EXPECT_EQ(SlateLines::lineNumber(text, c.position), c.line) << c.position;

    const std::vector<std::string_view> lines = SlateText::lines(text);
    struct Offsets {
        std::int64_t line;
        std::int64_t start;
        std::int64_t end;
    };
    for (const Offsets o : {Offsets{0, 0, 3}, Offsets{1, 4, 4}, Offsets{2, 5, 10}, Offsets{3, 11, 11}, Offsets{-2, 0, 3}}) {
        EXPECT_EQ(SlateLines::startOfLine(lines, o.line), o.start) << o.line;
        EXPECT_EQ(SlateLines::endOfLine(lines, o.line), o.end) << o.line;
    }
}

TEST(SlateLines, AffectedLineRangeOfCaretsAndSelections) {
    struct Case {
        std::string text;
        Utf16Range selection;
        Span span;
    };
    const Case cases[] = {
        {"", {0, 0}, {0, 0}},
        {"one\ntwo\nthree", {5, 0}, {1, 1}},
        {"one\ntwo\nthree", {0, 4}, {0, 0}},        // the selection ends on the line feed: line 1 untouched
        {"one\ntwo\nthree", {2, 5}, {0, 1}},
        {"one\ntwo\nthree", {0, 13}, {0, 2}},
        {"one\n", {4, 0}, {1, 1}},                  // the caret after a trailing line feed: its own line
        {"one\n\n", {5, 0}, {2, 2}},
        {"one\n", {0, 4}, {0, 0}},                  // the whole line and its line feed selected
        {std::string(kEmoji) + "\nb", {3, 0}, {1, 1}},
        {"ab", {9, 3}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlateLines::affectedLineRange(c.text, c.selection), c.span)
            << c.text << " @" << c.selection.location << "+" << c.selection.length;
}

TEST(SlateLines, CheckboxMarkersUnderAPosition) {
    using Hit = SlateLines::CheckboxHit;
    const std::string text = std::string(kEmoji) + "\n  - [x] done\n- [ ] \n- [ ]\nplain";
    struct Case {
        std::int64_t position;
        Hit hit;
    };
    const Case cases[] = {
        {0, {0, std::nullopt}},
        {3, {1, Utf16Range{3, 8}}},  // on the indentation
        {10, {1, Utf16Range{3, 8}}}, // on the marker's last space
        {14, {1, Utf16Range{3, 8}}}, // on the item's text: the caller checks the marker's glyphs
        {15, {1, Utf16Range{3, 8}}}, // the line feed belongs to the line before it
        {16, {2, Utf16Range{16, 6}}},
        {24, {3, std::nullopt}},     // "- [ ]" without its space is no marker
        {31, {4, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(SlateLines::checkboxMarkerRange(text, c.position), c.hit) << c.position;
    // Fewer than six units after the indentation at the text's end: no marker.
    EXPECT_EQ(SlateLines::checkboxMarkerRange("x\n  - [ ]", 4), (Hit{1, std::nullopt}));
}

TEST(SlateLines, LeadingMarkersToDim) {
    struct Case {
        std::string line;
        std::optional<Utf16Range> marker;
    };
    const Case cases[] = {
        {"- item", Utf16Range{0, 2}},     {"  * item", Utf16Range{2, 2}},   {"- [X] done", Utf16Range{0, 6}},
        {"    12. item", Utf16Range{4, 4}}, {"\u0663. three", Utf16Range{0, 3}}, {"3) item", std::nullopt},
        {"# Title", std::nullopt},        {"-item", std::nullopt},          {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SlateLines::leadingMarkerRange(c.line), c.marker) << c.line;
}

TEST(SlateLines, DictationAtACaretIsSpacedFromTheWordsAroundIt) {
    struct Case {
        std::string before, text, after, expected;
    };
    const Case cases[] = {
        {"Zoë", "und Kuchen", "", " und Kuchen"},        // after a word
        {"Zoë ", "und", "", "und"},                       // after a space
        {"", "Hallo", "Welt", "Hallo "},                  // before a word
        {"Hello ", "brave", "world", "brave "},
        {"Ende.", "Neu", "", " Neu"},                     // after closing punctuation
        {"(", "Zoë", ")", "Zoë"},                         // inside brackets
        {"«", "Müller", "»", "Müller"},
        {"Zeile\n", "neu", "", "neu"},                    // at a line's start
        {"a", ", and", "", ", and"},                      // punctuation leads the text
        {"Bar", "", "Baz", ""},                           // nothing to insert
        {"Nº", "8", "x", " 8 "},
        {"He said \"", "hello", "", "hello"},             // a straight quote that opens
        {"(\'", "hi", "", "hi"},
        {"\"", "Quote", "", "Quote"},
        {"\"Yes\"", "she said", "", " she said"},         // one that closes
        {"¿", "Qué", "", "Qué"},                          // inverted marks open
        {"¡", "Hola", "", "Hola"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SlateText::spacedAtCaret(c.before, c.text, c.after), c.expected)
            << "[" << c.before << "|" << c.text << "|" << c.after << "]";
}

TEST(SlateLines, TheLineHoldingAPosition) {
    const std::string text = std::string("- a") + kEmoji + "\n\n3. c";
    struct Case {
        std::int64_t position;
        Utf16Range line;
    };
    for (const Case c : {Case{0, {0, 5}}, Case{5, {0, 5}}, Case{6, {6, 0}}, Case{7, {7, 4}}, Case{11, {7, 4}}})
        EXPECT_EQ(SlateLines::lineAt(text, c.position), c.line) << c.position;
}

TEST(SlateFormatting, ApplyToSelectionRewritesTheTouchedLines) {
    struct Case {
        const char* what;
        std::string text;
        Utf16Range selection;
        Format format;
        std::optional<std::string> result; // none: nothing changes
        std::int64_t caret = 0;
    };
    const Case cases[] = {
        {"heading removed", "# Title\nbody", {3, 0}, Format::heading, "Title\nbody", 5},
        {"heading back", "Title\nbody", {3, 0}, Format::heading, "# Title\nbody", 7},
        {"bullets over a blank and a numbered line", "  1. one\n\nthree", {0, 15}, Format::bullet,
         "  - one\n\n- three", 16},
        {"numbered replaces bullets and checkboxes", "- a\n- [x] b\nc", {0, 13}, Format::numbered, "1. a\n2. b\n3. c", 14},
        {"checklist on an empty line", "top\n\nend", {4, 0}, Format::checklist, "top\n- [ ] \nend", 10},
        {"the empty last line after a trailing line feed", "plain\n", {6, 0}, Format::bullet, "plain\n- ", 8},
        {"a list started on the empty last line", "milk\n", {5, 0}, Format::checklist, "milk\n- [ ] ", 11},
        {"checklist removed from every item", "- [ ] a\n  - [x] b", {2, 10}, Format::checklist, "a\n  b", 5},
        {"only the selected lines", "a\nb\nc", {2, 0}, Format::bullet, "a\n- b\nc", 5},
        {"after a wide character", std::string(kEmoji) + "\nx", {3, 0}, Format::numbered,
         std::string(kEmoji) + "\n1. x", 7},
        {"a blank line gets the marker after its spaces", "   ", {1, 0}, Format::bullet, "   - ", 5},
        {"a selection ending on a line feed leaves the next line", "a\nb", {0, 2}, Format::bullet, "- a\nb", 3},
    };
    for (const auto& c : cases) {
        const auto edit = SlateFormatting::applyToSelection(c.text, c.selection, c.format);
        ASSERT_EQ(edit.has_value(), c.result.has_value()) << c.what;
        if (!edit) continue;
        const auto begin = SlateText::byteOffset(c.text, edit->replaced.location);
        const auto end = SlateText::byteOffset(c.text, edit->replaced.end());
        const std::string applied = c.text.substr(0, begin) + edit->replacement + c.text.substr(end);
        EXPECT_EQ(applied, *c.result) << c.what;
        EXPECT_EQ(edit->caret, c.caret) << c.what;
        EXPECT_EQ(SlateLines::lineNumber(applied, edit->caret), SlateLines::affectedLineRange(c.text, c.selection).last)
            << c.what << ": the caret ends on the last formatted line";
    }
}
