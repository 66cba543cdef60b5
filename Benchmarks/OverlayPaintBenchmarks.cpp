// The recording overlay's pill, once per display frame while the user speaks: a new level reading, the
// frame's timers, and the pill drawn offscreen (status orb, live waveform, elapsed time) at device pixel
// ratios 1 and 2, into an image the frames reuse.

#include "ScrivetMac/Overlay/OverlayViewModel.hpp"
#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/OverlayFakes.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono_literals;

void BM_OverlayListeningFrame(benchmark::State& state) {
    const double ratio = double(state.range(0));
    scrivet::testsupport::offscreenApplication();
    scrivet::testing::OverlayClock time;
    scrivet::testing::FakeTake take;
    scrivet::OverlayViewModel view(take, time.clock, time.mainQueue);
    scrivet::testsupport::FakeAppearance appearance;
    auto window = scrivet::makeOverlayWindow(view, time.clock, time.mainQueue, appearance);
    QWidget& widget = scrivet::panelWidget(*window);
    take.set(scrivet::OverlayTakeState::Phase::listening);
    time.pass(10s);

    QImage image((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    int frame = 0;
    for (auto _ : state) {
        take.setLevel(float(0.5 + 0.45 * std::sin(frame++ * 0.35)));
        time.clock.advance(16667us);
        time.drain();
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["pixels"] = double(image.width()) * image.height();
}
BENCHMARK(BM_OverlayListeningFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
