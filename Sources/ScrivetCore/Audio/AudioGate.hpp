#pragma once
// The speech gate: the one test of the system for whether audio holds speech, with the decoding of
// canonical WAV data into float samples. The take pipeline, the chunked session, the silent-head
// judgement of capture telemetry and the realtime end-of-stream decision all ask it, so a recording
// that one of them calls silent is silent for all.
//
// Thread safety: pure functions without state; callable from any thread.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace scrivet::AudioGate {

inline constexpr std::size_t frameSamples = 320; // 20 ms at 16 kHz; not a parameter
inline constexpr double sampleRate = 16000;      // voiced seconds are counted at this rate
inline constexpr float voicedRMSThreshold = 0.012f;
inline constexpr std::size_t minVoicedFrames = 6;
inline constexpr double minVoicedFraction = 0.02;

// The little-endian 16-bit samples after the first 44 bytes (not inspected), each divided by 32,767;
// a trailing odd byte is ignored, so 45 bytes or fewer give no samples.
std::vector<float> decodePCM16(std::string_view wav);
// The same decoding under the name its readers use.
std::vector<float> pcmFloatSamples(std::string_view wav);

// The speech test over whole 320-sample frames from the start (a trailing part frame is ignored): the
// frames at RMS ≥ 0.012 number at least 6, or make at least 2 % of the frames. Fewer than 320
// samples are never speech.
bool hasSpeech(std::span<const float> samples);
// Decodes, then the test above; no samples are not speech.
bool hasSpeech(std::string_view wav);
// Voiced frames × 320 ÷ 16,000; 0 for fewer than 320 samples.
double speechSeconds(std::span<const float> samples);

} // namespace scrivet::AudioGate
