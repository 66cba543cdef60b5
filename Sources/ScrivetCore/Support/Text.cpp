/*
 * Works on UTF-8 text as code points, graphemes and regular expression matches; positions in a
 * text are byte offsets. Many functions first test for ASCII, or for text below U+0300, where
 * plain byte work gives the answer, and hand the rest to ICU. ICU strings are UTF-16, so case
 * mapping and normalization convert there and back, while break iterators and matchers read the
 * UTF-8 bytes in place through a UText. The grapheme functions build on one boundary walk, and the
 * search and replace functions on one match loop.
 */
#include "ScrivetCore/Support/Text.hpp"

#include <unicode/brkiter.h>
#include <charconv>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstring>
#include <functional>
#include <stdexcept>

namespace scrivet::Text {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Ill-formed bytes become U+FFFD here, so text that goes through ICU and back comes out as valid
// UTF-8 but not always byte for byte.
icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUtf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool asciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool asciiLower(unsigned char c) { return c >= 'a' && c <= 'z'; }

// A UText over UTF-8 bytes whose native indexes are byte offsets; closed on scope exit.
struct Utf8Text {
    // Points at the caller's bytes without copying them, so the viewed text must outlive this
    // object. A copy would close the same UText twice.
    UText* text = nullptr;
    explicit Utf8Text(std::string_view s) {
        UErrorCode status = U_ZERO_ERROR;
        text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
        if (U_FAILURE(status)) throw std::runtime_error("utext_openUTF8 failed");
    }
    ~Utf8Text() { utext_close(text); }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
};

// Each thread keeps its own grapheme break iterator: creating one is costly, and iterators are
// not thread-safe.
icu::BreakIterator& characterBreaks() {
    // When creation throws, the variable stays uninitialized and the thread's next call tries
    // again. The root locale keeps the boundaries independent of the user's language.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) throw std::runtime_error("cannot create a character break iterator");
        return it;
    }();
    return *iterator;
}

// Calls `boundary(offset)` for every grapheme boundary until it returns false: forwards, each one
// after the start; backwards, each one before the end, down to the start (offset 0 included).
template <class F>
void forEachBoundary(std::string_view s, bool backwards, F&& boundary) {
    // An empty text reports no boundary at all, so callers see the value they started with.
    if (s.empty()) return;
    if (isBelowCombiningMarks(s)) {
        // Below U+0300 the grapheme break property is only ever CR, LF, Control or Other, and none
        // of them joins two code points but CR LF.
        // Every code point is a character, except that CR LF is one. Continuation bytes
        // (10xxxxxx) are inside a code point: the text is valid UTF-8.
        const auto inside = [&](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
        // Every byte is a character, except that CR LF is one.
        if (backwards) {
            // An offset is a boundary when a character begins there. For "a\r\nb" this reports 3,
            // 1 and 0; 2 is skipped because it lies between CR and LF.
            for (std::size_t i = s.size(); i-- > 0;) {
                if (inside(i) || (i > 0 && s[i] == '\n' && s[i - 1] == '\r')) continue;
                if (!boundary(i)) return;
            }
        } else {
            // Here a boundary is the end of a character, so the byte after the current one
            // decides. "a\r\nb" reports 1, 3 and 4, the last being the end of the text.
            for (std::size_t i = 0; i < s.size(); ++i) {
                if ((i + 1 < s.size() && inside(i + 1)) || (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
                    continue;
                if (!boundary(i + 1)) return;
            }
        }
        return;
    }
    Utf8Text text(s);
    // The whole thread shares this iterator, so `boundary` must not walk graphemes itself: a
    // nested walk would replace the text under this loop.
    auto& it = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    it.setText(text.text, status);
    if (U_FAILURE(status)) throw std::runtime_error("cannot iterate characters");
    // Stands on the end, which is not reported; the first previous() then gives the last boundary
    // before it.
    if (backwards) it.last();
    for (int32_t b = backwards ? it.previous() : it.next(); b != icu::BreakIterator::DONE;
         b = backwards ? it.previous() : it.next()) {
        // Leaves the loop rather than the function, so that the iterator is still detached below.
        if (!boundary(static_cast<std::size_t>(b))) break;
    }
    // Detach from the UText before it is closed.
    it.setText(icu::UnicodeString());
}

const icu::Normalizer2& nfcNormalizer() {
    // ICU owns the instance, so it is never deleted here. Initialization of a local static is
    // thread-safe, and one that throws is tried again by the next call.
    static const icu::Normalizer2* n = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* p = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status)) throw std::runtime_error("no NFC normalizer");
        return p;
    }();
    return *n;
}

const icu::Normalizer2& nfdNormalizer() {
    static const icu::Normalizer2* n = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* p = icu::Normalizer2::getNFDInstance(status);
        if (U_FAILURE(status)) throw std::runtime_error("no NFD normalizer");
        return p;
    }();
    return *n;
}

// U_GET_GC_MASK turns the category into a single bit, so one test covers a whole set of
// categories.
bool inCategoryMask(char32_t cp, uint32_t mask) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & mask) != 0; }

} // namespace

// --- Code points -------------------------------------------------------------------------------------

char32_t decodeAt(std::string_view s, std::size_t& i) {
    // Needs `i` below the size, since U8_NEXT reads the first byte without a check. It moves `i`
    // past what it read even when that is ill-formed, so loops over it always end. C3 A9 at 0
    // gives U+00E9 and leaves `i` at 2; a lone FF gives U+FFFD and moves by 1.
    UChar32 c;
    int32_t index = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), index, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(index);
    return c < 0 ? replacementCharacter : static_cast<char32_t>(c);
}

std::vector<char32_t> codePoints(std::string_view s) {
    std::vector<char32_t> out;
    // A code point takes at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(decodeAt(s, i));
    return out;
}

void appendCodePoint(std::string& out, char32_t cp) {
    // Surrogates and values past the last code point have no UTF-8 form; replacing them keeps the
    // output valid.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = replacementCharacter;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // The lead byte takes the bits above the low six: U+00E9 gives C0 | 3 = C3, then 80 | 29 =
        // A9 (hexadecimal).
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 82 AC: 2 from the top four bits, then 02 and 2C from the two groups of
        // six.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string fromCodePoint(char32_t cp) {
    std::string out;
    appendCodePoint(out, cp);
    return out;
}

std::string fromCodePoints(const std::vector<char32_t>& cps) {
    std::string out;
    // Only a lower bound: a code point outside ASCII takes two to four bytes and may make the
    // string grow.
    out.reserve(cps.size());
    for (char32_t cp : cps) appendCodePoint(out, cp);
    return out;
}

std::optional<char32_t> firstCodePoint(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = 0;
    return decodeAt(s, i);
}

std::optional<char32_t> lastCodePoint(std::string_view s) {
    if (s.empty()) return std::nullopt;
    UChar32 c;
    // U8_PREV reads backwards from the end, so only the last few bytes are looked at, however long
    // the text is. An ill-formed tail gives U+FFFD.
    int32_t index = static_cast<int32_t>(s.size());
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, index, c);
    return c < 0 ? replacementCharacter : static_cast<char32_t>(c);
}

std::size_t scalarCount(std::string_view s) {
    // In ASCII each byte is a code point. Otherwise the count equals the size of codePoints(s),
    // with ill-formed sequences counted as the U+FFFD they decode to.
    if (isASCII(s)) return s.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) decodeAt(s, i);
    return n;
}

bool isValidUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        UChar32 c;
        int32_t index = static_cast<int32_t>(i);
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), index, static_cast<int32_t>(s.size()), c);
        // Uses U8_NEXT directly because decodeAt() reports an error as U+FFFD, which valid text
        // may also contain.
        if (c < 0) return false;
        i = static_cast<std::size_t>(index);
    }
    return true;
}

// Also false for ill-formed text, which therefore takes the ICU route in the callers. Lead bytes
// C0 and C1 could only start overlong forms, and CC 80 is already U+0300.
bool isBelowCombiningMarks(std::string_view s) {
    if (isASCII(s)) return true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (byte < 0x80) continue;
        // U+0080 to U+02FF: a lead byte C2 to CB and one continuation byte.
        if (byte < 0xC2 || byte > 0xCB || i + 1 >= s.size() || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80)
            return false;
        // Steps over the continuation byte; the loop's own increment steps over the lead byte.
        ++i;
    }
    return true;
}

bool isASCII(std::string_view s) {
    // Eight bytes at a time, the last eight (or four) read again rather than byte by byte: every
    // fast path of this file starts with this test, mostly on single words.
    const auto load64 = [&](std::size_t at) {
        // memcpy because the offset need not be aligned for a 64-bit read.
        std::uint64_t word;
        std::memcpy(&word, s.data() + at, sizeof word);
        return word;
    };
    const auto load32 = [&](std::size_t at) {
        std::uint32_t word;
        std::memcpy(&word, s.data() + at, sizeof word);
        return word;
    };
    const std::size_t n = s.size();
    if (n >= 8) {
        // Starting with the last eight bytes covers the tail the loop leaves out. With 13 bytes
        // this reads 5 to 12 and the loop reads 0 to 7. A byte is ASCII when its top bit is clear,
        // so the byte order within a word does not matter.
        std::uint64_t seen = load64(n - 8);
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            seen |= load64(i);
            if (seen & 0x8080808080808080ULL) return false;
        }
        return (seen & 0x8080808080808080ULL) == 0;
    }
    // Two reads cover four to seven bytes, overlapping where needed: for six bytes they are 0 to 3
    // and 2 to 5.
    if (n >= 4) return ((load32(0) | load32(n - 4)) & 0x80808080U) == 0;
    unsigned seen = 0;
    for (const char c : s) seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

bool isWhiteSpace(char32_t cp) {
    if (cp < 0x80) return isASCIIWhiteSpace(cp);
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}
bool isNewline(char32_t cp) { return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029; }
// Marks count as letters, so a decomposed é (e and U+0301) is made of letters throughout.
bool isLetter(char32_t cp) { return inCategoryMask(cp, U_GC_L_MASK | U_GC_M_MASK); }
// The Unicode property, not the letter categories: the Roman numeral U+2163 is alphabetic here,
// but isLetter() refuses it as a letter number.
bool isAlphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }
// Accepts the decimal digits of every script, so a match cannot be turned into its value by
// subtracting '0'.
bool isDecimalDigit(char32_t cp) { return inCategoryMask(cp, U_GC_ND_MASK); }
// Wider than isDecimalDigit(): letter numbers and others such as ½ and ² count too.
bool isNumeric(char32_t cp) { return inCategoryMask(cp, U_GC_N_MASK); }
bool isAlphanumeric(char32_t cp) { return inCategoryMask(cp, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK); }
bool isPunctuation(char32_t cp) { return inCategoryMask(cp, U_GC_P_MASK); }
// Disjoint from isPunctuation(): '+' and '$' are symbols, while '%' and '#' are punctuation.
bool isSymbol(char32_t cp) { return inCategoryMask(cp, U_GC_S_MASK); }
// The property reaches beyond the uppercase letter category: the circled Ⓐ, a symbol by category,
// is uppercase too.
bool isUppercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE); }
bool isLowercase(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE); }
bool isIdeographic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_IDEOGRAPHIC); }

GeneralCategory generalCategory(char32_t cp) {
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::uppercaseLetter;
    case U_LOWERCASE_LETTER: return GeneralCategory::lowercaseLetter;
    case U_TITLECASE_LETTER: return GeneralCategory::titlecaseLetter;
    case U_MODIFIER_LETTER: return GeneralCategory::modifierLetter;
    case U_OTHER_LETTER: return GeneralCategory::otherLetter;
    case U_NON_SPACING_MARK: return GeneralCategory::nonspacingMark;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::spacingMark;
    case U_ENCLOSING_MARK: return GeneralCategory::enclosingMark;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::decimalNumber;
    case U_LETTER_NUMBER: return GeneralCategory::letterNumber;
    case U_OTHER_NUMBER: return GeneralCategory::otherNumber;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::connectorPunctuation;
    case U_DASH_PUNCTUATION: return GeneralCategory::dashPunctuation;
    case U_START_PUNCTUATION: return GeneralCategory::openPunctuation;
    case U_END_PUNCTUATION: return GeneralCategory::closePunctuation;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::initialPunctuation;
    case U_FINAL_PUNCTUATION: return GeneralCategory::finalPunctuation;
    case U_OTHER_PUNCTUATION: return GeneralCategory::otherPunctuation;
    case U_MATH_SYMBOL: return GeneralCategory::mathSymbol;
    case U_CURRENCY_SYMBOL: return GeneralCategory::currencySymbol;
    case U_MODIFIER_SYMBOL: return GeneralCategory::modifierSymbol;
    case U_OTHER_SYMBOL: return GeneralCategory::otherSymbol;
    case U_SPACE_SEPARATOR: return GeneralCategory::spaceSeparator;
    case U_LINE_SEPARATOR: return GeneralCategory::lineSeparator;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::paragraphSeparator;
    case U_CONTROL_CHAR: return GeneralCategory::control;
    case U_FORMAT_CHAR: return GeneralCategory::format;
    case U_SURROGATE: return GeneralCategory::surrogate;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::privateUse;
    // U_UNASSIGNED has no case of its own and ends here as well.
    default: return GeneralCategory::unassigned;
    }
}

// --- Case ----------------------------------------------------------------------------------------------

namespace {

// The lower case of valid UTF-8 text of code points below U+0370 other than U+0130 (İ): there the
// full mapping of the root locale is the simple one, code point by code point (the special
// mappings are İ's and, from U+0370 on, Greek final sigma's). Nothing for any other text.
std::optional<std::string> lowercasedBelowGreek(std::string_view s) {
    std::string out;
    // The result can be longer than the input: U+023A takes two bytes and its lower case U+2C65
    // three. The extra room is only a hint.
    out.reserve(s.size() + 4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            out += static_cast<char>(asciiUpper(bytes[i]) ? bytes[i] + 32 : bytes[i]);
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // Ill-formed bytes are given up here too, so that ICU replaces them. U+0130 lowers to two
        // code points, which u_tolower() cannot return.
        if (c < 0 || c >= 0x370 || c == 0x130) return std::nullopt;
        appendCodePoint(out, static_cast<char32_t>(u_tolower(c)));
    }
    return out;
}

} // namespace

std::string lowercased(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (auto& c : out)
            if (asciiUpper(static_cast<unsigned char>(c))) c = static_cast<char>(c + 32);
        return out;
    }
    if (auto lower = lowercasedBelowGreek(s)) return std::move(*lower);
    return toUtf8(toUnicode(s).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (auto& c : out)
            if (asciiLower(static_cast<unsigned char>(c))) c = static_cast<char>(c - 32);
        return out;
    }
    // There is no single code point route as in lowercased(): even below U+0370 the full mapping
    // can lengthen text, as ß becomes SS.
    return toUtf8(toUnicode(s).toUpper(icu::Locale::getRoot()));
}

std::string capitalizedFirst(std::string_view s) {
    // Cuts after a whole grapheme, so a letter and its combining marks are mapped together. The
    // rest keeps its case, and an empty text gives an empty result.
    const std::size_t first = graphemeOffset(s, 1);
    return uppercased(s.substr(0, first)) + std::string(s.substr(first));
}

std::string caseFolded(std::string_view s) {
    // For ASCII, folding and lowercasing agree. Elsewhere folding goes further: ß folds to ss, so
    // "straße" and "STRASSE" fold alike.
    if (isASCII(s)) return lowercased(s);
    return toUtf8(toUnicode(s).foldCase(U_FOLD_CASE_DEFAULT));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Unequal sizes settle nothing outside ASCII: the Kelvin sign U+212A takes three bytes and
    // folds to the one-byte k. Such pairs go on to the full comparison.
    if (a.size() == b.size() && isASCII(a) && isASCII(b)) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
            if (asciiUpper(x)) x = static_cast<unsigned char>(x + 32);
            if (asciiUpper(y)) y = static_cast<unsigned char>(y + 32);
            if (x != y) return false;
        }
        return true;
    }
    // Folding does not unify composed and decomposed accents, so both sides are normalized after
    // it.
    return nfc(caseFolded(a)) == nfc(caseFolded(b));
}

// --- Trimming -------------------------------------------------------------------------------------------

namespace {
// Gives a half-open byte range, moving by whole code points. For " é " (20 C3 A9 20) it is 1 to 3.
// Ill-formed bytes reach `pred` as U+FFFD.
std::pair<std::size_t, std::size_t> trimBounds(std::string_view s, bool (*pred)(char32_t)) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!pred(decodeAt(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    // Stops at `begin`, so a text that `pred` accepts throughout gives an empty range at its end,
    // not a crossed one.
    while (end > begin) {
        UChar32 c;
        int32_t index = static_cast<int32_t>(end);
        U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(begin), index, c);
        if (!pred(c < 0 ? replacementCharacter : static_cast<char32_t>(c))) break;
        end = static_cast<std::size_t>(index);
    }
    return {begin, end};
}
} // namespace

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    // from_chars accepts a leading minus but no plus, so the plus is removed here. Without the
    // check below it, "+-5" would then read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used: "12a" and "12 " fail by the end position, while an empty text,
    // a lone "+" and a value outside 64 bits fail by the error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The result points into `s` and is valid only as long as its bytes are.
std::string_view trimmedView(std::string_view s) {
    auto [begin, end] = trimBounds(s, &isWhiteSpace);
    return s.substr(begin, end - begin);
}

std::string trimmed(std::string_view s) { return std::string(trimmedView(s)); }

std::string trimmed(std::string_view s, bool (*pred)(char32_t)) {
    auto [begin, end] = trimBounds(s, pred);
    return std::string(s.substr(begin, end - begin));
}

bool isBlank(std::string_view s) { return trimmedView(s).empty(); }

// --- Canonical equivalence ------------------------------------------------------------------------------

std::string nfc(std::string_view s) {
    // Nothing below U+0300 decomposes or composes with what follows it.
    if (isBelowCombiningMarks(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    auto u = toUnicode(s);
    const auto& n = nfcNormalizer();
    // The check saves a normalization pass for text that is already composed.
    if (n.isNormalized(u, status) && U_SUCCESS(status)) return toUtf8(u);
    // An ICU call does nothing when it is passed a failed status, so a failure of the check must
    // be cleared first.
    status = U_ZERO_ERROR;
    auto normalized = n.normalize(u, status);
    return U_SUCCESS(status) ? toUtf8(normalized) : toUtf8(u);
}

std::string nfd(std::string_view s) {
    // Only ASCII is left as it is: unlike in nfc(), text below U+0300 can change, as é becomes e
    // and U+0301.
    if (isASCII(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    auto normalized = nfdNormalizer().normalize(toUnicode(s), status);
    return U_SUCCESS(status) ? toUtf8(normalized) : std::string(s);
}

bool canonicalEquals(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Different ASCII texts are never equivalent. With only one side ASCII they still can be: the
    // Kelvin sign U+212A composes to a plain K.
    if (isASCII(a) && isASCII(b)) return false;
    return nfc(a) == nfc(b);
}

std::size_t canonicalHash(std::string_view s) {
    // Must agree with canonicalEquals(), or equal texts would land in different hash buckets.
    // ASCII is its own NFC form, and the standard gives a string and a view of the same characters
    // the same hash.
    if (isASCII(s)) return std::hash<std::string_view>{}(s);
    return std::hash<std::string>{}(nfc(s));
}

// --- Graphemes ------------------------------------------------------------------------------------------

std::size_t graphemeCount(std::string_view s) {
    std::size_t n = 0;
    // Each boundary after the start ends one character, so counting boundaries counts characters;
    // CR LF adds one.
    forEachBoundary(s, false, [&](std::size_t) { ++n; return true; });
    return n;
}

std::vector<std::string_view> graphemes(std::string_view s) {
    // The views point into `s`, which must outlive them.
    std::vector<std::string_view> out;
    if (isASCII(s)) {
        // Every byte is a character, except that CR LF is one.
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            const std::size_t length = s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
            out.push_back(s.substr(i, length));
            // Passes over the LF of a pair; the loop's increment does the rest.
            i += length - 1;
        }
        return out;
    }
    std::size_t start = 0;
    forEachBoundary(s, false, [&](std::size_t b) {
        out.push_back(s.substr(start, b - start));
        start = b;
        return true;
    });
    return out;
}

std::size_t graphemeOffset(std::string_view s, std::size_t n) {
    if (n == 0) return 0;
    // Stays the answer when the text has fewer than `n` characters, so a prefix that asks for too
    // many gets the whole text. In "a\r\nb", `n` 2 gives 3.
    std::size_t offset = s.size();
    std::size_t seen = 0;
    forEachBoundary(s, false, [&](std::size_t b) {
        if (++seen == n) {
            offset = b;
            return false;
        }
        return true;
    });
    return offset;
}

std::string graphemePrefix(std::string_view s, std::size_t n) { return std::string(s.substr(0, graphemeOffset(s, n))); }

std::string graphemeSuffix(std::string_view s, std::size_t n) {
    if (n == 0) return {};
    // Walks back from the end: the cost follows `n`, not the length of the text.
    std::size_t offset = 0;
    // With fewer than `n` characters the offset stays 0 and the whole text is returned. For
    // "a\r\nb" and `n` 2 the walk reports 3, then 1, which leaves "\r\nb".
    std::size_t seen = 0;
    forEachBoundary(s, true, [&](std::size_t b) {
        if (++seen == n) {
            offset = b;
            return false;
        }
        return true;
    });
    return std::string(s.substr(offset));
}

std::string graphemeSlice(std::string_view s, std::size_t start, std::size_t count) {
    // A start past the end gives an empty rest and so an empty slice. Counting `count` from the
    // rest avoids adding it to `start`, which could overflow for a very large count.
    const std::size_t begin = graphemeOffset(s, start);
    const std::string_view rest = s.substr(begin);
    return std::string(rest.substr(0, graphemeOffset(rest, count)));
}

// --- Splitting and joining ---------------------------------------------------------------------------------

std::vector<std::string> split(std::string_view s, std::string_view separator) {
    std::vector<std::string> out;
    // An empty separator is found at every position without moving `start` on, so the loop below
    // would never end; the text is returned as one part.
    if (separator.empty()) {
        out.emplace_back(s);
        return out;
    }
    // Empty parts are kept: ",a," split at "," gives "", "a" and "", and an empty text gives one
    // empty part. So join() with the same separator restores the text.
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(separator, start);
        if (at == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, at - start));
        start = at + separator.size();
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string replacingAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty `from` would match without advancing and loop forever.
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        // Searches the input, not the output, so inserted text is never replaced again: "a" to
        // "aa" turns "aa" into "aaaa". Matches are taken from the left without overlap: "aa" to
        // "b" turns "aaa" into "ba".
        const std::size_t at = s.find(from, start);
        if (at == std::string_view::npos) break;
        out += s.substr(start, at - start);
        out += to;
        start = at + from.size();
    }
    out += s.substr(start);
    return out;
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }
bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// --- Regular expressions -------------------------------------------------------------------------------------

struct Regex::Impl {
    // Copies of a Regex share this compiled pattern. What changes during a search lives in a
    // matcher, and each search makes its own.
    std::unique_ptr<icu::RegexPattern> pattern;
    int32_t groupCount = 0;
};

std::string_view RegexMatch::group(std::string_view text, std::size_t i) const {
    // A group that took no part and one that matched nothing both give an empty view; `groups`
    // tells them apart. `text` must be the text that was searched, since the ranges are byte
    // offsets into it.
    if (i >= groups.size() || !groups[i]) return {};
    return text.substr(groups[i]->begin, groups[i]->end - groups[i]->begin);
}

Regex::Regex(std::string_view pattern, RegexOptions options) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    auto impl = std::make_shared<Impl>();
    impl->pattern.reset(icu::RegexPattern::compile(toUnicode(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !impl->pattern) {
        throw std::invalid_argument("invalid regular expression '" + std::string(pattern) + "': " + u_errorName(status));
    }
    UErrorCode groupStatus = U_ZERO_ERROR;
    // The pattern itself does not tell its number of groups, so a matcher is made just to ask.
    std::unique_ptr<icu::RegexMatcher> probe(impl->pattern->matcher(groupStatus));
    impl->groupCount = probe ? probe->groupCount() : 0;
    impl_ = std::move(impl);
}

Regex::~Regex() = default;
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
// A moved-from Regex holds no pattern: assign to it or destroy it, but do not search with it.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

// Runs `visit(match)` for every match from byte `from`, until it returns false.
template <class F>
void forEachMatch(const icu::RegexPattern& pattern, int32_t groupCount, std::string_view text, std::size_t from, F&& visit) {
    // Declared before the matcher so that it is closed after the matcher is gone. Matching over
    // this UText makes the reported positions byte offsets.
    Utf8Text utext(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_FAILURE(status)) throw std::runtime_error("cannot create a regular expression matcher");
    matcher->reset(utext.text);
    if (from > 0) {
        // Moves the start without cutting the text: lookbehind still sees what precedes `from`,
        // and offsets still count from the beginning. A `from` past the end is an error to ICU and
        // means no match here.
        matcher->reset(static_cast<int64_t>(from), status);
        if (U_FAILURE(status)) return;
    }
    // After an empty match find() moves on by itself, so a pattern such as x* cannot hold the loop
    // in one place.
    while (matcher->find(status) && U_SUCCESS(status)) {
        RegexMatch match;
        // Slot 0 is the whole match, hence one more than the number of groups.
        match.groups.resize(static_cast<std::size_t>(groupCount) + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            // A status of its own keeps a failed group lookup from ending the search. A group that
            // took no part has start -1 and stays empty: (a)|(b) on "b" fills slots 0 and 2 only.
            UErrorCode gs = U_ZERO_ERROR;
            const int64_t b = matcher->start64(g, gs);
            const int64_t e = matcher->end64(g, gs);
            if (U_SUCCESS(gs) && b >= 0 && e >= 0)
                match.groups[static_cast<std::size_t>(g)] = RegexMatch::Range{static_cast<std::size_t>(b), static_cast<std::size_t>(e)};
        }
        if (!visit(match)) break;
    }
    if (U_FAILURE(status)) throw std::runtime_error(std::string("regular expression failed: ") + u_errorName(status));
}

} // namespace

bool Regex::search(std::string_view text) const { return firstMatch(text).has_value(); }

bool Regex::fullMatch(std::string_view text) const {
    Utf8Text utext(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(status));
    if (U_FAILURE(status)) throw std::runtime_error("cannot create a regular expression matcher");
    matcher->reset(utext.text);
    // matches() looks for a way to cover the whole text, which the first match cannot tell: a|ab
    // finds "a" in "ab", yet matches all of it. An engine error counts as no match here, while
    // forEachMatch() throws.
    const bool result = matcher->matches(status);
    return U_SUCCESS(status) && result;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text, std::size_t from) const {
    std::optional<RegexMatch> out;
    forEachMatch(*impl_->pattern, impl_->groupCount, text, from, [&](const RegexMatch& m) {
        out = m;
        return false;
    });
    return out;
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    std::vector<RegexMatch> out;
    forEachMatch(*impl_->pattern, impl_->groupCount, text, 0, [&](const RegexMatch& m) {
        out.push_back(m);
        return true;
    });
    return out;
}

std::string Regex::replaceAllLiteral(std::string_view text, std::string_view replacement) const {
    std::string out;
    std::size_t last = 0;
    forEachMatch(*impl_->pattern, impl_->groupCount, text, 0, [&](const RegexMatch& m) {
        // Copies the gap since the previous match. Replacing \d+ by "#" in "a1b22" adds "a", "#",
        // "b", "#"; the text after the last match is added at the end.
        out += text.substr(last, m.begin() - last);
        out += replacement;
        last = m.end();
        return true;
    });
    out += text.substr(last);
    return out;
}

std::string Regex::replaceAll(std::string_view text, std::string_view templ) const {
    std::string out;
    std::size_t last = 0;
    const auto groupCount = static_cast<std::size_t>(impl_->groupCount);
    forEachMatch(*impl_->pattern, impl_->groupCount, text, 0, [&](const RegexMatch& m) {
        out += text.substr(last, m.begin() - last);
        for (std::size_t i = 0; i < templ.size(); ++i) {
            const char c = templ[i];
            if (c == '\\' && i + 1 < templ.size()) {
                // The escaped character is copied as it is, so "\$" writes a dollar sign. A
                // backslash that ends the template has nothing to escape and is written itself.
                out += templ[++i];
            } else if (c == '$' && i + 1 < templ.size() && templ[i + 1] >= '0' && templ[i + 1] <= '9') {
                // The longest run of digits that still names a group.
                std::size_t group = static_cast<std::size_t>(templ[++i] - '0');
                // With one group, "$12" is group 1 followed by a 2; with twelve it is group 12.
                // Since "$01" reads as group 1, write "$0\1" for the whole match followed by a 1.
                while (i + 1 < templ.size() && templ[i + 1] >= '0' && templ[i + 1] <= '9' &&
                       group * 10 + static_cast<std::size_t>(templ[i + 1] - '0') <= groupCount) {
                    group = group * 10 + static_cast<std::size_t>(templ[++i] - '0');
                }
                // A number that names no group writes nothing, and neither does a group that took
                // no part in the match.
                if (group <= groupCount) out += m.group(text, group);
            } else {
                out += c;
            }
        }
        last = m.end();
        return true;
    });
    out += text.substr(last);
    return out;
}

std::string Regex::escapedPattern(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        // Letters and digits must stay bare, since a backslash gives many of them a meaning, as in
        // \d. Bytes from 80 (hexadecimal) up stay bare because a backslash inside a multi-byte
        // character would break its UTF-8. "a.b" becomes "a\.b".
        const bool plain = u >= 0x80 || u < 0x20 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ' ';
        if (!plain) out += '\\';
        out += c;
    }
    return out;
}

std::string Regex::escapedTemplate(std::string_view literal) {
    std::string out;
    out.reserve(literal.size());
    for (char c : literal) {
        // Escapes the two characters replaceAll() treats specially, so that the literal comes out
        // unchanged there: "$1" becomes "\$1", and the digit is then plain text.
        if (c == '\\' || c == '$') out += '\\';
        out += c;
    }
    return out;
}

} // namespace scrivet::Text
