/*
 * Lines up two recordings by normalised correlation and builds patch audio from the match.
 * `envelopeAlign` compares loudness curves in steps of 320 samples, then `sampleRefine` compares
 * single samples around that coarse answer. Positions name where a reference ends in the window;
 * as the reference of `decide` ends where the hole starts, its match gives the hole's start
 * directly. `measureAnchor` walks its own lag range before refining, and `verifyDistinct` reads
 * the sample scores itself. The patch counters persist between calls and limit what `decide` may
 * still patch.
 */
#include "ScrivetCore/Audio/HolePatcher.hpp"

#include "ScrivetCore/Audio/AudioSeam.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

namespace scrivet {

// Named, not anonymous: the module is built in unity batches beside other audio sources.
namespace holepatch {

constexpr int frameSamples = static_cast<int>(AudioSeam::frameSamples);
constexpr int fadeInSamples = static_cast<int>(AudioSeam::fadeSamples);
// Shorter holes are too short to align.
constexpr std::int64_t minAlignableHoleSamples = 1280;
constexpr std::int64_t nanosPerSample = 62'500; // 1,000,000,000 ÷ 16,000

// Σxy / √(Σx² · Σy²) in 32-bit accumulation; none when either sum of squares is 0.
std::optional<float> correlation(std::span<const float> x, std::span<const float> y) {
    // `y` must be at least as long as `x`, whose length drives the loop. The score ignores level:
    // scaling either input by a positive factor leaves it unchanged apart from rounding, so
    // microphones of different gain can be compared.
    float xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        xy += x[i] * y[i];
        xx += x[i] * x[i];
        yy += y[i] * y[i];
    }
    // A span of zeros would otherwise divide 0 by 0 and put a NaN among the scores.
    if (xx == 0 || yy == 0) return std::nullopt;
    return xy / std::sqrt(xx * yy);
}

// The RMS (32-bit accumulation) of `frames` consecutive 320-sample frames from the start, less its mean.
void centredEnvelope(std::span<const float> samples, std::size_t frames, std::vector<float>& out) {
    // `samples` must hold at least `frames` × 320 values. The search loops pass the same `out` for
    // each lag, so its storage is reused.
    out.resize(frames);
    float total = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (const float s : samples.subspan(f * frameSamples, frameSamples)) sum += s * s;
        out[f] = std::sqrt(sum / static_cast<float>(frameSamples));
        total += out[f];
    }
    // RMS values are never negative, so without removing the mean two unrelated envelopes would
    // still correlate strongly. Centred, only the rise and fall of the loudness counts.
    const float mean = frames == 0 ? 0 : total / static_cast<float>(frames);
    for (float& v : out) v -= mean;
}

// The `length` samples of `window` that end at `end`, when wholly inside it.
std::optional<std::span<const float>> endingAt(std::span<const float> window, std::int64_t end, std::int64_t length) {
    // `end` is exclusive: end 9,000 with length 1,600 gives samples 7,400 to 8,999. The range
    // check has to come before the casts, which would turn a negative start into a huge index.
    const std::int64_t start = end - length;
    if (start < 0 || end > static_cast<std::int64_t>(window.size())) return std::nullopt;
    return window.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
}

// The best score (first maximum) and the runner-up (largest score more than `exclusion` positions away,
// −1 when none) of a list of scores indexed by position.
struct Peak {
    std::size_t bestIndex = 0;
    float best = 0;
    float runnerUp = -1;
    // A clear peak must be high and stand out. Best 0.6 against a runner-up of 0.4 gives 1.5 and
    // passes; against 0.5 it gives 1.2 and fails. A runner-up of zero or less counts as no
    // competitor, since the ratio would mean nothing.
    bool passes() const { return best >= HolePatcher::minPeak && (runnerUp <= 0 || best / runnerUp >= HolePatcher::minPeakRatio); }
};

std::optional<Peak> findPeak(const std::vector<std::optional<float>>& scores, std::size_t exclusion) {
    std::optional<Peak> peak;
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (scores[i] && (!peak || *scores[i] > peak->best)) peak = Peak{i, *scores[i], -1};
    if (!peak) return std::nullopt;
    // This needs a second pass because the excluded zone is centred on the best position, known
    // only now. Positions beside a peak score nearly as high as the peak itself, so counting them
    // would make a good match look ambiguous.
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const std::size_t distance = i > peak->bestIndex ? i - peak->bestIndex : peak->bestIndex - i;
        if (scores[i] && distance > exclusion) peak->runnerUp = std::max(peak->runnerUp, *scores[i]);
    }
    return peak;
}

// The reference of the sample search: the last 1,600 samples of `ref`, or all of it from 320 on.
std::optional<std::span<const float>> refineReference(std::span<const float> ref) {
    if (ref.size() >= static_cast<std::size_t>(HolePatcher::refineWindowSamples))
        return ref.last(HolePatcher::refineWindowSamples);
    if (ref.size() >= frameSamples) return ref;
    return std::nullopt;
}

float energy(std::span<const float> samples) {
    float sum = 0;
    for (const float s : samples) sum += s * s;
    return sum;
}

// Scores of the reference against the window samples ending at expectedEnd + j for j = −320 … +320,
// the clock tested at every j divisible by 64; none when it passed the deadline.
template <typename PastDeadline>
std::optional<std::vector<std::optional<float>>> refineScores(std::span<const float> reference, std::span<const float> window,
                                                              std::int64_t expectedEnd, PastDeadline&& pastDeadline) {
    std::vector<std::optional<float>> scores;
    scores.reserve(2 * HolePatcher::uncertaintySamples + 1);
    for (int j = -HolePatcher::uncertaintySamples; j <= HolePatcher::uncertaintySamples; ++j) {
        // The range holds 11 multiples of 64, so the clock is read 11 times for 641 scores.
        if (j % 64 == 0 && pastDeadline()) return std::nullopt;
        const auto candidate = endingAt(window, expectedEnd + j, static_cast<std::int64_t>(reference.size()));
        // A candidate that leaves the window still takes a slot. Callers turn an index back into
        // an offset by subtracting 320, which works only if no position is skipped.
        scores.push_back(candidate ? correlation(reference, *candidate) : std::nullopt);
    }
    return scores;
}

bool hasZeroRun(std::span<const float> samples, int length) {
    int run = 0;
    for (const float s : samples) {
        run = s == 0 ? run + 1 : 0;
        if (run >= length) return true;
    }
    return false;
}

// `peak` is the maximum so far, which lets calls be chained over several spans.
float largestMagnitude(std::span<const float> samples, float peak) {
    for (const float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

} // namespace holepatch

HolePatcher::HolePatcher(NowNanos nowNanos, std::int64_t elapsedCeilingNanos)
    : nowNanos_(std::move(nowNanos)), elapsedCeilingNanosConfig_(elapsedCeilingNanos) {}

std::optional<int> HolePatcher::envelopeAlign(std::span<const float> ref, std::span<const float> window,
                                              std::int64_t expectedEnd, int budget, std::int64_t deadline) const {
    using namespace holepatch;
    if (ref.size() < static_cast<std::size_t>(minAlignFrames) * frameSamples) return std::nullopt;
    const std::size_t n = ref.size() / frameSamples;
    const auto length = static_cast<std::int64_t>(n) * frameSamples;
    std::vector<float> refEnvelope, candidateEnvelope;
    centredEnvelope(ref, n, refEnvelope);
    // ⌈budget ÷ 320⌉; a negative budget leaves no lag.
    const std::int64_t lags = budget <= 0 ? budget / frameSamples : (static_cast<std::int64_t>(budget) + frameSamples - 1) / frameSamples;
    std::vector<std::optional<float>> scores;
    // A budget of 1,000 gives 4 lags on each side, so 9 scores for −1,280 to +1,280 samples.
    for (std::int64_t lag = -lags; lag <= lags; ++lag) {
        if (past(deadline)) return std::nullopt;
        const auto candidate = endingAt(window, expectedEnd + lag * frameSamples, length);
        if (!candidate) {
            // The empty slot keeps index − `lags` equal to the lag.
            scores.emplace_back();
            continue;
        }
        centredEnvelope(*candidate, n, candidateEnvelope);
        scores.push_back(correlation(refEnvelope, candidateEnvelope));
    }
    // Excluding one position on either side leaves out the candidates shifted by a single frame,
    // which share nearly all their audio with the best one.
    const auto peak = findPeak(scores, 1);
    if (!peak || !peak->passes()) return std::nullopt;
    // With 4 lags a side, best index 6 means lag +2, so the match ends 640 samples after
    // `expectedEnd`.
    return static_cast<int>((static_cast<std::int64_t>(peak->bestIndex) - lags) * frameSamples);
}

std::optional<int> HolePatcher::sampleRefine(std::span<const float> ref, std::span<const float> window,
                                             std::int64_t expectedEnd, std::int64_t deadline) const {
    using namespace holepatch;
    const auto reference = refineReference(ref);
    // A silent reference cannot score anywhere, so the search is skipped.
    if (!reference || energy(*reference) <= 0) return std::nullopt;
    const auto scores = refineScores(*reference, window, expectedEnd, [&] { return past(deadline); });
    if (!scores) return std::nullopt;
    const auto peak = findPeak(*scores, refineExcludeSamples);
    if (!peak || !peak->passes()) return std::nullopt;
    // Index 0 stands for −320, so index 350 gives +30.
    return static_cast<int>(peak->bestIndex) - uncertaintySamples;
}

HolePatcher::Result HolePatcher::decide(std::span<const float> hole, std::span<const float> rightEdge,
                                        std::span<const float> primaryPre, std::span<const float> backstopWindow,
                                        int backstopHoleIndex, int budgetSamples, std::span<const float> precedingCanonical,
                                        std::int64_t emittedSamples, std::optional<int> continuationExpectedStart,
                                        int continuationResidualSamples) {
    using namespace holepatch;
    // One deadline covers the whole call: both searches and the checks between them draw on the
    // same allowance.
    const std::int64_t deadline = nowNanos_() + elapsedCeilingNanosConfig_;
    const auto h = static_cast<std::int64_t>(hole.size());
    const auto e = static_cast<std::int64_t>(rightEdge.size());
    const auto windowLength = static_cast<std::int64_t>(backstopWindow.size());
    const auto refuse = [](Refusal refusal, bool contentPositive) {
        return Result{std::nullopt, refusal, contentPositive, std::nullopt};
    };

    // Content: did the backstop hear anything around the hole?
    const std::int64_t regionStart = std::max<std::int64_t>(0, std::int64_t{backstopHoleIndex} - budgetSamples);
    // The region is the expected hole widened by the budget on both sides and cut to the window.
    // For index 500, budget 800 and a hole of 1,600 it runs from 0 to 2,900.
    const std::int64_t regionEnd = std::min(windowLength, std::int64_t{backstopHoleIndex} + h + budgetSamples);
    // A hole expected wholly outside the window ends here, before a negative length could reach
    // `subspan`.
    if (regionEnd <= regionStart) return refuse(Refusal::content, false);
    const auto region = backstopWindow.subspan(static_cast<std::size_t>(regionStart),
                                               static_cast<std::size_t>(regionEnd - regionStart));
    if (AudioSeam::contentFrames(region) < AudioSeam::minContentFrames || AudioSeam::segmentLevel(region) < AudioSeam::contentFloor)
        return refuse(Refusal::content, false);

    // Content has been established, so each refusal from here on reports it as positive.
    if (h < minAlignableHoleSamples) return refuse(Refusal::alignment, true);
    if (past(deadline)) return refuse(Refusal::elapsed, true);

    // Where the hole starts in the backstop: G.
    std::int64_t start = 0;
    // The searches return none both for a poor match and for running out of time. Reading the
    // clock again picks the reason, so a poor match found just as time ran out is reported as
    // elapsed.
    const auto failedSearch = [&] { return refuse(past(deadline) ? Refusal::elapsed : Refusal::alignment, true); };
    if (!continuationExpectedStart) {
        const auto coarse = envelopeAlign(primaryPre, backstopWindow, backstopHoleIndex, budgetSamples, deadline);
        if (!coarse) return failedSearch();
        const auto fine = sampleRefine(primaryPre, backstopWindow, std::int64_t{backstopHoleIndex} + *coarse, deadline);
        if (!fine) return failedSearch();
        // Both offsets count from the expected index: 5,000 with coarse +640 and fine −12 gives
        // 5,628.
        start = std::int64_t{backstopHoleIndex} + *coarse + *fine;
    } else {
        // A continuation already has a precise expected start, so the coarse search is left out.
        const auto fine = sampleRefine(primaryPre, backstopWindow, *continuationExpectedStart, deadline);
        if (!fine) return failedSearch();
        // The sample search always covers ±320, so a tighter allowance has to be applied to its
        // answer.
        if (std::abs(*fine) > continuationResidualSamples) return refuse(Refusal::alignment, true);
        start = std::int64_t{*continuationExpectedStart} + *fine;
    }
    // The window must hold the hole and the right edge after it; the two `subspan` calls below
    // rely on this.
    if (start < 0 || start + h + e > windowLength) return refuse(Refusal::alignment, true);
    const auto x = backstopWindow.subspan(static_cast<std::size_t>(start), hole.size());
    const auto y = backstopWindow.subspan(static_cast<std::size_t>(start + h), rightEdge.size());

    if (hasZeroRun(x, parallelZeroRunSamples)) return refuse(Refusal::parallelZero, true);
    // The share is measured with this hole included. Until output plus hole exceeds 106,667
    // samples that figure stands in for it, so an early take may have up to 32,000 patched samples
    // rather than be refused for having little output yet.
    if (holesPatched_ >= maxPatchedHoles ||
        static_cast<double>(patchedSamples_ + h) >
            maxPatchedRatio * static_cast<double>(std::max(emittedSamples + h, budgetBootstrapSamples)))
        return refuse(Refusal::budget, true);
    if (past(deadline)) return refuse(Refusal::elapsed, true);

    // Level matching: the preceding output's level over the backstop's, kept under the ceiling peak.
    float baseGain = 1;
    const float precedingLevel = AudioSeam::segmentLevel(precedingCanonical);
    const float backstopLevel = AudioSeam::segmentLevel(x);
    // A level of 0.02 over 0.1 asks for a gain of 0.2, which is raised to 0.25. If either side has
    // no level the gain stays 1.
    if (precedingLevel > 0 && backstopLevel > 0)
        baseGain = std::clamp(precedingLevel / backstopLevel, minPatchGain, AudioSeam::maxSeamGain);
    // The peak spans hole and edge because both are scaled by the same gain.
    const float peak = largestMagnitude(y, largestMagnitude(x, 0));
    // The ceiling wins over the level match: it brings the loudest sample down to the ceiling,
    // even if the gain then falls below `minPatchGain`.
    const float gain = baseGain * peak > AudioSeam::ceilingPeak ? AudioSeam::ceilingPeak / peak : baseGain;

    Patch patch;
    patch.hole.resize(hole.size());
    // A continuation follows on from audio already patched, where a ramp from zero would cut a dip
    // into the sound.
    const bool fadeIn = !continuationExpectedStart;
    for (std::size_t i = 0; i < hole.size(); ++i) {
        const float fade = fadeIn && i < fadeInSamples ? static_cast<float>(i) / fadeInSamples : 1.0f;
        patch.hole[i] = std::clamp(fade * (gain * x[i]), -1.0f, 1.0f);
    }
    // With no right edge, `patch.edge` stays unset.
    if (e > 0) {
        auto& edge = patch.edge.emplace(rightEdge.size());
        for (std::size_t z = 0; z < rightEdge.size(); ++z) {
            // The crossfade ends on pure headset audio, so what follows joins without a step. For
            // an edge of 4 samples the headset's weight is 0.25, 0.5, 0.75 and 1.
            const float t = static_cast<float>(z + 1) / static_cast<float>(e);
            edge[z] = std::clamp(gain * ((1 - t) * y[z]) + t * rightEdge[z], -1.0f, 1.0f);
        }
    }
    holesPatched_ += 1;
    patchedSamples_ += h;
    return Result{std::move(patch), std::nullopt, true, static_cast<int>(start)};
}

HolePatcher::Verify HolePatcher::verifyDistinct(std::span<const float> primaryTail, std::span<const float> backstopWindow,
                                                int expectedIndex, int budgetSamples) {
    using namespace holepatch;
    const std::int64_t deadline = nowNanos_() + elapsedCeilingNanosConfig_;
    const auto indecisive = [&](Reason reason) {
        lastVerifyReason_ = reason;
        return Verify::indecisive;
    };
    if (AudioSeam::contentFrames(primaryTail) < AudioSeam::minContentFrames || AudioSeam::contentFrames(backstopWindow) < AudioSeam::minContentFrames)
        return indecisive(Reason::quiet);
    const auto coarse = envelopeAlign(primaryTail, backstopWindow, expectedIndex, budgetSamples, deadline);
    if (!coarse) return indecisive(past(deadline) ? Reason::elapsed : Reason::weakPeak);
    const auto reference = refineReference(primaryTail);
    if (!reference) return indecisive(Reason::coverage);
    if (energy(*reference) <= 0) return indecisive(Reason::quiet);
    const auto scores = refineScores(*reference, backstopWindow, std::int64_t{expectedIndex} + *coarse,
                                     [&] { return past(deadline); });
    if (!scores) return indecisive(Reason::elapsed);
    // −1 lies below `minPeak`, so if no candidate fits the window the answer is indecisive.
    float highest = -1;
    for (const auto& score : *scores)
        if (score) highest = std::max(highest, *score);
    // Only the height of the best score matters here, not whether its position is unique, so there
    // is no runner-up test. 0.99 means identical, 0.7 distinct and 0.4 indecisive.
    if (highest >= minPeak) {
        lastVerifyReason_ = Reason::ok;
        return highest >= identicalPeak ? Verify::identical : Verify::distinct;
    }
    return indecisive(past(deadline) ? Reason::elapsed : Reason::weakPeak);
}

HolePatcher::AnchorResult HolePatcher::measureAnchor(std::span<const float> primaryTail, std::span<const float> segment,
                                                     std::int64_t segmentStartNanos, std::int64_t tailEndNanos,
                                                     int maxOffsetSamples, int minOffsetSamples) {
    using namespace holepatch;
    // Cleared first, so that an early return cannot leave the previous call's offset behind.
    lastMeasureBestOffset_.reset();
    const std::int64_t deadline = nowNanos_() + anchorCeilingNanos;
    // A tail shorter than 2,560 samples is reported as quiet too.
    if (AudioSeam::contentFrames(primaryTail) < AudioSeam::minContentFrames || AudioSeam::contentFrames(segment) < AudioSeam::minContentFrames ||
        primaryTail.size() < static_cast<std::size_t>(minAlignFrames) * frameSamples)
        return {std::nullopt, Reason::quiet};
    // Where the tail would end in the segment if the clocks agreed: the nanoseconds × 16,000 ÷ 10⁹,
    // truncated, which is the nanoseconds ÷ 62,500. Stamps too far apart to subtract lie outside.
    std::int64_t apart = 0;
    if (__builtin_sub_overflow(tailEndNanos, segmentStartNanos, &apart)) return {std::nullopt, Reason::coverage};
    // Stamps 200,000,000 ns apart put the tail's end at index 3,200.
    const std::int64_t tailIndex = apart / nanosPerSample;

    const std::size_t n = primaryTail.size() / frameSamples;
    const auto length = static_cast<std::int64_t>(n) * frameSamples;
    std::vector<float> tailEnvelope, candidateEnvelope;
    centredEnvelope(primaryTail, n, tailEnvelope);
    // Limits of −6,400 and 6,400 give lags −20 to 20. Division drops any part of a frame, towards
    // zero.
    const std::int64_t lo = minOffsetSamples / frameSamples;
    const std::int64_t hi = maxOffsetSamples / frameSamples;
    if (hi < lo) return {std::nullopt, Reason::coverage};
    if (past(deadline)) return {std::nullopt, Reason::elapsed};
    std::vector<std::optional<float>> scores;
    for (std::int64_t k = lo; k <= hi; ++k) {
        // The lag is subtracted, so a positive one looks earlier in the segment: from index 8,000,
        // lag 3 tests the audio ending at 7,040.
        const auto candidate = endingAt(segment, tailIndex - k * frameSamples, length);
        if (candidate) {
            centredEnvelope(*candidate, n, candidateEnvelope);
            scores.push_back(correlation(tailEnvelope, candidateEnvelope));
        } else {
            scores.emplace_back();
        }
        // After the last lag the clock is not read, so a completed search is still evaluated.
        if (k < hi && past(deadline)) return {std::nullopt, Reason::elapsed};
    }
    const auto peak = findPeak(scores, 1);
    if (!peak) return {std::nullopt, Reason::coverage};
    if (peak->best < minPeak) return {std::nullopt, Reason::weakPeak};
    // The height was checked just above, so only the ratio can fail here.
    if (!peak->passes()) return {std::nullopt, Reason::ambiguousRatio};

    // With `lo` at −20, best index 23 is lag 3, or 960 samples.
    const std::int64_t coarse = (lo + static_cast<std::int64_t>(peak->bestIndex)) * frameSamples;
    const auto fine = sampleRefine(primaryTail, segment, tailIndex - coarse, deadline);
    if (!fine) return {std::nullopt, past(deadline) ? Reason::elapsed : Reason::weakPeak};
    // `sampleRefine` counts forwards in the segment while the offset counts backwards, hence the
    // minus: coarse 960 and fine +40 give 920.
    const auto offset = static_cast<int>(coarse - *fine);
    lastMeasureBestOffset_ = offset;
    if (offset < minOffsetSamples || offset > maxOffsetSamples) return {std::nullopt, Reason::weakPeak};
    return {offset, Reason::ok};
}

} // namespace scrivet
