/*
 * Judges by loudness whether a recording holds speech, and for how long. Samples are cut into
 * fixed frames, a frame counts as voiced when its RMS reaches the threshold, and both hasSpeech()
 * and speechSeconds() build on that count.
 */
#include "ScrivetCore/Audio/AudioGate.hpp"

#include "ScrivetCore/Audio/EnergySpeechDetector.hpp"

#include <cstdint>

namespace scrivet::AudioGate {

namespace {

constexpr std::size_t headerBytes = 44;

// Voiced whole frames from the start, counted up to `enough`.
std::size_t voicedFrames(std::span<const float> samples, std::size_t enough = SIZE_MAX) {
    std::size_t voiced = 0;
    for (std::size_t start = 0; start + frameSamples <= samples.size() && voiced < enough; start += frameSamples)
        if (EnergySpeechDetector::rms(samples.subspan(start, frameSamples)) >= voicedRMSThreshold) ++voiced;
    return voiced;
}

} // namespace

// Skips the header without reading it and takes the rest as little-endian 16-bit samples; an odd
// last byte is dropped.
std::vector<float> decodePCM16(std::string_view wav) {
    std::vector<float> out;
    if (wav.size() <= headerBytes) return out;
    const std::size_t count = (wav.size() - headerBytes) / 2;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto lo = static_cast<std::uint8_t>(wav[headerBytes + 2 * i]);
        const auto hi = static_cast<std::uint8_t>(wav[headerBytes + 2 * i + 1]);
        // Going through int16_t restores the sign: the bytes 00 80 become -32768, which the
        // division turns into slightly less than -1.
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        out.push_back(static_cast<float>(sample) / 32767.0f);
    }
    return out;
}

std::vector<float> pcmFloatSamples(std::string_view wav) { return decodePCM16(wav); }

bool hasSpeech(std::span<const float> samples) {
    // Also keeps the frame count below from being zero.
    if (samples.size() < frameSamples) return false;
    const std::size_t frames = samples.size() / frameSamples;
    // Six voiced frames are speech whatever the length, so counting stops there.
    const std::size_t voiced = voicedFrames(samples, minVoicedFrames);
    // The fraction matters only below the cap, where the voiced count is complete, and lets short
    // recordings pass with fewer voiced frames.
    return voiced >= minVoicedFrames || double(voiced) / double(frames) >= minVoicedFraction;
}

bool hasSpeech(std::string_view wav) { return hasSpeech(decodePCM16(wav)); }

double speechSeconds(std::span<const float> samples) {
    if (samples.size() < frameSamples) return 0;
    // Counts without a cap, since the full duration is needed; a partial frame at the end adds
    // nothing.
    return double(voicedFrames(samples)) * double(frameSamples) / sampleRate;
}

} // namespace scrivet::AudioGate
