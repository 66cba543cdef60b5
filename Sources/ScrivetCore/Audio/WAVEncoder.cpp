/*
 * Builds complete WAV files in memory. Both writers cap the sample count, let withHeader allocate
 * the whole buffer and fill in its header, then write the sample bytes behind it: encode converts
 * floats, wrapPCM16 copies bytes as they are. Header fields and converted samples go out low byte
 * first, whatever the machine's own byte order.
 */
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include <algorithm>

namespace scrivet::WAVEncoder {
namespace {

void putU16(char* at, std::uint16_t value) {
    at[0] = static_cast<char>(value & 0xFF);
    at[1] = static_cast<char>(value >> 8);
}

void putU32(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Single precision throughout; written as "v < 1" so that not-a-number takes the full-scale branch.
std::int16_t pcm16(float sample, float gain) {
    const float v = gain * sample;
    // The limits come before the cast because converting a float outside the 16-bit range is
    // undefined. A v of 0.5 gives 16,383.5 and is cut to 16,383; a v of −2 gives −32,767.
    const float scaled = v < 1.0f ? std::max(v, -1.0f) * 32767.0f : 32767.0f;
    return static_cast<std::int16_t>(scaled);
}

// A file of `count` samples: the header written, the samples left zero.
std::string withHeader(std::size_t count, std::int64_t sampleRate) {
    const auto rate = sampleRate >= 0 && sampleRate <= maxSampleRate ? static_cast<std::uint32_t>(sampleRate) : 0u;
    const auto dataSize = static_cast<std::uint32_t>(2 * count);

    std::string out(headerSize + 2 * count, '\0');
    char* h = out.data();
    std::copy_n("RIFF", 4, h);
    // The RIFF size leaves out its own first 8 bytes: 16,000 samples make 32,000 data bytes and
    // 32,036 here.
    putU32(h + 4, 36 + dataSize);
    std::copy_n("WAVE", 4, h + 8);
    std::copy_n("fmt ", 4, h + 12);
    putU32(h + 16, 16);
    putU16(h + 20, 1);
    putU16(h + 22, 1);
    putU32(h + 24, rate);
    putU32(h + 28, rate * 2);
    putU16(h + 32, 2);
    putU16(h + 34, 16);
    std::copy_n("data", 4, h + 36);
    putU32(h + 40, dataSize);
    return out;
}

} // namespace

std::string encode(std::span<const float> samples, std::int64_t sampleRate, float gain) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), maxSampleCount));
    std::string out = withHeader(count, sampleRate);
    char* at = out.data() + headerSize;
    for (std::size_t i = 0; i < count; ++i, at += 2) putU16(at, static_cast<std::uint16_t>(pcm16(samples[i], gain)));
    return out;
}

std::string wrapPCM16(std::string_view pcm, std::int64_t sampleRate) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(pcm.size() / 2), maxSampleCount));
    std::string out = withHeader(count, sampleRate);
    std::copy_n(pcm.data(), 2 * count, out.data() + headerSize);
    return out;
}

double duration(std::int64_t sampleCount, std::int64_t sampleRate) {
    if (sampleRate <= 0) return 0;
    return static_cast<double>(sampleCount) / static_cast<double>(sampleRate);
}

} // namespace scrivet::WAVEncoder
