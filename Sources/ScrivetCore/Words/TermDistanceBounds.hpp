#pragma once
// The lower bounds of term distances that the scans evaluate for every pair, inline and over SSE2
// where the target has it. Included only by the sources that evaluate them (the distance itself,
// the ranker's scans, the orthographic hints), so that the intrinsics stay out of the public header.

#include "ScrivetCore/Words/TermDistance.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scrivet::TermDistance {

namespace SketchBound {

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
// Per class of 32, the surplus of `a` over `b`, summed.
inline unsigned excess32(const std::uint8_t* a, const std::uint8_t* b) {
    return total(_mm_add_epi64(excessBlock(a, b), excessBlock(a + 16, b + 16)));
}
inline unsigned textExcess(const Sketch& a, const Sketch& b) { return excess32(a.text.data(), b.text.data()); }
inline unsigned codeExcess(const Sketch& a, const Sketch& b) { return total(excessBlock(a.code.data(), b.code.data())); }
#else
inline unsigned excess(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] > b[i] ? static_cast<unsigned>(a[i] - b[i]) : 0U;
    return sum;
}
inline unsigned excess32(const std::uint8_t* a, const std::uint8_t* b) { return excess(a, b, 32); }
inline unsigned textExcess(const Sketch& a, const Sketch& b) { return excess32(a.text.data(), b.text.data()); }
inline unsigned codeExcess(const Sketch& a, const Sketch& b) { return excess(a.code.data(), b.code.data(), 16); }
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
    return excessOfA + std::max(lengthA, lengthB) - lengthA;
}
inline unsigned textSurplus(const Sketch& a, const Sketch& b) { return surplus(textExcess(a, b), a.textLength, b.textLength); }
inline unsigned codeSurplus(const Sketch& a, const Sketch& b) { return surplus(codeExcess(a, b), a.codeLength, b.codeLength); }

// A lower bound of the distance of two texts whose sketches are both countable: with s and t the
// text and code surpluses over the longer lengths, the distance is at least (s + t) / 2, or s alone
// when neither text has a code. Branch-free: the lengths are data the processor cannot predict.
inline double lowerBound(const Sketch& a, const Sketch& b) {
    const auto& r = reciprocals.values;
    const double text = static_cast<double>(textSurplus(a, b)) * r[std::max(a.textLength, b.textLength)];
    const auto codeLength = std::max(a.codeLength, b.codeLength);
    const double code = static_cast<double>(codeSurplus(a, b)) * r[codeLength];
    const double textWeight = codeLength == 0 ? 1.0 : 0.5;
    return text * textWeight + 0.5 * code - slack;
}

inline bool Threshold::admits(const Sketch& a, const Sketch& b) const {
    const unsigned ml = std::max(a.textLength, b.textLength);
    const unsigned mc = std::max(a.codeLength, b.codeLength);
    const unsigned ts = textExcess(a, b) + ml - a.textLength;
    const unsigned cs = codeExcess(a, b) + mc - a.codeLength;
    return ts * std::max(mc, 1U) + cs * ml <= limits_[ml * codeLengths + mc];
}

} // namespace SketchBound

inline unsigned CharacterCounts::editLowerBound(const CharacterCounts& other) const {
    const auto mine = SketchBound::excess32(counts.data(), other.counts.data());
    return SketchBound::surplus(mine, length, other.length);
}

// Whether two fast texts whose primary codes are `codeEdits` edits apart may be within `cap` of
// each other, as far as their sketches and the codes tell.
inline bool mayBeWithinGivenCodes(const Sketch& a, const Sketch& b, unsigned codeEdits, double cap) {
    const auto& r = SketchBound::reciprocals.values;
    const auto longestText = std::max(a.textLength, b.textLength);
    const auto longestCode = std::max(a.codeLength, b.codeLength);
    const double text = static_cast<double>(SketchBound::textSurplus(a, b)) * r[longestText];
    if (longestCode == 0) return text - SketchBound::slack <= cap;
    return 0.5 * text + 0.5 * static_cast<double>(codeEdits) * r[longestCode] - SketchBound::slack <= cap;
}

inline double Pattern::closestWithin(const Key* forms, const Sketch* sketches, std::size_t begin, std::size_t end,
                                     double limit) const {
    double closest = std::numeric_limits<double>::infinity();
    for (std::size_t i = begin; i < end; ++i) {
        if (fast_ && sketches[i].countable && SketchBound::lowerBound(sketch_, sketches[i]) > limit) continue;
        if (const auto d = distanceWithin(forms[i], sketches[i], limit); d && *d <= limit)
            closest = std::min(closest, *d);
    }
    return closest;
}

} // namespace scrivet::TermDistance
