/*
 * Measures the level of a frame and compares it with a threshold; the constructor fixes the frame
 * size through frameSizeFor and aborts when no valid size exists.
 */
#include "ScrivetCore/Audio/EnergySpeechDetector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace scrivet {

bool EnergySpeechDetector::frameSizeFor(std::int64_t sampleRate, double frameMilliseconds, std::int64_t& size) {
    // For example, 20 ms at 16,000 Hz gives 320. The range is tested before the cast, because
    // casting an out-of-range double to an integer is undefined.
    const double exact = std::round(frameMilliseconds * double(sampleRate) / 1000.0); // halves away from zero
    // 2^63 is the first double outside the 64-bit range.
    if (!std::isfinite(exact) || exact >= 9223372036854775808.0 || exact < -9223372036854775808.0) return false;
    // Zero and negative results become 1, so a frame is never empty.
    size = std::max<std::int64_t>(1, static_cast<std::int64_t>(exact));
    return true;
}

EnergySpeechDetector::EnergySpeechDetector(std::int64_t sampleRate, float silenceThreshold, double frameMilliseconds)
    : sampleRate(sampleRate), silenceThreshold(silenceThreshold) {
    if (!frameSizeFor(sampleRate, frameMilliseconds, frameSize)) {
        std::fputs("EnergySpeechDetector: frame size is not a finite integer\n", stderr);
        std::abort();
    }
}

float EnergySpeechDetector::rms(std::span<const float> samples) {
    // Without this, 0 ÷ 0 would give NaN.
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (const float s : samples) sum += s * s; // sequential: the level must not depend on vectorisation
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

bool EnergySpeechDetector::isSpeech(std::span<const float> frame) const {
    return rms(frame) >= silenceThreshold; // false for NaN
}

} // namespace scrivet
