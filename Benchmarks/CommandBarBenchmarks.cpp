// The command bar's pointer-move path, which runs for every pointer move anywhere on the screen while
// the bar rests (the resting-bar test and the hit test, the scale written into the model), and for
// every move over the open bar (the pointer published into the model and the two split buttons' hover,
// dwell and close checks). Pointer paths sweep past the bar, the zone and both chevrons.

#include "ScrivetMac/CommandBar/BarControls.hpp"
#include "ScrivetMac/CommandBar/CommandBarModel.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace scrivet;

constexpr BarSize panel{420, 479};

std::vector<BarPoint> sweep() {
    std::vector<BarPoint> points;
    for (int i = 0; i < 1024; ++i) {
        const double t = double(i) / 1024;
        points.push_back({20 + 380 * t, 479 - 90 * (1 - t) * (i % 7) / 6.0});
    }
    return points;
}

void BM_CommandBarRestingPointerMove(benchmark::State& state) {
    CommandBarModel model;
    CommandBarHosting hosting;
    const auto points = sweep();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto point = points[i++ % points.size()];
        const auto proximity = CommandBarHosting::restingProximity(point, panel);
        const auto hit = hosting.hitTest(point, panel);
        if (proximity.onBar)
            model.setHovering(false); // the panel would open the bar; stay at rest for the next move
        else
            model.setProximityScale(proximity.scale);
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_CommandBarRestingPointerMove);

void BM_CommandBarOpenPointerMove(benchmark::State& state) {
    ManualClock clock;
    RunLoop loop;
    CommandBarModel model;
    model.setHovering(true);
    model.setCustomTransforms({{"1", "Formel", "Rends ce texte plus formel, sans changer le sens", 0},
                               {"2", "Kürzer", "Halbiere die Länge, behalte Zahlen und Namen", 1}});
    CommandBarActions actions;
    const auto layout = ActionRowLayout::in(panel);
    TransformButton transform{model, actions, clock, loop};
    MoreButton more{model, actions, MoreButton::barSections(), clock, loop};
    transform.control().setExtents(xRangeOf(layout.transformButton), xRangeOf(layout.transformChevron));
    more.control().setExtents(xRangeOf(layout.moreButton), xRangeOf(layout.moreChevron));
    CommandBarHosting hosting;
    hosting.onCursorX = [&](std::optional<double> x) { model.setCursorX(x); };
    hosting.onCursorY = [&](std::optional<double> y) { model.setCursorY(y); };
    model.observe([&] {
        transform.control().pointerChanged();
        more.control().pointerChanged();
    });
    const auto points = sweep();
    std::size_t i = 0;
    for (auto _ : state) {
        hosting.pointerMoved(points[i++ % points.size()]);
        benchmark::DoNotOptimize(model.cursorX());
        if (i % 256 == 0) {
            state.PauseTiming();
            loop.runUntilIdle(); // the timers the sweep started stay pending; drop what was posted
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_CommandBarOpenPointerMove);

} // namespace
