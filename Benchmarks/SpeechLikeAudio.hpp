#pragma once
// Speech-like test audio for the benchmarks: deterministic, so every run measures the same samples.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace scrivet::bench {

// Voiced speech-like audio: eight harmonics of a gliding 80–175 Hz pitch with drifting harmonic levels,
// under a syllable envelope (four a second), 2.4 s phrases with 0.6 s pauses, and a little breath noise.
inline std::vector<float> speechLike(double seconds, std::int64_t rate = 16000) {
    const auto count = static_cast<std::size_t>(seconds * static_cast<double>(rate));
    std::vector<float> out(count);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto noise = [&] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53 * 2 - 1;
    };
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(rate);
        const bool pause = std::fmod(t, 3.0) > 2.4;
        const double pitch = 120 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t) + 15 * std::sin(2 * std::numbers::pi * 3.1 * t);
        phase += 2 * std::numbers::pi * pitch / static_cast<double>(rate);
        const double syllable = std::pow(std::sin(std::numbers::pi * std::fmod(t * 4.0, 1.0)), 2);
        double voiced = 0;
        for (int h = 1; h <= 8; ++h) voiced += std::sin(h * phase) / h * (1.0 + 0.5 * std::sin(0.9 * h * t));
        const double breath = noise() * 0.004;
        out[i] = static_cast<float>(pause ? breath * 0.5 : 0.18 * syllable * voiced + breath);
    }
    return out;
}

} // namespace scrivet::bench
