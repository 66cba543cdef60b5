// The vocabulary page with 500 committed words and 50 suggestion clusters: the section's derivations
// a redraw makes (blocks, visible clusters and reviews, the building and adopted lists grouped by
// phrase), and the page opened to its first frame and redrawn after a store change, offscreen, over a
// store in a temporary folder, both groups of words open. The goal is one frame, 16 ms. The words and
// sentences are realistic: accented names, versioned products, acronyms, phrases in several scripts.

#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularySection.hpp"
#include "VocabularyCoaching.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace scrivet;
using bench::coaching;

// What one redraw derives from the section's state.
void BM_VocabularySectionDerivations(benchmark::State& state) {
    const auto data = coaching(std::size_t(state.range(0)), std::size_t(state.range(1)));
    VocabularySection section;
    section.insights = data.insights;
    section.vocabulary = data.vocabulary;
    section.dueReviews = data.reviews;
    section.hiddenClusterIDs = {"cluster-3", "cluster-17"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(section.blocks());
        benchmark::DoNotOptimize(section.visibleClusters());
        const auto summary = section.summary();
        benchmark::DoNotOptimize(groupVocabByPhrase(summary.building));
        benchmark::DoNotOptimize(groupVocabByPhrase(summary.adopted));
        benchmark::DoNotOptimize(growthSubtitle(summary));
    }
}
BENCHMARK(BM_VocabularySectionDerivations)->Args({500, 50})->Unit(benchmark::kMicrosecond);

struct VocabularyActionsStub final : VocabularyActions {
    void onCommitVocab(const std::string&, const std::optional<std::string>&, const std::string&, Completion done) override { done(false); }
    void onCommitPicks(const std::string&, const std::vector<std::string>&, RewardCompletion done) override { done(std::nullopt); }
    void onCommitCut(const std::string&, const std::string&, RewardCompletion done) override { done(std::nullopt); }
    void onDismissInsight(const std::string&, Completion done) override { done(false); }
    void onDismissTighten(const std::string&, Done done) override { done(); }
    void onRetireVocab(const std::string&, const std::string&, Done done) override { done(); }
    void onMarkReviewed(const std::string&, Completion done) override { done(false); }
};

struct ShownPage {
    explicit ShownPage(const benchmark::State& state) {
        const auto data = coaching(std::size_t(state.range(0)), std::size_t(state.range(1)));
        world.store->insights.set(data.insights);
        world.store->vocabulary.set(data.vocabulary);
        world.store->dueReviews.set(data.reviews);
        world.store->vocabProgress.set(VocabProgress{245, 3, 5, "2026-12-07"});
        world.defaults.setBoolean(VocabularyFlags::adoptedExpandedKey, true);
        card.resize(848, 600);
        card.show();
    }
    QWidget* show() {
        QWidget* view = page->show(&card);
        view->resize(card.size());
        view->show();
        return view;
    }
    void hide() {
        page->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    testsupport::PageWorld world;
    VocabularyActionsStub actions;
    std::unique_ptr<DashboardPage> page = makeVocabularyPage(world.inputs(world.router), actions);
    QWidget card;
};

// The page shown and its first frame rendered.
void BM_VocabularyPageFirstFrame(benchmark::State& state) {
    ShownPage shown(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(shown.show()->grab());
        state.PauseTiming();
        shown.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VocabularyPageFirstFrame)->Args({500, 50})->Args({500, 0})->Args({12, 50})->Unit(benchmark::kMillisecond);

// A store change while the page shows (the progress after a commit) redrawn to the next frame.
void BM_VocabularyPageRedraw(benchmark::State& state) {
    ShownPage shown(state);
    QWidget* view = shown.show();
    std::int64_t points = 245;
    for (auto _ : state) {
        shown.world.store->vocabProgress.set(VocabProgress{++points, 3, 5, "2026-12-07"});
        benchmark::DoNotOptimize(view->grab());
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    shown.hide();
}
BENCHMARK(BM_VocabularyPageRedraw)->Args({500, 50})->Unit(benchmark::kMillisecond);

} // namespace
