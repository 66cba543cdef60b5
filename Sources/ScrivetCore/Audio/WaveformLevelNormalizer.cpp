/*
 * Maps each RMS value and its sample count to a smoothed level. Every step feeds the next, floor
 * to peak to target to displayed, and all but the target carry over between calls, so buffers must
 * come in order.
 */
#include "ScrivetCore/Audio/WaveformLevelNormalizer.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

WaveformLevelNormalizer::WaveformLevelNormalizer(const WaveformLevelParameters& parameters)
    : parameters(parameters), floor(parameters.floorCeiling), peak(parameters.minSpan) {}

float WaveformLevelNormalizer::normalize(float rms, std::int64_t sampleCount) {
    if (sampleCount <= 0) return static_cast<float>(displayed);
    const double level = std::isfinite(rms) ? double(rms) : 0.0;
    const double dt = double(sampleCount) / parameters.sampleRate;

    if (floor > level) floor = level;
    else floor += (level - floor) * (1 - std::exp(-dt / parameters.floorRiseSeconds));
    floor = std::clamp(floor, 0.0, parameters.floorCeiling);

    peak = std::max({peak * std::exp(-dt / parameters.peakReleaseSeconds), level, floor + parameters.minSpan});

    const double gate = floor * parameters.gateMargin;
    // minSpan also keeps the divisor above 0. With the default parameters, a floor of 0.005 puts
    // the gate at 0.006; a peak of 0.03 and a level of 0.018 then give 0.012 / 0.024 = 0.5.
    const double span = std::max(parameters.minSpan, peak - gate);
    const double target = std::clamp((level - gate) / span, 0.0, 1.0);

    displayed = std::clamp(displayed + (1 - std::exp(-dt / parameters.smoothingSeconds)) * (target - displayed), 0.0, 1.0);
    return static_cast<float>(displayed);
}

} // namespace scrivet
