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

// Unvoiced speech: noise under syllables of 3 to 10 frames at random levels, between short pauses.
inline std::vector<float> unvoicedSpeech(double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    const auto unit = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    std::size_t i = 0;
    bool loud = true;
    while (i < out.size()) {
        const auto frames = static_cast<std::size_t>(loud ? 3 + unit() * 8 : 1 + unit() * 4);
        for (std::size_t f = 0; f < frames; ++f) {
            const double level = loud ? 0.05 + 0.25 * unit() : 0.004 * unit();
            for (std::size_t k = 0; k < 320 && i < out.size(); ++k, ++i) out[i] = static_cast<float>(level * (2 * unit() - 1));
        }
        loud = !loud;
    }
    return out;
}

} // namespace scrivet::bench
