#pragma once
// Speech-like canonical WAV recordings for the tests that encode or play takes.

#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

namespace scrivet::testsupport {

// Voiced, speech-like audio at 16 kHz: harmonics of a gliding pitch under a syllable envelope.
inline std::string speechWAV(double seconds) {
    const auto count = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> samples(count);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000;
        phase += 2 * std::numbers::pi * (120 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t)) / 16000;
        const double syllable = std::pow(std::sin(std::numbers::pi * std::fmod(t * 4.0, 1.0)), 2);
        double voiced = 0;
        for (int h = 1; h <= 8; ++h) voiced += std::sin(h * phase) / h;
        samples[i] = static_cast<float>(0.2 * syllable * voiced);
    }
    return WAVEncoder::encode(samples, 16000, 1.0f);
}

} // namespace scrivet::testsupport
