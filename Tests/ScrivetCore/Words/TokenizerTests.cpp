#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scrivet;

namespace {

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> words;
};

class TokenizerWords : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TokenizerWords, SplitsAndTrimsAsSpecified) {
    EXPECT_EQ(Tokenizer::words(GetParam().text), GetParam().words) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerWords,
    ::testing::Values(
        SplitCase{"empty", "", {}},
        SplitCase{"only white space", " \t\n\r\n\u00A0\u3000 ", {}},
        SplitCase{"edge punctuation and repeated blanks", "Hello,  world!", {"Hello", "world"}},
        SplitCase{"every kind of white space separates",
                  "a\u00A0b\nc\r\nd\u2028e\u3000f\u202Fg\u0085h\u1680i\u2009j\u000Bk", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
        SplitCase{"inner dash stays, a lone one goes", "a\u2014b a \u2014 b", {"a\u2014b", "a", "b"}},
        SplitCase{"apostrophes and hyphens stay", "don't rock-and-roll e-mail 'tis 'quoted'",
                  {"don't", "rock-and-roll", "e-mail", "'tis", "'quoted'"}},
        SplitCase{"quotes and brackets go", "\"double\" \u201Ccurly\u201D \u2018single\u2019 (paren) _id_ ~home",
                  {"double", "curly", "single", "paren", "id", "home"}},
        SplitCase{"typographic apostrophe kept inside only", "it\u2019s \u2019tis\u2019", {"it\u2019s", "tis"}},
        SplitCase{"lone hyphen and apostrophe survive", "- '", {"-", "'"}},
        // Only the bare apostrophe and hyphen-minus are spared: carrying a mark, they trim like any punctuation.
        SplitCase{"apostrophe and hyphen with a mark at the edges go", "'\u0301tis -\u0301x y'\u0301 '\u0301",
                  {"tis", "x", "y"}},
        SplitCase{"lone punctuation, symbols and emoji vanish", "\u2026 !!! & \U0001F600 \U0001F44D\U0001F3FD", {}},
        SplitCase{"symbols at the edges", "$100 50% A+ #1", {"100", "50", "A", "1"}},
        SplitCase{"abbreviations lose the final dot only", "e.g. U.S.", {"e.g", "U.S"}},
        SplitCase{"case, digits and other scripts untouched", "\u00C9cole \u041C\u043E\u0441\u043A\u0432\u0430 42",
                  {"\u00C9cole", "\u041C\u043E\u0441\u043A\u0432\u0430", "42"}},
        // A character is judged by its first code point: a combining mark goes with its base.
        SplitCase{"combining marks stay with their base", "cafe\u0301! !\u0301abc", {"cafe\u0301", "abc"}},
        SplitCase{"a blank carrying a combining mark still separates", "a \u0301b", {"a", "b"}},
        SplitCase{"emoji sequences at the edges go whole", "\U0001F1FA\U0001F1F8word hi\U0001F44D\U0001F3FD",
                  {"word", "hi"}},
        SplitCase{"a keycap starts with a digit and stays", "1\uFE0F\u20E3", {"1\uFE0F\u20E3"}}));

TEST(TokenizerTrimmedEdges, TrimsLikeWordsWithoutSplitting) {
    EXPECT_EQ(Tokenizer::trimmedEdges("\u201Cice cream,\u201D"), "ice cream");
    EXPECT_EQ(Tokenizer::trimmedEdges(" (a) "), " (a) "); // white space is not trimmed and keeps the brackets inside
    EXPECT_EQ(Tokenizer::trimmedEdges("\u2026"), "");
    EXPECT_EQ(Tokenizer::trimmedEdges("-"), "-");
}

// ASCII texts split and trim as they do inside a text of any script. A leading inverted question
// mark, an edge character outside ASCII, sends a text through the walk by characters without
// changing what it yields. Every pair of ASCII characters is tried between letters and alone.
TEST(TokenizerAsciiTexts, SplitAndTrimAsTheWalkByCharacters) {
    std::vector<std::string> texts{"",          " ",        "\r\n",     "a\r\nb",   "\r\n\r\na\r", "'-'",
                                   "---a---",   " ' ",      "\na\n",    "a\rb\n",   "Hello,  world!",
                                   "don't rock-and-roll e-mail 'tis 'quoted'", "$5 + 3 = <8> (x) [y] {z}",
                                   "\x01a\x7f", "\x0bA\x0c", "a\r", "\ra", "\r\r\n\n"};
    for (int c1 = 0; c1 < 128; ++c1) {
        for (int c2 = 0; c2 < 128; ++c2) {
            const char x = static_cast<char>(c1), y = static_cast<char>(c2);
            texts.push_back(std::string{'a', x, y, 'b', ' ', x, ' ', y});
            texts.push_back(std::string{x, y});
        }
    }
    const std::string walked = "\u00BF";
    for (const std::string& text : texts) {
        EXPECT_EQ(Tokenizer::words(text), Tokenizer::words(walked + text)) << text;
        EXPECT_EQ(Tokenizer::trimmedEdges(text), Tokenizer::trimmedEdges(walked + text)) << text;
    }
}

// The splitting rule written plainly over Text's characters (grapheme clusters), for texts that mix
// ASCII with other scripts, marks on ASCII characters, CR LF beside other text and broken bytes.
std::vector<std::string> plainPieces(std::string_view text, bool split) {
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t keptEnd = 0; // length of `piece` up to its last kept character
    bool started = false;
    const auto close = [&] {
        if (started) pieces.push_back(piece.substr(0, keptEnd));
        piece.clear();
        keptEnd = 0;
        started = false;
    };
    for (std::string_view character : Text::graphemes(text)) {
        const char32_t first = Text::firstCodePoint(character).value_or(U'\uFFFD');
        const bool white = Text::isWhiteSpace(first);
        if (white && split) {
            close();
            continue;
        }
        const bool bare = (first == U'\'' || first == U'-') && character.size() == 1;
        const bool edge = !white && !bare && (Text::isSymbol(first) || Text::isPunctuation(first));
        if (!edge) {
            started = true;
            piece += character;
            keptEnd = piece.size();
        } else if (started) {
            piece += character;
        }
    }
    close();
    return pieces;
}

TEST(TokenizerMixedTexts, SplitAndTrimAsThePlainRuleOverCharacters) {
    const std::vector<std::string> fragments{
        "a", "Z", " ", "\r", "\n", "\r\n", "'", "-", ",", "$", "\u00E9", "e\u0301", "'\u0301", "-\u0301", "\u0301",
        "\u00A0", "\u3000", "\u2014", "\u00BF", "\u6771\u4EAC", "\U0001F469\u200D\U0001F4BB", "\u0915\u094D\u0937",
        "\xff", "\xc3", "\u2028", "\u0085", "\t", "x\r\n\u0301", "\r\u0301"};
    std::vector<std::string> texts;
    for (const auto& x : fragments)
        for (const auto& y : fragments)
            for (const auto& z : fragments) texts.push_back(x + y + z);
    texts.push_back("Caf\u00E9 na\u00EFve r\u00E9sum\u00E9's co-op \u2018quoted\u2019 \u6771\u4EAC\u3002 done.\r\n");
    for (const std::string& text : texts) {
        EXPECT_EQ(Tokenizer::words(text), plainPieces(text, true)) << text;
        const auto trimmed = plainPieces(text, false);
        EXPECT_EQ(std::string(Tokenizer::trimmedEdges(text)), trimmed.empty() ? std::string() : trimmed.front()) << text;
    }
}

} // namespace
