#pragma once
// A writer of FLAC files (RFC 9639) for mono 16-bit audio, and a reader of the samples of a RIFF/WAVE
// file. Every byte of the output is fixed: "fLaC", one STREAMINFO block (block sizes 4096, frame sizes
// and MD5 unknown), then one frame per block of 4096 samples with a constant, verbatim or fixed-predictor
// subframe (Rice coding, one partition). The same samples always give the same bytes.
// Byte buffers are std::string, like every other byte body of the core.
//
// Files: FlacEncoder.cpp (bit packing, checks, frames, the file), FlacWAVReader.cpp (the WAV reader).
//
// Thread safety: pure functions without state; callable from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::FlacEncoder {

inline constexpr std::size_t blockSize = 4096;

// Big-endian bit packer, most significant bit first.
struct BitWriter {
    std::string bytes;              // finished output
    std::uint64_t accumulator = 0;  // pending bits, the newest in the lowest positions
    int bitCount = 0;               // pending bits not yet emitted as a byte (0 to 7 between calls)

    // Appends the lowest `bits` bits of `value`; nothing for 0 or fewer bits. A count above 32 writes
    // zero bits before the value's 32 bits.
    void write(std::uint32_t value, int bits);
    // Zero bits up to the next byte boundary.
    void padToByte();
};

struct SampleRateCode {
    int code = 0;
    bool explicit16 = false; // the rate follows the frame header as 16 bits
    bool operator==(const SampleRateCode&) const = default;
};

struct RiceParameter {
    int param = 0;
    std::int64_t bits = 0;
    bool operator==(const RiceParameter&) const = default;
};

struct ParsedWAV {
    std::vector<std::int16_t> samples;
    std::int64_t sampleRate = 0;
    bool operator==(const ParsedWAV&) const = default;
};

// A rate above 0 that has a frame-header code or fits 16 bits.
bool canEncode(std::int64_t sampleRate);

// The FLAC file of the samples. The caller asks canEncode first: the rate is not checked here.
std::string encode(std::span<const std::int16_t> samples, std::int64_t sampleRate);

// The FLAC file of 16-bit little-endian samples given as bytes (an odd last byte is ignored): encode of
// those samples, without a copy of them all.
std::string encodeLittleEndian(std::string_view pcm, std::int64_t sampleRate);

// The FLAC file of a WAV file's samples; nothing when the WAV is unreadable or its rate cannot be encoded.
std::optional<std::string> encodeWAV(std::string_view wav);

// The rate and the samples' bytes (16-bit little-endian, a view into `wav`) of a WAV file that
// parseCanonicalWAV accepts: what encoding or measuring it needs, without a copy of its samples.
struct WAVLayout {
    std::int64_t sampleRate = 0;
    std::string_view data;
};
std::optional<WAVLayout> wavLayout(std::string_view wav);

// The samples and rate of any RIFF/WAVE file of 16-bit mono integer PCM, walking its chunks; nothing
// for anything else. Every "fmt " chunk must be such a format (a later one's rate replaces an earlier
// one's); the last "data" chunk holds the samples. Bounded by the input: never reads or allocates past
// what the bytes hold.
std::optional<ParsedWAV> parseCanonicalWAV(std::string_view wav);

// Building blocks of encode.

// The STREAMINFO metadata block (4 + 34 bytes), marked as the last block.
std::string streamInfo(std::uint64_t totalSamples, std::int64_t sampleRate);
SampleRateCode sampleRateCode(std::int64_t sampleRate);
// FLAC's extended UTF-8 coding of a frame number (1 to 7 bytes, up to 36 bits).
std::string utf8CodedNumber(std::uint64_t value);
// CRC-8 (polynomial 0x07) and CRC-16 (polynomial 0x8005): initial value 0, no reflection, no final XOR.
std::uint8_t crc8(std::string_view bytes);
std::uint16_t crc16(std::string_view bytes);
// The residuals of the fixed predictor of `order` (0 to 4) for positions order…n−1; empty when the
// block is not longer than the order or the order is out of range.
std::vector<std::int64_t> fixedResiduals(std::span<const std::int16_t> samples, int order);
// The Rice parameter (0 to 14) coding the residuals in the fewest bits, the smaller one on a tie.
RiceParameter bestRice(std::span<const std::int64_t> residuals);
// The cheapest of a constant, a fixed-predictor or a verbatim subframe; nothing for an empty block.
void writeSubframe(std::span<const std::int16_t> block, BitWriter& into);
// One frame: header, CRC-8, the subframe, padding, CRC-16; nothing for an empty block (no such frame exists).
std::string encodeFrame(std::span<const std::int16_t> block, std::int64_t frameIndex, std::int64_t sampleRate);

} // namespace scrivet::FlacEncoder
