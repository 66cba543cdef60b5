/*
 * Checks the clean-up of typographic characters at two levels. The table-driven test covers the
 * step that turns a long dash between two words into a hyphen with one blank on each side, and the
 * spans in which that step must leave the dash alone. The plain test covers the full clean-up,
 * which spaces such dashes and also replaces quotes, dashes, special blanks and ellipses by ASCII,
 * even inside the spans that spacing skips.
 */
#include "ScrivetCore/Pipeline/TextHygiene.hpp"

#include <gtest/gtest.h>

using namespace scrivet;

namespace {

struct DashCase {
    const char* name;
    std::string input;
    // Equal to `input` in the cases where the dash must stay as it is.
    std::string spaced;
};

class ClauseDashes : public ::testing::TestWithParam<DashCase> {};

TEST_P(ClauseDashes, AreSpacedOutsideProtectedSpans) {
    EXPECT_EQ(TextHygiene::spaceClauseDashes(GetParam().input), GetParam().spaced);
}

// A dash is spaced when it has a word on both sides, so one at the start, at the end, before a
// full stop or next to another dash stays. Blanks already around it, no-break ones included, are
// absorbed: two on each side still give one. In "LinkTarget" the dash inside the target stays
// while the one after the link is spaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClauseDashes,
    ::testing::Values(
        DashCase{"Tight", "We tried\u2014it failed", "We tried - it failed"},
        DashCase{"Spaced", "We tried \u2014 it failed", "We tried - it failed"},
        DashCase{"WideSpaces", "We tried  \u2014  it failed", "We tried - it failed"},
        DashCase{"NoBreakSpaces", "We tried\u00A0\u2015\u202Fit failed", "We tried - it failed"},
        DashCase{"TwoInOneText", "a\u2014b and c\u2014d", "a - b and c - d"},
        DashCase{"AtStart", "\u2014start", "\u2014start"},
        DashCase{"AtEnd", "end\u2014", "end\u2014"},
        DashCase{"BeforeFullStop", "word \u2014.", "word \u2014."},
        DashCase{"InParentheses", "(\u2014)", "(\u2014)"},
        DashCase{"DoubleDash", "a\u2014\u2014b", "a\u2014\u2014b"},
        DashCase{"InlineCode", "run `a\u2014b` now", "run `a\u2014b` now"},
        DashCase{"FencedBlock", "```\nx\u2014y\n```", "```\nx\u2014y\n```"},
        DashCase{"SchemeAddress", "see https://ex.com/a\u2014b ok", "see https://ex.com/a\u2014b ok"},
        DashCase{"WebAddress", "see www.ex.com/a\u2014b ok", "see www.ex.com/a\u2014b ok"},
        DashCase{"LinkTarget", "[x](http\u2014y) z\u2014w", "[x](http\u2014y) z - w"},
        // An address never holds a long dash: the one before it is spaced, the address stays whole.
        DashCase{"BeforeAddress", "mail a\u2014b-c@ex-x.com now", "mail a - b-c@ex-x.com now"},
        DashCase{"NoDashUnchanged", "Plain \u2013 text \u2026 stays", "Plain \u2013 text \u2026 stays"}));

TEST(TextHygiene, ApplyReplacesTypographicCharacters) {
    EXPECT_EQ(TextHygiene::apply("\u201CHi\u201D, \u2018it\u2019s\u2019 1990\u20131995\u00A0ok\u2026"),
              "\"Hi\", 'it's' 1990-1995 ok...");
    // Ten characters in, ten out: two double quotes, two single quotes, four short dashes and two
    // special blanks.
    EXPECT_EQ(TextHygiene::apply("\u201E\u201F\u201A\u201B\u2010\u2011\u2012\u2212\u202F\u2007"), "\"\"''----  ");
    // A dash that is not spaced still becomes a plain hyphen-minus.
    EXPECT_EQ(TextHygiene::apply("end\u2014"), "end-");
    // Code is protected from the added blanks but not from the replacement of the character.
    EXPECT_EQ(TextHygiene::apply("run `a\u2014b` and a\u2014b"), "run `a-b` and a - b");
    // Accented letters are no typographic characters and must not be folded to ASCII.
    EXPECT_EQ(TextHygiene::apply("Caf\u00E9 \u00FCber"), "Caf\u00E9 \u00FCber");
}

} // namespace
