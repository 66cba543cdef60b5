#pragma once
// Turns a device's interleaved float frames into canonical audio (16,000 Hz, one channel): channels
// are averaged, other rates are resampled linearly. One converter serves one input format for a whole
// take, so the resampling position and the last sample carry across buffers.
//
// Thread safety: a plain object; a capture unit uses it on the sample queue.

#include <cstdint>
#include <span>
#include <vector>

namespace scrivet {

class CanonicalConverter {
public:
    static constexpr double targetRate = 16'000;

    CanonicalConverter(double inputRate, std::uint32_t channels);

    bool accepts(double inputRate, std::uint32_t channels) const {
        return inputRate == inputRate_ && channels == channels_;
    }
    // The canonical samples of the frames; empty when the frames produce none yet.
    std::vector<float> convert(std::span<const float> interleaved);

private:
    double inputRate_;
    std::uint32_t channels_;
    double step_;           // input frames per output sample
    double position_ = 0;   // next output position in input frames of the coming buffer (−1: the last one)
    float previous_ = 0;    // the last input frame of the previous buffer
    bool hasPrevious_ = false;
};

} // namespace scrivet
