#pragma once
// Myers' bit-vector edit distance of a pattern of at most 64 symbols against a text, column by
// column, stopping once the distance is certainly above `maxEdits`. Shared by the byte and the
// symbol-id patterns, which differ only in how a text element finds its match mask.

#include <cstddef>
#include <cstdint>

namespace scrivet::BitParallel {

// `maskOf(element)` gives the bits of the pattern positions equal to that element of `text`.
template <class Text, class MaskOf>
int editDistanceWithin(const Text& text, std::size_t patternLength, MaskOf maskOf, int maxEdits) {
    if (patternLength == 0) return static_cast<int>(text.size());
    std::uint64_t positive = ~std::uint64_t{0};
    std::uint64_t negative = 0;
    const std::uint64_t last = std::uint64_t{1} << (patternLength - 1);
    int score = static_cast<int>(patternLength);
    // Each element left can lower the score by at most one.
    int left = static_cast<int>(text.size());
    if (score - left > maxEdits) return maxEdits + 1;
    for (const auto element : text) {
        const std::uint64_t equal = maskOf(element);
        const std::uint64_t vertical = equal | negative;
        const std::uint64_t horizontal = (((equal & positive) + positive) ^ positive) | equal;
        std::uint64_t up = negative | ~(horizontal | positive);
        std::uint64_t down = positive & horizontal;
        if (up & last) ++score;
        else if (down & last) --score;
        if (score - --left > maxEdits) return maxEdits + 1;
        up = (up << 1) | 1;
        down <<= 1;
        positive = down | ~(vertical | up);
        negative = up & vertical;
    }
    return score;
}

} // namespace scrivet::BitParallel
