/*
 * Measures how far apart two terms are, blending the normalised edit distances of their texts and
 * of their primary codes, half each. A pattern holds one side and tries the cheapest evidence
 * first: the sketch bounds, then the exact code distance, then the exact text distance, stopping
 * once a pair must lie beyond the limit. Pairs that are not short, plain ASCII take the general
 * distance function, which knows no limit.
 */
#include "ScrivetCore/Dictionary/TermDistance.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cstring>

namespace scrivet::TermDistance {

namespace {

using SketchBound::slack;
constexpr std::size_t maxFastLength = 64;

// Digits share three classes: 0–3 go to 26, 4–7 to 27, 8–9 to 28. Merging characters can only hide
// differences, so a bound errs on the low side.
std::size_t textClass(unsigned char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return static_cast<std::size_t>(c - 'a');
    if (c >= '0' && c <= '9') return 26 + static_cast<std::size_t>(c - '0') / 4;
    if (c == ' ') return 29;
    if (c == '\'' || c == '-') return 30;
    return 31;
}

std::size_t codeClass(char c) {
    static constexpr std::string_view symbols = "0AFHJKLMNPRSTX";
    const auto i = symbols.find(c);
    return i == std::string_view::npos ? Sketch::codeClasses - 1 : i;
}

double ratio(unsigned edits, std::uint32_t longest) { return static_cast<double>(edits) / static_cast<double>(longest); }

// Needs a longest of at most 127, the last index of the reciprocal table; countable sketches
// guarantee it.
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
    // For "cat" and "cart" no letter of the first is in excess, but the second is one longer, so
    // the surplus is 1 and the bound 1/4.
    return boundRatio(SketchBound::textSurplus(a, b), longest);
}

// Nothing when neither text has a code (the distance is then the text part alone).
std::optional<double> codeBound(const Sketch& a, const Sketch& b) {
    const auto longest = std::max(a.codeLength, b.codeLength);
    if (longest == 0) return std::nullopt;
    return boundRatio(SketchBound::codeSurplus(a, b), longest);
}

} // namespace

Sketch Sketch::of(std::string_view text, std::string_view primary) {
    Sketch sketch;
    sketch.codeLength = static_cast<std::uint32_t>(primary.size());
    for (const char c : primary) ++sketch.code[codeClass(c)];
    sketch.countable = text.size() <= maxCountable && primary.size() <= maxCountable && Text::isASCII(text) &&
                       text.find('\r') == std::string_view::npos;
    // Text counts and length stay zero here, so check countable before using them.
    if (!sketch.countable) return sketch;
    sketch.textLength = static_cast<std::uint32_t>(text.size());
    for (const char c : text) ++sketch.text[textClass(static_cast<unsigned char>(c))];
    return sketch;
}

CharacterCounts CharacterCounts::of(std::string_view text) {
    CharacterCounts result;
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
    : text(std::move(text_)), lowered(Text::lowercased(text)), primary(std::move(primary_)) {}

double distance(const Key& a, const Key& b) {
    if (Text::canonicalEquals(a.lowered, b.lowered)) return 0;
    const auto longest = static_cast<std::uint32_t>(std::max(a.primary.size(), b.primary.size()));
    const double text = 1.0 - Phonetics::similarity(a.text, b.text);
    if (longest == 0) return text;
    return combined(text, ratio(static_cast<unsigned>(Phonetics::levenshtein(a.primary, b.primary)), longest));
}

TextPattern::TextPattern(std::string_view text) : length_(text.size()) {
    usable_ = text.size() <= maxLength && Text::isASCII(text);
    if (!usable_) return;
    for (std::size_t i = 0; i < text.size(); ++i) table_[static_cast<unsigned char>(text[i])] |= std::uint64_t{1} << i;
}

int TextPattern::editDistance(std::string_view text) const {
    // Must return before the shift by length_ - 1; each character is then one insertion.
    if (length_ == 0) return static_cast<int>(text.size());
    // One bit per pattern character: where the current column of the edit table rises (positive)
    // or falls (negative) by one. The score follows the column's bottom cell.
    std::uint64_t positive = ~std::uint64_t{0};
    std::uint64_t negative = 0;
    const std::uint64_t last = std::uint64_t{1} << (length_ - 1);
    int score = static_cast<int>(length_);
    for (const char c : text) {
        const std::uint64_t equal = table_[static_cast<unsigned char>(c) & 0x7f];
        const std::uint64_t vertical = equal | negative;
        const std::uint64_t horizontal = (((equal & positive) + positive) ^ positive) | equal;
        std::uint64_t up = negative | ~(horizontal | positive);
        std::uint64_t down = positive & horizontal;
        if (up & last) ++score;
        else if (down & last) --score;
        // The 1 shifted in is the table's top row, which grows with each character because whole
        // texts are compared, not substrings.
        up = (up << 1) | 1;
        down <<= 1;
        positive = down | ~(vertical | up);
        negative = up & vertical;
    }
    return score;
}

Pattern::Pattern(const Key& key)
    : key_(key), sketch_(key.sketch()), text_(key.lowered), code_(key.primary),
      fast_(sketch_.countable && text_.usable() && code_.usable()) {}

std::optional<double> Pattern::distanceWithin(const Key& form, const Sketch& formSketch, double limit) const {
    // This result may exceed the limit, so callers must still compare it.
    if (!fast_ || !formSketch.countable) return distance(key_, form);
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
        // Codes KT and TK have no surplus, yet two edits over two give 1. With a text bound of
        // 0.25 the bound rises from 0.125 to 0.625, so a limit of 0.3 ends here.
        codes = ratio(static_cast<unsigned>(edits), std::max(a.codeLength, b.codeLength));
        if (combined(text, codes) - slack > limit) return std::nullopt;
    }
    const auto edits = text_.editDistance(form.lowered);
    return combined(textPart(static_cast<unsigned>(edits), std::max(a.textLength, b.textLength)), codes);
}

} // namespace scrivet::TermDistance
