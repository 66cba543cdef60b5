/*
 * Pins down the UTF-8 text functions: case mapping, trimming, code point properties, canonical
 * equivalence, user-perceived characters, regular expressions and splitting. Expected values come
 * from hand-written tables, from ICU called directly through small helpers, and from rules that
 * must hold whatever the input, such as the pieces of a text joining back to it. The comparisons
 * with ICU matter because ASCII and low code points take short cuts that must give the general
 * path's answer. A shared list of malformed byte strings is fed to the conversions, the slicing
 * and the regular expressions.
 */
#include "ScrivetCore/Support/Text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace scrivet {
namespace {

using ::testing::ElementsAre;

// Composed and decomposed forms of the same text, written out byte by byte.
const std::string composedE = "\u00E9";          // é
// As UTF-8 the composed form is the two bytes C3 A9 and this one the three bytes 65 CC 81, so
// comparing bytes alone would call them different.
const std::string decomposedE = "e\u0301";        // e + combining acute
// Two code points of four bytes each, 8 bytes in all, that form one user-perceived character; byte
// offsets expected further down are built on that size.
const std::string thumbsUpMedium = "\U0001F44D\U0001F3FD"; // 👍🏽
const std::string flagFrance = "\U0001F1EB\U0001F1F7";     // 🇫🇷
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // 👨‍👩‍👧
const std::string dottedCapitalI = "\u0130";      // İ
const std::string noBreakSpace = "\u00A0";

// Byte strings that are not UTF-8: stray, truncated, overlong, surrogate, beyond U+10FFFF.
const std::vector<std::string> invalidUtf8 = {
    "\xFF", "a\xC3", "\xE2\x82", "x\xC0\xAFy", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3\xA9\x80\xE2\x82\xAC\xFE",
    "\x80\x80\x80", "e\xCC",
};

// ICU's own answers, for the fast paths to agree with.
std::string icuLowercased(const std::string& s) {
    std::string out;
    icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::vector<std::string> icuGraphemes(const std::string& s) {
    const auto text = icu::UnicodeString::fromUTF8(s);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    EXPECT_TRUE(U_SUCCESS(status));
    // The iterator refers to `text` rather than owning a copy, so `text` must stay alive and
    // unchanged until the loop below is done.
    it->setText(text);
    std::vector<std::string> out;
    // Each pair of neighbouring boundaries, counted in UTF-16 units, encloses one character, which
    // is converted back to UTF-8. For an empty text next() returns DONE at once and the result
    // stays empty.
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string part;
        text.tempSubStringBetween(start, end).toUTF8String(part);
        out.push_back(part);
    }
    return out;
}

// Texts around one code point: alone, between letters, doubled, and next to CR, LF and CR LF.
std::vector<std::string> textsAround(char32_t cp) {
    const auto c = Text::fromCodePoint(cp);
    // In the last text the code point stands between É and an acute accent: a combining mark joins
    // the cluster on its left, while a letter starts a new one and takes the accent.
    return {c, "A" + c + "b", c + c, "\r" + c + "\n", c + "\r\n" + c, "\u00C9" + c + "\u0301"};
}

// --- Case -------------------------------------------------------------------------------------------

struct CaseRow {
    std::string text, lower, upper;
};

TEST(TextCase, FullLocaleIndependentMapping) {
    // A mapping may change the length of the text: ß becomes SS in upper case, and İ becomes i
    // plus U+0307 in lower case. The sigma row needs context, since only the last sigma of a word
    // turns into ς, and ǅ differs from both its lower and its upper form.
    const std::vector<CaseRow> rows = {
        {"Hello, World 42!", "hello, world 42!", "HELLO, WORLD 42!"},
        {"Straße", "straße", "STRASSE"},
        {dottedCapitalI + "stanbul", "i\u0307stanbul", dottedCapitalI + "STANBUL"},
        {"Istanbul \u00C9T\u00C9", "istanbul \u00E9t\u00E9", "ISTANBUL \u00C9T\u00C9"},
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3"}, // final sigma
        {"E\u0301cole", "e\u0301cole", "E\u0301COLE"},
        {"\uFB01ne", "\uFB01ne", "FINE"}, // ligature ﬁ
        {"\u01C5", "\u01C6", "\u01C4"},   // titlecase ǅ
        {thumbsUpMedium + "A", thumbsUpMedium + "a", thumbsUpMedium + "A"},
        {"", "", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Text::lowercased(row.text), row.lower) << row.text;
        EXPECT_EQ(Text::uppercased(row.text), row.upper) << row.text;
    }
}

TEST(TextCase, IgnoresTheDefaultLocale) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    // Non-ASCII text takes the ICU path, where a Turkish locale would map I to dotless ı.
    const std::string lower = Text::lowercased("I\u00C9");
    // Both results are taken while the Turkish default is in force, and the process-wide default
    // is restored before they are checked, so later tests do not inherit it. A mapping that
    // followed the default would give İ here instead of I.
    const std::string upper = Text::uppercased("i\u00E9");
    icu::Locale::setDefault(saved, status);
    EXPECT_EQ(lower, "i\u00E9");
    EXPECT_EQ(upper, "I\u00C9");
}

// Every ASCII character maps the same on the fast path and inside non-ASCII text (the ICU path).
TEST(TextCase, AsciiFastPathAgreesWithIcu) {
    for (int c = 0; c < 0x80; ++c) {
        // The count-and-character constructor also handles c = 0, where a conversion from a C
        // string would stop at the NUL and give an empty text.
        const std::string ascii(1, static_cast<char>(c));
        const std::string mixed = ascii + composedE;
        EXPECT_EQ(Text::lowercased(mixed), Text::lowercased(ascii) + composedE) << c;
        EXPECT_EQ(Text::uppercased(mixed), Text::uppercased(ascii) + "\u00C9") << c;
        EXPECT_EQ(Text::caseFolded(mixed), Text::caseFolded(ascii) + composedE) << c;
        // The composed é never attaches to the character before it, not even to a control
        // character, so it adds exactly one to the count.
        EXPECT_EQ(Text::graphemeCount(mixed), Text::graphemeCount(ascii) + 1) << c;
        EXPECT_EQ(Text::scalarCount(mixed), 2u) << c;
        EXPECT_TRUE(Text::equalsIgnoringCase(Text::uppercased(mixed), mixed)) << c;
    }
}

// The ASCII test reads several bytes at once: a byte of 0x80 or above is seen at every position of
// texts of every length around the word sizes it reads.
TEST(TextCase, AsciiTestSeesEveryByte) {
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'a');
        EXPECT_TRUE(Text::isASCII(plain)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            // 0x80 is the lowest byte outside ASCII and differs from it in the top bit alone, 0xC3
            // is a common lead byte, and 0xFF has all bits set.
            for (const char high : {'\x80', '\xC3', '\xFF'}) {
                std::string text = plain;
                text[at] = high;
                EXPECT_FALSE(Text::isASCII(text)) << length << " at " << at;
                // The same inside a longer buffer: the test reads the view only.
                const std::string padded = "\xFF" + text + "\xFF";
                EXPECT_FALSE(Text::isASCII(std::string_view(padded).substr(1, length))) << length << " at " << at;
            }
        }
        const std::string padded = "\xFF" + plain + "\xFF";
        // A test that read one byte too many at either end would meet an 0xFF and answer false.
        // Starting at offset 1 also shifts the view against the buffer's own start, so reads of
        // whole words cannot count on alignment.
        EXPECT_TRUE(Text::isASCII(std::string_view(padded).substr(1, length))) << length;
    }
}

// Text below U+0370 is lower-cased code point by code point, without ICU strings; every code point
// up to U+03FF (Greek with its final sigma included, and İ) maps as ICU maps it.
TEST(TextCase, LatinFastPathAgreesWithIcu) {
    for (char32_t cp = 0x80; cp < 0x400; ++cp)
        for (const auto& text : textsAround(cp)) EXPECT_EQ(Text::lowercased(text), icuLowercased(text)) << std::hex << static_cast<std::uint32_t>(cp);
    // Sigma depends on its neighbours: after À it becomes ς both at the end of the text and before
    // a space. Code points below U+0370 in the same text must not lead to a mapping that misses
    // this.
    for (const std::string& text :
         std::vector<std::string>{"\u00C0\u03A3", "\u00C0\u03A3 x", dottedCapitalI + "\u00C9", "\u0178\u0181\u01F2\u0345"})
        EXPECT_EQ(Text::lowercased(text), icuLowercased(text)) << text;
}

TEST(TextCase, CaselessComparisonUsesFullFoldingAndCanonicalEquivalence) {
    EXPECT_TRUE(Text::equalsIgnoringCase("STRASSE", "straße"));
    // Folding alone is not enough here: É folds to the composed é, while the other side holds e
    // plus U+0301, so the two meet only after normalisation.
    EXPECT_TRUE(Text::equalsIgnoringCase("\u00C9COLE", decomposedE + "cole"));
    EXPECT_TRUE(Text::equalsIgnoringCase("Hello", "hELLO"));
    EXPECT_TRUE(Text::equalsIgnoringCase("\u212A", "k")); // Kelvin sign
    EXPECT_FALSE(Text::equalsIgnoringCase("Hello", "Help!"));
    EXPECT_FALSE(Text::equalsIgnoringCase(composedE, "e"));
    EXPECT_FALSE(Text::equalsIgnoringCase("abc", "abcd"));
}

TEST(TextCase, CapitalizedFirstUpperCasesOneCharacter) {
    EXPECT_EQ(Text::capitalizedFirst("straße"), "Straße");
    // The first character gets its full upper case, so one ß gives two capitals, SS, and not the
    // titlecase form Ss.
    EXPECT_EQ(Text::capitalizedFirst("ßa"), "SSa");
    EXPECT_EQ(Text::capitalizedFirst(decomposedE + "t\u00E9"), "E\u0301t\u00E9");
    EXPECT_EQ(Text::capitalizedFirst(thumbsUpMedium + "ok"), thumbsUpMedium + "ok");
    EXPECT_EQ(Text::capitalizedFirst(""), "");
}

// --- Trimming and code point properties -------------------------------------------------------------

TEST(TextTrim, RemovesWhiteSpaceAndNewlinesFromBothEndsOnly) {
    // Trimming works on code points, not on user-perceived characters: a space followed by U+0301
    // is one such character, yet the space goes and the mark stays. The no-break space, U+0085 and
    // the line and paragraph separators count as white space.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"  hello  ", "hello"},
        {"\t\r\n hello world \n\r", "hello world"},
        {noBreakSpace + "word" + noBreakSpace, "word"},
        {"\u2028\u3000x y\u2029\u0085\u202F", "x y"},
        {"\u200Bx\u200B", "\u200Bx\u200B"}, // zero-width space is not white space
        {" \u0301a ", "\u0301a"},           // a leading combining mark stays
        {" \n\t" + noBreakSpace, ""},
        {"", ""},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(Text::trimmed(text), expected) << text;
        EXPECT_EQ(Text::trimmedView(text), expected) << text;
        EXPECT_EQ(Text::isBlank(text), expected.empty()) << text;
    }
    EXPECT_EQ(Text::trimmed("--a-b--", [](char32_t c) { return c == U'-'; }), "a-b");
}

TEST(TextCodePoints, FirstAndLastCodePoint) {
    EXPECT_EQ(Text::firstCodePoint(thumbsUpMedium), U'\U0001F44D');
    EXPECT_EQ(Text::lastCodePoint(thumbsUpMedium), U'\U0001F3FD');
    EXPECT_EQ(Text::firstCodePoint(decomposedE), U'e');
    EXPECT_EQ(Text::lastCodePoint(decomposedE), U'\u0301');
    EXPECT_EQ(Text::firstCodePoint(""), std::nullopt);
    EXPECT_EQ(Text::lastCodePoint(""), std::nullopt);
    // The literal is written in two parts because `a` is a hexadecimal digit and would otherwise
    // be read as part of the \xFF escape. Malformed bytes give U+FFFD, and only an empty text
    // gives no value.
    EXPECT_EQ(Text::firstCodePoint("\xFF" "a"), U'\uFFFD');
    EXPECT_EQ(Text::lastCodePoint("a\xE2\x82"), U'\uFFFD');
}

struct PropertyRow {
    char32_t cp;
    Text::GeneralCategory category;
    // `letter` and `alphabetic` are different questions: the rows below count the combining acute
    // U+0301 as a letter but not as alphabetic, and the Roman numeral U+216B the other way round.
    // `decimal` is narrower than `numeric`: ½ is numeric only.
    bool whiteSpace, alphabetic, numeric, decimal, letter, punctuation, symbol;
};

TEST(TextCodePoints, PropertiesFollowUnicode) {
    using GC = Text::GeneralCategory;
    const std::vector<PropertyRow> rows = {
        // cp        category                 white  alpha  num    dec    letter punct  symbol
        {U'A', GC::uppercaseLetter, false, true, false, false, true, false, false},
        {U'\u00E9', GC::lowercaseLetter, false, true, false, false, true, false, false},
        {U'\u01C5', GC::titlecaseLetter, false, true, false, false, true, false, false},
        {U'\u0301', GC::nonspacingMark, false, false, false, false, true, false, false},
        {U'\u4E2D', GC::otherLetter, false, true, false, false, true, false, false},
        {U'7', GC::decimalNumber, false, false, true, true, false, false, false},
        {U'\u0663', GC::decimalNumber, false, false, true, true, false, false, false}, // Arabic-Indic three
        {U'\u216B', GC::letterNumber, false, true, true, false, false, false, false},  // Roman numeral twelve
        {U'\u00BD', GC::otherNumber, false, false, true, false, false, false, false},  // ½
        {U'\u2014', GC::dashPunctuation, false, false, false, false, false, true, false},
        {U'\u2019', GC::finalPunctuation, false, false, false, false, false, true, false},
        {U'_', GC::connectorPunctuation, false, false, false, false, false, true, false},
        {U'\u20AC', GC::currencySymbol, false, false, false, false, false, false, true},
        {U'+', GC::mathSymbol, false, false, false, false, false, false, true},
        {U'\U0001F600', GC::otherSymbol, false, false, false, false, false, false, true},
        {U'\u00A0', GC::spaceSeparator, true, false, false, false, false, false, false},
        {U'\u2028', GC::lineSeparator, true, false, false, false, false, false, false},
        {U'\n', GC::control, true, false, false, false, false, false, false},
        {U'\u200B', GC::format, false, false, false, false, false, false, false},
        {U'\uE000', GC::privateUse, false, false, false, false, false, false, false},
        {U'\u0378', GC::unassigned, false, false, false, false, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<std::uint32_t>(r.cp));
        EXPECT_EQ(Text::generalCategory(r.cp), r.category);
        EXPECT_EQ(Text::isWhiteSpace(r.cp), r.whiteSpace);
        EXPECT_EQ(Text::isAlphabetic(r.cp), r.alphabetic);
        EXPECT_EQ(Text::isNumeric(r.cp), r.numeric);
        EXPECT_EQ(Text::isDecimalDigit(r.cp), r.decimal);
        EXPECT_EQ(Text::isLetter(r.cp), r.letter);
        // Alphanumeric has no column of its own. U+0301 qualifies through `letter`, and U+216B,
        // which is no letter here, through `numeric`.
        EXPECT_EQ(Text::isAlphanumeric(r.cp), r.letter || r.numeric);
        EXPECT_EQ(Text::isPunctuation(r.cp), r.punctuation);
        EXPECT_EQ(Text::isSymbol(r.cp), r.symbol);
    }
    // The ASCII quick path and the Latin-1 characters after it agree with ICU, character by character.
    for (char32_t cp = 0; cp < 0x100; ++cp)
        EXPECT_EQ(Text::isWhiteSpace(cp), u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0)
            << static_cast<std::uint32_t>(cp);
    EXPECT_TRUE(Text::isNewline(U'\u2029'));
    EXPECT_TRUE(Text::isNewline(U'\u0085'));
    EXPECT_FALSE(Text::isNewline(U'\u00A0'));
    EXPECT_TRUE(Text::isUppercase(U'\u0130'));
    EXPECT_TRUE(Text::isLowercase(U'\u00DF'));
    EXPECT_TRUE(Text::isIdeographic(U'\u4E2D'));
}

TEST(TextCodePoints, EncodingRoundTripsAndReplacesWhatIsNotAScalar) {
    // The characters take 1, 2, 3, 4 and 4 bytes, so one text of 14 bytes and five code points
    // covers every UTF-8 length.
    const std::string mixed = "a" + composedE + "\u20AC" + thumbsUpMedium;
    EXPECT_THAT(Text::codePoints(mixed), ElementsAre(U'a', U'\u00E9', U'\u20AC', U'\U0001F44D', U'\U0001F3FD'));
    EXPECT_EQ(Text::fromCodePoints(Text::codePoints(mixed)), mixed);
    // A surrogate and the first value past the Unicode range have no UTF-8 form; the replacement
    // character keeps the output valid.
    EXPECT_EQ(Text::fromCodePoint(0xD800), "\uFFFD");
    EXPECT_EQ(Text::fromCodePoint(0x110000), "\uFFFD");
    EXPECT_EQ(Text::scalarCount(mixed), 5u);
    EXPECT_TRUE(Text::isValidUTF8(mixed));
    EXPECT_FALSE(Text::isASCII(mixed));
    EXPECT_TRUE(Text::isASCII("plain"));
}

// --- Canonical equivalence -------------------------------------------------------------------------

TEST(TextCanonical, EquivalentFormsAreOneKey) {
    const std::vector<std::pair<std::string, std::string>> equivalent = {
        {composedE, decomposedE},
        {"caf" + composedE, "cafe\u0301"},
        {"\u00C5", "A\u030A"},           // Å composed and decomposed
        {"\u212B", "\u00C5"},             // Angstrom sign
        {"a\u0323\u0301", "a\u0301\u0323"}, // marks in either order
        {"\u212A", "K"},                  // Kelvin sign normalises to ASCII
        {"\u1E9B\u0323", "\u017F\u0323\u0307"},
    };
    for (const auto& [a, b] : equivalent) {
        EXPECT_TRUE(Text::canonicalEquals(a, b)) << a << " / " << b;
        // Texts that compare equal must hash equal, or the unordered set below could keep both
        // forms of é as separate keys.
        EXPECT_EQ(Text::canonicalHash(a), Text::canonicalHash(b)) << a << " / " << b;
        EXPECT_EQ(Text::nfc(a), Text::nfc(b));
        EXPECT_EQ(Text::nfd(a), Text::nfd(b));
    }
    // The ligature and the no-break space are related to "fi" and to a plain space only by
    // compatibility mappings, which canonical equivalence does not apply.
    const std::vector<std::pair<std::string, std::string>> distinct = {
        {composedE, "e"}, {"\uFB01", "fi"}, {"\u00C5", "A"}, {"abc", "abd"}, {"a" + noBreakSpace, "a "},
    };
    for (const auto& [a, b] : distinct) EXPECT_FALSE(Text::canonicalEquals(a, b)) << a << " / " << b;

    std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> keys{composedE, decomposedE, "e"};
    EXPECT_EQ(keys.size(), 2u);
    // Looking up a string_view without building a string needs a hash and an equality that accept
    // other string types. The decomposed spelling finds the composed key, which was inserted
    // first.
    EXPECT_TRUE(keys.contains(std::string_view("e\u0301")));
}

TEST(TextCanonical, NormalFormsHaveTheExpectedBytes) {
    EXPECT_EQ(Text::nfc(decomposedE + "t" + decomposedE), "\u00E9t\u00E9");
    EXPECT_EQ(Text::nfd("\u00E9t\u00E9"), decomposedE + "t" + decomposedE);
    EXPECT_EQ(Text::nfc("ascii only"), "ascii only");
    // Text below U+0300 is its own NFC form (taken as it is): every character there, alone and next
    // to its neighbours, composes back from its NFD form to itself.
    std::string below;
    for (char32_t cp = 0x80; cp < 0x300; ++cp) {
        std::string character;
        Text::appendCodePoint(character, cp);
        EXPECT_EQ(Text::nfc(Text::nfd(character)), character) << static_cast<std::uint32_t>(cp);
        below += character;
    }
    // All the characters in one text also show that none of them combines with a neighbour when
    // the decomposed form is put together again.
    EXPECT_EQ(Text::nfc(Text::nfd(below)), below);
    EXPECT_EQ(Text::nfc(below), below);
    // Just above, or with a combining mark after it, text is composed.
    EXPECT_EQ(Text::nfc("A\u030A"), "\u00C5");
    // Å alone would be taken as it is, but the accent after it merges with it into Ǻ, so the short
    // cut has to consider the whole text and not just its first character.
    EXPECT_EQ(Text::nfc("\u00C5\u0301"), "\u01FA");
}

// --- User-perceived characters -----------------------------------------------------------------------

struct GraphemeRow {
    std::string text;
    std::size_t graphemes, scalars;
};

TEST(TextGraphemes, CountsUserPerceivedCharacters) {
    // The long row adds up like this: "Straße " is 7 characters, the thumb and the flag one each,
    // " caf" 4 and the decomposed é one, which makes 14. The thumb, the flag and that é take two
    // code points each, hence 17. CR LF is one character, but LF CR is two.
    const std::vector<GraphemeRow> rows = {
        {"", 0, 0},
        {"Hello", 5, 5},
        {thumbsUpMedium, 1, 2},
        {flagFrance, 1, 2},
        {flagFrance + "\U0001F1E9\U0001F1EA", 2, 4}, // two flags
        {family, 1, 5},
        {decomposedE, 1, 2},
        {composedE, 1, 1},
        {"\r\n", 1, 2},
        {"a\r\nb\n\r", 5, 6},
        {"Stra\u00DFe " + thumbsUpMedium + flagFrance + " caf" + decomposedE, 14, 17},
        {"\u1100\u1161\u11A8", 1, 3}, // Hangul syllable from jamo
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Text::graphemeCount(r.text), r.graphemes) << r.text;
        EXPECT_EQ(Text::scalarCount(r.text), r.scalars) << r.text;
        const auto parts = Text::graphemes(r.text);
        EXPECT_EQ(parts.size(), r.graphemes) << r.text;
        std::string joined;
        for (auto p : parts) joined += p;
        EXPECT_EQ(joined, r.text);
    }
}

TEST(TextGraphemes, SlicesNeverSplitACharacter) {
    const std::string text = "a" + thumbsUpMedium + decomposedE + flagFrance + "z";
    EXPECT_THAT(Text::graphemes(text), ElementsAre("a", thumbsUpMedium, decomposedE, flagFrance, "z"));
    EXPECT_EQ(Text::graphemeOffset(text, 0), 0u);
    // Offsets are in bytes while positions count characters: the first two characters take 1 + 8
    // bytes, so the answer is 9. A position past the end gives the size of the text.
    EXPECT_EQ(Text::graphemeOffset(text, 2), 1 + thumbsUpMedium.size());
    EXPECT_EQ(Text::graphemeOffset(text, 99), text.size());
    EXPECT_EQ(Text::graphemePrefix(text, 2), "a" + thumbsUpMedium);
    EXPECT_EQ(Text::graphemePrefix(text, 0), "");
    EXPECT_EQ(Text::graphemePrefix(text, 9), text);
    EXPECT_EQ(Text::graphemeSuffix(text, 2), flagFrance + "z");
    EXPECT_EQ(Text::graphemeSuffix(text, 0), "");
    EXPECT_EQ(Text::graphemeSuffix(text, 9), text);
    // The arguments are a start and a count, both in characters. A count that runs past the end is
    // cut short, and a start past the end gives an empty slice.
    EXPECT_EQ(Text::graphemeSlice(text, 1, 3), thumbsUpMedium + decomposedE + flagFrance);
    EXPECT_EQ(Text::graphemeSlice(text, 4, 10), "z");
    EXPECT_EQ(Text::graphemeSlice(text, 7, 1), "");
    EXPECT_EQ(Text::graphemeSlice("a\r\nb", 1, 1), "\r\n");
}

// Text below U+0300 is cut code point by code point (CR LF kept whole) without ICU's iterator;
// every code point up to U+03FF (combining marks included) cuts as ICU cuts it, both ways.
TEST(TextGraphemes, SimpleCharactersAgreeWithIcu) {
    for (char32_t cp = 0x80; cp < 0x400; ++cp) {
        for (const auto& text : textsAround(cp)) {
            const auto expected = icuGraphemes(text);
            const auto parts = Text::graphemes(text);
            EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.end()), expected) << std::hex << static_cast<std::uint32_t>(cp);
            EXPECT_EQ(Text::graphemeCount(text), expected.size()) << std::hex << static_cast<std::uint32_t>(cp);
            // The suffix walk is checked against ICU's forward cut: for é, CR LF, é the last two
            // pieces are CR LF and é. With fewer than two pieces the whole text is the right
            // answer.
            const std::string lastTwo = expected.size() < 2 ? text : expected[expected.size() - 2] + expected.back();
            EXPECT_EQ(Text::graphemeSuffix(text, 2), lastTwo) << std::hex << static_cast<std::uint32_t>(cp);
        }
    }
}

// Suffixes are found walking backwards, prefixes forwards: both must cut at the same boundaries.
TEST(TextGraphemes, SuffixesAgreeWithForwardIteration) {
    // Regional indicators pair up from the left, so F R D is the flag F R and a lone D. Seen from
    // the end, R and D look like a pair; a backward walk has to count the whole run of indicators
    // to find the boundary after R.
    const std::vector<std::string> texts = {
        "\U0001F1EB\U0001F1F7\U0001F1E9", // a flag and a lone regional indicator
        "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EB",
        "x\r\n\r\n\ny" + decomposedE + "\u0301\u0302" + family + thumbsUpMedium + "\u200D" + flagFrance,
        "plain ascii\r\ntext\r",
        "\u0301leading mark, \u1100\u1161\u11A8 and \u0915\u094D\u0937",
    };
    for (const auto& base : texts) for (bool withInvalid : {false, true}) {
        std::string text = base;
        if (withInvalid)
            for (const auto& bad : invalidUtf8) text += bad + "\u00E9";
        const auto parts = Text::graphemes(text);
        SCOPED_TRACE(::testing::PrintToString(text));
        for (std::size_t n = 0; n <= parts.size() + 1; ++n) {
            std::string expected;
            // `n` goes one past the number of pieces, and both are unsigned, so without std::min
            // the start would wrap round to a huge index. With it the loop starts at 0 and expects
            // the whole text.
            for (std::size_t i = parts.size() - std::min(n, parts.size()); i < parts.size(); ++i) expected += parts[i];
            EXPECT_EQ(Text::graphemeSuffix(text, n), expected) << n;
        }
    }
}

// Malformed bytes read as U+FFFD everywhere and never crash or lose the bytes a slice keeps.
TEST(TextInvalidUtf8, EveryOperationCopes) {
    const Text::Regex anything(".", {.caseInsensitive = true});
    for (const auto& s : invalidUtf8) {
        SCOPED_TRACE(testing::PrintToString(s));
        EXPECT_FALSE(Text::isValidUTF8(s));
        EXPECT_TRUE(Text::isValidUTF8(Text::lowercased(s)));
        EXPECT_TRUE(Text::isValidUTF8(Text::uppercased(s)));
        EXPECT_TRUE(Text::isValidUTF8(Text::caseFolded(s)));
        EXPECT_TRUE(Text::isValidUTF8(Text::nfc(s)));
        EXPECT_TRUE(Text::isValidUTF8(Text::nfd(s)));
        EXPECT_TRUE(Text::isValidUTF8(Text::fromCodePoints(Text::codePoints(s))));
        EXPECT_EQ(Text::scalarCount(s), Text::codePoints(s).size());
        EXPECT_TRUE(Text::canonicalEquals(s, s));
        // Normalising turns malformed bytes into U+FFFD, so the hash must treat the raw bytes as
        // that character too. Slicing behaves differently: its pieces join back to the original
        // bytes.
        EXPECT_EQ(Text::canonicalHash(s), Text::canonicalHash(Text::nfc(s)));
        std::string joined;
        for (auto part : Text::graphemes(s)) joined += part;
        EXPECT_EQ(joined, s);
        EXPECT_LE(Text::graphemeCount(s), Text::scalarCount(s));
        EXPECT_EQ(Text::graphemePrefix(s, 1) + Text::graphemeSlice(s, 1, 100), s);
        // No entry of the list is empty, so the count is at least 1 and subtracting 1 from the
        // unsigned value cannot wrap.
        EXPECT_EQ(Text::graphemePrefix(s, Text::graphemeCount(s) - 1) + Text::graphemeSuffix(s, 1), s);
        EXPECT_EQ(Text::trimmed(" " + s + " "), s);
        // Match offsets must refer to the bytes of `s` itself and not to a repaired copy, which
        // may be longer because U+FFFD takes three bytes.
        for (const auto& m : anything.allMatches(s)) {
            EXPECT_LE(m.begin(), m.end());
            EXPECT_LE(m.end(), s.size());
        }
        (void)Text::capitalizedFirst(s);
        (void)Text::equalsIgnoringCase(s, "a");
    }
}

TEST(TextEmpty, EmptyViewsWithoutStorageAreHarmless) {
    // A default-made view has a null data pointer as well as length 0, unlike the view of an empty
    // literal.
    const std::string_view none;
    EXPECT_EQ(Text::lowercased(none), "");
    EXPECT_EQ(Text::nfc(none), "");
    EXPECT_EQ(Text::trimmedView(none), "");
    EXPECT_EQ(Text::graphemeCount(none), 0u);
    EXPECT_EQ(Text::graphemeSuffix(none, 3), "");
    EXPECT_TRUE(Text::canonicalEquals(none, ""));
    EXPECT_EQ(Text::Regex("x*").allMatches(none).size(), 1u);
    EXPECT_TRUE(Text::Regex("^$").fullMatch(none));
    EXPECT_EQ(Text::Regex("a").replaceAllLiteral(none, "b"), "");
}

// --- Regular expressions --------------------------------------------------------------------------------

TEST(TextRegex, ReportsByteOffsetsIntoUtf8) {
    const std::string text = "h\u00E9llo w\u00F6rld " + thumbsUpMedium + " w\u00F6rld";
    const Text::Regex regex("w\u00F6r(l)d");
    const auto all = regex.allMatches(text);
    ASSERT_EQ(all.size(), 2u);
    // The é takes two bytes, so "héllo " fills bytes 0 to 6 and the word starts at 7. The ö makes
    // the word 6 bytes long, which puts the end at 13. The second match starts at 14 + 8 + 1 = 23.
    EXPECT_EQ(all[0].begin(), 7u);
    EXPECT_EQ(all[0].end(), 13u);
    EXPECT_EQ(all[0].group(text), "w\u00F6rld");
    EXPECT_EQ(all[0].group(text, 1), "l");
    EXPECT_EQ(all[1].begin(), 14 + thumbsUpMedium.size() + 1);
    EXPECT_EQ(all[1].group(text), "w\u00F6rld");

    // Byte 8 lies inside the first match, past its w, so the search can only find the second one.
    // A start at or beyond the end finds nothing and does not throw.
    const auto fromSecond = regex.firstMatch(text, 8);
    ASSERT_TRUE(fromSecond);
    EXPECT_EQ(fromSecond->begin(), all[1].begin());
    EXPECT_FALSE(regex.firstMatch(text, text.size()));
    EXPECT_FALSE(regex.firstMatch(text, text.size() + 10));
}

TEST(TextRegex, CaseInsensitiveAndMultilineOptions) {
    const Text::Regex insensitive("\u00E9cole", {.caseInsensitive = true});
    EXPECT_TRUE(insensitive.search("L'\u00C9COLE"));
    EXPECT_FALSE(Text::Regex("\u00E9cole").search("L'\u00C9COLE"));

    EXPECT_TRUE(Text::Regex("^b$", {.multiline = true}).search("a\nb\nc"));
    EXPECT_FALSE(Text::Regex("^b$").search("a\nb\nc"));
    EXPECT_TRUE(Text::Regex("a.b", {.dotMatchesLineSeparators = true}).search("a\nb"));
    EXPECT_FALSE(Text::Regex("a.b").search("a\nb"));

    EXPECT_TRUE(Text::Regex("\\d+").fullMatch("2026"));
    EXPECT_FALSE(Text::Regex("\\d+").fullMatch("2026a"));
}

TEST(TextRegex, LookBehindAndUnmatchedGroups) {
    const std::string text = "cost \u20AC5 or $12 or $7";
    const auto matches = Text::Regex("(?<=\\$)\\d+").allMatches(text);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].group(text), "12");
    EXPECT_EQ(matches[1].group(text), "7");
    EXPECT_EQ(Text::Regex("(?<!\\$)\\b\\d+").firstMatch(text)->group(text), "5");

    const auto alt = Text::Regex("(a)|(b)").firstMatch("xb");
    ASSERT_TRUE(alt);
    // Entry 0 is the whole match and each group keeps its place even if it took no part. group()
    // gives an empty string for such a group, so only the missing entry tells it from a group that
    // matched nothing.
    ASSERT_EQ(alt->groups.size(), 3u);
    EXPECT_FALSE(alt->groups[1]);
    ASSERT_TRUE(alt->groups[2]);
    EXPECT_EQ(alt->group("xb", 1), "");
    EXPECT_EQ(alt->group("xb", 2), "b");
}

TEST(TextRegex, EmptyMatchesAdvanceByWholeCodePoints) {
    const std::string text = "a\u00E9" + thumbsUpMedium;
    const auto matches = Text::Regex("x*").allMatches(text);
    std::vector<std::size_t> starts;
    for (const auto& m : matches) starts.push_back(m.begin());
    // The code points start at bytes 0, 1, 3 and 7, and the end of the text at 11 matches too.
    // Position 7 lies between the thumb and its skin tone: matching advances by code point, not by
    // user-perceived character.
    EXPECT_THAT(starts, ElementsAre(0u, 1u, 3u, 7u, 11u));
    EXPECT_EQ(Text::Regex("x*").replaceAllLiteral("a\u00E9", "-"), "-a-\u00E9-");
}

TEST(TextRegex, InvalidPatternThrows) {
    // The patterns fail for different reasons: an open group, an open set, a repeat whose maximum
    // is below its minimum, a look-behind without an upper length limit, and a backslash with
    // nothing after it.
    for (const char* pattern : {"(", "[a-", "a{2,1}", "(?<=a+)b", "\\"})
        EXPECT_THROW(Text::Regex{pattern}, std::invalid_argument) << pattern;
}

TEST(TextRegex, EscapedPatternMatchesItselfForEveryAsciiCharacter) {
    for (int c = 0; c < 0x80; ++c) {
        const std::string literal = std::string("x") + static_cast<char>(c) + "y";
        const std::string pattern = Text::Regex::escapedPattern(literal);
        for (bool insensitive : {false, true}) {
            const Text::Regex regex(pattern, {.caseInsensitive = insensitive});
            EXPECT_TRUE(regex.fullMatch(literal)) << c;
            // Only itself matches (a digit has no other case).
            EXPECT_FALSE(regex.fullMatch("x" + std::string(c == '0' ? "1" : "0") + "y")) << c;
            // This catches a quantifier left unescaped: x*y and x?y would both match "xy", where
            // the character itself is absent.
            EXPECT_FALSE(regex.fullMatch("xy")) << c;
        }
    }
    std::string everything;
    for (int c = 0x20; c < 0x7F; ++c) everything += static_cast<char>(c);
    // An escape that simply wrapped the text in \Q and \E would end early at the \E inside it, so
    // the text carries both markers.
    everything += " \u00E9" + thumbsUpMedium + "\\Q\\E";
    EXPECT_TRUE(Text::Regex(Text::Regex::escapedPattern(everything)).fullMatch(everything));
    const std::string inText = "before " + everything + " after";
    const auto m = Text::Regex(Text::Regex::escapedPattern(everything)).firstMatch(inText);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->begin(), 7u);
    EXPECT_EQ(m->group(inText), everything);
}

TEST(TextRegex, LiteralReplacementKeepsDollarsAndBackslashes) {
    const Text::Regex regex("(o+)");
    EXPECT_EQ(regex.replaceAllLiteral("foo boo", "$1\\"), "f$1\\ b$1\\");
    EXPECT_EQ(regex.replaceAllLiteral("foo", "\\$0"), "f\\$0");
    EXPECT_EQ(regex.replaceAllLiteral("bar", "$1"), "bar");
    EXPECT_EQ(Text::Regex("\u00E9").replaceAllLiteral("caf\u00E9 \u00E9t\u00E9", "e"), "cafe ete");
}

TEST(TextRegex, TemplateReplacementNamesGroups) {
    const Text::Regex regex("(\\w+)@(\\w+)");
    EXPECT_EQ(regex.replaceAll("me@host, you@there", "$2 at $1"), "host at me, there at you");
    EXPECT_EQ(regex.replaceAll("me@host", "\\$1=$0"), "$1=me@host");
    EXPECT_EQ(regex.replaceAll("me@host", "$12"), "me2"); // only group 1 exists
    EXPECT_EQ(regex.replaceAll("me@host", "cost $"), "cost $");
    // An escaped template is taken literally.
    for (const std::string literal : {"$1\\", "\\\\$0$", "plain", "\\"}) {
        EXPECT_EQ(regex.replaceAll("me@host", Text::Regex::escapedTemplate(literal)), regex.replaceAllLiteral("me@host", literal))
            << literal;
    }
}

TEST(TextRegex, CopiesShareTheCompiledPattern) {
    // The optional lets the test destroy the original before the copy is used, so the copy cannot
    // depend on the first object's lifetime.
    std::optional<Text::Regex> original(std::in_place, "b+");
    Text::Regex copy = *original;
    original.reset();
    EXPECT_EQ(copy.replaceAllLiteral("abbbc", "-"), "a-c");
}

// --- Splitting and joining ---------------------------------------------------------------------------

TEST(TextSplit, SplitJoinAndReplaceAreByteExact) {
    // The separator is matched as a whole: in "b,, c" the first comma is followed by another comma
    // and stays with b, and only the second, with its space, splits. Separators at the ends give
    // empty parts, and an empty separator does not split at all.
    EXPECT_THAT(Text::split("a, b,, c", ", "), ElementsAre("a", "b,", "c"));
    EXPECT_THAT(Text::split(",a,", ","), ElementsAre("", "a", ""));
    EXPECT_THAT(Text::split("abc", ""), ElementsAre("abc"));
    EXPECT_EQ(Text::join({"a", "b", "c"}, " \u2014 "), "a \u2014 b \u2014 c");
    EXPECT_EQ(Text::join({}, ","), "");
    // Matches are taken from the left without overlap: the first two letters become b and the
    // third has no partner left.
    EXPECT_EQ(Text::replacingAll("aaa", "aa", "b"), "ba");
    EXPECT_EQ(Text::replacingAll("abc", "", "x"), "abc");
    EXPECT_TRUE(Text::contains("caf\u00E9", "\u00E9"));
    EXPECT_TRUE(Text::startsWith("term:x", "term:"));
    EXPECT_TRUE(Text::endsWith("x.json", ".json"));
}

} // namespace
} // namespace scrivet
