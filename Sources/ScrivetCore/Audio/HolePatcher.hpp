#pragma once
// The signal processing behind Bluetooth dropout repair, for one bridged take. Given a hole (exact zeros)
// in the headset audio and the built-in microphone's backstop audio around the same moment, `decide`
// judges whether speech was lost, finds where the hole's audio lies in the backstop by correlating the
// headset audio just before the hole (a coarse search over 20 ms envelopes, then a sample search), and
// builds a level-matched patch, or says why not. `measureAnchor` measures the timing offset between the
// two microphones; `verifyDistinct` checks that the backstop is really another microphone.
//
// Every operation has a hard time budget on the injected monotonic clock `nowNanos`: the deadline is
// taken at entry and the loops give up at fixed checkpoints once the clock has passed it. Every failure
// is a result, never an exception; the counters change only when a patch is built.
//
// Thread safety: none; the owner calls it from one thread at a time.

#include "ScrivetCore/Audio/DropoutRepair.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace scrivet {

class HolePatcher {
public:
    // Time budget of one `decide` or `verifyDistinct` (what the owner passes) and of one `measureAnchor`.
    static constexpr std::int64_t elapsedCeilingNanos = 8'000'000;
    static constexpr std::int64_t anchorCeilingNanos = 25'000'000;
    // The sample search: ± range, reference length and runner-up exclusion.
    static constexpr int uncertaintySamples = 320;
    static constexpr int refineWindowSamples = 1600;
    static constexpr int refineExcludeSamples = 32;
    // Envelope frames (of 320 samples) the coarse search needs: 2,560 samples.
    static constexpr int minAlignFrames = 8;
    static constexpr float minPeak = 0.5f;
    static constexpr float minPeakRatio = 1.3f;
    static constexpr float identicalPeak = 0.98f;
    // A run of this many exact zeros in the backstop means it dropped out as well.
    static constexpr int parallelZeroRunSamples = 3840;
    static constexpr int maxPatchedHoles = 8;
    static constexpr double maxPatchedRatio = 0.3;
    static constexpr std::int64_t budgetBootstrapSamples = 106'667;
    static constexpr float minPatchGain = 0.25f;
    static constexpr int anchorSearchSamples = 6400;

    // The replacement audio the dropout repair emits: `hole` for the zeros, `edge` for the right edge.
    using Patch = DropoutRepair::Patch;

    enum class Refusal { content, parallelZero, alignment, budget, elapsed };
    enum class Verify { identical, distinct, indecisive };
    enum class Reason { ok, quiet, weakPeak, ambiguousRatio, elapsed, coverage, contention };

    struct Result {
        std::optional<Patch> patch;
        std::optional<Refusal> refusal;
        // The backstop showed content during the hole.
        bool contentPositive = false;
        // Where the hole starts in the backstop window, when a patch was built.
        std::optional<int> alignedHoleStart;
    };

    struct AnchorResult {
        std::optional<int> offsetSamples;
        Reason reason = Reason::ok;
    };

    using NowNanos = std::function<std::int64_t()>;

    // The owner passes the monotonic uptime clock and `elapsedCeilingNanos`.
    HolePatcher(NowNanos nowNanos, std::int64_t elapsedCeilingNanos);

    // Decides one hole of h = hole.size() samples. `primaryPre` is headset audio ending where the hole
    // starts, `rightEdge` the headset audio after it; `backstopWindow` holds the backstop around the hole,
    // which should start at `backstopHoleIndex` give or take `budgetSamples`. A continuation of a patch
    // passes `continuationExpectedStart` (the hole must start there within
    // `continuationResidualSamples`) and gets no fade-in. `precedingCanonical` (the output just before the
    // hole) sets the patch's level; `emittedSamples` (output so far) bounds the patched share.
    Result decide(std::span<const float> hole, std::span<const float> rightEdge, std::span<const float> primaryPre,
                  std::span<const float> backstopWindow, int backstopHoleIndex, int budgetSamples,
                  std::span<const float> precedingCanonical, std::int64_t emittedSamples,
                  std::optional<int> continuationExpectedStart, int continuationResidualSamples);

    // How many samples earlier the segment holds the headset tail than the two stamps say (positive: the
    // headset is stamped later), searched over `minOffsetSamples` … `maxOffsetSamples`. Always gets the
    // 25 ms budget. Sets `lastMeasureBestOffset` to the refined offset, even one outside the range.
    AnchorResult measureAnchor(std::span<const float> primaryTail, std::span<const float> segment,
                               std::int64_t segmentStartNanos, std::int64_t tailEndNanos, int maxOffsetSamples,
                               int minOffsetSamples);

    // Whether the backstop window carries the tail's very signal (`identical`), another microphone's
    // recording of it (`distinct`) or neither clearly (`indecisive`, why in `lastVerifyReason`).
    Verify verifyDistinct(std::span<const float> primaryTail, std::span<const float> backstopWindow, int expectedIndex,
                          int budgetSamples);

    int holesPatched() const { return holesPatched_; }
    std::int64_t patchedSamples() const { return patchedSamples_; }
    Reason lastVerifyReason() const { return lastVerifyReason_; }
    std::optional<int> lastMeasureBestOffset() const { return lastMeasureBestOffset_; }

    // The patch search, public for the tests and the reference checker. Both answer an offset in
    // samples from `expectedEnd`, the index in `window` where `ref`'s end is expected, or none when the
    // reference is too short or silent, the peak is unclear, or the clock passed `deadline`.
    // Coarse: 20 ms envelopes over lags of 320 samples within ⌈budget ÷ 320⌉ lags.
    std::optional<int> envelopeAlign(std::span<const float> ref, std::span<const float> window,
                                     std::int64_t expectedEnd, int budget, std::int64_t deadline) const;
    // Fine: the last 1,600 samples of `ref` (at least 320) over ±320 samples.
    std::optional<int> sampleRefine(std::span<const float> ref, std::span<const float> window,
                                    std::int64_t expectedEnd, std::int64_t deadline) const;

private:
    bool past(std::int64_t deadline) const { return nowNanos_() > deadline; }

    NowNanos nowNanos_;
    std::int64_t elapsedCeilingNanosConfig_;
    int holesPatched_ = 0;
    std::int64_t patchedSamples_ = 0;
    Reason lastVerifyReason_ = Reason::ok;
    std::optional<int> lastMeasureBestOffset_;
};

} // namespace scrivet
