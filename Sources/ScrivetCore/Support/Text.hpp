#pragma once
// Unicode-aware text operations over ICU. All text is UTF-8; invalid sequences read as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::Text {

// --- Code points -----------------------------------------------------------------------------

// Decodes UTF-8 into code points (invalid bytes become U+FFFD).
std::vector<char32_t> codePoints(std::string_view s);
// Encodes one code point / a sequence of code points as UTF-8.
std::string fromCodePoint(char32_t cp);
std::string fromCodePoints(const std::vector<char32_t>& cps);
void appendCodePoint(std::string& out, char32_t cp);
// Decodes the code point that starts at byte `i`, advancing `i` past it.
char32_t decodeAt(std::string_view s, std::size_t& i);
// The first code point, or nothing for an empty string.
std::optional<char32_t> firstCodePoint(std::string_view s);
std::optional<char32_t> lastCodePoint(std::string_view s);
// Number of Unicode scalars.
std::size_t scalarCount(std::string_view s);
bool isValidUTF8(std::string_view s);
bool isASCII(std::string_view s);
// Whether `s` is valid UTF-8 of code points below U+0300 (before the combining marks) only. None
// of them combines with, extends or composes with a neighbour and none is cased by context: each
// is a character of its own, except CR LF, and such a text is in NFC.
bool isBelowCombiningMarks(std::string_view s);

// Properties of one code point.
bool isWhiteSpace(char32_t cp);   // Unicode White_Space (includes the newline characters)
// White_Space for ASCII: tab to carriage return and the space.
inline bool isASCIIWhiteSpace(char32_t cp) { return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D); }
// A–Z, a–z or 0–9.
constexpr bool isASCIILetterOrDigit(char32_t cp) {
    return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
}
// A byte with A–Z lower-cased; any other byte as it is.
constexpr char asciiLowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool isNewline(char32_t cp);      // U+000A–U+000D, U+0085, U+2028, U+2029
bool isLetter(char32_t cp);       // general category L* or M* (letters and marks)
bool isAlphabetic(char32_t cp);   // Unicode Alphabetic property
bool isDecimalDigit(char32_t cp); // general category Nd
bool isNumeric(char32_t cp);      // general category N* (Nd, Nl, No)
bool isAlphanumeric(char32_t cp); // L*, M* or N*
bool isPunctuation(char32_t cp);  // general category P*
bool isSymbol(char32_t cp);       // general category S*
bool isUppercase(char32_t cp);    // Unicode Uppercase property
bool isLowercase(char32_t cp);    // Unicode Lowercase property
bool isIdeographic(char32_t cp);  // Unicode Ideographic property

enum class GeneralCategory {
    uppercaseLetter, lowercaseLetter, titlecaseLetter, modifierLetter, otherLetter,
    nonspacingMark, spacingMark, enclosingMark,
    decimalNumber, letterNumber, otherNumber,
    connectorPunctuation, dashPunctuation, openPunctuation, closePunctuation,
    initialPunctuation, finalPunctuation, otherPunctuation,
    mathSymbol, currencySymbol, modifierSymbol, otherSymbol,
    spaceSeparator, lineSeparator, paragraphSeparator,
    control, format, surrogate, privateUse, unassigned,
};
GeneralCategory generalCategory(char32_t cp);

// --- Case --------------------------------------------------------------------------------------

// Full, locale-independent case mapping (ß → SS when upper-casing; İ → i̇ when lower-casing).
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
// Upper-cases the first user-perceived character and leaves the rest unchanged.
std::string capitalizedFirst(std::string_view s);
// Full case folding (for caseless comparison).
std::string caseFolded(std::string_view s);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// --- Trimming and white space ---------------------------------------------------------------------

// Trims white space and newline characters from both ends.
// A whole decimal integer with an optional "+" or "-" and nothing else around it; nothing when it
// does not fit 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text);

std::string_view trimmedView(std::string_view s);
std::string trimmed(std::string_view s);
// Trims the code points for which `pred` holds from both ends.
std::string trimmed(std::string_view s, bool (*pred)(char32_t));
bool isBlank(std::string_view s); // empty or white space only

// --- Canonical equivalence -----------------------------------------------------------------------

std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
bool canonicalEquals(std::string_view a, std::string_view b);
std::size_t canonicalHash(std::string_view s);

struct CanonicalHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return canonicalHash(s); }
};
struct CanonicalEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return canonicalEquals(a, b); }
};

// --- User-perceived characters (extended grapheme clusters) -----------------------------------------

std::size_t graphemeCount(std::string_view s);
std::vector<std::string_view> graphemes(std::string_view s);
// Byte offset of the boundary after `n` characters (the whole length when the text is shorter).
std::size_t graphemeOffset(std::string_view s, std::size_t n);
// The first `n` characters; the last `n` characters; `count` characters from `start`.
std::string graphemePrefix(std::string_view s, std::size_t n);
std::string graphemeSuffix(std::string_view s, std::size_t n);
std::string graphemeSlice(std::string_view s, std::size_t start, std::size_t count);

// --- Splitting and joining --------------------------------------------------------------------------

std::vector<std::string> split(std::string_view s, std::string_view separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
std::string replacingAll(std::string_view s, std::string_view from, std::string_view to);
bool contains(std::string_view s, std::string_view needle);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// --- Regular expressions (ICU syntax) --------------------------------------------------------------

struct RegexOptions {
    bool caseInsensitive = false;
    bool multiline = false;           // ^ and $ match at line boundaries
    bool dotMatchesLineSeparators = false;
};

struct RegexMatch {
    // Byte ranges into the searched text; an unmatched group is absent.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::vector<std::optional<Range>> groups; // groups[0] is the whole match

    std::size_t begin() const { return groups[0]->begin; }
    std::size_t end() const { return groups[0]->end; }
    std::string_view group(std::string_view text, std::size_t i = 0) const;
};

// A compiled pattern. Immutable and safe to share between threads.
class Regex {
public:
    // Throws std::invalid_argument when the pattern does not compile.
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    ~Regex();
    Regex(const Regex&);
    Regex& operator=(const Regex&);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool search(std::string_view text) const;       // a match anywhere
    bool fullMatch(std::string_view text) const;    // the whole text matches
    std::optional<RegexMatch> firstMatch(std::string_view text, std::size_t from = 0) const;
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    // Replaces every match with `replacement` taken literally.
    std::string replaceAllLiteral(std::string_view text, std::string_view replacement) const;
    // Replaces every match with a template in which $0…$9 name groups and \$ a dollar sign.
    std::string replaceAll(std::string_view text, std::string_view templ) const;

    // Escapes a literal text so that it matches itself as a pattern.
    static std::string escapedPattern(std::string_view literal);
    // Escapes a literal text for use as a replacement template.
    static std::string escapedTemplate(std::string_view literal);

private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
};

} // namespace scrivet::Text
