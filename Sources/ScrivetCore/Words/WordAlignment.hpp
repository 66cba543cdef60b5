#pragma once
// The cheapest alignment of two word lists with unit costs, walked back from the ends. At each
// position a match (equal words) is taken first, then a substitution, an insertion and a deletion,
// whichever keeps the distance.
//
// Only a band of diagonals is worked out, widened (once at most) until it holds every cheapest
// alignment. The walk and the neighbours it compares (those one cheaper) lie on cheapest
// alignments, whose distances the band gets right, so the walk is the one over the whole table;
// distances outside the band count as larger than any the walk compares.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace scrivet::WordAlignment {

enum class Step : std::uint8_t { match, substitution, insertion, deletion };

// Numbers texts so that equal texts get equal numbers, in the order first seen. The texts are
// views: they must outlive the table. Open addressing, so no allocation per text.
class WordNumbers {
public:
    explicit WordNumbers(std::size_t expected) { rehash(std::max<std::size_t>(16, std::bit_ceil(2 * expected + 2))); }

    std::uint32_t number(std::string_view text) {
        const std::size_t hash = std::hash<std::string_view>{}(text);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.number == empty) {
                slot = {hash, text, count_++};
                const std::uint32_t number = slot.number;
                if (2 * static_cast<std::size_t>(count_) > slots_.size()) rehash(2 * slots_.size());
                return number;
            }
            if (slot.hash == hash && slot.text == text) return slot.number;
        }
    }

private:
    static constexpr std::uint32_t empty = 0xffffffff;
    struct Slot {
        std::size_t hash = 0;
        std::string_view text;
        std::uint32_t number = empty;
    };

    void rehash(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        mask_ = size - 1;
        for (const Slot& slot : old) {
            if (slot.number == empty) continue;
            std::size_t i = slot.hash & mask_;
            while (slots_[i].number != empty) i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::uint32_t count_ = 0;
};

// Calls `visit(step, i, j)` for every step from (n, m) back to (0, 0), with the position before
// the step (the words i - 1 and j - 1); `same(i, j)` tells whether first[i] equals second[j].
template <class Same, class Visit>
void walkBack(std::size_t n, std::size_t m, Same&& same, Visit&& visit) {
    constexpr std::uint32_t far = 0x3fffffff; // outside the band
    // Position (i, j) lies on diagonal i - j. A cheapest alignment of distance D passes only where
    // |i - j| + |(n - m) - (i - j)| <= D: the band for a bound `limit` on D holds the diagonals
    // from min(0, n - m) - slack to max(0, n - m) + slack, slack = (limit - |n - m|) / 2.
    const auto skew = static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(m);
    const std::size_t whole = n + m; // a bound that holds every diagonal
    std::size_t limit = std::min(whole, std::max<std::size_t>(static_cast<std::size_t>(skew < 0 ? -skew : skew), 16));
    std::ptrdiff_t lowest = 0;  // lowest diagonal in the band
    std::ptrdiff_t highest = 0; // highest diagonal in the band

    std::vector<std::uint32_t> above(m + 2, far);
    std::vector<std::uint32_t> row(m + 2, far);
    std::vector<Step> steps;
    std::vector<std::size_t> rowStart(n + 2);
    const auto lowOf = [&](std::size_t i) {
        return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(i) - highest));
    };
    const auto highOf = [&](std::size_t i) {
        return static_cast<std::size_t>(std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(m), static_cast<std::ptrdiff_t>(i) - lowest));
    };
    for (;;) {
        const auto slack = static_cast<std::ptrdiff_t>(limit - static_cast<std::size_t>(skew < 0 ? -skew : skew)) / 2;
        lowest = std::min<std::ptrdiff_t>(0, skew) - slack;
        highest = std::max<std::ptrdiff_t>(0, skew) + slack;
        // Row by row over columns lowOf(i)..highOf(i); `above` and `row` are indexed by column and
        // hold `far` next to the band.
        std::fill(above.begin(), above.end(), far);
        std::fill(row.begin(), row.end(), far);
        std::size_t cells = 0;
        for (std::size_t i = 0; i <= n; ++i) {
            rowStart[i] = cells;
            cells += highOf(i) - lowOf(i) + 1;
        }
        rowStart[n + 1] = cells;
        steps.resize(cells);
        for (std::size_t j = 0; j <= highOf(0); ++j) {
            above[j] = static_cast<std::uint32_t>(j);
            steps[j] = Step::insertion;
        }
        for (std::size_t i = 1; i <= n; ++i) {
            const std::size_t low = lowOf(i);
            const std::size_t high = highOf(i);
            Step* stepRow = steps.data() + rowStart[i] - low;
            if (low > 0) row[low - 1] = far;
            std::size_t j = low;
            if (j == 0) {
                row[0] = static_cast<std::uint32_t>(i);
                stepRow[0] = Step::deletion;
                j = 1;
            }
            for (; j <= high; ++j) {
                Step step;
                if (same(i - 1, j - 1)) {
                    row[j] = above[j - 1];
                    step = Step::match;
                } else {
                    row[j] = 1 + std::min({above[j - 1], above[j], row[j - 1]});
                    if (row[j] == above[j - 1] + 1) step = Step::substitution;
                    else if (row[j] == row[j - 1] + 1) step = Step::insertion;
                    else step = Step::deletion;
                }
                stepRow[j] = step;
            }
            if (high < m) row[high + 1] = far;
            std::swap(above, row);
        }
        // Exact once the band holds the distance, or every diagonal. Else the distance found in the
        // band, that of one alignment, bounds the true one: a band for it is enough.
        if (limit >= whole || above[m] <= limit) break;
        limit = std::min<std::size_t>(whole, above[m]);
    }

    std::size_t i = n;
    std::size_t j = m;
    while (i > 0 || j > 0) {
        const Step step = steps[rowStart[i] + (j - lowOf(i))];
        visit(step, i, j);
        if (step != Step::insertion) --i;
        if (step != Step::deletion) --j;
    }
}

} // namespace scrivet::WordAlignment
