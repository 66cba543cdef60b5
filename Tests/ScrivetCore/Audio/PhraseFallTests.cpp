#include "ScrivetCore/Audio/PhraseFall.hpp"
#include "Support/AllocationCounting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace scrivet {
namespace {

using PhraseFall::Rows;
using PhraseFall::Segment;

std::vector<double> levels(double value, int count = 12) { return std::vector<double>(std::size_t(count), value); }

std::vector<Segment> ticks(const std::vector<Segment>& segments, bool wanted = true) {
    std::vector<Segment> out;
    for (const auto& s : segments)
        if (s.isTick == wanted) out.push_back(s);
    return out;
}

// W 150, H 46: pitch 7.5, stroke 4.6875, gutter 5.390625, span 62.6133… (height-bound), maxBar 56.3520…,
// top 26.26375, fall 19.73625, rowCount 3, left 44.1287…, barX 49.5193….
TEST(PhraseFallLayout, WorkedExampleGeometry) {
    const double stroke = 4.6875, gutter = 5.390625, span = 0.52 * 46 / 0.38202733458864446;
    const double maxBar = 0.9 * span, top = 0.5 * stroke + maxBar * PhraseFall::slope;
    const double left = (150 - (gutter + maxBar)) / 2, barX = left + gutter;
    EXPECT_NEAR(span, 62.6133, 1e-4);
    EXPECT_NEAR(top, 26.26375, 1e-5);
    EXPECT_NEAR(barX, 49.5193, 1e-4);

    // Full history, frac 0: the live row's weight is 0, rows 1 and 2 are visible, row 3 has faded out.
    const auto segments = PhraseFall::layout(Rows{0.7, levels(0.9), 0}, 150, 46);
    ASSERT_EQ(segments.size(), 4u);
    const double ys[] = {top + 2 * 7.5, top + 2 * 7.5, top + 7.5, top + 7.5};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        const double fade = std::pow(1 - (ys[i] - top) / (46 - top), 0.9);
        SCOPED_TRACE(i);
        EXPECT_FALSE(s.isLive);
        EXPECT_EQ(s.isTick, i % 2 == 0);
        if (s.isTick) {
            EXPECT_NEAR(s.x0, left + 0.31 * stroke, 1e-12);
            EXPECT_NEAR(s.x1, barX + 0.35 * stroke, 1e-12);
            EXPECT_NEAR(s.y0, ys[i] + (barX - s.x0) * PhraseFall::slope, 1e-12);
            EXPECT_NEAR(s.y1, ys[i] - 0.35 * stroke * PhraseFall::slope, 1e-12);
            EXPECT_NEAR(s.thickness, 0.62 * stroke, 1e-12);
            EXPECT_NEAR(s.alpha, fade * (i == 0 ? 0.24 : 0.38), 1e-12);
        } else {
            EXPECT_NEAR(s.x0, barX, 1e-12);
            EXPECT_NEAR(s.y0, ys[i], 1e-12);
            EXPECT_NEAR(s.x1 - s.x0, maxBar, 1e-12);
            EXPECT_NEAR(s.y0 - s.y1, maxBar * PhraseFall::slope, 1e-12);
            EXPECT_EQ(s.thickness, stroke);
            EXPECT_NEAR(s.alpha, fade, 1e-12);
        }
    }
    // The bar of the live row joins once the row has run a while.
    const auto later = PhraseFall::layout(Rows{0.7, levels(0.9), 0.5}, 150, 46);
    ASSERT_GE(later.size(), 2u);
    EXPECT_TRUE(later.back().isLive);
    EXPECT_FALSE(later.back().isTick);
    EXPECT_TRUE(later[later.size() - 2].isLive && later[later.size() - 2].isTick);
}

TEST(PhraseFallLayout, CanvasesTooSmallDrawNothing) {
    struct Case {
        double w, h;
    };
    // Eight points or less on a side; a span of 4 or less (16 wide leaves 16 − 3 − 5.39 − 4 = 3.6).
    for (const auto& c : {Case{8, 46}, Case{150, 8}, Case{0, 0}, Case{-5, 46}, Case{16, 46}, Case{8.5, 46}})
        EXPECT_TRUE(PhraseFall::layout(Rows{1, levels(1), 0.5}, c.w, c.h).empty()) << c.w << " × " << c.h;
    EXPECT_FALSE(PhraseFall::layout(Rows{1, levels(1), 0.5}, 20, 46).empty());
}

TEST(PhraseFallLayout, SilenceShowsOnlyTicksThatFadeInAndSettle) {
    const auto at = [](double frac) { return PhraseFall::layout(Rows{0, levels(0), frac}, 150, 46); };
    for (double frac : {0.0, 0.1, 0.35, 0.6, 0.99}) EXPECT_TRUE(ticks(at(frac), false).empty());
    // frac 0: no live tick; rows 1 and 2 tick.
    const auto start = at(0);
    ASSERT_EQ(start.size(), 2u);
    EXPECT_FALSE(start.back().isLive);
    // The live tick reaches 0.38 at 35 % of the row; the previous row's settles to 0.24 at half.
    const auto full = at(0.35);
    ASSERT_TRUE(full.back().isLive);
    EXPECT_NEAR(full.back().alpha, 0.38 * std::pow(1 - 0.35 * 7.5 / (46 - 26.26375), 0.9), 1e-9);
    const auto half = at(0.5);
    const auto& first = half[half.size() - 2];
    EXPECT_NEAR(first.alpha, 0.24 * std::pow(1 - 1.5 * 7.5 / (46 - 26.26375), 0.9), 1e-9);
    const auto live10 = at(0.1).back().alpha, live20 = at(0.2).back().alpha;
    EXPECT_LT(live10, live20);
}

TEST(PhraseFallLayout, BarLengthAndOpacityFollowTheLevel) {
    const double stroke = 4.6875, maxBar = 0.9 * 0.52 * 46 / 0.38202733458864446;
    const double fade1 = std::pow(1 - 7.5 / (46 - 26.26375), 0.9);
    const auto bar = [](double value) -> std::optional<Segment> {
        std::vector<double> history = {value};
        const auto segments = ticks(PhraseFall::layout(Rows{0, history, 0}, 150, 46), false);
        if (segments.empty()) return std::nullopt;
        return segments.front();
    };
    struct Case {
        double value;
        bool drawn;
        double length; // 0: not checked
        double alpha;  // 0: not checked
    };
    const std::vector<Case> cases = {
        {0.0, false, 0, 0},
        {0.012, false, 0, 0},
        {0.0121, false, 0, 0}, // drawn at an opacity below 0.02
        {0.02, true, 0.9 * stroke, 0},
        {0.03, true, 0.9 * stroke, 0},
        {0.05, true, 0, fade1},
        {0.2, true, maxBar * std::pow(0.17 / 0.6, 1.1), fade1},
        {0.63, true, maxBar, fade1},
        {0.9, true, maxBar, fade1},
        {std::nan(""), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto segment = bar(c.value);
        ASSERT_EQ(segment.has_value(), c.drawn);
        if (!segment) continue;
        const double length = segment->x1 - segment->x0;
        EXPECT_GE(length, 0.9 * stroke - 1e-12);
        if (c.length > 0) {
            EXPECT_NEAR(length, c.length, 1e-9);
        }
        if (c.alpha > 0) {
            EXPECT_NEAR(segment->alpha, c.alpha, 1e-12);
        } else {
            EXPECT_LT(segment->alpha, fade1);
        }
    }
}

TEST(PhraseFallLayout, FadedRowsEmitNothingAndRowsComeOldestFirst) {
    // H 46 with frac near 0: rows 0, 1 and 2 are drawn (row 3 is past 98.7 % of the fall).
    const auto segments = PhraseFall::layout(Rows{0.5, levels(0.5), 0.2}, 150, 46);
    std::vector<double> ys;
    for (const auto& s : ticks(segments)) ys.push_back(s.y0);
    ASSERT_EQ(ys.size(), 3u);
    EXPECT_GT(ys[0], ys[1]);
    EXPECT_GT(ys[1], ys[2]);
    EXPECT_TRUE(segments.back().isLive);
    // A taller canvas shows more rows; the history beyond its length counts as silence.
    const auto tall = PhraseFall::layout(Rows{0.5, {0.5, 0.5}, 0.2}, 150, 120);
    EXPECT_EQ(ticks(tall, false).size(), 3u);
    EXPECT_GT(ticks(tall).size(), 3u);
}

TEST(PhraseFallHistory, SmoothsRisesFasterThanFallsAndKeepsOnlyRecentReadings) {
    PhraseFallHistory history(32);
    EXPECT_NEAR(history.maxAge(), 10.6, 1e-12);
    EXPECT_NEAR(PhraseFallHistory(0).maxAge(), 1.3, 1e-12);
    history.push(1, 0.05);
    EXPECT_NEAR(history.smoothed(), 1 - std::exp(-0.05 / 0.12), 1e-12);
    const double peak = history.smoothed();
    history.push(0, 0.05);
    EXPECT_NEAR(history.smoothed(), peak * std::exp(-0.05 / 0.35), 1e-12);
    // dt is clamped to 1 ms … 200 ms: two 0.2 s readings from a 5 s step.
    PhraseFallHistory clamped(32);
    clamped.push(0.5, 5);
    EXPECT_NEAR(clamped.rowClock(), 0.2, 1e-12);
    clamped.push(0.5, -1);
    EXPECT_NEAR(clamped.rowClock(), 0.201, 1e-12);
    // Readings older than maxAge go: 10.6 s at 60 frames a second keeps about 637.
    for (int i = 0; i < 2000; ++i) history.push(0.3, 1.0 / 60);
    EXPECT_LE(history.sampleCount(), 638u);
    EXPECT_GE(history.sampleCount(), 636u);
    history.reset();
    EXPECT_EQ(history.sampleCount(), 0u);
    EXPECT_EQ(history.rows(3), (Rows{0, {0, 0, 0}, 0}));
    EXPECT_FALSE(history.handoffValue());
}

TEST(PhraseFallHistory, WindowLevelMixesPeakAndRms) {
    PhraseFallHistory history(32);
    history.push(0.0005, 0.1); // below 0.001: silence even when covered
    EXPECT_EQ(history.windowLevel(0, 1), 0);
    EXPECT_EQ(history.windowLevel(5, 6), 0); // nothing covered
    // Two readings with known smoothed levels.
    PhraseFallHistory two(32);
    two.push(1, 0.1);
    const double a = two.smoothed();
    two.push(1, 0.1);
    const double b = two.smoothed();
    // Ages: a covers 0.1 … 0.2, b covers 0 … 0.1. A window over half of each.
    const double rms = std::sqrt((a * a * 0.05 + b * b * 0.05) / 0.1);
    EXPECT_NEAR(two.windowLevel(0.05, 0.15), 0.45 * std::max(a, b) + 0.55 * rms, 1e-12);
    EXPECT_NEAR(two.windowLevel(0.1, 0.2), 0.45 * a + 0.55 * a, 1e-12);
}

TEST(PhraseFallHistory, CompletedRowStartsAtTheLiveValueAndBlendsIntoItsOwn) {
    PhraseFallHistory history(32);
    int frames = 0;
    // Speak into the first row, then hush just before it completes.
    while (history.rowClock() + 1.0 / 60 < 0.3) {
        history.push(frames < 10 ? 0.8 : 0.1, 1.0 / 60);
        ++frames;
    }
    const double liveBefore = history.liveEased();
    history.push(0.1, 1.0 / 60); // completes the row
    ASSERT_TRUE(history.handoffValue());
    EXPECT_EQ(*history.handoffValue(), liveBefore);
    const auto right = history.rows(12);
    EXPECT_NEAR(right.history[0], liveBefore, 0.02);
    // Half a row later the row shows its own window level.
    while (history.rowClock() < 0.15) history.push(0.1, 1.0 / 60);
    const auto half = history.rows(12);
    EXPECT_EQ(half.history[0], history.windowLevel(half.frac * 0.3, (1 + half.frac) * 0.3));
    EXPECT_EQ(history.rows(0).history.size(), 1u);
    EXPECT_EQ(history.rows(-3).history.size(), 1u);
    // One row at most per push: a 0.2 s step completes one row, not more.
    const auto clock = history.rowClock();
    history.push(0.1, 0.2);
    EXPECT_NEAR(history.rowClock(), std::fmod(clock + 0.2, 0.3), 1e-12);
}

TEST(PhraseFallHistory, AFrameAllocatesNothingOnceWarm) {
    PhraseFallHistory history(32);
    PhraseFall::Rows rows;
    std::vector<Segment> segments;
    const auto frame = [&](int f) {
        history.push(0.5 + 0.4 * std::sin(f * 0.05), 1.0 / 60);
        history.rows(12, rows);
        PhraseFall::layout(rows, 150, 46, segments);
    };
    // Warm: the sample ring has reached its size for 10.6 s of frames.
    for (int f = 0; f < 1000; ++f) frame(f);
    testsupport::countedHere = 0;
    testsupport::countingHere = true;
    for (int f = 1000; f < 1600; ++f) frame(f);
    testsupport::countingHere = false;
    EXPECT_EQ(testsupport::countedHere, 0u);
    EXPECT_FALSE(segments.empty());
}

} // namespace
} // namespace scrivet
