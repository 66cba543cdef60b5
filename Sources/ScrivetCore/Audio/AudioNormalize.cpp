/*
 * Measures a recording's peak and raises quiet audio by one bounded factor. asrGain gives callers
 * the bare factor and normalized works it out again for its copy, so the two conditions must
 * change together.
 */
#include "ScrivetCore/Audio/AudioNormalize.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet::AudioNormalize {

float peak(std::span<const float> samples) {
    float largest = 0.0f;
    // std::max keeps its first argument when the comparison is false, so a NaN sample leaves the
    // peak alone.
    for (const float sample : samples) largest = std::max(largest, std::fabs(sample));
    return largest;
}

float asrGain(float peak) {
    // Comparisons with NaN are false, so NaN falls through to 1.
    if (peak >= silenceFloor && peak < targetPeak) {
        // A peak of 0.25 gives 1.2; a peak of 0.05 would give 6 and is held at 4.
        const float gain = std::min(targetPeak / peak, maxGain);
        if (gain > 1.0f) return gain;
    }
    return 1.0f;
}

std::vector<float> normalized(std::span<const float> samples) {
    std::vector<float> out(samples.begin(), samples.end());
    if (samples.empty()) return out;
    const float measured = peak(samples);
    if (!(measured >= silenceFloor) || measured >= targetPeak) return out;
    const float gain = std::min(targetPeak / measured, maxGain);
    if (!(gain > 1.0f)) return out;
    for (float& sample : out) sample = std::clamp(gain * sample, -1.0f, 1.0f);
    return out;
}

} // namespace scrivet::AudioNormalize
