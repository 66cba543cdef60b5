#include "ScrivetCore/Audio/AudioGate.hpp"

#include <cmath>
#include <cstdint>

namespace scrivet::AudioGate {

namespace {

std::size_t voicedFrames(const std::vector<float>& samples) {
    std::size_t voiced = 0;
    for (std::size_t start = 0; start + frameSamples <= samples.size(); start += frameSamples) {
        double sum = 0;
        for (std::size_t i = start; i < start + frameSamples; ++i) sum += double(samples[i]) * samples[i];
        if (std::sqrt(sum / double(frameSamples)) >= voicedRMSThreshold) ++voiced;
    }
    return voiced;
}

} // namespace

std::vector<float> decodePCM16(std::string_view wav) {
    std::vector<float> out;
    if (wav.size() <= 44) return out;
    const std::size_t count = (wav.size() - 44) / 2;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto lo = static_cast<std::uint8_t>(wav[44 + 2 * i]);
        const auto hi = static_cast<std::uint8_t>(wav[44 + 2 * i + 1]);
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        out.push_back(static_cast<float>(sample) / 32767.0f);
    }
    return out;
}

bool hasSpeech(const std::vector<float>& samples) {
    if (samples.size() < frameSamples) return false;
    const std::size_t frames = samples.size() / frameSamples;
    const std::size_t voiced = voicedFrames(samples);
    return voiced >= minVoicedFrames || double(voiced) / double(frames) >= minVoicedFraction;
}

double speechSeconds(const std::vector<float>& samples) {
    if (samples.size() < frameSamples) return 0;
    return double(voicedFrames(samples)) * double(frameSamples) / 16000.0;
}

} // namespace scrivet::AudioGate
