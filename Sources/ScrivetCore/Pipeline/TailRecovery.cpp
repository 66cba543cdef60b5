// Tail shortfall detection and confirmation.

#include "ScrivetCore/Pipeline/TailRecovery.hpp"

#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <numeric>

namespace scrivet::TailRecovery {

namespace {

using Words = std::vector<std::string>;

Words lowerWords(std::string_view text) {
    Words words = Tokenizer::words(text);
    for (auto& word : words) word = Text::lowercased(word);
    return words;
}

// The index of the last word of every occurrence of the needle, overlapping ones included.
std::vector<std::size_t> occurrenceEnds(const Words& list, const Words& needle) {
    std::vector<std::size_t> ends;
    if (needle.empty() || list.size() < needle.size()) return ends;
    for (std::size_t s = 0; s + needle.size() <= list.size(); ++s) {
        if (std::equal(needle.begin(), needle.end(), list.begin() + static_cast<std::ptrdiff_t>(s)))
            ends.push_back(s + needle.size() - 1);
    }
    return ends;
}

Words slice(const Words& words, std::size_t start, std::size_t end) {
    return Words(words.begin() + static_cast<std::ptrdiff_t>(start), words.begin() + static_cast<std::ptrdiff_t>(end));
}

} // namespace

double wordSimilarity(const Words& a, const Words& b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // Word-level Levenshtein distance in one row.
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return 1.0 - static_cast<double>(row.back()) / static_cast<double>(std::max(a.size(), b.size()));
}

std::optional<Shortfall> detectShortfall(std::string_view pass1, std::string_view pass2) {
    const Words first = lowerWords(pass1);
    const Words second = lowerWords(pass2);
    if (second.size() < anchorLen) return std::nullopt;
    Words anchor = slice(second, second.size() - anchorLen, second.size());
    auto ends = occurrenceEnds(first, anchor);
    if (ends.size() != 1) return std::nullopt;
    const std::size_t e = ends.front();
    Words tail = slice(first, e + 1, first.size());
    if (tail.size() < minTailWords) return std::nullopt;
    Words body = slice(first, 0, e + 1);
    if (wordSimilarity(body, second) < similarityThreshold) return std::nullopt;
    return Shortfall{std::move(anchor), std::move(tail), std::move(body)};
}

bool retryConfirms(std::string_view retry, const Shortfall& shortfall) {
    const Words words = lowerWords(retry);
    auto ends = occurrenceEnds(words, shortfall.anchor);
    if (ends.size() != 1) return false;
    const std::size_t e = ends.front();
    if (wordSimilarity(slice(words, 0, e + 1), shortfall.body) < similarityThreshold) return false;
    Words rest = slice(words, e + 1, words.size());
    if (rest.size() < minTailWords) return false;
    return wordSimilarity(rest, shortfall.tail) >= similarityThreshold;
}

} // namespace scrivet::TailRecovery
