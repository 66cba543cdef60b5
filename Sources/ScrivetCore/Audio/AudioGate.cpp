#include "ScrivetCore/Audio/AudioGate.hpp"

#include "ScrivetCore/Audio/EnergySpeechDetector.hpp"

#include <array>
#include <cstdint>

namespace scrivet::AudioGate {

namespace {

constexpr std::size_t headerBytes = 44;

std::size_t sampleCount(std::string_view wav) { return wav.size() > headerBytes ? (wav.size() - headerBytes) / 2 : 0; }

float sampleAt(std::string_view wav, std::size_t index) {
    const auto lo = static_cast<std::uint8_t>(wav[headerBytes + 2 * index]);
    const auto hi = static_cast<std::uint8_t>(wav[headerBytes + 2 * index + 1]);
    return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)))) / 32767.0f;
}

// Voiced frames among the first `frames`, counted up to `enough`; `level(f)` is frame f's RMS.
template <class FrameLevel> std::size_t voicedFrames(std::size_t frames, FrameLevel level, std::size_t enough) {
    std::size_t voiced = 0;
    for (std::size_t frame = 0; frame < frames && voiced < enough; ++frame)
        if (level(frame) >= voicedRMSThreshold) ++voiced;
    return voiced;
}

std::size_t voicedFrames(std::span<const float> samples, std::size_t enough) {
    return voicedFrames(
        samples.size() / frameSamples,
        [&](std::size_t frame) { return EnergySpeechDetector::rms(samples.subspan(frame * frameSamples, frameSamples)); }, enough);
}

// The decision over all `frames`; six voiced frames are speech whatever the length, so the counting
// may stop there.
bool isSpeech(std::size_t voiced, std::size_t frames) {
    return voiced >= minVoicedFrames || double(voiced) / double(frames) >= minVoicedFraction;
}

} // namespace

std::vector<float> decodePCM16(std::string_view wav) {
    std::vector<float> out(sampleCount(wav));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = sampleAt(wav, i);
    return out;
}

std::vector<float> pcmFloatSamples(std::string_view wav) { return decodePCM16(wav); }

bool hasSpeech(std::span<const float> samples) {
    if (samples.size() < frameSamples) return false;
    return isSpeech(voicedFrames(samples, minVoicedFrames), samples.size() / frameSamples);
}

bool hasSpeech(std::string_view wav) {
    // Frame by frame from the bytes, the same samples as decodePCM16 gives, without decoding the take.
    const std::size_t frames = sampleCount(wav) / frameSamples;
    if (frames == 0) return false;
    std::array<float, frameSamples> frame{};
    const auto level = [&](std::size_t f) {
        for (std::size_t i = 0; i < frameSamples; ++i) frame[i] = sampleAt(wav, f * frameSamples + i);
        return EnergySpeechDetector::rms(frame);
    };
    return isSpeech(voicedFrames(frames, level, minVoicedFrames), frames);
}

double speechSeconds(std::span<const float> samples) {
    if (samples.size() < frameSamples) return 0;
    return double(voicedFrames(samples, SIZE_MAX)) * double(frameSamples) / sampleRate;
}

} // namespace scrivet::AudioGate
