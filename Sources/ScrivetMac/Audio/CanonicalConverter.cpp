/*
 * Averages interleaved channels to mono, then walks the buffer in steps of inputRate / 16,000,
 * interpolating between neighbouring frames.
 */
#include "ScrivetMac/Audio/CanonicalConverter.hpp"

#include <cmath>

namespace scrivet {

CanonicalConverter::CanonicalConverter(double inputRate, std::uint32_t channels)
    : inputRate_(inputRate), channels_(channels), step_(inputRate / targetRate) {}

std::vector<float> CanonicalConverter::convert(std::span<const float> interleaved) {
    if (channels_ == 0 || !(inputRate_ > 0)) return {};
    const std::size_t frames = interleaved.size() / channels_;
    std::vector<float> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (std::uint32_t c = 0; c < channels_; ++c) sum += interleaved[i * channels_ + c];
        mono[i] = channels_ == 1 ? sum : sum / float(channels_);
    }
    // At the target rate no position is kept. The empty case must leave here, as mono.back() below
    // needs a frame.
    if (inputRate_ == targetRate || frames == 0) return mono;

    std::vector<float> out;
    out.reserve(std::size_t(double(frames) / step_) + 1'024);
    const auto at = [&](std::int64_t index) {
        if (index < 0) return hasPrevious_ ? previous_ : mono[0];
        return mono[std::size_t(index)];
    };
    const double last = double(frames) - 1;
    // Stopping before the last frame keeps base + 1 inside mono. At 32,000 Hz (step 2), five
    // frames give outputs at 0 and 2; position 4 becomes −1, so the next buffer starts from
    // previous_.
    while (position_ < last) {
        const double base = std::floor(position_);
        const double fraction = position_ - base;
        const float a = at(std::int64_t(base));
        const float b = at(std::int64_t(base) + 1);
        out.push_back(float(a + (b - a) * fraction));
        position_ += step_;
    }
    position_ -= double(frames);
    previous_ = mono.back();
    hasPrevious_ = true;
    return out;
}

} // namespace scrivet
