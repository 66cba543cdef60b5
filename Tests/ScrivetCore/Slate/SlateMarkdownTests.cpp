/*
 * Tests the reading of note text into typed blocks, one per line, and the two edits that work on
 * checkboxes in the raw text. Parsing trims and interprets a line, whereas toggling changes a
 * single checkbox and leaves the remaining text as it was. Making a checklist rewrites plain lines
 * and list items but passes existing checkboxes, headings and dividers through.
 */
#include "ScrivetCore/Slate/SlateMarkdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scrivet;
using Line = SlateMarkdown::Block;

TEST(SlateMarkdown, ClassifiesEachLine) {
    struct Case {
        std::string line;
        Line block;
    };
    // A divider needs at least three of one character, so "--" and "-*-" are paragraphs and "- -
    // -" is a bullet. Headings stop at level three here, although the formatting code strips
    // markers of up to six hashes. Each two leading spaces make one level, rounded down: four give
    // 2, three give 1, and a tab gives 0. A checkbox without text reads as a bullet "[ ]". Ordered
    // items keep their number as written, such as "01".
    const Case cases[] = {
        {"", Line::blank()},
        {" \t ", Line::blank()},
        {"---", Line::divider()},
        {"  *****  ", Line::divider()},
        {"___", Line::divider()},
        {"--", Line::paragraph("--")},
        {"-*-", Line::paragraph("-*-")},
        {"- - -", Line::bullet("- -", 0)},
        {"# Plan", Line::heading(1, "Plan")},
        {"## Plan", Line::heading(2, "Plan")},
        {"###   Plan  ", Line::heading(3, "Plan")},
        {"#### Plan", Line::paragraph("#### Plan")},
        {"#Plan", Line::paragraph("#Plan")},
        {"# ", Line::paragraph("#")},
        {"    - Jos\u00E9", Line::bullet("Jos\u00E9", 2)},
        {"   - Jos\u00E9", Line::bullet("Jos\u00E9", 1)},
        {"\t- Jos\u00E9", Line::bullet("Jos\u00E9", 0)},
        {"* milk", Line::bullet("milk", 0)},
        {"  - [x] Call Ren\u00E9e", Line::checkbox(true, "Call Ren\u00E9e")},
        {"- [X] Call Ren\u00E9e", Line::checkbox(true, "Call Ren\u00E9e")},
        {"- [ ] eggs ", Line::checkbox(false, "eggs")},
        {"- [ ]eggs", Line::bullet("[ ]eggs", 0)},
        {"- [ ] ", Line::bullet("[ ]", 0)},
        {"12. Stra\u00DFe", Line::ordered("12", "Stra\u00DFe", 0)},
        {"  01. first", Line::ordered("01", "first", 1)},
        {"\u0663. Arabic-Indic three", Line::ordered("\u0663", "Arabic-Indic three", 0)},
        {"12 Stra\u00DFe", Line::paragraph("12 Stra\u00DFe")},
        {"12.Stra\u00DFe", Line::paragraph("12.Stra\u00DFe")},
        {"3) Stra\u00DFe", Line::paragraph("3) Stra\u00DFe")},
        {"  plain words ", Line::paragraph("plain words")},
    };
    for (const auto& c : cases) {
        const auto blocks = SlateMarkdown::parse(c.line);
        // This has to stop the test on failure, because the next line reads the first block.
        ASSERT_EQ(blocks.size(), 1u) << c.line;
        EXPECT_EQ(blocks[0], c.block) << "line: \"" << c.line << "\" kind " << blocks[0].value.index();
    }
}

// Three line feeds give four blocks, the last one blank. Since no line is merged or dropped, a
// block's index equals its zero-based line number.
TEST(SlateMarkdown, OneBlockPerLineWithEmptyLinesKept) {
    EXPECT_EQ(SlateMarkdown::parse("# Shopping\n- milk\n\n"),
              (std::vector<Line>{Line::heading(1, "Shopping"), Line::bullet("milk", 0), Line::blank(), Line::blank()}));
    EXPECT_EQ(SlateMarkdown::parse("a\n"), (std::vector<Line>{Line::paragraph("a"), Line::blank()}));
}

// Either case of "x" is unticked, and ticking writes a lower-case one. A line that is no checkbox,
// or a number outside the text such as 1 or -1 for a single line, returns the text unchanged.
TEST(SlateChecklist, ToggleTicksAndUnticksOneLineOnly) {
    struct Case {
        std::string text;
        std::int64_t line;
        std::string result;
    };
    const Case cases[] = {
        {"# List\n  - [ ] milk\n", 1, "# List\n  - [x] milk\n"},
        {"- [X] milk\n- [x] eggs", 0, "- [ ] milk\n- [x] eggs"},
        {"- [x] milk", 0, "- [ ] milk"},
        {"- milk\n- [ ] eggs", 0, "- milk\n- [ ] eggs"},
        {"- [ ] milk", 1, "- [ ] milk"},
        {"- [ ] milk", -1, "- [ ] milk"},
        {"a\n\n- [ ] Cr\u00E8me br\u00FBl\u00E9e\n\n", 2, "a\n\n- [x] Cr\u00E8me br\u00FBl\u00E9e\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(SlateChecklist::toggle(c.text, c.line), c.result) << c.text << " @" << c.line;
}

TEST(SlateChecklist, MakeChecklistConvertsItemsAndKeepsCheckboxesHeadingsAndDividers) {
    EXPECT_EQ(SlateChecklist::makeChecklist("milk\n\n- eggs\n12. bread\n- [x] butter"),
              "- [ ] milk\n- [ ] eggs\n- [ ] bread\n- [x] butter");
    // Converted items lose their indentation and trailing spaces, while lines that are kept retain
    // theirs. Blank lines are dropped, so a text of nothing but whitespace becomes empty.
    EXPECT_EQ(SlateChecklist::makeChecklist("  ## Groceries\n  * Jalape\u00F1os \n---\n    - [ ] indented\n  3. tea"),
              "  ## Groceries\n- [ ] Jalape\u00F1os\n---\n    - [ ] indented\n- [ ] tea");
    EXPECT_EQ(SlateChecklist::makeChecklist("\n  \n\t\n"), "");
    EXPECT_EQ(SlateChecklist::makeChecklist(""), "");
    // An empty item stays an empty item rather than becoming one that reads "[ ]".
    EXPECT_EQ(SlateChecklist::makeChecklist("- [ ] \nmilk\n  - [x]"), "- [ ] \n- [ ] milk\n  - [x]");
    // Already a checklist: nothing changes.
    const std::string done = "- [ ] milk\n- [x] eggs";
    EXPECT_EQ(SlateChecklist::makeChecklist(done), done);
}
