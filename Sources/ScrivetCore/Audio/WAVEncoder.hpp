#pragma once
// Canonical WAV data, the one audio interchange format of the system: a fixed 44-byte RIFF/WAVE
// header (PCM, 1 channel, 16 bits, the given rate) followed by the samples as signed 16-bit
// little-endian values. Every reader takes the samples from byte 44 on, so this writer never adds a
// chunk. Byte buffers are std::string, like every other byte body of the core.
//
// Thread safety: pure functions without state; callable from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace scrivet::WAVEncoder {

inline constexpr std::size_t headerSize = 44;
// The largest sample count whose sizes fit the 32-bit header fields (36 + 2n < 2^32).
inline constexpr std::int64_t maxSampleCount = 2'147'483'629;
// The largest rate whose byte rate (2 × rate) fits its 32-bit field.
inline constexpr std::int64_t maxSampleRate = 2'147'483'647;

// The whole file: header, then each sample v = gain × sample as max(v, −1) × 32,767 truncated toward
// zero when v < 1, else 32,767 (not-a-number included), so −32,768 is never written.
// Inputs the header cannot describe never produce a wrapped header: a rate below 0 or above
// maxSampleRate is written as 0 (which no reader accepts), and samples past maxSampleCount are left out.
std::string encode(std::span<const float> samples, std::int64_t sampleRate, float gain);

// The whole file around samples already in 16-bit little-endian form (an odd last byte is left out),
// with the same limits on the rate and the sample count as encode.
std::string wrapPCM16(std::string_view pcm, std::int64_t sampleRate);

// sampleCount ÷ sampleRate in seconds; 0 when the rate is 0 or negative.
double duration(std::int64_t sampleCount, std::int64_t sampleRate);

} // namespace scrivet::WAVEncoder
