#include "ScrivetCore/Words/TermDistance.hpp"

#include "ScrivetCore/Words/GraphemeWalk.hpp"
#include "ScrivetCore/Words/BitParallelDistance.hpp"
#include "ScrivetCore/Words/TermDistanceBounds.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <tuple>

#include <boost/container/small_vector.hpp>

namespace scrivet::TermDistance {

namespace {

using SketchBound::slack;

constexpr std::size_t textClassOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return static_cast<std::size_t>(c - 'a');
    if (c >= '0' && c <= '9') return 26 + static_cast<std::size_t>(c - '0') / 4;
    if (c == ' ') return 29;
    if (c == '\'' || c == '-') return 30;
    return 31;
}

// `textClassOf` of every byte, looked up.
std::size_t textClass(unsigned char c) {
    static constexpr auto classes = [] {
        std::array<std::uint8_t, 256> table{};
        for (std::size_t b = 0; b < table.size(); ++b) table[b] = static_cast<std::uint8_t>(textClassOf(static_cast<unsigned char>(b)));
        return table;
    }();
    return classes[c];
}

std::size_t codeClass(char c) {
    // The position of the symbol in "0AFHJKLMNPRSTX"; the last class for any other byte.
    static constexpr auto classes = [] {
        constexpr std::string_view symbols = "0AFHJKLMNPRSTX";
        std::array<std::uint8_t, 256> table{};
        table.fill(static_cast<std::uint8_t>(Sketch::codeClasses - 1));
        for (std::size_t i = 0; i < symbols.size(); ++i) table[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
        return table;
    }();
    return classes[static_cast<unsigned char>(c)];
}

double ratio(unsigned edits, std::uint32_t longest) { return static_cast<double>(edits) / static_cast<double>(longest); }

double boundRatio(unsigned edits, std::uint32_t longest) {
    return static_cast<double>(edits) * SketchBound::reciprocals.values[longest];
}

// 1 − similarity, as the similarity is defined: 1 − edits over the longer length.
double textPart(unsigned edits, std::uint32_t longest) { return 1.0 - (1.0 - ratio(edits, longest)); }

double combined(double text, std::optional<double> codes) { return codes ? 0.5 * text + 0.5 * *codes : text; }

// Both sketches countable.
double textBound(const Sketch& a, const Sketch& b) {
    const auto longest = std::max(a.textLength, b.textLength);
    if (longest == 0) return 0;
    return boundRatio(SketchBound::textSurplus(a, b), longest);
}

// Nothing when neither text has a code (the distance is then the text part alone).
std::optional<double> codeBound(const Sketch& a, const Sketch& b) {
    const auto longest = std::max(a.codeLength, b.codeLength);
    if (longest == 0) return std::nullopt;
    return boundRatio(SketchBound::codeSurplus(a, b), longest);
}

// Appends the letters and digits of an ASCII text, lower-cased, in one pass. (Every byte is a
// character: CR LF is neither a letter nor a digit, as its bytes are not.)
void appendAsciiSurface(std::string_view text, std::string& out) {
    // Each byte's letter or digit, lower-cased, or 0 for any other byte: written, then kept or not.
    static constexpr auto kept = [] {
        std::array<char, 256> table{};
        for (std::size_t b = 0; b < table.size(); ++b)
            if (Text::isASCIILetterOrDigit(static_cast<char32_t>(b))) table[b] = Text::asciiLowered(static_cast<char>(b));
        return table;
    }();
    const auto old = out.size();
    out.resize(old + text.size());
    char* next = out.data() + old;
    for (const char c : text) {
        const char k = kept[static_cast<unsigned char>(c)];
        *next = k;
        next += k != 0 ? 1 : 0;
    }
    out.resize(static_cast<std::size_t>(next - out.data()));
}

std::string asciiSurface(std::string_view text) {
    std::string out;
    appendAsciiSurface(text, out);
    return out;
}

} // namespace

bool isLetterOrNumber(std::string_view character) {
    if (character.size() == 1) return Text::isASCIILetterOrDigit(static_cast<unsigned char>(character[0]));
    const auto first = Text::firstCodePoint(character);
    return first && (Text::isAlphabetic(*first) || Text::isNumeric(*first));
}

std::string normalizedSurface(std::string_view text) {
    if (Text::isASCII(text)) return asciiSurface(text);
    return normalizedSurfaceOfLowered(Text::lowercased(text));
}

std::string normalizedSurfaceOfLowered(std::string_view lowered) {
    std::string out;
    appendNormalizedSurfaceOfLowered(lowered, out);
    return out;
}

void appendNormalizedSurfaceOfLowered(std::string_view lowered, std::string& out) {
    // (Lower-cased ASCII has no capitals left to lower.)
    if (Text::isASCII(lowered)) return appendAsciiSurface(lowered, out);
    out.reserve(out.size() + lowered.size());
    GraphemeWalk::forEach(lowered, [&](std::string_view character, char32_t) {
        if (isLetterOrNumber(character)) out += character;
    });
}

double normalizedPhoneticDistance(std::string_view a, std::string_view b) {
    return distance(Key(std::string(a)), Key(std::string(b)));
}

Sketch Sketch::of(std::string_view text, std::string_view primary) {
    Sketch sketch;
    sketch.codeLength = static_cast<std::uint32_t>(primary.size());
    for (const char c : primary) ++sketch.code[codeClass(c)];
    sketch.countable = text.size() <= maxCountable && primary.size() <= maxCountable && Text::isASCII(text) &&
                       text.find('\r') == std::string_view::npos;
    if (!sketch.countable) return sketch;
    sketch.textLength = static_cast<std::uint32_t>(text.size());
    for (const char c : text) ++sketch.text[textClass(static_cast<unsigned char>(c))];
    return sketch;
}

SketchBound::Threshold::Threshold(double bound) : bound_(bound) {
    // The text and code parts weigh half each (the whole when neither text has a code):
    // ts / (2 ml) + cs / (2 mc) <= bound, that is ts mc + cs ml <= 2 bound ml mc. For fast pairs
    // only: texts of at most 127 characters, codes of at most 8.
    const double allowed = bound + slack;
    for (std::size_t ml = 0; ml <= Sketch::maxCountable; ++ml) {
        for (std::size_t mc = 0; mc < codeLengths; ++mc) {
            const double scale = mc == 0 ? static_cast<double>(ml) : 2.0 * static_cast<double>(ml * mc);
            // The floor of what is allowed, by truncation (the same for what is not negative).
            const double limit = allowed * scale;
            limits_[ml * codeLengths + mc] = !(limit >= 0)                         ? 0U
                                             : limit >= static_cast<double>(1U << 30) ? 1U << 30
                                                                                     : static_cast<unsigned>(limit);
        }
    }
}

namespace {

// The count class of each ASCII character as `CharacterCounts::of` finds it (the canonical hash of
// a one-byte character is the hash of its byte).
struct AsciiClasses {
    std::array<std::uint8_t, 128> values{};
    AsciiClasses() {
        for (std::size_t c = 0; c < values.size(); ++c) {
            const char byte = static_cast<char>(c);
            values[c] = static_cast<std::uint8_t>(Text::canonicalHash(std::string_view(&byte, 1)) %
                                                  std::tuple_size_v<decltype(CharacterCounts::counts)>);
        }
    }
};

} // namespace

CharacterCounts CharacterCounts::of(std::string_view text) {
    CharacterCounts result;
    if (Text::isASCII(text) && text.find('\r') == std::string_view::npos) {
        // Every byte is a character of its own (only CR LF joins two).
        static const AsciiClasses classes;
        result.length = static_cast<std::uint32_t>(text.size());
        for (const char c : text) {
            auto& count = result.counts[classes.values[static_cast<unsigned char>(c)]];
            if (count < 255) ++count;
        }
        return result;
    }
    for (const auto character : Text::graphemes(text)) {
        ++result.length;
        // By canonical hash, so that a character equivalent to another (the Kelvin sign to K) shares its class.
        auto& count = result.counts[Text::canonicalHash(character) % result.counts.size()];
        if (count < 255) ++count;
    }
    return result;
}

Key::Key(std::string text_) : Key(text_, Phonetics::doubleMetaphone(text_).primary) {}

Key::Key(std::string text_, std::string primary_)
    : text(std::move(text_)), lowered(Text::lowercased(text)), primary(std::move(primary_)) {
    if (Text::isASCII(lowered) && lowered.find('\r') == std::string::npos) return;
    auto made = std::make_shared<Unicode>();
    made->canonicalLowered = Text::nfc(lowered);
    made->symbols = Phonetics::sharedSymbols(lowered);
    if (made->symbols) {
        made->symbolCounts.length = static_cast<std::uint32_t>(made->symbols->size());
        for (const auto symbol : *made->symbols) {
            auto& count = made->symbolCounts.counts[symbol % made->symbolCounts.counts.size()];
            if (count < 255) ++count;
        }
    }
    unicode = std::move(made);
}

namespace {

using Widened = boost::container::small_vector<std::uint32_t, 64>;

// The symbols of a prepared key: its own, or its bytes.
std::span<const std::uint32_t> symbolsOf(const Key& key, Widened& widened) {
    if (!key.plain()) return *key.unicode->symbols;
    widened.assign(key.lowered.begin(), key.lowered.end());
    for (auto& symbol : widened) symbol &= 0xFF;
    return {widened.data(), widened.size()};
}

} // namespace

namespace {

// The edit distance of two primary codes (ASCII, at most a few symbols), as `Phonetics::levenshtein`
// gives it.
int codeEditDistance(std::string_view a, std::string_view b) {
    if (a.size() > Phonetics::maxKeyLength || b.size() > Phonetics::maxKeyLength) return Phonetics::levenshtein(a, b);
    std::array<int, Phonetics::maxKeyLength + 1> row{};
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The counts of a plain key's lower-cased bytes, by byte modulo 32 (ASCII symbols are their bytes).
CharacterCounts plainCounts(const Key& key) {
    CharacterCounts made;
    made.length = static_cast<std::uint32_t>(key.lowered.size());
    for (const char c : key.lowered) {
        auto& count = made.counts[static_cast<unsigned char>(c) % made.counts.size()];
        if (count < 255) ++count;
    }
    return made;
}

bool symbolic(const Key& key) { return key.plain() || key.unicode->symbols.has_value(); }
// The text two symbolic keys are equal by: lower-cased, and in NFC beyond plain text.
const std::string& canonicalText(const Key& key) { return key.plain() ? key.lowered : key.unicode->canonicalLowered; }
std::size_t symbolLength(const Key& key) { return key.plain() ? key.lowered.size() : key.unicode->symbols->size(); }

// Whether the counts of symbols (bounding the text edits from below) and the lengths of the codes
// (bounding their edits) put the distance of two symbolic keys above `limit`, for far less than
// the edits cost.
bool countsExceed(const Key& a, const CharacterCounts& countsOfA, const Key& b, const CharacterCounts& countsOfB,
                  double limit) {
    const auto longer = std::max(symbolLength(a), symbolLength(b));
    if (!(limit < std::numeric_limits<double>::infinity()) || longer == 0) return false;
    const auto fewest = countsOfA.editLowerBound(countsOfB);
    const auto longestCode = static_cast<std::uint32_t>(std::max(a.primary.size(), b.primary.size()));
    std::optional<double> fewestCodes;
    if (longestCode > 0) {
        const auto la = a.primary.size();
        const auto lb = b.primary.size();
        fewestCodes = ratio(static_cast<unsigned>(la > lb ? la - lb : lb - la), longestCode);
    }
    return combined(ratio(fewest, static_cast<std::uint32_t>(longer)), fewestCodes) - slack > limit;
}

// The distance of two keys, when it can be at most `limit` (nothing when it is certainly above),
// from the symbols and normal forms made with the keys: neither normalised nor segmented per pair.
// Nothing to say (`prepared` false) when a key has no symbols. `countsOfA`, when given, are `a`'s
// counts as made here (for a plain key, `plainCounts`). `codeEdits`, when given, is the edit distance
// of the two primary codes: it spares comparing them, and bounds the distance with the counts.
std::optional<double> preparedDistanceWithin(const Key& a, const Key& b, double limit, bool& prepared,
                                             const CharacterCounts* countsOfA = nullptr,
                                             std::optional<unsigned> codeEdits = std::nullopt) {
    prepared = symbolic(a) && symbolic(b);
    if (!prepared) return std::nullopt;
    if (canonicalText(a) == canonicalText(b)) return 0.0;
    const auto longestCode = static_cast<std::uint32_t>(std::max(a.primary.size(), b.primary.size()));
    const auto longer = std::max(symbolLength(a), symbolLength(b));
    std::optional<double> codes;
    if (codeEdits && longestCode > 0) codes = ratio(*codeEdits, longestCode);
    if (limit < std::numeric_limits<double>::infinity() && longer > 0) {
        const auto countsOf = [](const Key& key, CharacterCounts& made) -> const CharacterCounts& {
            if (!key.plain()) return key.unicode->symbolCounts;
            made = plainCounts(key);
            return made;
        };
        CharacterCounts ma;
        CharacterCounts mb;
        const auto& ca = countsOfA ? *countsOfA : countsOf(a, ma);
        const auto& cb = countsOf(b, mb);
        // With the codes known, their part is exact rather than bounded by the lengths.
        if (codeEdits) {
            if (combined(ratio(ca.editLowerBound(cb), static_cast<std::uint32_t>(longer)), codes) - slack > limit)
                return std::nullopt;
        } else if (countsExceed(a, ca, b, cb, limit)) {
            return std::nullopt;
        }
    }
    if (!codeEdits && longestCode > 0)
        codes = ratio(static_cast<unsigned>(codeEditDistance(a.primary, b.primary)), longestCode);
    if (longer == 0) return combined(0.0, codes);
    // The most text edits that can keep the whole within the limit, with a margin for rounding.
    const double textAllowed = codes ? 2.0 * (limit + slack) - *codes : limit + slack;
    if (textAllowed < 0) return std::nullopt;
    const double most = std::min(textAllowed * static_cast<double>(longer) + 1.0, static_cast<double>(longer));
    const int maxEdits = static_cast<int>(std::ceil(most));
    int edits = 0;
    if (a.plain() && b.plain() && a.lowered.size() <= TextPattern::maxLength) {
        // Plain texts: their symbols are their bytes, compared bit-parallel.
        edits = TextPattern(a.lowered).editDistanceWithin(b.lowered, maxEdits);
    } else {
        Widened wa;
        Widened wb;
        edits = Phonetics::symbolEditDistanceWithin(symbolsOf(a, wa), symbolsOf(b, wb), maxEdits);
    }
    if (edits > maxEdits) return std::nullopt;
    const double similarity = 1.0 - static_cast<double>(edits) / static_cast<double>(longer);
    return combined(1.0 - similarity, codes);
}

} // namespace

std::optional<CharacterCounts> symbolCounts(const Key& key) {
    if (!symbolic(key)) return std::nullopt;
    return key.plain() ? plainCounts(key) : key.unicode->symbolCounts;
}

bool countsMayBeWithin(const Key& a, const CharacterCounts& countsOfA, const Key& b, double limit) {
    if (!symbolic(b)) return true;
    if (b.plain()) return !countsExceed(a, countsOfA, b, plainCounts(b), limit);
    return !countsExceed(a, countsOfA, b, b.unicode->symbolCounts, limit);
}

bool countsExceed(const Key& a, const CharacterCounts& countsOfA, const Sketch& sketchOfA, const Key& b,
                  const CharacterCounts& countsOfB, const Sketch& sketchOfB, double limit) {
    if (!symbolic(a) || !symbolic(b)) return false;
    const auto longer = std::max(symbolLength(a), symbolLength(b));
    if (longer == 0) return false;
    const auto longestCode = static_cast<std::uint32_t>(std::max(a.primary.size(), b.primary.size()));
    // The codes' symbol counts bound their edit distance as the lengths do, only closer (counts of
    // codes longer than a sketch counts could wrap: those are bounded by the lengths).
    std::optional<double> codes;
    if (longestCode > Sketch::maxCountable)
        codes = ratio(static_cast<unsigned>(std::max(a.primary.size(), b.primary.size()) -
                                            std::min(a.primary.size(), b.primary.size())),
                      longestCode);
    else if (longestCode > 0)
        codes = ratio(SketchBound::codeSurplus(sketchOfA, sketchOfB), longestCode);
    if (!(combined(ratio(countsOfA.editLowerBound(countsOfB), static_cast<std::uint32_t>(longer)), codes) - slack > limit))
        return false;
    return canonicalText(a) != canonicalText(b);
}

bool codesExceed(const Key& a, const Key& b, unsigned codeEdits, double limit) {
    const auto longestCode = static_cast<std::uint32_t>(std::max(a.primary.size(), b.primary.size()));
    if (longestCode == 0 || !(0.5 * ratio(codeEdits, longestCode) - slack > limit)) return false;
    // Keys equal as texts are at 0 whatever their codes; keys without symbols are compared otherwise.
    return symbolic(a) && symbolic(b) && canonicalText(a) != canonicalText(b);
}

double distance(const Key& a, const Key& b) {
    bool prepared = false;
    if (const auto d = preparedDistanceWithin(a, b, std::numeric_limits<double>::infinity(), prepared)) return *d;
    if (Text::canonicalEquals(a.lowered, b.lowered)) return 0;
    const auto longest = static_cast<std::uint32_t>(std::max(a.primary.size(), b.primary.size()));
    const double text = 1.0 - Phonetics::similarity(a.text, b.text);
    if (longest == 0) return text;
    return combined(text, ratio(static_cast<unsigned>(Phonetics::levenshtein(a.primary, b.primary)), longest));
}

// Bit-parallel edit distance: Myers' bit-vector form of the Levenshtein programme, as Hyyrö states
// it for whole strings (not substring search).
// - Pattern masks: bit i of `table_[c]` is set when character i of the pattern p is c. The pattern
//   has m <= 64 characters, one bit each in a 64-bit word; it and the text must be ASCII (a text
//   byte is looked up by its low seven bits).
// - One column j of D at a time, where D[i][j] is the edit distance of p[0, i) and t[0, j): bit i
//   of `positive` / `negative` is set when D[i + 1][j] - D[i][j] is +1 / -1 (else it is 0). Column
//   0 is all +1 (D[i][0] = i); the top row grows by one per column too (D[0][j] = j), which is the
//   `| 1` shifted into `up`, the row differences.
// - `score` follows the bottom row D[m][j] by the row difference at bit m - 1; after the last
//   character it is D[m][n]: the Levenshtein distance (unit-cost insertion, deletion, substitution,
//   bytes compared exactly) of p and the text.
// - Early exit: D[m][n] >= D[m][j] - (n - j), as each character lowers the bottom row by at most one.
// CodePairs runs the same programme for primary codes in eight-bit lanes (codes of at most 8 symbols).
TextPattern::TextPattern(std::string_view text) : length_(text.size()) {
    usable_ = text.size() <= maxLength && Text::isASCII(text);
    if (!usable_) return;
    for (std::size_t i = 0; i < text.size(); ++i) table_[static_cast<unsigned char>(text[i])] |= std::uint64_t{1} << i;
}

int TextPattern::editDistance(std::string_view text) const {
    return editDistanceWithin(text, std::numeric_limits<int>::max() / 2);
}

int TextPattern::editDistanceWithin(std::string_view text, int maxEdits) const {
    return BitParallel::editDistanceWithin(
        text, length_, [this](char c) { return table_[static_cast<unsigned char>(c) & 0x7f]; }, maxEdits);
}

std::optional<CodeSymbols> CodeSymbols::of(std::string_view primary) {
    static constexpr auto numbers = [] {
        constexpr std::string_view alphabet = "0AFHJKLMNPRSTX";
        std::array<std::uint8_t, 256> table{};
        table.fill(0xFF);
        for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
        return table;
    }();
    if (primary.size() > 8) return std::nullopt;
    CodeSymbols code;
    code.length = static_cast<std::uint8_t>(primary.size());
    for (std::size_t i = 0; i < primary.size(); ++i) {
        const std::uint64_t at = numbers[static_cast<unsigned char>(primary[i])];
        if (at == 0xFF) return std::nullopt;
        const auto shift = 8 * i;
        code.symbols = (code.symbols & ~(std::uint64_t{0xFF} << shift)) | (std::uint64_t{at} << shift);
        code.asPattern = (code.asPattern & ~(std::uint64_t{0xFF} << shift)) | (std::uint64_t{at} << shift);
    }
    return code;
}

void Forms::reserve(std::size_t n) {
    keys.reserve(n);
    sketches.reserve(n);
    codes.reserve(n);
    fast.reserve(n);
}

namespace {

// Lower-cases plain text (ASCII without CR) in place, eight bytes at a time: a byte's top bit
// after adding 0x3F tells it is at least 'A', after adding 0x25 that it is above 'Z' (no sum of
// ASCII bytes carries out of its byte). False, the text left partly lowered, for other text.
bool lowerPlainInPlace(char* text, std::size_t size) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x80 * ones;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        // (A byte of `word ^ CR` is zero exactly where `word` holds a CR.)
        const auto cr = word ^ ('\r' * ones);
        if ((word & high) != 0 || ((cr - ones) & ~cr & high) != 0) return false;
        const auto capitals = (word + 0x3F * ones) & ~(word + 0x25 * ones) & high;
        word |= capitals >> 2;
        std::memcpy(text + i, &word, sizeof word);
    }
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || c == '\r') return false;
        text[i] = Text::asciiLowered(text[i]);
    }
    return true;
}

} // namespace

void Forms::add(std::string text, std::string primary) {
    // Made in place: a key moved into the list would be moved again and destroyed.
    auto& key = keys.emplace_back();
    auto& sketch = sketches.emplace_back();
    auto& code = codes.emplace_back();
    // The code's symbols counted and placed in one pass, as `Sketch::of` and `CodeSymbols::of` make
    // them: a code's symbols are its classes below 14 ("0AFHJKLMNPRSTX" in order).
    const auto codeLength = primary.size();
    sketch.codeLength = static_cast<std::uint32_t>(codeLength);
    // Bit s set for each symbol class s met: class 15 is any byte outside the symbols.
    unsigned met = 0;
    std::uint64_t placed = 0;
    if (codeLength <= 8) {
        for (std::size_t i = 0; i < codeLength; ++i) {
            const auto symbol = codeClass(primary[i]);
            ++sketch.code[symbol];
            met |= 1U << symbol;
            placed |= static_cast<std::uint64_t>(symbol) << (8 * i);
        }
    } else {
        for (const char c : primary) ++sketch.code[codeClass(c)];
    }
    const bool symbolic = codeLength <= 8 && met < (1U << 14);
    if (symbolic) {
        // Padding past the end as `CodeSymbols` keeps it.
        const auto padding = codeLength < 8 ? ~std::uint64_t{0} << (8 * codeLength) : 0;
        code.symbols = placed | (code.symbols & padding);
        code.asPattern = placed | (code.asPattern & padding);
        code.length = static_cast<std::uint8_t>(codeLength);
    }
    key.lowered = text;
    if (lowerPlainInPlace(key.lowered.data(), key.lowered.size())) {
        // Plain text: lower-cased and counted as `Key` and `Sketch::of` make them.
        sketch.countable = text.size() <= Sketch::maxCountable && primary.size() <= Sketch::maxCountable;
        if (sketch.countable) {
            for (const char c : text) ++sketch.text[textClass(static_cast<unsigned char>(c))];
            sketch.textLength = static_cast<std::uint32_t>(text.size());
        }
        key.text = std::move(text);
        key.primary = std::move(primary);
    } else {
        key = Key(std::move(text), std::move(primary));
        sketch = key.sketch();
    }
    fast.push_back(sketch.countable && symbolic ? 1 : 0);
}

namespace {

// The lane of the `i`th pair added.
std::size_t laneOf(std::size_t i) { return (i & 1) * 8 + i / 2; }

} // namespace

void CodePairs::distancesOneByOne(std::uint8_t* out) const {
    for (std::size_t i = 0; i < count_; ++i) {
        const auto lane = laneOf(i);
        const unsigned m = firstLength_[lane];
        const unsigned n = secondLength_[lane];
        if (m == 0) {
            out[i] = static_cast<std::uint8_t>(n);
            continue;
        }
        std::uint8_t equal[16]{};
        for (unsigned k = 0; k < m; ++k) equal[(first_[i] >> (8 * k)) & 0x0f] |= static_cast<std::uint8_t>(1u << k);
        unsigned positive = 0xFF;
        unsigned negative = 0;
        const unsigned last = 1u << (m - 1);
        unsigned score = m;
        for (unsigned j = 0; j < n; ++j) {
            const unsigned eq = equal[(second_[i] >> (8 * j)) & 0x0f];
            const unsigned vertical = eq | negative;
            const unsigned horizontal = ((((eq & positive) + positive) & 0xFF) ^ positive) | eq;
            unsigned up = (negative | ~(horizontal | positive)) & 0xFF;
            unsigned down = positive & horizontal;
            if (up & last) ++score;
            else if (down & last) --score;
            up = ((up << 1) | 1) & 0xFF;
            down = (down << 1) & 0xFF;
            positive = (down | ~(vertical | up)) & 0xFF;
            negative = up & vertical;
        }
        out[i] = static_cast<std::uint8_t>(score);
    }
}

#if defined(__SSE2__)
namespace {

// Sixteen codes of eight bytes (pairs 2k and 2k + 1 in `rows[k]`) turned into eight vectors, one per
// symbol position, lanes in the order 0, 2, …, 14, 1, 3, …, 15.
void transpose(const std::uint64_t* codes, __m128i* columns) {
    __m128i a[8];
    for (std::size_t k = 0; k < 8; ++k) a[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(codes + 2 * k));
    __m128i b[8];
    for (std::size_t k = 0; k < 4; ++k) {
        b[2 * k] = _mm_unpacklo_epi8(a[2 * k], a[2 * k + 1]);
        b[2 * k + 1] = _mm_unpackhi_epi8(a[2 * k], a[2 * k + 1]);
    }
    __m128i c[8];
    for (std::size_t k = 0; k < 4; ++k) {
        const auto first = (k / 2) * 4 + k % 2; // pairs b0 b2, b1 b3, b4 b6, b5 b7
        c[2 * k] = _mm_unpacklo_epi16(b[first], b[first + 2]);
        c[2 * k + 1] = _mm_unpackhi_epi16(b[first], b[first + 2]);
    }
    __m128i d[8];
    for (std::size_t k = 0; k < 4; ++k) {
        d[2 * k] = _mm_unpacklo_epi32(c[k], c[k + 4]);
        d[2 * k + 1] = _mm_unpackhi_epi32(c[k], c[k + 4]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
        columns[2 * k] = _mm_unpacklo_epi64(d[k], d[k + 4]);
        columns[2 * k + 1] = _mm_unpackhi_epi64(d[k], d[k + 4]);
    }
}

} // namespace
#endif

// Sixteen pairs of the programme above side by side, one byte lane each: `eq` is built per symbol of the
// second codes by comparing with every symbol position of the first codes; padding never matches (0xFE
// against 0xFF); lanes whose second code has ended stop counting; adding in eight-bit lanes drops the
// carries above bit 7, as the masks of `distancesOneByOne` do.
void CodePairs::distances(std::uint8_t* out) const {
#if defined(__SSE2__)
    if (count_ == 0) return;
    // The longest codes and, per lane, the bit of the first code's last symbol (0x80, which no
    // programme reaches, for an empty code), all lanes at once: the lanes past the pairs added are
    // empty.
    const auto load = [](const std::uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto longestOf = [](__m128i v) {
        v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
        v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
        v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
        v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
        return static_cast<std::size_t>(_mm_cvtsi128_si32(v) & 0xFF);
    };
    const __m128i firstLengths = load(firstLength_);
    const std::size_t longestFirst = longestOf(firstLengths);
    const std::size_t longestSecond = longestOf(load(secondLength_));
    __m128i last = _mm_and_si128(_mm_cmpeq_epi8(firstLengths, _mm_setzero_si128()), _mm_set1_epi8(static_cast<char>(0x80)));
    for (int k = 1; k <= 8; ++k)
        last = _mm_or_si128(last, _mm_and_si128(_mm_cmpeq_epi8(firstLengths, _mm_set1_epi8(static_cast<char>(k))),
                                                _mm_set1_epi8(static_cast<char>(1u << (k - 1)))));
    __m128i firstSymbols[8];
    __m128i secondSymbols[8];
    transpose(first_, firstSymbols);
    transpose(second_, secondSymbols);
    const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i one = _mm_set1_epi8(1);
    const __m128i lengths = _mm_load_si128(reinterpret_cast<const __m128i*>(secondLength_));
    __m128i positive = ones;
    __m128i negative = _mm_setzero_si128();
    __m128i score = _mm_load_si128(reinterpret_cast<const __m128i*>(firstLength_));
    for (std::size_t j = 0; j < longestSecond; ++j) {
        const __m128i symbol = secondSymbols[j];
        __m128i eq = _mm_setzero_si128();
        for (std::size_t i = 0; i < longestFirst; ++i)
            eq = _mm_or_si128(eq, _mm_and_si128(_mm_cmpeq_epi8(symbol, firstSymbols[i]),
                                                _mm_set1_epi8(static_cast<char>(1u << i))));
        const __m128i vertical = _mm_or_si128(eq, negative);
        const __m128i sum = _mm_add_epi8(_mm_and_si128(eq, positive), positive);
        const __m128i horizontal = _mm_or_si128(_mm_xor_si128(sum, positive), eq);
        __m128i up = _mm_or_si128(negative, _mm_xor_si128(_mm_or_si128(horizontal, positive), ones));
        __m128i down = _mm_and_si128(positive, horizontal);
        const __m128i active = _mm_cmpgt_epi8(lengths, _mm_set1_epi8(static_cast<char>(j)));
        const __m128i rise = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(up, last), last), active);
        const __m128i fall = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(down, last), last), active);
        score = _mm_add_epi8(_mm_sub_epi8(score, rise), fall);
        up = _mm_or_si128(_mm_add_epi8(up, up), one);
        down = _mm_add_epi8(down, down);
        positive = _mm_or_si128(down, _mm_xor_si128(_mm_or_si128(vertical, up), ones));
        negative = _mm_and_si128(up, vertical);
    }
    // An empty first code is as far as the second is long; then the lanes back in the order added
    // (pair 2k in lane k, pair 2k + 1 in lane 8 + k).
    const __m128i empty = _mm_cmpeq_epi8(firstLengths, _mm_setzero_si128());
    score = _mm_or_si128(_mm_and_si128(empty, lengths), _mm_andnot_si128(empty, score));
    alignas(16) std::uint8_t scores[capacity];
    _mm_store_si128(reinterpret_cast<__m128i*>(scores), _mm_unpacklo_epi8(score, _mm_srli_si128(score, 8)));
    std::copy(scores, scores + count_, out);
#else
    distancesOneByOne(out);
#endif
}

std::optional<double> distanceWithinGivenCodes(const TextPattern& pattern, const Sketch& a, const Key& b,
                                               const Sketch& bSketch, unsigned codeEdits, double cap) {
    const auto longestText = std::max(a.textLength, bSketch.textLength);
    const auto longestCode = std::max(a.codeLength, bSketch.codeLength);
    if (longestText == 0) return 0.0; // two empty texts are equal
    std::optional<double> codes;
    if (longestCode > 0) codes = ratio(codeEdits, longestCode);
    if (combined(textBound(a, bSketch), codes) - slack > cap) return std::nullopt;
    // The text part can be at most this for the distance to stay within the cap.
    const double textLimit = codes ? 2.0 * cap - *codes : cap;
    if (textLimit + slack < 0) return std::nullopt;
    const auto maxEdits = static_cast<int>(std::floor((textLimit + slack) * static_cast<double>(longestText)));
    const int edits = pattern.editDistanceWithin(b.lowered, maxEdits);
    if (edits > maxEdits) return std::nullopt;
    return combined(textPart(static_cast<unsigned>(edits), longestText), codes);
}

Pattern::Pattern(const Key& key)
    : key_(key), sketch_(key.sketch()), text_(key.lowered), code_(key.primary),
      counts_(key.plain() ? plainCounts(key) : CharacterCounts{}),
      fast_(sketch_.countable && text_.usable() && code_.usable()) {}

std::optional<double> Pattern::distanceWithin(const Key& form, const Sketch& formSketch, double limit) const {
    if (!fast_ || !formSketch.countable) {
        bool prepared = false;
        const auto d = preparedDistanceWithin(key_, form, limit, prepared, key_.plain() ? &counts_ : nullptr);
        if (prepared) return d;
        return distance(key_, form);
    }
    const auto& a = sketch_;
    const auto& b = formSketch;
    const double text = textBound(a, b);
    const auto codesBound = codeBound(a, b);
    if (combined(text, codesBound) - slack > limit) return std::nullopt;
    if (key_.lowered == form.lowered) return 0.0;
    std::optional<double> codes;
    if (codesBound) {
        // The codes are short: their exact distance is cheap and sharpens the bound.
        const auto edits = code_.editDistance(form.primary);
        codes = ratio(static_cast<unsigned>(edits), std::max(a.codeLength, b.codeLength));
        if (combined(text, codes) - slack > limit) return std::nullopt;
    }
    const auto edits = text_.editDistance(form.lowered);
    return combined(textPart(static_cast<unsigned>(edits), std::max(a.textLength, b.textLength)), codes);
}

std::optional<double> Pattern::distanceWithinGivenCodes(const Key& form, const Sketch& formSketch, unsigned codeEdits,
                                                        double limit) const {
    if (fast_ && formSketch.countable) return distanceWithin(form, formSketch, limit);
    bool prepared = false;
    const auto d = preparedDistanceWithin(key_, form, limit, prepared, key_.plain() ? &counts_ : nullptr, codeEdits);
    if (prepared) return d;
    return distance(key_, form);
}

} // namespace scrivet::TermDistance
