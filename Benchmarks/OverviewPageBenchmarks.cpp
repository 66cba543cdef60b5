// The overview page over a year of statistics and 5,000 takes: what its cards show worked out from the
// store's values (time saved, speed, streak over the year's day keys, twelve weeks of cells, the first
// three takes' captions), the page opened to its first frame, and a new take arriving while it is shown
// (the store announces the history, then the statistics) with the next frame rendered; offscreen, over
// a store in a temporary folder, with the history benchmarks' takes. Goal: one frame, 16 ms.

#include "ScrivetMac/Dashboard/Pages/Overview/OverviewPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"
#include "DictationYear.hpp"
#include "HistoryTakes.hpp"
#include "PageFrames.hpp"

#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace scrivet;
using bench::aYear;

struct OverviewActionsStub final : OverviewActions {
    void onResumeSetup() override {}
};

// What the cards show, from the store's values as the page keeps them.
void BM_OverviewLook(benchmark::State& state) {
    const Date now = ManualClock().now();
    OverviewSection section;
    section.stats = aYear(now);
    const auto history = bench::historyTakes(std::size_t(state.range(0)), now);
    for (auto _ : state) {
        section.setHistory(history);
        benchmark::DoNotOptimize(section.look(now, Calendar::utc(), {}, ","));
    }
}
BENCHMARK(BM_OverviewLook)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The page shown over a year and 5,000 takes, and its first frame rendered.
void BM_OverviewPageFirstFrame(benchmark::State& state) {
    testsupport::PageWorld world;
    world.store->stats.set(aYear(world.clock.now()));
    world.store->history.set(bench::historyTakes(std::size_t(state.range(0)), world.clock.now()));
    OverviewActionsStub actions;
    auto page = makeOverviewPage(world.inputs(world.router), actions);
    bench::firstFrames(state, *page);
    page.reset();
}
BENCHMARK(BM_OverviewPageFirstFrame)->Arg(5000)->Unit(benchmark::kMillisecond);

// A take lands while the page is shown: the history grows by one row, the statistics count it, and the
// next frame is rendered.
void BM_OverviewPageNewTake(benchmark::State& state) {
    testsupport::PageWorld world;
    auto stats = aYear(world.clock.now());
    world.store->stats.set(stats);
    auto history = bench::historyTakes(std::size_t(state.range(0)), world.clock.now());
    world.store->history.set(history);
    OverviewActionsStub actions;
    auto page = makeOverviewPage(world.inputs(world.router), actions);
    QWidget card;
    card.resize(848, 600);
    card.show();
    QWidget* view = page->show(&card);
    view->resize(card.size());
    view->show();
    std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto next = history;
        auto arrived = bench::historyTakes(1, world.clock.now()).front();
        arrived.cleaned = "Take " + std::to_string(n++) + ": move the stand-up to 9:30 for Zoë.";
        next.insert(next.begin(), std::move(arrived));
        next.pop_back();
        stats.totalWords += 11;
        stats.totalSeconds += 4.5;
        stats.dailyWords[StatsMath::dayKey(world.clock.now(), Calendar::utc())] += 11;
        auto counted = stats;
        state.ResumeTiming();
        world.store->history.set(std::move(next));
        world.store->stats.set(std::move(counted));
        benchmark::DoNotOptimize(view->grab());
    }
    page.reset();
}
BENCHMARK(BM_OverviewPageNewTake)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
