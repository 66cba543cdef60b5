#pragma once
// Gain for quiet recordings: a take whose peak lies between 0.02 and 0.3 is raised towards 0.3.
//
// Thread safety: pure functions; callable from any thread.

#include <span>
#include <vector>

namespace scrivet::AudioNormalize {

// Same count out. Peak p in [0.02, 0.3): every sample × min(0.3 ÷ p, 4), clamped to [−1, 1]; a gain
// not above 1, a peak outside that range and an empty input leave the samples unchanged.
std::vector<float> normalized(std::span<const float> samples);

} // namespace scrivet::AudioNormalize
