// The command bar's pointer-move path, which runs for every pointer move anywhere on the screen while
// the bar rests (the resting-bar test and the hit test, the scale written into the model), and for
// every move over the open bar (the pointer published into the model and the two split buttons' hover,
// dwell and close checks). Pointer paths sweep past the bar, the zone and both chevrons. The panel's
// own check of a desktop pointer move (the frame test while open, the resting-bar test at rest) runs
// over a window that only keeps what it is told. And a selection's way to its preview card: the copy,
// the request and the card shown, with the copy and the service answering at once (their time is the
// application's and the backend's, not the flow's).

#include "ScrivetMac/CommandBar/BarControls.hpp"
#include "ScrivetMac/CommandBar/CommandBarModel.hpp"
#include "ScrivetMac/CommandBar/Panels/CommandBarPanel.hpp"
#include "ScrivetMac/CommandBar/SelectionTransformFlow.hpp"
#include "ScrivetMac/CommandBar/CommandBarFakes.hpp"
#include "Support/InsertionPlatformFakes.hpp"
#include "Platform/Pointer/PointerMonitor.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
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

// A window and a pointer that keep what they are told, so that the panel's own work is measured.
class RecordingBarWindow final : public CommandBarWindow {
public:
    PanelSize size() const override { return {420, 479}; }
    PanelPoint origin() const override { return origin_; }
    void moveTo(PanelPoint origin) override { origin_ = origin; }
    void orderFront() override { onScreen_ = true; }
    void orderOut() override { onScreen_ = false; }
    bool isOnScreen() const override { return onScreen_; }
    double opacity() const override { return opacity_; }
    void setOpacity(double opacity) override { opacity_ = opacity; }
    void setClickThrough(bool clickThrough) override { clickThrough_ = clickThrough; }
    void redraw() override { ++redraws_; }
    CommandBarHosting& hosting() override { return hosting_; }

private:
    PanelPoint origin_;
    bool onScreen_ = false;
    double opacity_ = 0;
    bool clickThrough_ = true;
    int redraws_ = 0;
    CommandBarHosting hosting_;
};

class OneScreen final : public PanelScreens {
public:
    std::vector<PanelScreen> screens() const override { return {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}}; }
    std::optional<std::size_t> primary() const override { return 0; }
    PanelPoint pointer() const override { return {960, 540}; }
};

class HeldPointer final : public PointerMonitor {
public:
    void start(std::function<void(PointerLocation)> onMove) override { onMove_ = std::move(onMove); }
    void stop() override { onMove_ = nullptr; }
    bool isRunning() const override { return static_cast<bool>(onMove_); }

private:
    std::function<void(PointerLocation)> onMove_;
};

void BM_CommandBarPanelPointerMove(benchmark::State& state) {
    ManualClock clock;
    RunLoop loop;
    OneScreen screens;
    HeldPointer pointer;
    CommandBarPanel bar({}, [](CommandBarModel&, const CommandBarCallbacks&) { return std::make_unique<RecordingBarWindow>(); },
                        screens, pointer, clock, loop);
    bar.show();
    const PanelPoint origin = bar.window().origin();
    const auto points = sweep();
    std::size_t i = 0;
    for (auto _ : state) {
        const BarPoint local = points[i++ % points.size()];
        bar.pointerMoved({origin.x + local.x, origin.y + local.y});
        if (bar.model().hovering()) bar.pointerMoved({0, 0}); // leave the frame: at rest for the next move
        benchmark::DoNotOptimize(bar.model().proximityScale());
    }
    bar.hideAtOnce();
}
BENCHMARK(BM_CommandBarPanelPointerMove);

// From Improve on the bar to the preview card shown, for a paragraph of a long take with accented
// names and an address: the copy on the worker, the reply on the main queue, the request on the worker,
// the generation check and the card filled. The card is discarded between runs.
void BM_SelectionToPreviewShown(benchmark::State& state) {
    using namespace commandbartest;
    ManualClock clock;
    RunLoop main;
    auto worker = std::make_shared<RunLoop>();
    Calls calls;
    FakeHost host{calls};
    FakeTakes takes{calls};
    testing::FakeWorkspace workspace;
    workspace.setActiveWindow({0x3a00007, 4242});
    FakeInputPanel input{calls};
    FakePreviewPanel preview{calls};
    FakeLocator locator;
    locator.rect = ScreenRect{300, 200, 180, 18};
    FakeRefiner refiner;
    FakeBarPanel bar{calls, {}};
    SelectionTransformFlow flow{{host, takes, workspace, input, preview, locator, refiner.function(), clock, main, worker}};
    flow.setBar(&bar);
    std::string paragraph;
    while (paragraph.size() < 2000)
        paragraph += "meet zoë müller and łukasz nowak at the café on rue de rivoli 42, 75004 paris, at noon; ";
    host.copied = paragraph;
    const std::string answer = "Meet Zoë Müller and Łukasz Nowak at the café at 42 Rue de Rivoli, 75004 Paris, at noon.";
    for (auto _ : state) {
        refiner.answers.push_back(answer);
        flow.runBarTransform(BarTransform::of(SelectionTransform::polish));
        while (worker->runUntilIdle() + main.runUntilIdle() > 0) {
        }
        benchmark::DoNotOptimize(preview.model().text());
        preview.dismiss();
        calls.clear();
        refiner.requests.clear();
        host.copyTimeouts.clear();
    }
}
BENCHMARK(BM_SelectionToPreviewShown);

} // namespace
