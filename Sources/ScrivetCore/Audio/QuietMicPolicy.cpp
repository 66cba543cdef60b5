/*
 * Decides from a take's peak and length whether a hint is due; the WAV overload decodes the
 * samples, measures both and asks the numeric overload.
 */
#include "ScrivetCore/Audio/QuietMicPolicy.hpp"

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Audio/AudioNormalize.hpp"

#include <cmath>

namespace scrivet {

bool QuietMicPolicy::shouldNotify(float peak, double durationSeconds) {
    // The finite check matters for infinity, which would pass the comparison.
    return durationSeconds >= minimumSeconds && std::isfinite(peak) && peak >= AudioNormalize::silenceFloor;
}

bool QuietMicPolicy::shouldNotify(std::string_view wav) {
    const std::vector<float> samples = AudioGate::decodePCM16(wav);
    if (samples.empty()) return false;
    return shouldNotify(AudioNormalize::peak(samples), double(samples.size()) / AudioGate::sampleRate);
}

} // namespace scrivet
