#pragma once
// Recognition gain: quiet recordings are raised towards a common peak, within a bounded gain, so
// that noise is never blown up. Pure and deterministic (the re-encoded audio of a durable
// operation must hash the same after a relaunch); safe on any thread.

#include <span>
#include <vector>

namespace scrivet::AudioNormalize {

inline constexpr float targetPeak = 0.3f;
inline constexpr float maxGain = 4.0f;
inline constexpr float silenceFloor = 0.02f;

// The largest absolute sample; 0 for no samples.
float peak(std::span<const float> samples);
// The gain for a peak: min(targetPeak / peak, maxGain) for a peak in [silenceFloor, targetPeak)
// when that is above 1, else 1 (NaN included).
float asrGain(float peak);
// Every sample times the gain, clamped to -1...1; the samples unchanged when no gain applies.
std::vector<float> normalized(std::span<const float> samples);

} // namespace scrivet::AudioNormalize
