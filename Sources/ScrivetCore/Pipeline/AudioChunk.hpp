#pragma once
// One cut of a take's audio, as the silence-gap segmenter or a recorded chunk plan hands it out.

#include <cstdint>
#include <vector>

namespace scrivet {

struct AudioChunk {
    std::int64_t sequence = 0;  // from 0, in order of emission
    std::vector<float> samples;
    double startTime = 0;       // seconds from the take's first sample
    double duration = 0;        // samples ÷ sample rate
    bool forced = false;        // cut because it reached the maximum length
    bool operator==(const AudioChunk&) const = default;
};

} // namespace scrivet
