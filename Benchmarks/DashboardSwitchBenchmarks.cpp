// A click on a sidebar row to the new page painted, in the real dashboard window over the real pages and
// stores filled as a heavy user's are: 5,000 takes (one in twenty a long one of several paragraphs),
// 10,000 dictionary entries, 500 committed words with 50 suggestion clusters, a year of statistics and
// forty Slate notes; offscreen. Each iteration clicks the section's row, lets the posted events run
// (layouts, the page left deleted) and renders the window, as the next frame would. Kept: the page
// object was made at an earlier visit (each later click); made: the window is new, so the page is made
// for the click (the first visit of a section). Goal: 50 ms from the click to the page painted.

#include "ScrivetMac/Dashboard/Pages/PagesWorld.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularySection.hpp"

#include "DictationYear.hpp"
#include "HistoryTakes.hpp"
#include "RealisticDictionary.hpp"
#include "VocabularyCoaching.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

namespace {

using namespace scrivet;

// A long take: a dictated e-mail of a few paragraphs (about 260 words).
std::string longTake(std::size_t i) {
    const std::array<const char*, 6> sentences = {
        "Hi Zoë, following up on Tuesday's call with José García and the Kraków team about the Q3 roadmap.",
        "The Kubernetes 1.29 upgrade moved to the 14th because the ArgoCD sync kept failing on the staging cluster in "
        "São Paulo, and Åsa wants the PostgreSQL 16 migration finished before we touch the ingress.",
        "Could you send the revised invoice for the İstanbul office (12,500 € net) to finance@example.com and copy "
        "renee.dubois@example.fr?",
        "François will book the train to Göteborg for the MRI vendor review; departure is 8:15, back on Thursday "
        "evening.",
        "On the iOS 17.4 build: Dvořák says the APNs certificate expires at the end of the month, so please renew it "
        "this week rather than next.",
        "Thanks again, and let me know if the SOC 2 audit needs anything else from the S3 side.",
    };
    std::string text;
    for (std::size_t paragraph = 0; paragraph < 4; ++paragraph) {
        if (!text.empty()) text += "\n\n";
        for (std::size_t s = 0; s < 3; ++s) {
            if (s) text += ' ';
            text += sentences[(i + paragraph * 3 + s) % sentences.size()];
        }
    }
    return text;
}

// The dashboard window over stores filled as described above, shown at its default size on the overview.
struct FilledDashboard {
    FilledDashboard() {
        auto history = bench::historyTakes(5000, world.clock.now());
        for (std::size_t i = 0; i < history.size(); i += 20) {
            history[i].cleaned = longTake(i);
            history[i].raw = "so " + longTake(i + 1);
            history[i].duration = 95;
        }
        world.store->history.set(std::move(history));
        world.store->stats.set(bench::aYear(world.clock.now()));
        world.store->dictionary.set(UserDictionary(bench::realisticEntries(10'000)));
        const auto coaching = bench::coaching(500, 50);
        world.store->insights.set(coaching.insights);
        world.store->vocabulary.set(coaching.vocabulary);
        world.store->dueReviews.set(coaching.reviews);
        world.store->vocabProgress.set(VocabProgress{245, 3, 5, "2026-12-07"});
        world.defaults.setBoolean(VocabularyFlags::adoptedExpandedKey, true);
        for (std::size_t i = 0; i < 40; ++i) world.slate->update(world.slate->newNote(), longTake(i));
        world.mainQueue->runUntilIdle();
        open();
    }

    // A new window (its pages made afresh at their first visit), shown on the overview.
    void open() {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        world.router.setSection(DashboardSection::overview);
        window = world.makeWindow(world.router);
        world.widget->resize(DashboardViewWindow::contentWidth, DashboardViewWindow::contentHeight);
        window->present();
        settle();
        benchmark::DoNotOptimize(world.widget->grab());
    }

    // A click on the row of `section`, what it posted run, and the window rendered.
    void click(DashboardSection section) {
        auto* row = world.widget->findChild<QWidget*>(QStringLiteral("row.") + qText(toRaw(section)));
        const QPointF at(row->width() / 2.0, row->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(row, &press);
        QCoreApplication::sendEvent(row, &release);
        settle();
        benchmark::DoNotOptimize(world.widget->grab());
    }

    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        world.mainQueue->runUntilIdle();
    }

    PagesWorld world;
    std::unique_ptr<DashboardViewWindow> window;
};

FilledDashboard& dashboard() {
    static FilledDashboard filled;
    return filled;
}

DashboardSection sectionOf(const benchmark::State& state) { return allDashboardSections[std::size_t(state.range(0))]; }

// The section's page shown again: from another section, a click on its row.
void BM_DashboardSwitchKept(benchmark::State& state) {
    auto& filled = dashboard();
    const auto section = sectionOf(state);
    const auto away = section == DashboardSection::overview ? DashboardSection::history : DashboardSection::overview;
    filled.click(section); // made once
    for (auto _ : state) {
        state.PauseTiming();
        filled.click(away);
        state.ResumeTiming();
        filled.click(section);
    }
    state.SetLabel(std::string(toRaw(section)));
}

// The section's first visit in a new window: its page made for the click.
void BM_DashboardSwitchMade(benchmark::State& state) {
    auto& filled = dashboard();
    const auto section = sectionOf(state);
    for (auto _ : state) {
        state.PauseTiming();
        filled.open();
        if (section == DashboardSection::overview) filled.click(DashboardSection::history);
        state.ResumeTiming();
        filled.click(section);
    }
    state.SetLabel(std::string(toRaw(section)));
}

void everySection(benchmark::internal::Benchmark* benchmark) {
    for (std::size_t i = 0; i < allDashboardSections.size(); ++i) benchmark->Arg(std::int64_t(i));
    benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_DashboardSwitchKept)->Apply(everySection);
BENCHMARK(BM_DashboardSwitchMade)->Apply(everySection)->Iterations(5);

} // namespace
