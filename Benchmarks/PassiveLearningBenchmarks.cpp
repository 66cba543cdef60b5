// Passive learning after a take over a realistic dictionary of 5,000 and 50,000 entries: which
// terms a 300-word accepted text confirms, and mining the clean-up's fixes (raw transcript against
// cleaned text) with and without the accepted text.

#include "RealisticDictionary.hpp"

#include "ScrivetCore/Learning/LearningEngine.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <optional>

namespace scrivet::bench {
namespace {

struct Scene {
    UserDictionary dict;
    Take take;
};

const Scene& scene(std::size_t entries) {
    static std::map<std::size_t, Scene> scenes;
    auto [it, added] = scenes.try_emplace(entries);
    if (added) {
        auto list = realisticEntries(entries);
        it->second.take = englishTake(list);
        it->second.dict = UserDictionary(std::move(list));
        (void)it->second.dict.allShared(); // sorted once, as a loaded dictionary is after its first use
    }
    return it->second;
}

void BM_ConfirmedTerms(benchmark::State& state) {
    const auto& s = scene(std::size_t(state.range(0)));
    std::size_t found = 0;
    for (auto _ : state) {
        auto terms = LearningEngine::confirmedTerms(s.take.biased, s.dict, {});
        found = terms.size();
        benchmark::DoNotOptimize(terms);
    }
    state.counters["confirmed"] = double(found);
}
BENCHMARK(BM_ConfirmedTerms)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_MineCleanupConfusions(benchmark::State& state) {
    const auto& s = scene(std::size_t(state.range(0)));
    const bool confirmed = state.range(1) != 0;
    std::size_t mined = 0;
    for (auto _ : state) {
        state.PauseTiming();
        UserDictionary dict = s.dict;
        (void)dict.allShared();
        state.ResumeTiming();
        auto terms = LearningEngine::mineCleanupConfusions(s.take.unbiased, s.take.biased, dict, {},
                                                           confirmed ? std::optional(s.take.biased) : std::nullopt, benchNow);
        mined = terms.size();
        benchmark::DoNotOptimize(terms);
    }
    state.counters["mined"] = double(mined);
}
BENCHMARK(BM_MineCleanupConfusions)
    ->Args({5'000, 0})
    ->Args({5'000, 1})
    ->Args({50'000, 0})
    ->Args({50'000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace scrivet::bench
