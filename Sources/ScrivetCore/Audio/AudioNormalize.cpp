#include "ScrivetCore/Audio/AudioNormalize.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet::AudioNormalize {

std::vector<float> normalized(std::span<const float> samples) {
    std::vector<float> out(samples.begin(), samples.end());
    if (out.empty()) return out;
    float peak = 0;
    for (const float s : out) peak = std::max(peak, std::fabs(s)); // a NaN sample never wins max
    if (!(peak >= 0.02f && peak < 0.3f)) return out;
    const float gain = std::min(0.3f / peak, 4.0f);
    if (!(gain > 1.0f)) return out;
    for (float& s : out) s = std::clamp(s * gain, -1.0f, 1.0f);
    return out;
}

} // namespace scrivet::AudioNormalize
