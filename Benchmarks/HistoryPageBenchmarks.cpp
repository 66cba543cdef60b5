// The history page with 5,000 takes: the search over them per keystroke (cleaned text, then the raw
// transcript, lower-cased without a locale), and the page opened to its first frame, offscreen, over a
// store in a temporary folder. Rows are made only in sight, so the goal for the first frame is 100 ms.
// The takes are those of HistoryTakes.hpp.

#include "ScrivetMac/Dashboard/Pages/History/HistoryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"
#include "HistoryTakes.hpp"
#include "PageFrames.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

// One keystroke's search: queries that match many, few and no rows, some only in the raw transcript.
void BM_HistoryFilteredPerKeystroke(benchmark::State& state) {
    const auto history = bench::historyTakes(std::size_t(state.range(0)), Date{});
    const std::array<const char*, 6> queries = {"zoë", "  KUBERNETES 1.29 ", "argo cd", "kraków", "invoice", "nothing like it"};
    std::size_t query = 0;
    for (auto _ : state) benchmark::DoNotOptimize(filtered(history, queries[query++ % queries.size()]));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HistoryFilteredPerKeystroke)->Arg(5000)->Unit(benchmark::kMillisecond);

struct HistoryActionsStub final : HistoryActions {
    std::vector<std::string> teach(const std::string&, const std::string&) override { return {}; }
    void reprocess(const HistoryItem&, ReprocessCompletion done) override { done(std::nullopt); }
    void ensureClip(const HistoryItem&, ClipCompletion done) override { done(std::nullopt); }
    void refreshHistory(Done done) override { done(); }
};

// The page shown with 5,000 takes and its first frame rendered.
void BM_HistoryPageFirstFrame(benchmark::State& state) {
    testsupport::PageWorld world;
    world.store->history.set(bench::historyTakes(std::size_t(state.range(0)), world.clock.now()));
    HistoryActionsStub actions;
    auto page = makeHistoryPage(world.inputs(world.router), actions);
    bench::firstFrames(state, *page);
    page.reset();
}
BENCHMARK(BM_HistoryPageFirstFrame)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
