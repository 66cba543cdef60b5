/*
 * Checks the level meter's falling rows at three depths: the driver's frame stepping, the history
 * and layout arithmetic, and the widget that paints them. Levels and frame lengths go into the
 * history, whose rows the layout turns into segments on a canvas; a Python script given the same
 * streams must arrive at the same numbers. The widget tests run offscreen on a manual clock and a
 * hand-run queue, so a frame comes only when a test advances the clock, runs the queue and lets Qt
 * handle its events. The rendering test steps the driver itself and compares pictures.
 */
#include "ScrivetCore/Audio/PhraseFall.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetMac/Overlay/WaveformDriver.hpp"
#include "ScrivetMac/Overlay/WaveformWidget.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <random>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// The cast cuts off whatever is finer than Duration's tick, so sixty steps of seconds(1.0 / 60)
// may fall slightly short of one second.
Duration seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

TEST(WaveformDriver, StepsByTheFrameAndCountsStallsAsOneFrame) {
    WaveformDriver driver;
    const Date start = Date{} + 1000h;
    driver.currentLevel = 0.8;
    // The first frame counts as 1/60 s.
    driver.rows(start);
    EXPECT_NEAR(driver.history().rowClock(), 1.0 / 60, 1e-12);
    // Frames closer than 4 ms (or going back) answer the same rows and leave the history alone.
    const auto first = driver.rows(start);
    const auto second = driver.rows(start + 3ms);
    const auto back = driver.rows(start - 1s);
    EXPECT_EQ(second, first);
    EXPECT_EQ(back, first);
    EXPECT_NEAR(driver.history().rowClock(), 1.0 / 60, 1e-12);
    // Still one sample after four calls: the three rejected frames were not pushed with a length
    // of zero either.
    EXPECT_EQ(driver.history().sampleCount(), 1u);
    // An ordinary frame moves by its length; a 0.5 s stall by 1/60 s only.
    driver.rows(start + 20ms);
    // The step is measured from the last accepted frame, at start: 1/60 + 0.02 = 0.0367 s. Had the
    // rejected call at start - 1s moved the base, the gap would be 1.02 s and count as a stall.
    EXPECT_NEAR(driver.history().rowClock(), 1.0 / 60 + 0.02, 1e-12);
    driver.rows(start + 520ms);
    // The gap is 500 ms, yet the clock gains only 1/60 s: 0.0367 + 0.0167 = 0.0533.
    EXPECT_NEAR(driver.history().rowClock(), 2.0 / 60 + 0.02, 1e-12);
    // Each accepted frame answers twelve completed rows.
    EXPECT_EQ(driver.rows(start + 540ms).history.size(), 12u);
}

TEST(WaveformDriver, AgreesWithAnIndependentReadingOverRandomStreams) {
    // The seed is fixed, but the standard leaves the distribution's algorithm open, so another
    // library may draw other streams. The comparison holds regardless, because the drawn inputs
    // themselves travel to the script.
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> unit(0, 1);
    nlohmann::json cases = nlohmann::json::array();
    struct Run {
        std::vector<PhraseFall::Rows> rows;
        std::vector<std::vector<PhraseFall::Segment>> segments;
    };
    std::vector<Run> runs;
    for (int c = 0; c < 16; ++c) {
        // Every fourth case keeps only 0 to 3 rows, fewer than the 4 to 15 usually asked for, so
        // the answer for rows that are not there is compared too.
        const int maxRows = c % 4 == 0 ? int(unit(random) * 4) : 32;
        const int historyCount = c % 5 == 0 ? 0 : int(4 + unit(random) * 12);
        // Mostly overlay-like canvases, some too small and some large.
        const double width = c % 6 == 0 ? unit(random) * 20 : 40 + unit(random) * 260;
        const double height = c % 7 == 0 ? unit(random) * 12 : 10 + unit(random) * 110;
        const int checkEvery = 1 + c % 5;
        PhraseFallHistory history(maxRows);
        Run run;
        nlohmann::json frames = nlohmann::json::array();
        double level = 0;
        for (int f = 0; f < 360; ++f) {
            // Phrases and pauses, levels near the thresholds, odd frame lengths (clamped ones too).
            const double pick = unit(random);
            // A pick of 0.34 or more leaves the level as it was, so about two frames in three
            // repeat it and the stream forms held phrases and pauses instead of noise.
            if (pick < 0.08) level = 0;
            else if (pick < 0.12) level = 0.012 + (unit(random) - 0.5) * 0.004;
            else if (pick < 0.3) level = unit(random);
            else if (pick < 0.34) level = 1;
            // One frame in twenty lasts between -0.05 and 0.45 s, so time going backwards and
            // stalls both occur; the rest stay within 5 ms of 1/60 s.
            const double dt = unit(random) < 0.05 ? unit(random) * 0.5 - 0.05 : 1.0 / 60 + (unit(random) - 0.5) * 0.01;
            frames.push_back({level, dt});
            history.push(level, dt);
            // The script must check at the same frames, since results are paired by index: with
            // checkEvery 5 there are 72 checks in 360 frames.
            if ((f + 1) % checkEvery == 0 || f == 359) {
                run.rows.push_back(history.rows(historyCount));
                run.segments.push_back(PhraseFall::layout(run.rows.back(), width, height));
            }
        }
        cases.push_back({{"maxRows", maxRows}, {"historyCount", historyCount}, {"width", width}, {"height", height},
                         {"frames", frames}, {"checkEvery", checkEvery}});
        runs.push_back(std::move(run));
    }
    testsupport::TemporaryDirectory folder;
    const auto input = folder.write("input.json", nlohmann::json{{"cases", cases}}.dump());
    const auto run = testsupport::runPython(SCRIVET_PHRASE_FALL_REFERENCE, {input.string()});
    // Stops before parsing, where a failed script's output would only raise a JSON error and hide
    // its message.
    ASSERT_EQ(run.status, 0) << run.err;
    const auto reference = nlohmann::json::parse(run.out)["cases"];
    ASSERT_EQ(reference.size(), runs.size());
    std::size_t segmentsCompared = 0;
    for (std::size_t c = 0; c < runs.size(); ++c) {
        ASSERT_EQ(reference[c].size(), runs[c].rows.size());
        for (std::size_t k = 0; k < runs[c].rows.size(); ++k) {
            SCOPED_TRACE("case " + std::to_string(c) + " check " + std::to_string(k));
            const auto& ours = runs[c].rows[k];
            const auto& theirs = reference[c][k];
            EXPECT_NEAR(ours.live, theirs["rows"]["live"].get<double>(), 1e-9);
            EXPECT_NEAR(ours.frac, theirs["rows"]["frac"].get<double>(), 1e-9);
            ASSERT_EQ(ours.history.size(), theirs["rows"]["history"].size());
            for (std::size_t i = 0; i < ours.history.size(); ++i)
                EXPECT_NEAR(ours.history[i], theirs["rows"]["history"][i].get<double>(), 1e-9);
            const auto& segments = runs[c].segments[k];
            ASSERT_EQ(segments.size(), theirs["segments"].size());
            for (std::size_t i = 0; i < segments.size(); ++i) {
                const auto& s = segments[i];
                const auto& t = theirs["segments"][i];
                // The order must match the script's array: six numbers first, then isLive at 6 and
                // isTick at 7.
                const double values[] = {s.x0, s.y0, s.x1, s.y1, s.thickness, s.alpha};
                for (std::size_t v = 0; v < 6; ++v) EXPECT_NEAR(values[v], t[v].get<double>(), 1e-9);
                EXPECT_EQ(s.isLive, t[6].get<bool>());
                EXPECT_EQ(s.isTick, t[7].get<bool>());
                ++segmentsCompared;
            }
        }
    }
    // The streams reach the layout's interesting cases, not only empty canvases.
    EXPECT_GT(segmentsCompared, 2000u);
}

struct WaveformWidgetTest : ::testing::Test {
    // Qt needs its application object before the first widget is constructed.
    void SetUp() override { testsupport::offscreenApplication(); }
    ManualClock clock;
    RunLoop mainQueue;
    testsupport::FakeAppearance appearance;
};

TEST_F(WaveformWidgetTest, FramesOfTheInjectedClockAdvanceTheFallWhileShown) {
    LiveWaveform waveform(clock, mainQueue, appearance);
    waveform.resize(150, 46);
    waveform.setLevel(0.7f);
    EXPECT_FALSE(waveform.framesRunning());
    waveform.show();
    QApplication::processEvents(); // the first paint
    ASSERT_TRUE(waveform.framesRunning());
    // Taken after the first paint, so the count below does not depend on how many samples that
    // paint added.
    const auto painted = waveform.driver().history().sampleCount();
    for (int i = 0; i < 30; ++i) {
        clock.advance(seconds(1.0 / 60));
        mainQueue.runUntilIdle();
        QApplication::processEvents();
    }
    EXPECT_EQ(waveform.driver().history().sampleCount(), painted + 30);
    EXPECT_GT(waveform.driver().history().liveEased(), 0.3);
    waveform.hide();
    EXPECT_FALSE(waveform.framesRunning());
    // A full second would bring some sixty samples if hiding had left the frames running.
    clock.advance(1s);
    mainQueue.runUntilIdle();
    QApplication::processEvents();
    EXPECT_EQ(waveform.driver().history().sampleCount(), painted + 30);
}

TEST_F(WaveformWidgetTest, MatchesItsReferenceRenderings) {
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        LiveWaveform waveform(clock, mainQueue, appearance);
        waveform.resize(150, 46);
        // A phrase, a pause and the start of another, frame by frame.
        for (int f = 0; f < 100; ++f) {
            // The phrase alternates between 0.3 and 0.8 every seven frames up to frame 39, silence
            // follows to frame 69, then 0.9 to the end.
            waveform.setLevel(f < 40 ? float(0.3 + 0.5 * ((f / 7) % 2)) : f < 70 ? 0.0f : 0.9f);
            clock.advance(seconds(1.0 / 60));
            waveform.driver().rows(clock.now());
        }
        const auto name = std::string("waveform-") + (scheme == ColorScheme::dark ? "dark" : "light");
        // Both pixel ratios draw the same history, as the clock stands still between them.
        for (const double ratio : {1.0, 2.0}) EXPECT_TRUE(testsupport::matchesSnapshot(waveform, SCRIVET_OVERLAY_SNAPSHOTS, name, ratio));
    }
}

} // namespace
} // namespace scrivet
