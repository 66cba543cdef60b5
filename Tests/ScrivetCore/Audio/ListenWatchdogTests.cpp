// The listen watchdog: idle prompts and stops, the take-length warning and stop, their order inside one
// buffer, and the speech decision against the noise floor.

#include "ScrivetCore/Audio/ListenWatchdog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace scrivet {
namespace {

using Event = ListenWatchdogEvent;
using Events = std::vector<Event>;

// One buffer as play() hands it over: its length, the speech decision already made, and the events
// this buffer alone must return. At the default 16,000 samples a second, 480,000 samples are 30 s.
struct Step {
    std::int64_t samples;
    bool speech;
    Events expected;
};

// Feeds the steps in order; each step's events must be exactly the expected ones.
void play(ListenWatchdog& watchdog, const std::vector<Step>& steps) {
    std::int64_t position = 0;
    for (const auto& step : steps) {
        position += step.samples;
        EXPECT_EQ(watchdog.onBuffer(step.speech, step.samples), step.expected) << "buffer ending at " << position;
    }
}

// Buffers one sample short of a threshold, followed by a single sample, pin the comparison: an
// event falls when the silence reaches the threshold, not when it passes it. The prompts come at
// 480,000, 960,000 and 1,440,000 samples and the stop at 1,920,000. The final million samples
// return nothing because the watchdog is already terminal.
TEST(ListenWatchdog, SilencePromptsThreeTimesThenStopsAtTwoMinutes) {
    ListenWatchdog watchdog;
    play(watchdog, {{479'999, false, {}},
                    {1, false, {Event::idlePrompt(1)}},
                    {479'999, false, {}},
                    {1, false, {Event::idlePrompt(2)}},
                    {480'000, false, {Event::idlePrompt(3)}},
                    {479'999, false, {}},
                    {1, false, {Event::idleStop()}},
                    {1'000'000, false, {}}});
    EXPECT_TRUE(watchdog.terminal());
}

// Speech shorter than the 4,800-sample debounce is added to the silence rather than pausing it:
// 480,000 + 3,200 + 476,799 is 959,999, so the next sample raises prompt 2. Once three buffers
// reach 4,800, the prompt is cleared a single time and the count restarts at 0.
TEST(ListenWatchdog, OnlyConfirmedSpeechResetsTheSilence) {
    ListenWatchdog watchdog;
    play(watchdog, {{480'000, false, {Event::idlePrompt(1)}},
                    // a 0.2 s cough is still silence: the second prompt comes at 960,000 samples of the take
                    {1'600, true, {}},
                    {1'600, true, {}},
                    {476'799, false, {}},
                    {1, false, {Event::idlePrompt(2)}},
                    // 0.3 s of speech is confirmed, in the buffer that completes it
                    {1'600, true, {}},
                    {1'600, true, {}},
                    {1'600, true, {Event::idleCleared()}},
                    {1'600, true, {}},
                    // the silence count starts again, from prompt level 1
                    {479'999, false, {}},
                    {1, false, {Event::idlePrompt(1)}}});
    EXPECT_FALSE(watchdog.terminal());

    ListenWatchdog quiet;
    play(quiet, {{100'000, false, {}}, {4'800, true, {}}}); // confirmed, but no prompt to clear
    EXPECT_EQ(quiet.silentSamples(), 0);
}

// Continuous speech keeps the idle prompts out. 18 min × 60 × 16,000 is 17,280,000 samples;
// another 1,000,000 + 919,999 + 1 makes 19,200,000, the stop at 20 min. The buffers after the
// warning must not repeat it.
TEST(ListenWatchdog, WarnsOnceAtEighteenMinutesAndStopsAtTwenty) {
    ListenWatchdog watchdog;
    play(watchdog, {{17'279'999, true, {}},
                    {1, true, {Event::sessionWarning()}},
                    {1'000'000, true, {}},
                    {919'999, true, {}},
                    {1, true, {Event::sessionStop()}},
                    {1, true, {}}});
    EXPECT_TRUE(watchdog.terminal());
}

// A long buffer can cross several thresholds, and the returned events must keep the order of the
// samples at which those lie. In the first case 16,800,000 + 480,000 reaches the 17,280,000
// warning just as the silence reaches 480,000, a tie the session event wins. In the last case the
// silence is 480,600 after the speech buffer, yet the prompt is held back until a silent sample
// arrives.
TEST(ListenWatchdog, EventsOfOneBufferComeInTheOrderTheyFell) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool terminal;
    };
    const Case cases[] = {
        {"warning and first prompt at the same sample: the session event first",
         {{16'800'000, true, {}}, {480'000, false, {Event::sessionWarning(), Event::idlePrompt(1)}}},
         false},
        {"one long silence after the first prompt: prompts 2 and 3, then the stop",
         {{480'000, false, {Event::idlePrompt(1)}},
          {1'440'000, false, {Event::idlePrompt(2), Event::idlePrompt(3), Event::idleStop()}}},
         true},
        {"idle stop and take stop at the same sample: only the take stop",
         {{17'280'000, true, {Event::sessionWarning()}},
          {1'920'000, false, {Event::idlePrompt(1), Event::idlePrompt(2), Event::idlePrompt(3), Event::sessionStop()}}},
         true},
        {"a threshold crossed during unconfirmed speech is raised by the next silence",
         {{479'000, false, {}}, {1'600, true, {}}, {1, false, {Event::idlePrompt(1)}}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenWatchdog watchdog;
        play(watchdog, c.steps);
        EXPECT_EQ(watchdog.terminal(), c.terminal);
    }
}

TEST(ListenWatchdog, EmptyNegativeAndLateBuffersChangeNothing) {
    ListenWatchdog watchdog;
    // Leaves prompt level 1 and 2,000 samples of unconfirmed speech behind, so that a wrongly
    // handled empty buffer would show in one of the counters.
    play(watchdog, {{480'000, false, {Event::idlePrompt(1)}}, {2'000, true, {}}});
    const auto snapshot = [&] {
        return std::vector<std::int64_t>{watchdog.silentSamples(), watchdog.sessionSamples(), watchdog.speechSamples(),
                                         watchdog.promptLevel(), static_cast<std::int64_t>(watchdog.readings().size())};
    };
    const auto before = snapshot();
    for (const std::int64_t count : {0, -1, -480'000}) {
        EXPECT_TRUE(watchdog.onBuffer(true, count).empty());
        EXPECT_TRUE(watchdog.onBuffer(0.5f, count).empty());
    }
    EXPECT_EQ(snapshot(), before);

    play(watchdog, {{1'920'000, false, {Event::idlePrompt(2), Event::idlePrompt(3), Event::idleStop()}}});
    const auto finished = snapshot();
    // Longer than the whole 19,200,000-sample take limit, so it would warn and stop if a finished
    // watchdog still counted.
    EXPECT_TRUE(watchdog.onBuffer(false, 20'000'000).empty());
    EXPECT_TRUE(watchdog.onBuffer(0.5f, 1'600).empty());
    EXPECT_EQ(snapshot(), finished);
}

TEST(ListenWatchdog, ThresholdsAreSecondsTimesTheRateRoundedHalfAway) {
    const ListenWatchdog standard;
    EXPECT_EQ(standard.promptThresholds(), (std::vector<std::int64_t>{480'000, 960'000, 1'440'000}));
    EXPECT_EQ(standard.idleStopThreshold(), 1'920'000);
    EXPECT_EQ(standard.sessionWarnThreshold(), 17'280'000);
    EXPECT_EQ(standard.sessionStopThreshold(), 19'200'000);
    EXPECT_EQ(standard.speechDebounceThreshold(), 4'800);
    EXPECT_EQ(standard.floorWindow(), 160'000);

    // At 5 samples a second the products fall on halves. Rounding away from zero gives 2, 3 and 1,
    // where rounding halves to even would give 2, 2 and 0.
    ListenWatchdogParameters odd;
    odd.sampleRate = 5;
    odd.idlePromptSeconds = {0.3, 0.5};     // 1.5 and 2.5 samples
    odd.speechDebounceSeconds = 0.1;        // 0.5
    EXPECT_EQ(ListenWatchdog(odd).promptThresholds(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(ListenWatchdog(odd).speechDebounceThreshold(), 1);
}

TEST(ListenWatchdog, ThresholdsThatAreNotNumbersNeverFire) {
    // The three fields spoil a threshold in three ways: not a number, infinite, and finite but far
    // beyond a 64-bit sample count. The warning keeps its default, so 40 million silent samples
    // raise just that one event, at 17,280,000.
    ListenWatchdogParameters broken;
    broken.idlePromptSeconds = {std::numeric_limits<double>::quiet_NaN()};
    broken.idleStopSeconds = std::numeric_limits<double>::infinity();
    broken.sessionStopSeconds = 1e300;
    ListenWatchdog watchdog(broken);
    Events all;
    for (int i = 0; i < 40; ++i)
        for (auto& e : watchdog.onBuffer(false, 1'000'000)) all.push_back(e);
    EXPECT_EQ(all, Events{Event::sessionWarning()});
    EXPECT_FALSE(watchdog.terminal());
}

// Feeds `count` buffers of 1,600 samples at `level`; true when the last one was taken for speech.
bool feed(ListenWatchdog& watchdog, float level, int count = 1) {
    for (int i = 0; i < count; ++i) watchdog.onBuffer(level, 1'600);
    return watchdog.speechSamples() > 0;
}

// A level is speech from 0.012 up whatever the floor, or below that when it is at least four times
// the floor and also reaches a relative minimum. With a floor of 0.005, four times is 0.02, so
// 0.012 passes by the absolute level alone; with 0.0005, 0.0029 is well over 0.002 but fails the
// minimum.
TEST(ListenWatchdog, SpeechIsLoudOrWellAboveTheNoiseFloor) {
    struct Case {
        const char* name;
        float floorLevel; // ten seconds of it first; 0 for a fresh watchdog
        float level;
        bool speech;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"first buffer below the absolute level", 0, 0.0119f, false},
        {"first buffer at the absolute level", 0, 0.012f, true},
        {"four times a floor of 0.001", 0.001f, 0.004f, true},
        {"under four times a floor of 0.001", 0.001f, 0.0039f, false},
        {"four times the floor but under the relative minimum", 0.0005f, 0.0029f, false},
        {"floor 0.005: 0.011 is silence", 0.005f, 0.011f, false},
        {"floor 0.005: 0.012 is speech", 0.005f, 0.012f, true},
        {"not-a-number is silence", 0.0005f, nan, false},
        {"infinity counts as 0", 0.0005f, inf, false},
        {"a negative level counts as 0", 0.0005f, -1.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenWatchdog watchdog;
        if (c.floorLevel > 0) {
            ASSERT_FALSE(feed(watchdog, c.floorLevel, 100));
        }
        EXPECT_EQ(feed(watchdog, c.level), c.speech);
    }
}

TEST(ListenWatchdog, FloorIsTheWeightedTenthPercentileOfTheLastTenSeconds) {
    // Ten seconds at 0.001, then n buffers at 0.0025, then one at 0.006: speech only while a tenth of
    // the window's samples is still at 0.001.
    for (const auto& [quietBuffers, speech] : {std::pair{89, true}, std::pair{90, false}}) {
        SCOPED_TRACE(quietBuffers);
        ListenWatchdog watchdog;
        feed(watchdog, 0.001f, 100);
        // With 89 buffers, the last hundred including the 0.006 one hold ten at 0.001: the floor
        // stays 0.001 and 0.006 is over four times that. With 90, nine are left, the floor becomes
        // 0.0025 and speech would need 0.01.
        ASSERT_FALSE(feed(watchdog, 0.0025f, quietBuffers));
        EXPECT_EQ(feed(watchdog, 0.006f), speech);
    }
}

} // namespace
} // namespace scrivet
