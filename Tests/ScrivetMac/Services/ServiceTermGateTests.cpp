// The term gate: what a selection must be to become a term, and how its edges are cleaned.

#include "ScrivetMac/Services/ServiceTermGate.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace scrivet {

// Failures show the verdict by name.
void PrintTo(const ServiceTermGate::Verdict& verdict, std::ostream* out) {
    // Whatever is neither Accepted nor Empty prints as "tooLong", so a further alternative in
    // Verdict would need its own branch here.
    if (const auto* accepted = std::get_if<ServiceTermGate::Verdict::Accepted>(&verdict.value))
        *out << "accepted(\"" << accepted->term << "\")";
    else
        *out << (std::holds_alternative<ServiceTermGate::Verdict::Empty>(verdict.value) ? "empty" : "tooLong");
}

namespace {

using Verdict = ServiceTermGate::Verdict;

// `count` is the number of pieces, not bytes: repeated("ü", 60) is 60 characters but 120 bytes in
// UTF-8.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Each row gives one selection and its whole verdict. Edges are cleaned before anything is
// measured, so a closing full stop or outer line break costs nothing. What remains is refused if
// it holds a line break, more than 4 words, more than 60 characters or more than 1,024 bytes.
TEST(ServiceTermGateTest, SelectionsTable) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        Verdict expected;
    };
    // Sixty of these make 120 scalars and 180 bytes and still pass, so the limit of 60 counts
    // characters as a reader sees them.
    const std::string decomposedE = "e\u0301"; // one character, two scalars
    // Rows come in pairs on either side of a limit. For the byte limit, U+0301 takes 2 bytes, so
    // "ab" with 511 of them is 2 + 1,022 = 1,024 bytes and passes, while "abc" makes 1,025 and
    // fails with only 3 characters. In the row of two 30-letter words, the blank between them is
    // the 61st character.
    const Case cases[] = {
        {"no text", std::nullopt, Verdict::empty()},
        {"empty", "", Verdict::empty()},
        {"blanks only", " \t \u00A0\u3000 ", Verdict::empty()},
        {"punctuation only", " ...?!, ", Verdict::empty()},
        {"quotes and dashes only", "“ — ”", Verdict::empty()},
        {"word, full stop and line break", "Velodrome.\n", Verdict::accepted("Velodrome")},
        {"outer CR LF and blanks", "\r\n  Kubernetes \r\n", Verdict::accepted("Kubernetes")},
        {"two lines of two words", "hello\nworld", Verdict::tooLong()},
        {"line break then blank", "hello \r\n world", Verdict::tooLong()},
        {"next line U+0085", "hello\u0085world", Verdict::tooLong()},
        {"line separator U+2028", "hello\u2028world", Verdict::tooLong()},
        {"paragraph separator U+2029", "hello\u2029world", Verdict::tooLong()},
        {"vertical tab", "hello\vworld", Verdict::tooLong()},
        {"form feed", "hello\fworld", Verdict::tooLong()},
        {"edge punctuation goes, inner stays", "\"Zoë-Anne O'Brien,\"", Verdict::accepted("Zoë-Anne O'Brien")},
        {"dotted name", "(node.js)", Verdict::accepted("node.js")},
        {"guillemets", "«Ça va»", Verdict::accepted("Ça va")},
        {"symbols are no punctuation", "C++", Verdict::accepted("C++")},
        {"exactly 4 words", "São Paulo Futebol Clube", Verdict::accepted("São Paulo Futebol Clube")},
        {"5 words", "São Paulo Futebol Clube SP", Verdict::tooLong()},
        {"4 words across odd blanks", "a\u00A0b\tc \u3000 d", Verdict::accepted("a\u00A0b\tc \u3000 d")},
        {"5 words across odd blanks", "a\u00A0b\tc \u3000 d\u2003e", Verdict::tooLong()},
        {"a trailing lone mark is trimmed before counting", "one two three four .", Verdict::accepted("one two three four")},
        {"an inner dash is a word", "one - two three four", Verdict::tooLong()},
        {"60 characters", repeated("a", 60), Verdict::accepted(repeated("a", 60))},
        {"61 characters", repeated("a", 61), Verdict::tooLong()},
        {"60 characters of two scalars each", repeated(decomposedE, 60), Verdict::accepted(repeated(decomposedE, 60))},
        {"61 characters of two scalars each", repeated(decomposedE, 61), Verdict::tooLong()},
        {"60 characters after the edges go", "«" + repeated("ü", 60) + "».", Verdict::accepted(repeated("ü", 60))},
        {"2 characters stacking marks to 1,024 bytes", "ab" + repeated("\u0301", 511), Verdict::accepted("ab" + repeated("\u0301", 511))},
        {"3 characters stacking marks to 1,025 bytes", "abc" + repeated("\u0301", 511), Verdict::tooLong()},
        {"4 words but 61 characters", repeated("x", 30) + " " + repeated("y", 30), Verdict::tooLong()},
        {"a long selection on one line", repeated("word ", 200'000), Verdict::tooLong()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted verdict is compared with its term, so a row also fails when the right kind
        // of verdict carries wrongly cleaned text.
        EXPECT_EQ(ServiceTermGate::validate(c.text), c.expected);
    }
}

// The byte C3 opens a two-byte sequence that never ends, and FF can't occur in UTF-8 at all. In
// the second input "a b c d" has just the 4 words allowed, so it is the broken byte, as a fifth,
// that tips it over.
TEST(ServiceTermGateTest, BrokenBytesGiveValidText) {
    // A broken tail reads as U+FFFD, a symbol: kept, and the term stays valid UTF-8.
    const auto verdict = ServiceTermGate::validate(std::string("caf\xC3"));
    // The pointer refers into `verdict`, which is why the result is kept in a named variable.
    const auto* accepted = std::get_if<Verdict::Accepted>(&verdict.value);
    // Has to stop the test here, since the lines below dereference the pointer.
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->term, "caf\uFFFD");
    EXPECT_TRUE(Text::isValidUTF8(accepted->term));
    // A broken byte between blanks counts as a word of its own.
    EXPECT_EQ(ServiceTermGate::validate(std::string("a b c d \xFF")), Verdict::tooLong());
}

} // namespace
} // namespace scrivet
