// The hole patcher on synthetic bursts at known offsets: the content check, alignment, the backstop's own
// dropouts, the patching budget, level matching, the fade and the edge, the deadlines on a stepping clock,
// backstop verification and anchor measurement.

#include "ScrivetCore/Audio/HolePatcher.hpp"
#include "ScrivetCore/Audio/AudioSeam.hpp"

#include "HolePatcherSignals.hpp"
#include "Support/ChildProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using testsupport::HoleScene;
using testsupport::SteppingClock;
using Refusal = HolePatcher::Refusal;
using Reason = HolePatcher::Reason;

// The lambda holds this struct's address, so a Patcher has to stay where it was built: a copy or
// move would leave the patcher reading the old clock. The clock is declared first so that it
// exists before the patcher that calls it. Patch counts add up inside the patcher, which is why
// the tests build a new Patcher for each independent case.
struct Patcher {
    SteppingClock clock;
    HolePatcher patcher{[this] { return clock(); }, HolePatcher::elapsedCeilingNanos};

    // The defaults describe a fresh hole late in a long output: no expected start, a budget of
    // 320, and 1,000,000 emitted samples, of which thirty percent is 300,000, so the output share
    // doesn't interfere unless a test passes a smaller number.
    HolePatcher::Result decide(const HoleScene& s, std::int64_t emitted = 1'000'000, std::optional<int> expectedStart = {},
                               int residual = 0, int budget = 320) {
        // The result holds the decision for this hole, while the patcher keeps the running totals.
        // Calling decide again on the same Patcher therefore starts from whatever the earlier
        // patches have used up.
        return patcher.decide(s.hole, s.rightEdge, s.primaryPre, s.window, s.holeIndex, budget, s.preceding, emitted,
                              expectedStart, residual);
    }
};

// The sign flips on each sample, so the RMS level and the peak both equal the amplitude. Expected
// gains can then be written down as plain ratios: 0.05 over 0.1 is 0.5.
std::vector<float> square(std::size_t count, float amplitude) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = i % 2 ? -amplitude : amplitude;
    return out;
}

TEST(HolePatcher, FindsTheHoleAtItsTrueOffsetAndPatchesItFromTheBackstop) {
    // The offsets −430 and 450 lie beyond the budget of 320 and must still be found. The coarse
    // lags for that budget are −320, 0 and 320, and the sample search around the best one covers
    // the remaining distance, 130 samples in the case of 450.
    for (const int offset : {-430, -320, -1, 0, 137, 320, 450}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        // 1,000 is added before the cast because a negative offset would wrap when made unsigned.
        // Offset −430 gives seed 610, and each offset gets its own sound.
        const HoleScene scene(4000, offset, 40 + static_cast<std::uint64_t>(offset + 1000));
        Patcher p;
        const auto result = p.decide(scene);
        ASSERT_TRUE(result.patch);
        EXPECT_FALSE(result.refusal);
        EXPECT_TRUE(result.contentPositive);
        EXPECT_EQ(result.alignedHoleStart, scene.trueStart);
        const auto& hole = result.patch->hole;
        ASSERT_EQ(hole.size(), 4000u);
        // A fresh hole fades in from 0; after the fade it is the aligned backstop under one gain.
        EXPECT_EQ(hole[0], 0.0f);
        // Sample 1,000 is well past the 192-sample fade, so this quotient is the plain gain. The
        // loop below then holds the rest of the hole to the same single gain.
        const float gain = hole[1000] / scene.window[static_cast<std::size_t>(scene.trueStart) + 1000];
        EXPECT_GE(gain, HolePatcher::minPatchGain);
        // The loop starts at 192, the first sample after the fade, where the ramp has reached the
        // full gain. The stride of 97 samples the whole hole without checking each value.
        for (std::size_t i = 192; i < hole.size(); i += 97)
            EXPECT_FLOAT_EQ(hole[i], std::clamp(gain * scene.window[static_cast<std::size_t>(scene.trueStart) + i], -1.0f, 1.0f));
        // The edge crosses over to the headset's own audio and ends on it.
        ASSERT_TRUE(result.patch->edge);
        // The size has to be asserted before back() is read. The last edge sample must equal the
        // headset's own, so that playback goes on from there without a step.
        ASSERT_EQ(result.patch->edge->size(), 192u);
        EXPECT_FLOAT_EQ(result.patch->edge->back(), scene.rightEdge.back());
        EXPECT_EQ(p.patcher.holesPatched(), 1);
        EXPECT_EQ(p.patcher.patchedSamples(), 4000);
    }
}

TEST(HolePatcher, RefusesWhatCannotBeAlignedOrHasNoContent) {
    struct Case {
        const char* name;
        HoleScene scene;
        std::int64_t clockStep;
        Refusal refusal;
        bool contentPositive;
        int budget = 320;
    };
    // Five loud frames in an otherwise silent backstop region; six are content enough.
    const auto contentFrames = [](int frames) {
        // The cleared region is the hole widened by the budget of 320 on both sides, 4,000 + 640
        // samples from index 6,720. Anything loud left inside it would add to the content count
        // that the case is meant to control.
        HoleScene s(4000, 0, 7);
        const auto regionStart = static_cast<std::size_t>(s.holeIndex - 320);
        std::fill(s.window.begin() + static_cast<std::ptrdiff_t>(regionStart),
                  s.window.begin() + static_cast<std::ptrdiff_t>(regionStart + 4000 + 640), 0.0f);
        // Loud frames are 640 apart, so each is followed by a silent frame of 320. Frame 5, the
        // last for six frames, ends 3,520 samples into the region, still inside its 4,640.
        for (int f = 0; f < frames; ++f)
            std::fill_n(s.window.begin() + static_cast<std::ptrdiff_t>(regionStart) + f * 640, 320, 0.2f);
        return s;
    };
    // A short hole with a loud backstop all around it.
    HoleScene loudShort(1279, 0, 10);
    // The noise is as long as the hole plus 640 on each side, the full reach of the budget of 640
    // that this case uses. That gives 2,559 samples, or seven whole frames, enough for the content
    // check; the hole must then be turned down for its length.
    const auto loud = testsupport::whiteNoise(1279 + 1280, 0.3, 14);
    std::copy(loud.begin(), loud.end(), loudShort.window.begin() + loudShort.holeIndex - 640);
    // The backstop hears something unrelated to the headset.
    HoleScene unrelated(4000, 0, 8);
    // Only the headset side is replaced. The backstop keeps its content, so the content check
    // passes and the refusal has to come from the alignment.
    unrelated.primaryPre = testsupport::burstyNoise(6400, 999);
    // The lengths sit one sample below whole frames: 1,279 is one short of 4 × 320 and 2,559 one
    // short of 8 × 320. With budget 320 the shorter hole has a region of 1,919 samples, five whole
    // frames where six are needed. In the case with the late clock the readings are 0, 4,000,001
    // and 8,000,002, so the third is past the 8 ms deadline and the answer changes from alignment
    // to elapsed.
    const std::vector<Case> cases = {
        {"five content frames", contentFrames(5), 0, Refusal::content, false},
        {"silent backstop", [] { HoleScene s(4000, 0, 9, 192, 0.0f); std::fill(s.window.begin(), s.window.end(), 0.0f); return s; }(),
         0, Refusal::content, false},
        // With the owner's budget of 320 such a short hole leaves too few frames to be judged at all.
        {"hole of 1,279 samples", HoleScene(1279, 0, 10), 0, Refusal::content, false},
        {"loud hole of 1,279 samples, budget 640", loudShort, 0, Refusal::alignment, true, 640},
        {"primary of 2,559 samples", HoleScene(4000, 0, 11, 192, 0.5f, 2559), 0, Refusal::alignment, true},
        {"primary of 2,559 samples, clock past the deadline", HoleScene(4000, 0, 11, 192, 0.5f, 2559), 4'000'001,
         Refusal::elapsed, true},
        {"unrelated backstop", unrelated, 0, Refusal::alignment, true},
        {"offset beyond the budget", HoleScene(4000, 1000, 12), 0, Refusal::alignment, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Patcher p;
        // A step of 0 freezes the clock, so the cases that leave it at 0 can't run out of time
        // however slow the machine is.
        p.clock.step = c.clockStep;
        const auto result = p.decide(c.scene, 1'000'000, {}, 0, c.budget);
        EXPECT_FALSE(result.patch);
        EXPECT_EQ(result.refusal, c.refusal);
        EXPECT_EQ(result.contentPositive, c.contentPositive);
        EXPECT_FALSE(result.alignedHoleStart);
        // A refusal must leave both totals alone, or refused holes would use up the allowance of
        // later ones.
        EXPECT_EQ(p.patcher.holesPatched(), 0);
        EXPECT_EQ(p.patcher.patchedSamples(), 0);
    }
    // Six content frames pass the content check.
    Patcher p;
    // Just the content verdict is checked here. The six frames are constant blocks that replaced
    // the real sound, so whether the hole can also be aligned is left open.
    const auto six = p.decide(contentFrames(6));
    EXPECT_NE(six.refusal, Refusal::content);
    EXPECT_TRUE(six.contentPositive);
    // 1,280 samples are long enough.
    const HoleScene shortest(1280, 0, 10);
    // The budget of 640 matches the refused loud hole of 1,279 samples above, which makes the one
    // extra sample of length the point being tested.
    EXPECT_EQ(p.decide(shortest, 1'000'000, {}, 0, 640).alignedHoleStart, shortest.trueStart);
}

TEST(HolePatcher, ABackstopThatDroppedOutForTheWholeRunIsNotUsed) {
    // The limit is a run of samples, not a number of whole frames. The zeros start at window index
    // 8,240, which is not a multiple of 320, and both runs cover the same eleven whole frames
    // there, yet just the run of 3,840 is refused.
    for (const int zeros : {3839, 3840}) {
        SCOPED_TRACE(std::to_string(zeros) + " zeros");
        HoleScene scene(6000, 200, 21);
        // The run starts 1,000 samples into the aligned hole and ends by 4,840, inside its 6,000.
        // The sound before the hole stays untouched, so the alignment still has its material.
        std::fill_n(scene.window.begin() + scene.trueStart + 1000, zeros, 0.0f);
        Patcher p;
        const auto result = p.decide(scene);
        EXPECT_TRUE(result.contentPositive);
        if (zeros == 3840) {
            EXPECT_EQ(result.refusal, Refusal::parallelZero);
            EXPECT_EQ(p.patcher.holesPatched(), 0);
        } else {
            ASSERT_TRUE(result.patch);
            EXPECT_EQ(result.alignedHoleStart, scene.trueStart);
        }
    }
}

TEST(HolePatcher, StopsAtEightPatchesAndAtThirtyPercentOfTheOutput) {
    {
        const HoleScene scene(2000, 50, 31);
        Patcher p;
        // Eight patches of 2,000 are 16,000 samples, far below thirty percent of 1,000,000. The
        // ninth is therefore refused for the number of patches and not for their share.
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(p.decide(scene).patch) << "patch " << i + 1;
        const auto ninth = p.decide(scene);
        EXPECT_EQ(ninth.refusal, Refusal::budget);
        EXPECT_TRUE(ninth.contentPositive);
        EXPECT_EQ(p.patcher.holesPatched(), 8);
        EXPECT_EQ(p.patcher.patchedSamples(), 16'000);
    }
    // 30,000 patched: at 50,000 emitted the share is taken of the 106,667 floor (32,000 allowed).
    struct Case {
        int hole;
        std::int64_t emitted;
        bool patched;
    };
    // With 30,000 already patched, a hole of 2,000 reaches exactly 32,000 and passes, while 2,001
    // does not. At 110,000 emitted the total would be 34,000, more than 0.3 × 110,000 = 33,000.
    // The expected pass needs a larger base, and adding the hole's own 4,000 samples gives 0.3 ×
    // 114,000 = 34,200. At 90,000 the sum of 94,000 is still under the floor.
    for (const auto& c : std::vector<Case>{{4000, 50'000, false}, {2000, 50'000, true}, {2001, 50'000, false},
                                           {4000, 110'000, true}, {4000, 90'000, false}}) {
        SCOPED_TRACE(std::to_string(c.hole) + " after " + std::to_string(c.emitted));
        Patcher p;
        const HoleScene big(15'000, 0, 32);
        // The first patch is made with nothing emitted at all, which works because of the floor:
        // 15,000 and then 30,000 samples both stay below 32,000.
        ASSERT_TRUE(p.decide(big, 0).patch);
        ASSERT_TRUE(p.decide(big, 20'000).patch);
        ASSERT_EQ(p.patcher.patchedSamples(), 30'000);
        const auto result = p.decide(HoleScene(c.hole, 0, 33), c.emitted);
        EXPECT_EQ(result.patch.has_value(), c.patched);
        if (!c.patched) {
            EXPECT_EQ(result.refusal, Refusal::budget);
        }
        EXPECT_EQ(p.patcher.patchedSamples(), c.patched ? 30'000 + c.hole : 30'000);
    }
}

TEST(HolePatcher, MatchesThePrecedingLevelWithinItsClampAndThePeakCeiling) {
    struct Case {
        const char* name;
        float backstop;      // square wave level of the backstop during the hole and edge
        float spike;         // one sample of the backstop, 0 for none
        float preceding;     // square wave level of the output before the hole
        float gain;
    };
    // The base gain is the preceding level over the backstop level, held between 0.25 and 4, and
    // then lowered if the loudest sample would pass 0.95. 0.02 / 0.1 = 0.2 is raised to 0.25. 0.5
    // / 0.1 = 5 is held to 4, and the spike of 0.5 then allows no more than 0.95 / 0.5 = 1.9.
    // Silence before the hole gives no level to match, so the gain stays 1.
    const std::vector<Case> cases = {
        {"0.02 over 0.1 is clamped up to 0.25", 0.1f, 0, 0.02f, 0.25f},
        {"0.05 over 0.1", 0.1f, 0, 0.05f, 0.5f},
        {"g0 of 4 with a peak of 0.5 is held to 0.95 / 0.5", 0.1f, 0.5f, 0.5f, 1.9f},
        {"0.3 over 0.1 under the ceiling", 0.1f, 0, 0.3f, 3.0f},
        {"silent preceding output keeps gain 1", 0.1f, 0, 0, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HoleScene scene(4000, 64, 41);
        // The square wave covers the edge as well as the hole, so no bursty backstop sound is left
        // there to change the measured level or peak.
        auto backstop = square(4000 + 192, c.backstop);
        // Index 3,000 lies after the fade, so the spike gets the full gain and must land exactly
        // on the ceiling: 1.9 × 0.5 = 0.95.
        if (c.spike != 0) backstop[3000] = c.spike;
        // Writing starts at trueStart and leaves the backstop before it alone. That earlier
        // stretch is what matches the headset's audio before the hole, so the scene can still be
        // aligned after its hole has been replaced.
        scene.setBackstopFromHole(backstop);
        scene.preceding = square(3200, c.preceding);
        Patcher p;
        const auto result = p.decide(scene);
        ASSERT_TRUE(result.patch);
        const auto& hole = result.patch->hole;
        EXPECT_FLOAT_EQ(hole[500] / backstop[500], c.gain);
        if (c.spike != 0) {
            EXPECT_FLOAT_EQ(hole[3000], 0.95f);
        }
        // The fade: sample i of the first 192 is i / 192 of the gained backstop.
        EXPECT_FLOAT_EQ(hole[96], 0.5f * (c.gain * backstop[96]));
    }
}

TEST(HolePatcher, AContinuationStartsAtFullGainWhereExpectedAndWithinItsResidual) {
    const HoleScene scene(4000, 150, 51);
    struct Case {
        int expectedStart;
        int residual;
        std::optional<Refusal> refusal;
    };
    // The aligned start may differ from the expected one by the residual at most: a distance of
    // 200 passes with 200 and fails with 199. The residual isn't the sole limit, though. With 640
    // allowed, a distance of 300 passes and 400 is refused, while the budget here is 320.
    for (const auto& c : std::vector<Case>{{scene.trueStart, 0, {}},
                                           {scene.trueStart - 200, 200, {}},
                                           {scene.trueStart - 200, 199, Refusal::alignment},
                                           {scene.trueStart + 300, 640, {}},
                                           {scene.trueStart + 400, 640, Refusal::alignment}}) {
        SCOPED_TRACE("expected " + std::to_string(c.expectedStart) + " ± " + std::to_string(c.residual));
        Patcher p;
        const auto result = p.decide(scene, 1'000'000, c.expectedStart, c.residual);
        EXPECT_EQ(result.refusal, c.refusal);
        // A refused case has no patch, so the checks below, which look into it, must be skipped.
        if (c.refusal) continue;
        ASSERT_TRUE(result.patch);
        EXPECT_EQ(result.alignedHoleStart, scene.trueStart);
        const float first = scene.window[static_cast<std::size_t>(scene.trueStart)];
        // A continuation follows audio that was already patched, so a fade from 0 would put a dip
        // in the middle of it. The first sample must be nonzero and carry the same gain as sample
        // 1,000.
        EXPECT_NE(result.patch->hole[0], 0.0f);
        EXPECT_FLOAT_EQ(result.patch->hole[0] / first, result.patch->hole[1000] / scene.window[static_cast<std::size_t>(scene.trueStart) + 1000]);
    }
}

TEST(HolePatcher, WithoutAnEdgeThePatchHasNone) {
    // An edge length of 0 leaves rightEdge empty. The patch must then report no edge at all, not
    // an edge of zero samples.
    const HoleScene scene(3000, -90, 61, 0);
    Patcher p;
    const auto result = p.decide(scene);
    ASSERT_TRUE(result.patch);
    EXPECT_FALSE(result.patch->edge);
    EXPECT_EQ(result.alignedHoleStart, scene.trueStart);
}

TEST(HolePatcher, GivesUpOnceTheClockPassesTheDeadlineAtEachCheckpoint) {
    // A fresh hole with budget 320 reads the clock 17 times when it is patched: entry, before the
    // search, 3 lags, 11 sample-search checkpoints, before the gain. The deadline is entry + 8 ms.
    const HoleScene scene(4000, 100, 71);
    {
        Patcher p;
        ASSERT_TRUE(p.decide(scene).patch);
        // The step sizes below are worked out from this count. A checkpoint added to or removed
        // from the patcher changes which reading is the last, so the steps have to be worked out
        // again with it.
        EXPECT_EQ(p.clock.readings, 17);
    }
    struct Case {
        std::int64_t step;
        bool patched;
    };
    // Readings 0, s, …, 16s: a last reading at exactly the deadline is still in time.
    for (const auto& c : std::vector<Case>{{500'000, true}, {500'001, false}, {600'000, false}, {1'000'000, false},
                                           {8'000'001, false}}) {
        SCOPED_TRACE("step " + std::to_string(c.step));
        Patcher p;
        p.clock.step = c.step;
        const auto result = p.decide(scene);
        EXPECT_EQ(result.patch.has_value(), c.patched);
        if (!c.patched) {
            EXPECT_EQ(result.refusal, Refusal::elapsed);
            // The content verdict is reached before the first deadline check that can fail, so it
            // stays true even when time runs out right after it.
            EXPECT_TRUE(result.contentPositive);
            EXPECT_EQ(p.patcher.holesPatched(), 0);
        }
    }
}

TEST(HolePatcher, VerifiesWhetherTheBackstopIsTheSameSignalOrAnotherMicrophone) {
    // The owner's verification: the last 6,400 delivered samples against 7,680 backstop samples in which
    // the tail ends at 7,040, with a budget of 320.
    const auto source = testsupport::burstyNoise(20'000, 81);
    const std::vector<float> tail(source.begin() + 8000, source.begin() + 14'400);
    // A positive shift takes later source samples, so the tail ends earlier in the window, at
    // 7,040 − shift: 6,950 for 90 and 7,290 for −250.
    const auto windowAt = [&](int shift, float scale, double noise) {
        const auto n = testsupport::whiteNoise(7680, noise, 82);
        std::vector<float> w(7680);
        // A negative shift wraps when cast to the unsigned type, and the unsigned sum wraps back
        // to the right index. With the shifts used here the index stays between 7,110 and 15,129,
        // within the 20,000 source samples.
        for (std::size_t k = 0; k < w.size(); ++k) w[k] = scale * source[k + 8000 - 640 + static_cast<std::size_t>(shift)] + n[k];
        return w;
    };
    struct Case {
        const char* name;
        std::vector<float> tail, window;
        std::int64_t clockStep;
        HolePatcher::Verify verify;
        Reason reason;
    };
    // Both of the first two cases count as identical, so a mere delay within the budget doesn't
    // make a signal distinct. A silent side on either input gives quiet rather than a verdict,
    // because there is nothing to correlate.
    const std::vector<Case> cases = {
        {"the tail itself", tail, windowAt(0, 1, 0), 0, HolePatcher::Verify::identical, Reason::ok},
        {"the tail itself, 250 samples late", tail, windowAt(-250, 1, 0), 0, HolePatcher::Verify::identical, Reason::ok},
        {"another microphone", tail, windowAt(90, 0.4f, 0.06), 0, HolePatcher::Verify::distinct, Reason::ok},
        {"unrelated sound", tail, testsupport::burstyNoise(7680, 83), 0, HolePatcher::Verify::indecisive, Reason::weakPeak},
        {"silent backstop", tail, std::vector<float>(7680, 0.0f), 0, HolePatcher::Verify::indecisive, Reason::quiet},
        {"silent tail", std::vector<float>(6400, 0.001f), windowAt(0, 1, 0), 0, HolePatcher::Verify::indecisive, Reason::quiet},
        {"out of time", tail, windowAt(0, 1, 0), 1'000'000, HolePatcher::Verify::indecisive, Reason::elapsed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Patcher p;
        p.clock.step = c.clockStep;
        EXPECT_EQ(p.patcher.verifyDistinct(c.tail, c.window, 7040, 320), c.verify);
        // The verdict doesn't carry its reason. The patcher remembers the reason of its latest
        // verification, so it has to be read before another call replaces it.
        EXPECT_EQ(p.patcher.lastVerifyReason(), c.reason);
    }
}

TEST(HolePatcher, VerificationThresholdsSitAtTheirCorrelations) {
    // The window is the tail's own sound with, over the reference's span (the tail's last 1,600
    // samples), a disturbance orthogonal to it: the best sample correlation is then exactly
    // 1 / √(1 + c²) for a disturbance c times the reference's size.
    const auto source = testsupport::burstyNoise(20'000, 84);
    // The span below points into this vector, so the tail has to stay alive and unchanged while
    // the reference is in use.
    const std::vector<float> tail(source.begin() + 8000, source.begin() + 14'400);
    const auto other = testsupport::whiteNoise(1600, 0.1, 85);
    const std::span<const float> reference(tail.end() - 1600, tail.end());
    double rr = 0, ro = 0;
    for (std::size_t i = 0; i < 1600; ++i) {
        rr += static_cast<double>(reference[i]) * reference[i];
        ro += static_cast<double>(reference[i]) * other[i];
    }
    std::vector<double> orthogonal(1600);
    double oo = 0;
    for (std::size_t i = 0; i < 1600; ++i) {
        // This takes out the part of the noise that follows the reference. What remains has a zero
        // dot product with it, so adding the disturbance increases the window's energy without
        // changing its product with the reference.
        orthogonal[i] = other[i] - ro / rr * reference[i];
        oo += orthogonal[i] * orthogonal[i];
    }
    struct Case {
        double correlation;
        HolePatcher::Verify verify;
        Reason reason;
    };
    // The pairs enclose the two thresholds: identical begins somewhere between 0.975 and 0.985,
    // and a peak stops being too weak between 0.49 and 0.51.
    for (const auto& c : std::vector<Case>{{0.985, HolePatcher::Verify::identical, Reason::ok},
                                           {0.975, HolePatcher::Verify::distinct, Reason::ok},
                                           {0.51, HolePatcher::Verify::distinct, Reason::ok},
                                           {0.49, HolePatcher::Verify::indecisive, Reason::weakPeak}}) {
        SCOPED_TRACE("correlation " + std::to_string(c.correlation));
        // The window is copied afresh for each correlation because the disturbance is added in
        // place and would otherwise pile up from case to case.
        std::vector<float> window(source.begin() + 8000 - 640, source.begin() + 8000 - 640 + 7680);
        // The first root is c, solved from correlation = 1 / √(1 + c²), and the second brings the
        // disturbance to the reference's size. For 0.985, c² is 1 / 0.970225 − 1, about 0.0307, so
        // c is about 0.175; for 0.51 it is about 1.69.
        const double size = std::sqrt(1 / (c.correlation * c.correlation) - 1) * std::sqrt(rr / oo);
        for (std::size_t i = 0; i < 1600; ++i) window[7040 - 1600 + i] += static_cast<float>(size * orthogonal[i]);
        Patcher p;
        EXPECT_EQ(p.patcher.verifyDistinct(tail, window, 7040, 320), c.verify);
        EXPECT_EQ(p.patcher.lastVerifyReason(), c.reason);
    }
}

TEST(HolePatcher, MeasuresTheAnchorOffsetWithinTheSearchedRange) {
    struct Case {
        int offset;
        int range;
        std::optional<int> measured;
        Reason reason;
        std::optional<int> best;
    };
    // Both ends of the range are included. At 6,401 the sample search still finds the true
    // position, one sample past the coarse lag of 6,400, but the measurement is refused as
    // weakPeak. The best offset is kept even then, so a caller can see where the peak was.
    for (const auto& c : std::vector<Case>{{0, 6400, 0, Reason::ok, 0},
                                           {1234, 6400, 1234, Reason::ok, 1234},
                                           {-3001, 6400, -3001, Reason::ok, -3001},
                                           {6400, 6400, 6400, Reason::ok, 6400},
                                           {-6400, 6400, -6400, Reason::ok, -6400},
                                           {6401, 6400, {}, Reason::weakPeak, 6401},
                                           {-6401, 6400, {}, Reason::weakPeak, -6401}}) {
        SCOPED_TRACE("offset " + std::to_string(c.offset));
        // The segment has just enough room for these offsets. The stamps put the tail's end at
        // index 13,600, so at 6,401 the tail starts at 799 and at −6,401 it ends at 20,001 of
        // 20,800.
        const auto scene = testsupport::sameSoundAnchor(c.offset, 91);
        Patcher p;
        // The upper limit comes before the lower one in the argument list. Swapping them would
        // give an empty range, which is refused with the reason coverage.
        const auto result = p.patcher.measureAnchor(scene.tail, scene.segment, scene.segmentStartNanos, scene.tailEndNanos,
                                                    c.range, -c.range);
        EXPECT_EQ(result.offsetSamples, c.measured);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(p.patcher.lastMeasureBestOffset(), c.best);
    }
}

TEST(HolePatcher, AnchorSearchCoversEveryLagOfTheRangeAndNoMore) {
    // Readings: entry, before the lags, one after every lag but the last, 11 in the sample search.
    struct Case {
        int range;
        int lags;
    };
    // Lags are whole steps of 320 on both sides of zero, with the range rounded down: 6,400 gives
    // 2 × 20 + 1 = 41, 6,399 gives 2 × 19 + 1 = 39, and 6,719 is still 41.
    for (const auto& c : std::vector<Case>{{6400, 41}, {6399, 39}, {6719, 41}, {320, 3}, {0, 1}}) {
        SCOPED_TRACE("±" + std::to_string(c.range));
        const auto scene = testsupport::sameSoundAnchor(0, 92);
        Patcher p;
        const auto result = p.patcher.measureAnchor(scene.tail, scene.segment, scene.segmentStartNanos, scene.tailEndNanos,
                                                    c.range, -c.range);
        EXPECT_EQ(result.reason, Reason::ok);
        // With the clock standing still, the number of readings shows how many lags were tried: 53
        // for 41 lags, 13 for a single one. It also ties the test to where the checkpoints sit.
        EXPECT_EQ(p.clock.readings, 2 + (c.lags - 1) + 11);
    }
}

TEST(HolePatcher, AnchorNeedsAClearEnvelopePeak) {
    using testsupport::DesignedLag;
    struct Case {
        const char* name;
        std::vector<DesignedLag> lags;
        Reason reason;
    };
    // Lags count frames of 320 samples. A rival two lags away at 0.55 / 0.6, about 0.92 of the
    // peak, makes the result ambiguous. The neighbour one lag away is tolerated at 0.59, since it
    // can belong to the same peak, and a rival at 0.6 / 0.9, about 0.67, is far enough below.
    const std::vector<Case> cases = {
        {"peak 0.49", {{5, 0.49}}, Reason::weakPeak},
        {"peak 0.51", {{5, 0.51}}, Reason::ok},
        {"0.6 beside 0.55 two lags away", {{5, 0.6}, {7, 0.55}}, Reason::ambiguousRatio},
        {"0.6 beside 0.59 one lag away", {{5, 0.6}, {6, 0.59}}, Reason::ok},
        {"0.9 beside 0.6 three lags away", {{-4, 0.9}, {-7, 0.6}}, Reason::ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scene = testsupport::designedAnchor(c.lags, 93);
        Patcher p;
        const auto result = p.patcher.measureAnchor(scene.tail, scene.segment, scene.segmentStartNanos, scene.tailEndNanos,
                                                    6400, -6400);
        EXPECT_EQ(result.reason, c.reason);
        if (c.reason == Reason::ok) {
            // The scene places its match on a frame boundary, so the measured offset is a whole
            // number of frames: lag 5 is 1,600 samples and lag −4 is −1,280.
            EXPECT_EQ(result.offsetSamples, c.lags.front().lag * 320);
        } else {
            EXPECT_FALSE(result.offsetSamples);
        }
    }
}

TEST(HolePatcher, AnchorRefusesQuietShortOrUncoveredInput) {
    // This scene can be measured as it stands, with an offset of 500. Each case spoils one input
    // of it, so the reason given belongs to that change.
    const auto scene = testsupport::sameSoundAnchor(500, 94);
    struct Case {
        const char* name;
        std::vector<float> tail, segment;
        int maxOffset, minOffset;
        std::int64_t tailEndNanos;
        std::int64_t clockStep;
        Reason reason;
    };
    // A tail that is too short is reported as quiet, the same as silence. The smallest possible
    // stamp can't have the segment's start of 1,000,000,000 subtracted without overflowing 64
    // bits, so the patcher has to notice that before it uses the difference.
    const std::vector<Case> cases = {
        {"tail of 2,559 samples", std::vector<float>(scene.tail.end() - 2559, scene.tail.end()), scene.segment, 6400, -6400,
         scene.tailEndNanos, 0, Reason::quiet},
        {"silent segment", scene.tail, std::vector<float>(20'800, 0.0f), 6400, -6400, scene.tailEndNanos, 0, Reason::quiet},
        {"empty range", scene.tail, scene.segment, -320, 320, scene.tailEndNanos, 0, Reason::coverage},
        {"stamps a minute apart", scene.tail, scene.segment, 6400, -6400, scene.tailEndNanos + 60'000'000'000, 0,
         Reason::coverage},
        {"stamps too far apart to subtract", scene.tail, scene.segment, 6400, -6400, std::numeric_limits<std::int64_t>::min(),
         0, Reason::coverage},
        {"out of time among the lags", scene.tail, scene.segment, 6400, -6400, scene.tailEndNanos, 1'000'000, Reason::elapsed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Patcher p;
        p.clock.step = c.clockStep;
        const auto result = p.patcher.measureAnchor(c.tail, c.segment, scene.segmentStartNanos, c.tailEndNanos, c.maxOffset,
                                                    c.minOffset);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_FALSE(result.offsetSamples);
        // Here no best offset is left behind, unlike for an offset just outside the range, where
        // the search finished and only its result was refused.
        EXPECT_FALSE(p.patcher.lastMeasureBestOffset());
    }
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

// These strings are compared with the reference script's output, so a changed spelling fails the
// comparison. No refusal gives a null pointer, which the caller has to turn into a JSON null
// itself.
const char* refusalName(std::optional<HolePatcher::Refusal> refusal) {
    if (!refusal) return nullptr;
    switch (*refusal) {
        case Refusal::content: return "content";
        case Refusal::parallelZero: return "parallelZero";
        case Refusal::alignment: return "alignment";
        case Refusal::budget: return "budget";
        case Refusal::elapsed: return "elapsed";
    }
    return nullptr;
}

// The switch has no default, so compilers that warn about unhandled enumerators point here when a
// reason is added. The empty string after it is reached just for a value outside the listed ones.
const char* reasonName(Reason reason) {
    switch (reason) {
        case Reason::ok: return "ok";
        case Reason::quiet: return "quiet";
        case Reason::weakPeak: return "weakPeak";
        case Reason::ambiguousRatio: return "ambiguousRatio";
        case Reason::elapsed: return "elapsed";
        case Reason::coverage: return "coverage";
        case Reason::contention: return "contention";
    }
    return "";
}

const char* verifyName(HolePatcher::Verify verify) {
    switch (verify) {
        case HolePatcher::Verify::identical: return "identical";
        case HolePatcher::Verify::distinct: return "distinct";
        case HolePatcher::Verify::indecisive: return "indecisive";
    }
    return "";
}

// A default-constructed json is null, which keeps a missing value distinct from a measured 0.
nlohmann::json orNull(const std::optional<int>& value) { return value ? nlohmann::json(*value) : nlohmann::json(); }

// Runs the numpy reading over the cases with the system's Python; status 77 when numpy is missing.
testsupport::ProcessRun runReference(const nlohmann::json& cases) {
    // The folder stays in scope until the function returns, so it outlives the child process that
    // reads the input from it.
    testsupport::TemporaryDirectory folder;
    const auto input = folder.write("input.json", nlohmann::json{{"cases", cases}}.dump());
    return testsupport::runCommand(testsupport::shellWord(SCRIVET_SYSTEM_PYTHON) + " " +
                                   testsupport::shellWord(SCRIVET_HOLE_PATCHER_REFERENCE) + " " +
                                   testsupport::shellWord(input.string()));
}

TEST(HolePatcher, AgreesWithAnIndependentNumpyReadingOnEveryFixture) {
    // The two lists run in parallel: ours[i] is our answer to cases[i]. Whatever is added to one
    // must be matched by an entry in the other, in the same order.
    nlohmann::json cases = nlohmann::json::array();
    std::vector<nlohmann::json> ours;
    // Holes: offsets, edges, levels, the backstop's own dropout, a continuation, a spent budget.
    struct HoleCase {
        HoleScene scene;
        std::optional<int> expectedStart;
        int residual;
        int earlierPatches; // 2,000-sample patches of the same scene made first
        std::int64_t emitted;
    };
    std::vector<HoleCase> holes;
    for (const int offset : {-430, -1, 0, 137, 450}) holes.push_back({HoleScene(4000, offset, 140 + static_cast<std::uint64_t>(offset + 500)), {}, 0, 0, 1'000'000});
    holes.push_back({HoleScene(3000, -90, 61, 0), {}, 0, 0, 1'000'000});
    holes.push_back({HoleScene(20'000, 250, 62, 192, 0.2f), {}, 0, 0, 1'000'000});
    {
        HoleScene quietBackstop(4000, 64, 41);
        auto backstop = square(4192, 0.1f);
        backstop[3000] = 0.5f;
        quietBackstop.setBackstopFromHole(backstop);
        quietBackstop.preceding = square(3200, 0.5f);
        // push_back stores a copy, so the scene can be changed and added again. The two entries
        // differ in the level before the hole: 0.5 leads to the peak ceiling and 0.02 to the
        // lowest gain.
        holes.push_back({quietBackstop, {}, 0, 0, 1'000'000});
        quietBackstop.preceding = square(3200, 0.02f);
        holes.push_back({quietBackstop, {}, 0, 0, 1'000'000});
    }
    for (const int zeros : {3839, 3840}) {
        HoleScene scene(6000, 200, 21);
        std::fill_n(scene.window.begin() + scene.trueStart + 1000, zeros, 0.0f);
        holes.push_back({scene, {}, 0, 0, 1'000'000});
    }
    {
        const HoleScene scene(4000, 150, 51);
        holes.push_back({scene, scene.trueStart - 200, 200, 0, 1'000'000});
        holes.push_back({scene, scene.trueStart - 200, 199, 0, 1'000'000});
        // Eight earlier patches use up the allowed number, so this hole is refused. The next one
        // has two behind it and only 10,000 samples emitted, and still fits: 2 × 2,000 + 4,000 =
        // 8,000 is under the 32,000 that the floor allows.
        holes.push_back({scene, {}, 0, 8, 1'000'000});
        holes.push_back({scene, {}, 0, 2, 10'000});
        HoleScene unrelated = scene;
        unrelated.primaryPre = testsupport::burstyNoise(6400, 999);
        holes.push_back({unrelated, {}, 0, 0, 1'000'000});
    }
    for (const auto& c : holes) {
        Patcher p;
        for (int i = 0; i < c.earlierPatches; ++i) {
            // The earlier patches all come from one fixed scene. Its length of 2,000 must agree
            // with the factor in the patchedSamples sent to the script, which is told the totals
            // and doesn't replay the patches.
            const HoleScene earlier(2000, 0, 300);
            ASSERT_TRUE(p.decide(earlier).patch);
        }
        const auto& s = c.scene;
        const auto result = p.decide(s, c.emitted, c.expectedStart, c.residual);
        // The null check comes first because a json string can't be built from a null pointer.
        nlohmann::json mine{{"refusal", refusalName(result.refusal) ? nlohmann::json(refusalName(result.refusal)) : nlohmann::json()},
                            {"contentPositive", result.contentPositive},
                            {"alignedHoleStart", orNull(result.alignedHoleStart)}};
        // The audio keys are added for patched holes alone, and the comparison later uses the
        // presence of hole to tell a patch from a refusal.
        if (result.patch) {
            mine["hole"] = result.patch->hole;
            mine["edge"] = result.patch->edge ? nlohmann::json(*result.patch->edge) : nlohmann::json();
        }
        ours.push_back(mine);
        // The hole is sent as a length, since its samples are all zeros. The budget of 320 is
        // written out here and must equal the default that decide used above.
        cases.push_back({{"kind", "decide"}, {"hole", s.hole.size()}, {"rightEdge", s.rightEdge}, {"primaryPre", s.primaryPre},
                         {"window", s.window}, {"holeIndex", s.holeIndex}, {"budget", 320}, {"preceding", s.preceding},
                         {"emitted", c.emitted}, {"expectedStart", orNull(c.expectedStart)}, {"residual", c.residual},
                         {"holesPatched", c.earlierPatches}, {"patchedSamples", 2000 * c.earlierPatches}});
    }
    // Anchors: the same sound at offsets in and just out of range, and designed envelope peaks.
    std::vector<testsupport::AnchorScene> anchors;
    for (const int offset : {0, 1234, -3001, 6400, 6401}) anchors.push_back(testsupport::sameSoundAnchor(offset, 91));
    for (const auto& lags : std::vector<std::vector<testsupport::DesignedLag>>{
             {{5, 0.49}}, {{5, 0.51}}, {{5, 0.6}, {7, 0.55}}, {{5, 0.6}, {6, 0.59}}})
        anchors.push_back(testsupport::designedAnchor(lags, 93));
    for (const auto& a : anchors) {
        Patcher p;
        const auto result = p.patcher.measureAnchor(a.tail, a.segment, a.segmentStartNanos, a.tailEndNanos, 6400, -6400);
        ours.push_back({{"offset", orNull(result.offsetSamples)}, {"reason", reasonName(result.reason)},
                        {"best", orNull(p.patcher.lastMeasureBestOffset())}});
        cases.push_back({{"kind", "anchor"}, {"tail", a.tail}, {"segment", a.segment}, {"segmentStartNanos", a.segmentStartNanos},
                         {"tailEndNanos", a.tailEndNanos}, {"maxOffset", 6400}, {"minOffset", -6400}});
    }
    // Verification: the tail itself, another microphone, unrelated sound.
    const auto source = testsupport::burstyNoise(20'000, 81);
    const std::vector<float> tail(source.begin() + 8000, source.begin() + 14'400);
    // A scale of 0 removes the tail's sound altogether and leaves noise, which makes the third
    // window the unrelated one. In the first two the tail ends at 6,950, 90 samples before the
    // expected index.
    for (const auto& [scale, noise] : std::vector<std::pair<float, double>>{{1.0f, 0.0}, {0.4f, 0.06}, {0.0f, 0.3}}) {
        const auto n = testsupport::whiteNoise(7680, noise, 82);
        std::vector<float> window(7680);
        for (std::size_t k = 0; k < window.size(); ++k) window[k] = scale * source[k + 8000 - 640 + 90] + n[k];
        Patcher p;
        const auto verdict = p.patcher.verifyDistinct(tail, window, 7040, 320);
        ours.push_back({{"verify", verifyName(verdict)}, {"reason", reasonName(p.patcher.lastVerifyReason())}});
        cases.push_back({{"kind", "verify"}, {"tail", tail}, {"window", window}, {"expectedIndex", 7040}, {"budget", 320}});
    }

    const auto run = runReference(cases);
    // Status 77 must be looked at before the assertion on 0, or a machine without numpy would fail
    // the test instead of skipping it.
    if (run.status == 77) GTEST_SKIP() << "numpy is missing (python3-numpy): " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    // The parsed document is a temporary, so its cases are copied out here and not held by
    // reference.
    const auto reference = nlohmann::json::parse(run.out)["cases"];
    ASSERT_EQ(reference.size(), ours.size());
    int patches = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i]["kind"].get<std::string>());
        const auto& mine = ours[i];
        const auto& theirs = reference[i];
        // Decisions, offsets and reasons must match exactly; the audio is compared further down
        // with a tolerance. Because the reference is const, looking up a key it lacks is not
        // allowed, so the script has to return each key present on our side.
        for (const auto& [key, value] : mine.items()) {
            if (key == "hole" || key == "edge") continue;
            EXPECT_EQ(value, theirs[key]) << key;
        }
        if (!mine.contains("hole")) continue;
        ++patches;
        for (const char* key : {"hole", "edge"}) {
            // The edge may be null on both sides, but not on one alone. That has to be settled
            // before the sizes and samples are compared.
            ASSERT_EQ(mine[key].is_null(), theirs[key].is_null()) << key;
            if (mine[key].is_null()) continue;
            ASSERT_EQ(mine[key].size(), theirs[key].size()) << key;
            double worst = 0;
            for (std::size_t k = 0; k < mine[key].size(); ++k)
                worst = std::max(worst, std::fabs(mine[key][k].get<double>() - theirs[key][k].get<double>()));
            // The samples are computed in separate implementations with their own rounding, so the
            // largest difference is bounded instead of asking for equal values.
            EXPECT_LT(worst, 2e-5) << key << " at gain " << theirs["gain"];
        }
    }
    EXPECT_GE(patches, 8); // the comparison covered real patches, not only refusals
}

TEST(HolePatcher, TheSeamMeasuresItUsesAgreeWithTheNumpyReading) {
    // The audio seam's content frames, level, head gain and composition on the documented examples and
    // on bursty audio, each against the numpy reading and, where documented, the expected value.
    std::vector<float> fiveFrames(3200, 0.0f), loudestQuarter(8 * 320, 0.0f), quietHead(20 * 320, 0.0f);
    for (int f = 0; f < 5; ++f) std::fill_n(fiveFrames.begin() + f * 640, 320, 0.02f);
    // Two of the eight frames are loud, exactly a quarter. The expected level of 0.3 shows that
    // the level comes from the loudest quarter of the frames and that the six quiet ones don't
    // pull it down.
    for (int f = 0; f < 8; ++f) std::fill_n(loudestQuarter.begin() + f * 320, 320, f < 2 ? 0.3f : 0.01f);
    for (std::size_t i = 0; i < quietHead.size(); ++i) quietHead[i] = i % 2 ? -0.02f : 0.02f;
    quietHead[100] = 0.5f;
    const auto bursty = testsupport::burstyNoise(16'000, 17);
    std::vector<float> quietBursty(bursty);
    for (float& x : quietBursty) x *= 0.1f;
    const auto body = testsupport::burstyNoise(3200, 18);
    struct Case {
        std::vector<float> head;
        std::optional<std::int64_t> keep;
        std::optional<double> level, gain; // the documented values, when the case has them
    };
    // The third level is the RMS over the loudest 5 of 20 frames: the one with the spike, with
    // mean square (319 × 0.0004 + 0.25) / 320, and four plain ones at 0.0004, together about
    // 0.0236. Its gain of 1.9 is the peak ceiling again, 0.95 / 0.5. The head of 319 samples is
    // shorter than one frame and still has a level of 0.1.
    const std::vector<Case> table = {
        {fiveFrames, {}, 0.02, 1.0},
        {loudestQuarter, {}, 0.3, 1.0},
        {quietHead, {}, std::sqrt(((319 * 0.0004 + 0.25) / 320.0 + 4 * 0.0004) / 5), 1.9},
        {std::vector<float>(319, 0.1f), 100, 0.1, 1.0},
        {bursty, 12'000, {}, {}},
        {quietBursty, 15'900, {}, {}},
        {quietBursty, {}, {}, {}},
    };
    nlohmann::json cases = nlohmann::json::array();
    // The skip of 0 and the fade of 192 are repeated as literals in the fadeFor and compose calls
    // below. Both places must change together, or the two sides would compose different audio.
    for (const auto& c : table)
        cases.push_back({{"kind", "seam"}, {"head", c.head}, {"keep", c.keep ? nlohmann::json(*c.keep) : nlohmann::json()},
                         {"body", body}, {"skip", 0}, {"fadeSamples", 192}});
    const auto run = runReference(cases);
    if (run.status == 77) GTEST_SKIP() << "numpy is missing (python3-numpy): " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    const auto reference = nlohmann::json::parse(run.out)["cases"];
    ASSERT_EQ(reference.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE("seam case " + std::to_string(i));
        const auto& c = table[i];
        const auto& theirs = reference[i];
        // Without a keep value the whole head is kept. The fade is derived from that length first,
        // because the head gain takes the fade as an input and the composition then needs the
        // gain.
        const auto kept = c.keep.value_or(static_cast<std::int64_t>(c.head.size()));
        const auto fade = AudioSeam::fadeFor(static_cast<std::int64_t>(c.head.size()), kept, static_cast<std::int64_t>(body.size()), 0, 192);
        const float gain = AudioSeam::headGain(c.head, c.keep, fade);
        EXPECT_EQ(AudioSeam::contentFrames(c.head), theirs["contentFrames"].get<std::int64_t>());
        EXPECT_NEAR(AudioSeam::segmentLevel(c.head), theirs["segmentLevel"].get<double>(), 1e-6);
        EXPECT_NEAR(gain, theirs["headGain"].get<double>(), 1e-5);
        // The documented value is held against the script's result, which our own result was
        // compared with just above. A mistake shared by both implementations would therefore still
        // show up in these cases.
        if (c.level) {
            EXPECT_NEAR(theirs["segmentLevel"].get<double>(), *c.level, 1e-6);
        }
        if (c.gain) {
            EXPECT_NEAR(theirs["headGain"].get<double>(), *c.gain, 1e-6);
        }
        const auto composed = AudioSeam::compose(c.head, kept, body, 0, gain, 192);
        // The lengths must agree before the loop, which indexes the reference by our own sample
        // count.
        ASSERT_EQ(composed.size(), theirs["compose"].size());
        double worst = 0;
        for (std::size_t k = 0; k < composed.size(); ++k)
            worst = std::max(worst, std::fabs(composed[k] - theirs["compose"][k].get<double>()));
        EXPECT_LT(worst, 1e-6);
    }
    // A quiet head is raised (the case exercises a gain above 1).
    EXPECT_GT(reference[5]["headGain"].get<double>(), 1.5);
}

} // namespace
} // namespace scrivet
