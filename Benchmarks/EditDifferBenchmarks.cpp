// The word-level diff of an inserted text and the text the user left, as learning from edits runs it.

#include "ScrivetCore/Words/CommonWordsTable.hpp"
#include "ScrivetCore/Words/EditDiffer.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Two 200-word texts: the second changes every ninth word, capitalises every thirteenth, drops
// every seventeenth and inserts a word after every nineteenth.
std::pair<std::vector<std::string>, std::vector<std::string>> texts() {
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (std::size_t i = 0; i < 200; ++i) {
        const std::string word(scrivet::CommonWordsTable::words[(i * 53) % scrivet::CommonWordsTable::wordCount]);
        first.push_back(word);
        if (i % 17 == 16) continue;
        if (i % 9 == 8) {
            second.emplace_back(scrivet::CommonWordsTable::words[(i * 71 + 5) % scrivet::CommonWordsTable::wordCount]);
        } else if (i % 13 == 12) {
            second.push_back(static_cast<char>(word[0] - 'a' + 'A') + word.substr(1));
        } else {
            second.push_back(word);
        }
        if (i % 19 == 18) second.emplace_back("inserted");
    }
    return {first, second};
}

void BM_EditDifferIndexedRuns(benchmark::State& state) {
    const auto [first, second] = texts();
    for (auto _ : state) benchmark::DoNotOptimize(scrivet::EditDiffer::indexedRuns(first, second));
}
BENCHMARK(BM_EditDifferIndexedRuns);

void BM_EditDifferDiff(benchmark::State& state) {
    const auto [first, second] = texts();
    for (auto _ : state) benchmark::DoNotOptimize(scrivet::EditDiffer::diff(first, second));
}
BENCHMARK(BM_EditDifferDiff);

void BM_EditDifferTexts(benchmark::State& state) {
    const auto [first, second] = texts();
    std::string inserted;
    std::string finalText;
    for (const auto& w : first) inserted += w + " ";
    for (const auto& w : second) finalText += w + ", ";
    for (auto _ : state) benchmark::DoNotOptimize(scrivet::EditDiffer::runs(inserted, finalText));
}
BENCHMARK(BM_EditDifferTexts);

} // namespace
