#pragma once
// The normalised phonetic distance between a draft span and a dictionary form, with cheap lower
// bounds and a fast path for plain ASCII text, so that the ranker computes exact distances only for
// the few pairs that can still matter, and those quickly.

#include "ScrivetCore/Dictionary/Phonetics.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scrivet::TermDistance {

// Character counts of a text lower-cased, by class (the letters a–z one by one, digits, blanks,
// other characters), and of its primary code by symbol. Two sketches bound the texts' and the
// codes' edit distances from below: each edit changes the surplus of either side by at most one.
// Only plain ASCII texts (no CR) are countable: there every byte is one character, and texts equal
// ignoring case have equal codes; and only texts of at most `maxCountable` characters, so that
// every count fits in seven bits. An uncountable sketch bounds nothing.
struct Sketch {
    static constexpr std::size_t textClasses = 32;
    static constexpr std::size_t codeClasses = 16;
    static constexpr std::size_t maxCountable = 127;
    alignas(16) std::array<std::uint8_t, textClasses> text{};
    alignas(16) std::array<std::uint8_t, codeClasses> code{};
    std::uint32_t textLength = 0;
    std::uint32_t codeLength = 0;
    bool countable = false;

    static Sketch of(std::string_view text, std::string_view primary);
};

namespace SketchBound {

// Rounding in the exact formula must never let a bound exceed the distance it bounds.
inline constexpr double slack = 1e-9;

#if defined(__SSE2__)
// Sixteen classes at once: per class the surplus of `a` over `b` (saturating at 0), summed.
inline __m128i excessBlock(const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    return _mm_sad_epu8(_mm_subs_epu8(x, y), _mm_setzero_si128());
}
inline unsigned total(__m128i sums) {
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
inline unsigned textExcess(const Sketch& a, const Sketch& b) {
    return total(_mm_add_epi64(excessBlock(a.text.data(), b.text.data()),
                               excessBlock(a.text.data() + 16, b.text.data() + 16)));
}
inline unsigned codeExcess(const Sketch& a, const Sketch& b) { return total(excessBlock(a.code.data(), b.code.data())); }
#else
template <std::size_t N>
unsigned excess(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < N; ++i) sum += a[i] > b[i] ? static_cast<unsigned>(a[i] - b[i]) : 0U;
    return sum;
}
inline unsigned textExcess(const Sketch& a, const Sketch& b) { return excess(a.text, b.text); }
inline unsigned codeExcess(const Sketch& a, const Sketch& b) { return excess(a.code, b.code); }
#endif

// 1 / n for the lengths of countable texts and codes, and 0 for 0.
struct Reciprocals {
    std::array<double, Sketch::maxCountable + 1> values{};
    constexpr Reciprocals() {
        for (std::size_t n = 1; n < values.size(); ++n) values[n] = 1.0 / static_cast<double>(n);
    }
};
inline constexpr Reciprocals reciprocals{};

// The larger of the two sides' surpluses over the other, class by class: `a`'s surplus less `b`'s
// is the difference of their lengths. (Saturated counts only lower both.)
inline unsigned surplus(unsigned excessOfA, std::uint32_t lengthA, std::uint32_t lengthB) {
    return excessOfA + (lengthB > lengthA ? lengthB - lengthA : 0U);
}
inline unsigned textSurplus(const Sketch& a, const Sketch& b) { return surplus(textExcess(a, b), a.textLength, b.textLength); }
inline unsigned codeSurplus(const Sketch& a, const Sketch& b) { return surplus(codeExcess(a, b), a.codeLength, b.codeLength); }

// Whether the sketches (both countable) put the pair certainly beyond `bound`: with s and t the
// text and code surpluses over the longer lengths, the distance is at least (s + t) / 2, or s alone
// when neither text has a code. Branch-free: the lengths are data the processor cannot predict.
inline bool certainlyBeyond(const Sketch& a, const Sketch& b, double bound) {
    const auto& r = reciprocals.values;
    const double text = static_cast<double>(textSurplus(a, b)) * r[std::max(a.textLength, b.textLength)];
    const auto codeLength = std::max(a.codeLength, b.codeLength);
    const double code = static_cast<double>(codeSurplus(a, b)) * r[codeLength];
    const double textWeight = codeLength == 0 ? 1.0 : 0.5;
    return text * textWeight + 0.5 * code > bound + slack;
}

} // namespace SketchBound

// A text prepared for distances: as written, lower-cased, its primary code and its sketch (kept
// apart by the index, which scans sketches far more often than it reads texts).
struct Key {
    std::string text;
    std::string lowered;
    std::string primary;

    Key() = default;
    explicit Key(std::string text);
    Key(std::string text, std::string primary);

    Sketch sketch() const { return Sketch::of(text, primary); }
};

// 0 when the texts are equal after lower-casing; else, with m the longer primary code, 1 − the
// similarity of the texts when m is 0, and otherwise the mean of 1 − similarity and the codes'
// edit distance over m.
double distance(const Key& a, const Key& b);

// Never above `distance(a, b)`.
double lowerBound(const Key& a, const Key& b);

// One side of many comparisons (a draft window), with its bit-parallel match tables.
class Pattern {
public:
    explicit Pattern(const Key& key);

    const Key& key() const { return key_; }
    // The exact distance to `form` (whose sketch is given), or nothing when it is certainly above `bound`.
    std::optional<double> distanceWithin(const Key& form, const Sketch& formSketch, double bound) const;
    // The least distance to the forms [begin, end) of `forms` (with their sketches) when it is at most
    // `bound`, else infinity. Most pairs are settled by their sketches, inline.
    double closestWithin(const Key* forms, const Sketch* sketches, std::size_t begin, std::size_t end,
                         double bound) const {
        double closest = std::numeric_limits<double>::infinity();
        for (std::size_t i = begin; i < end; ++i) {
            if (fast_ && sketches[i].countable && SketchBound::certainlyBeyond(sketch_, sketches[i], bound)) continue;
            if (const auto d = distanceWithin(forms[i], sketches[i], bound); d && *d <= bound)
                closest = std::min(closest, *d);
        }
        return closest;
    }

private:
    using Table = std::array<std::uint64_t, 128>;
    static int editDistance(const Table& table, std::size_t length, std::string_view text);

    const Key& key_;
    Sketch sketch_;
    // Bit-parallel tables exist for countable texts of at most 64 characters.
    bool fast_ = false;
    Table text_{};
    Table code_{};
};

} // namespace scrivet::TermDistance
