/*
 * Decides which 20 ms frames hold content, derives a level from the loudest of them, and joins a
 * head to a body with a crossfade. The frame measure feeds headGain, whose result the caller
 * passes to compose; fadeFor supplies the crossfade length to both. headGain has to be given the
 * same keep point and fade as compose, or the peak it limits is not the peak that gets written.
 */
#include "ScrivetCore/Audio/AudioSeam.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace scrivet::AudioSeam {

namespace {

// 0.004 as a 32-bit float, squared as a double.
const double contentMeanSquare = double(contentFloor) * double(contentFloor);

double sumOfSquares(std::span<const float> samples) {
    double sum = 0;
    // The product is rounded to float before it is widened; squaring in double instead could move
    // a frame across the content threshold.
    for (const float s : samples) sum += double(s * s);
    return sum;
}

// The mean squares of the whole frames that are content, in order.
std::vector<double> contentMeanSquares(std::span<const float> samples) {
    std::vector<double> squares;
    const std::size_t frame = static_cast<std::size_t>(frameSamples);
    for (std::size_t at = 0; at + frame <= samples.size(); at += frame) {
        const double meanSquare = sumOfSquares(samples.subspan(at, frame)) / double(frameSamples);
        if (meanSquare >= contentMeanSquare) squares.push_back(meanSquare);
    }
    return squares;
}

// A negative high is raised to 0 first, because std::clamp is undefined when its upper bound lies
// below its lower one.
std::int64_t seamClamp(std::int64_t value, std::int64_t high) { return std::clamp<std::int64_t>(value, 0, std::max<std::int64_t>(0, high)); }

float unitClamp(float value) { return std::clamp(value, -1.0f, 1.0f); }

} // namespace

std::int64_t contentFrames(std::span<const float> samples) {
    return static_cast<std::int64_t>(contentMeanSquares(samples).size());
}

float segmentLevel(std::span<const float> samples) {
    if (samples.empty()) return 0;
    if (samples.size() < static_cast<std::size_t>(frameSamples))
        return static_cast<float>(std::sqrt(sumOfSquares(samples) / double(samples.size())));
    std::vector<double> squares = contentMeanSquares(samples);
    if (squares.empty()) return 0;
    // Rounds the quarter up: 6 content frames use the loudest 2, and 1 to 4 frames use just 1.
    const std::size_t loudest = std::max<std::size_t>(1, (squares.size() + 3) / 4);
    std::partial_sort(squares.begin(), squares.begin() + static_cast<std::ptrdiff_t>(loudest), squares.end(), std::greater<>());
    double sum = 0;
    for (std::size_t i = 0; i < loudest; ++i) sum += squares[i];
    return static_cast<float>(std::sqrt(sum / double(loudest)));
}

float headGain(std::span<const float> head, std::optional<std::int64_t> keep, std::int64_t fade) {
    const std::int64_t headCount = static_cast<std::int64_t>(head.size());
    const std::int64_t kept = keep ? seamClamp(*keep, headCount) : headCount;
    const auto keptPart = head.first(static_cast<std::size_t>(kept));
    // With too little content the level says little about the voice, so the head keeps its own
    // loudness.
    if (contentFrames(keptPart) < minContentFrames) return 1;
    const float level = segmentLevel(keptPart);
    if (!(level > 0 && level < targetLevel)) return 1;

    // compose applies the gain to the crossfaded head samples too, so their peak has to count
    // towards the limit.
    const std::int64_t crossfaded = seamClamp(fade, headCount - kept);
    float peak = 0;
    for (const float s : head.first(static_cast<std::size_t>(kept + crossfaded))) peak = std::max(peak, std::abs(s));
    float peakLimit = maxSeamGain;
    if (kept + crossfaded > 0) {
        // A level of 0.05 with a peak of 0.5 allows 1.9 by peak and 2 by level, so the gain is
        // 1.9.
        if (peak >= ceilingPeak) peakLimit = 1;
        else if (peak > 0) peakLimit = ceilingPeak / peak;
    }
    return std::max(1.0f, std::min({peakLimit, targetLevel / level, maxSeamGain}));
}

std::int64_t fadeFor(std::int64_t headCount, std::int64_t keep, std::int64_t bodyCount, std::int64_t skip,
                     std::int64_t fadeLength) {
    const std::int64_t kept = seamClamp(keep, headCount);
    const std::int64_t skipped = seamClamp(skip, bodyCount);
    // With 1,000 head samples kept to 900, a long body and a fade of 192, just 100 head samples
    // remain to blend, so the fade is 100.
    return std::max<std::int64_t>(0, std::min({std::max<std::int64_t>(0, headCount) - kept,
                                               std::max<std::int64_t>(0, bodyCount) - skipped, fadeLength}));
}

std::vector<float> compose(std::span<const float> head, std::int64_t keep, std::span<const float> body, std::int64_t skip,
                           float gain, std::int64_t fadeLength) {
    const std::int64_t headCount = static_cast<std::int64_t>(head.size());
    const std::int64_t bodyCount = static_cast<std::int64_t>(body.size());
    const auto kept = static_cast<std::size_t>(seamClamp(keep, headCount));
    const auto skipped = static_cast<std::size_t>(seamClamp(skip, bodyCount));
    const auto fade = static_cast<std::size_t>(fadeFor(headCount, keep, bodyCount, skip, fadeLength));

    std::vector<float> out;
    // The fade does not change the length, since each blended sample stands in for one body
    // sample.
    out.reserve(kept + body.size() - skipped);
    for (std::size_t i = 0; i < kept; ++i) out.push_back(unitClamp(gain * head[i]));
    for (std::size_t j = 0; j < fade; ++j) {
        // The half step keeps the weights symmetric and off 0 and 1: a fade of 4 gives 0.125,
        // 0.375, 0.625 and 0.875.
        const double w = (double(j) + 0.5) / double(fade);
        const double blended = (1 - w) * (double(gain) * double(head[kept + j])) + w * double(body[skipped + j]);
        out.push_back(unitClamp(static_cast<float>(blended)));
    }
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(skipped + fade), body.end());
    return out;
}

} // namespace scrivet::AudioSeam
