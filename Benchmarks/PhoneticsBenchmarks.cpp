// Phonetic codes and distances, as the dictionary's phonetic index and term matcher use them.

#include "ScrivetCore/Words/CommonWordsTable.hpp"
#include "ScrivetCore/Words/Phonetics.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using scrivet::CommonWordsTable::words;

// Codes the whole common-word table (9,974 words) per iteration.
void BM_DoubleMetaphoneWordList(benchmark::State& state) {
    for (auto _ : state) {
        // DoNotOptimize makes each code count as used; without it the compiler could drop calls
        // whose results are never read.
        for (std::string_view word : words) benchmark::DoNotOptimize(scrivet::Phonetics::doubleMetaphone(word));
    }
    // One item is one word, so the reported rate is in words per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_DoubleMetaphoneWordList);

const std::vector<std::pair<std::string, std::string>>& asciiNames() {
    // Built on the first call, which BM_Names makes before its timed loop, and returned by
    // reference afterwards, so no iteration pays for building the strings.
    static const std::vector<std::pair<std::string, std::string>> pairs{
        {"Kubernetes", "Cooper Netties"}, {"Schwarzenegger", "Shwartzeneger"}, {"Nguyen", "Win"},
        {"Anthropic", "and tropic"},      {"PostgreSQL", "Postgres"},         {"Siobhan", "Shivawn"},
        {"Tchaikovsky", "Chaikovski"},    {"Dvorak", "Devorak"}};
    return pairs;
}

const std::vector<std::pair<std::string, std::string>>& accentedNames() {
    static const std::vector<std::pair<std::string, std::string>> pairs{
        {"Zo\u00EB Salda\u00F1a", "Zoe Saldana"}, {"Bj\u00F6rk Gu\u00F0mundsd\u00F3ttir", "Bjork Gudmundsdottir"},
        {"Beyonc\u00E9", "Beyonce"},            {"Jos\u00E9 Mu\u00F1oz", "Jose Munoz"}};
    return pairs;
}

// Argument 0: plain ASCII names; 1: accented names (full Unicode path).
template <auto Measure>
void BM_Names(benchmark::State& state) {
    // Both branches are lvalues of the same type, so the reference binds to the chosen list
    // without a copy. An argument other than 0 selects the accented names.
    const auto& pairs = state.range(0) == 0 ? asciiNames() : accentedNames();
    for (auto _ : state) {
        for (const auto& [a, b] : pairs) benchmark::DoNotOptimize(Measure(a, b));
    }
    // Scaled by the number of pairs because the lists differ in length (8 ASCII, 4 accented):
    // rates per pair can be compared between the two arguments, times per iteration cannot.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
    state.SetLabel(state.range(0) == 0 ? "ascii" : "accented");
}
BENCHMARK(BM_Names<scrivet::Phonetics::levenshtein>)->Name("BM_LevenshteinNames")->Arg(0)->Arg(1);
BENCHMARK(BM_Names<scrivet::Phonetics::similarity>)->Name("BM_SimilarityNames")->Arg(0)->Arg(1);
BENCHMARK(BM_Names<scrivet::Phonetics::phoneticallyNear>)->Name("BM_PhoneticallyNearNames")->Arg(0)->Arg(1);

} // namespace
