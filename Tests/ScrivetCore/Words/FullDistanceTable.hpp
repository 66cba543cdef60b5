#pragma once
// The whole edit-distance table of two word lists, the reference the banded alignments are checked against.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace scrivet::testing {

// d[i][j]: the edits between the first i words of one list and the first j of the other, where
// `same(i, j)` says whether word i - 1 of the first equals word j - 1 of the second.
template <class Same>
std::vector<std::vector<std::size_t>> fullDistanceTable(std::size_t n, std::size_t m, Same&& same) {
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            d[i][j] = same(i, j) ? d[i - 1][j - 1] : 1 + std::min({d[i - 1][j - 1], d[i - 1][j], d[i][j - 1]});
    return d;
}

} // namespace scrivet::testing
