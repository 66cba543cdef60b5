#pragma once
// A dashboard page opened afresh in a card of the dashboard's size at each iteration, and its first
// frame rendered offscreen; the hide and the deletion of the view it leaves are not timed.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

#include <benchmark/benchmark.h>

namespace scrivet::bench {

inline void firstFrames(benchmark::State& state, DashboardPage& page) {
    QWidget card;
    card.resize(848, 600);
    card.show();
    for (auto _ : state) {
        QWidget* view = page.show(&card);
        view->resize(card.size());
        view->show();
        benchmark::DoNotOptimize(view->grab());
        state.PauseTiming();
        page.hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

} // namespace scrivet::bench
