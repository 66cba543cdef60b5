#pragma once
// The speech gate of a take's canonical WAV data: is there enough voiced audio to recognize?

#include <cstddef>
#include <string_view>
#include <vector>

namespace scrivet::AudioGate {

inline constexpr std::size_t frameSamples = 320; // 20 ms at 16 kHz
inline constexpr float voicedRMSThreshold = 0.012f;
inline constexpr std::size_t minVoicedFrames = 6;
inline constexpr double minVoicedFraction = 0.02;

// The 16-bit samples after the 44-byte header, each divided by 32767; empty for 44 bytes or less.
std::vector<float> decodePCM16(std::string_view wav);
// Voiced frames (whole 320-sample frames at RMS ≥ 0.012) number at least 6 or make at least 2 % of
// the frames; false for fewer than 320 samples.
bool hasSpeech(const std::vector<float>& samples);
// Seconds of voiced frames.
double speechSeconds(const std::vector<float>& samples);

} // namespace scrivet::AudioGate
