#include "ScrivetMac/DesignSystem/DSMotion.hpp"
#include "ScrivetMac/DesignSystem/FrameTimer.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"

#include <gtest/gtest.h>

#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace scrivet {
namespace {

MotionChannels one(double v) { return {v, 0, 0, 0}; }

// Values of each curve at fixed times of a change from 0 to 1, worked out apart from the code: the
// timing curve cubic-bezier(0, 0, 0.58, 1) by bisection, the spring by its closed form at response
// 0.34 s and damping 0.82.
TEST(MotionTrack, EachCurveGoesThroughItsValuesAtFixedTimes) {
    struct Case {
        const char* name;
        Animation curve;
        double at;
        double expected;
    };
    const Case cases[] = {
        {"smooth", DS::Motion::smooth, 0.055, 0.378138}, {"smooth", DS::Motion::smooth, 0.11, 0.684643},
        {"smooth", DS::Motion::smooth, 0.165, 0.906535}, {"smooth", DS::Motion::smooth, 0.22, 1.0},
        {"level", DS::Motion::level, 0.0225, 0.378138},  {"level", DS::Motion::level, 0.045, 0.684643},
        {"level", DS::Motion::level, 0.09, 1.0},         {"snappy", DS::Motion::snappy, 0.05, 0.256449},
        {"snappy", DS::Motion::snappy, 0.1, 0.617880},   {"snappy", DS::Motion::snappy, 0.2, 0.965854},
        {"snappy", DS::Motion::snappy, 0.3, 1.011083},   {"snappy", DS::Motion::snappy, 0.4, 1.004039},
    };
    for (const auto& c : cases) {
        MotionTrack track(one(0));
        track.animate(one(1), 10.0, c.curve);
        EXPECT_NEAR(track.value(10.0 + c.at)[0], c.expected, 2e-6) << c.name << " at " << c.at;
        EXPECT_EQ(track.value(10.0)[0], 0) << c.name;
        // Every channel follows the same curve between its own ends.
        MotionTrack colour({1, 0, 0.5, 1});
        colour.animate({0, 1, 0.5, 0.25}, 0, c.curve);
        const double p = c.expected;
        const auto v = colour.value(c.at);
        EXPECT_NEAR(v[0], 1 - p, 2e-6);
        EXPECT_NEAR(v[1], p, 2e-6);
        EXPECT_NEAR(v[2], 0.5, 1e-12);
        EXPECT_NEAR(v[3], 1 - 0.75 * p, 2e-6);
    }
}

TEST(MotionTrack, SettlesExactlyOnItsTargetAndThenRests) {
    for (const auto& curve : {DS::Motion::smooth, DS::Motion::level, DS::Motion::snappy, DS::Motion::success}) {
        MotionTrack track(one(0));
        track.animate(one(40), 1.0, curve);
        ASSERT_TRUE(track.moving(1.0));
        const double end = 1.0 + track.settleAfter();
        // Settled within the tolerance for good: every later sample of the motion is that close.
        for (double t = end; t < end + 1; t += 0.01) EXPECT_NEAR(track.value(t - 1e-9)[0], 40, 1e-3 + 1e-6);
        EXPECT_FALSE(track.moving(end));
        EXPECT_EQ(track.value(end)[0], 40);
        EXPECT_EQ(track.velocity(end)[0], 0);
        EXPECT_LT(track.settleAfter(), 1.2);
    }
    // Timing curves last exactly their duration; the same value again does not move at all.
    MotionTrack track(one(2));
    track.animate(one(3), 0, DS::Motion::smooth);
    EXPECT_DOUBLE_EQ(track.settleAfter(), 0.22);
    MotionTrack still(one(2));
    still.animate(one(2), 0, DS::Motion::snappy);
    EXPECT_FALSE(still.moving(0));
}

// A spring retargeted in mid-flight keeps its position and velocity: the whole path matches the
// equation of motion integrated step by step (Runge-Kutta), the target switching at the same moment.
TEST(MotionTrack, ASpringRetargetedInMidFlightKeepsItsPositionAndVelocity) {
    const double omega = 2 * std::numbers::pi / 0.34, zeta = 0.82;
    const double switchAt = 0.08;
    MotionTrack track(one(0));
    track.animate(one(1), 0, DS::Motion::snappy);
    const double before = track.value(switchAt)[0];
    track.animate(one(-1), switchAt, DS::Motion::snappy);
    EXPECT_DOUBLE_EQ(track.value(switchAt)[0], before);
    EXPECT_GT(track.velocity(switchAt)[0], 0); // still heading up at the moment of the change

    double x = 0, v = 0, t = 0;
    const double h = 1e-4;
    const auto accel = [&](double pos, double vel, double time) {
        const double target = time < switchAt ? 1 : -1;
        return -omega * omega * (pos - target) - 2 * zeta * omega * vel;
    };
    for (double sample : {0.1, 0.15, 0.25, 0.4}) {
        while (t < sample - h / 2) {
            const double k1x = v, k1v = accel(x, v, t);
            const double k2x = v + h / 2 * k1v, k2v = accel(x + h / 2 * k1x, v + h / 2 * k1v, t + h / 2);
            const double k3x = v + h / 2 * k2v, k3v = accel(x + h / 2 * k2x, v + h / 2 * k2v, t + h / 2);
            const double k4x = v + h * k3v, k4v = accel(x + h * k3x, v + h * k3v, t + h);
            x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
            v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
            t += h;
        }
        EXPECT_NEAR(track.value(sample)[0], x, 2e-3) << sample;
        EXPECT_NEAR(track.velocity(sample)[0], v, 5e-2) << sample;
    }
}

TEST(MotionTrack, AnEaseRetargetedInMidFlightStartsFromWhereItIs) {
    MotionTrack track(one(0));
    track.animate(one(1), 0, DS::Motion::smooth);
    const double mid = track.value(0.11)[0];
    track.animate(one(0), 0.11, DS::Motion::smooth);
    EXPECT_DOUBLE_EQ(track.value(0.11)[0], mid);
    EXPECT_NEAR(track.value(0.11 + 0.055)[0], mid * (1 - 0.378138), 2e-6);
    EXPECT_EQ(track.value(0.33)[0], 0);
    // A jump ends any motion at once.
    track.animate(one(5), 1, DS::Motion::smooth);
    track.jump(one(7));
    EXPECT_FALSE(track.moving(1.01));
    EXPECT_EQ(track.value(1.01)[0], 7);
}

class AnimatedValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(100, 100);
        setMotionClock(window, clock, mainQueue);
        child = new QWidget(&window);
        window.show();
    }
    void advance(double seconds) {
        clock.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
        mainQueue.runUntilIdle();
    }

    QApplication& application = testsupport::offscreenApplication();
    ManualClock clock;
    RunLoop mainQueue;
    testsupport::FakeAppearance appearance;
    QWidget window;
    QWidget* child = nullptr;
};

TEST_F(AnimatedValueTest, MovesOnTheClocksFramesAndStopsItsTimerWhenSettled) {
    Animated<QColor> colour(*child, QColor(0, 0, 0));
    int steps = 0;
    colour.onStep = [&] { ++steps; };
    EXPECT_FALSE(colour.moving()); // idle: no timer at all
    colour.animateTo(QColor(255, 255, 255), DS::Motion::smooth);
    EXPECT_TRUE(colour.moving());
    EXPECT_EQ(colour.value(), QColor(0, 0, 0));
    advance(0.11);
    EXPECT_NEAR(colour.value().redF(), 0.684643, 0.02); // the frame's time, within a frame
    EXPECT_EQ(colour.target(), QColor(255, 255, 255));
    advance(0.2);
    EXPECT_GT(steps, 2); // the start, and frames while it moved
    EXPECT_FALSE(colour.moving());
    EXPECT_EQ(colour.value(), QColor(255, 255, 255));
    const int settled = steps;
    advance(1);
    EXPECT_EQ(steps, settled) << "no frame once settled";
    // The same target again starts nothing.
    colour.animateTo(QColor(255, 255, 255), DS::Motion::smooth);
    EXPECT_FALSE(colour.moving());
}

TEST_F(AnimatedValueTest, AHiddenWidgetOrOneWithoutAClockTakesChangesAtOnce) {
    Animated<double> opacity(*child, 0.0);
    opacity.animateTo(1.0, DS::Motion::smooth);
    advance(0.05);
    child->hide(); // hidden in mid-flight: the next frame ends the motion on its target
    advance(1.0 / 60);
    EXPECT_FALSE(opacity.moving());
    EXPECT_EQ(opacity.value(), 1.0);
    opacity.animateTo(0.0, DS::Motion::smooth);
    EXPECT_FALSE(opacity.moving());
    EXPECT_EQ(opacity.value(), 0.0);

    QWidget loose; // no clock above it
    loose.show();
    Animated<QPointF> offset(loose, QPointF(0, 8));
    offset.animateTo(QPointF(0, 0), DS::Motion::snappy);
    EXPECT_FALSE(offset.moving());
    EXPECT_EQ(offset.value(), QPointF(0, 0));
}

TEST_F(AnimatedValueTest, HoverScaleGrowsWithTheSpringAndStaysStillWithReducedMotion) {
    HoverScaleValue hover(*child, 1.05);
    hover.setHovering(true, appearance);
    advance(0.1);
    EXPECT_NEAR(hover.value(), 1 + 0.05 * 0.617880, 0.01);
    hover.setHovering(false, appearance); // back from where it is
    EXPECT_GT(hover.value(), 1.02);
    advance(1.0);
    EXPECT_EQ(hover.value(), 1.0);
    EXPECT_FALSE(hover.moving());

    appearance.reduce = true;
    hover.setHovering(true, appearance);
    EXPECT_FALSE(hover.moving());
    EXPECT_EQ(hover.value(), 1.0);
}

TEST_F(AnimatedValueTest, AFadingWidgetHidesOnlyOnceFadedOutAndDropsItsEffectAtRest) {
    FadingVisibility fading(*child, DS::Motion::smooth);
    const auto opacity = [&]() -> std::optional<double> {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(child->graphicsEffect());
        return effect ? std::optional(effect->opacity()) : std::nullopt;
    };
    fading.setVisible(false);
    EXPECT_TRUE(child->isVisible()) << "still there while it fades out";
    advance(0.11);
    ASSERT_TRUE(opacity());
    EXPECT_NEAR(*opacity(), 1 - 0.684643, 0.02);
    advance(0.2);
    EXPECT_FALSE(child->isVisible());
    EXPECT_EQ(opacity(), std::nullopt);

    fading.setVisible(true);
    EXPECT_TRUE(child->isVisible());
    ASSERT_TRUE(opacity());
    EXPECT_EQ(*opacity(), 0.0);
    fading.setVisible(false); // changed its mind at once: back out from where it is
    fading.setVisible(true);
    advance(0.3);
    EXPECT_TRUE(child->isVisible());
    EXPECT_EQ(opacity(), std::nullopt);

    window.hide(); // in a hidden window it shows and hides at once
    fading.setVisible(false);
    EXPECT_FALSE(child->isVisibleTo(&window));
    fading.setVisible(true);
    EXPECT_TRUE(child->isVisibleTo(&window));
    EXPECT_EQ(opacity(), std::nullopt);
}

// Timers started apart share the frames: one clock timer calls them all at the same moment, so that
// the views of a window are painted once a frame; a frame may stop its own timer or another one.
TEST(FrameTimer, TimersStartedApartShareOneTimerAndTheirFrames) {
    using namespace std::chrono_literals;
    ManualClock clock;
    RunLoop queue;
    std::vector<std::pair<char, std::uint64_t>> frames;
    std::optional<FrameTimer> b;
    FrameTimer c(clock, queue, [&] { frames.push_back({'c', clock.uptimeNanos()}); });
    FrameTimer a(clock, queue, [&] {
        frames.push_back({'a', clock.uptimeNanos()});
        if (frames.size() >= 5) c.stop(); // the frame of c due with this one does not come
    });
    b.emplace(clock, queue, [&] {
        frames.push_back({'b', clock.uptimeNanos()});
        b->stop();
    });
    const std::uint64_t start = clock.uptimeNanos();
    a.start();
    clock.advance(5ms);
    queue.runUntilIdle();
    b->start();
    c.start();
    EXPECT_EQ(clock.pendingTimers(), 1u);
    for (int step = 0; step < 100; ++step) {
        clock.advance(1ms);
        queue.runUntilIdle();
    }
    const std::uint64_t frame = 1'000'000'000 / 60;
    const std::vector<std::pair<char, std::uint64_t>> expected{
        {'a', start + frame},     {'b', start + frame},     {'c', start + frame},
        {'a', start + 2 * frame}, {'c', start + 2 * frame}, {'a', start + 3 * frame},
        {'a', start + 4 * frame}, {'a', start + 5 * frame}, {'a', start + 6 * frame},
    };
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frames[i].first, expected[i].first) << i;
        EXPECT_NEAR(double(frames[i].second), double(expected[i].second), 1'000'000) << i;
    }
    EXPECT_FALSE(b->running());
    a.stop();
    EXPECT_EQ(clock.pendingTimers(), 0u) << "no frames once every timer stopped";
    c.start();
    clock.advance(17ms);
    queue.runUntilIdle();
    EXPECT_EQ(frames.back().first, 'c');
}

TEST(HoverScaleMargins, KeepRoomForTheGrowthOnEachSide) {
    EXPECT_EQ(hoverScaleMargins(QSize(100, 36), 1.05), QMargins(3, 1, 3, 1));
    EXPECT_EQ(hoverScaleMargins(QSize(20, 20), 1.18), QMargins(2, 2, 2, 2));
    EXPECT_EQ(hoverScaleMargins(QSize(20, 20), 1.0), QMargins());
}

} // namespace
} // namespace scrivet
