// The dictionary page at each keystroke of its search over 10,000 realistic entries (accented names,
// brand and versioned product names, acronyms, e-mail addresses, learned entries with variants): the
// filter over the cached keys and the chosen order. And what a change of the dictionary costs: the
// keys made again.

#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryTerms.hpp"

#include "RealisticDictionary.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

std::shared_ptr<const std::vector<DictionaryEntry>> storeList(std::size_t count) {
    auto entries = bench::realisticEntries(count);
    // Added over a year, a few in the same instant.
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].createdAt = bench::benchNow - std::chrono::minutes(53 * static_cast<long>(i / 3));
    return UserDictionary(std::move(entries)).allShared();
}

// What a user types, keystroke by keystroke: a name with an accent, a product, an acronym, a miss.
const std::vector<std::string> typed = {"z", "zo", "zoë", "zoë ", "k", "ku", "kub", "kube", "po", "pos", "Post", "a",
                                        "ap", "api", "xq", "xqz", " ", ""};

void BM_visibleEntriesPerKeystroke(benchmark::State& state) {
    const DictionaryTermIndex index(storeList(10'000));
    const auto sort = static_cast<DictionarySort>(state.range(0));
    std::size_t keystroke = 0;
    for (auto _ : state) benchmark::DoNotOptimize(index.visible(typed[keystroke++ % typed.size()], sort));
    state.SetLabel(std::string(toRaw(sort)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_visibleEntriesPerKeystroke)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_termIndexAfterADictionaryChange(benchmark::State& state) {
    const auto list = storeList(10'000);
    for (auto _ : state) benchmark::DoNotOptimize(DictionaryTermIndex(list));
}
BENCHMARK(BM_termIndexAfterADictionaryChange)->Unit(benchmark::kMillisecond);

} // namespace
