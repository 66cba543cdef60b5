/*
 * Walks the chunks of a RIFF/WAVE byte string and accepts 16-bit mono PCM with a non-zero sample
 * rate, nothing else. `wavLayout` does the checking and yields the rate with the sample bytes;
 * `parseCanonicalWAV` turns those bytes into integers, while `encodeWAV` passes them on undecoded.
 * Input that fails a check gives an empty optional.
 */
#include "ScrivetCore/Audio/FlacEncoder.hpp"

namespace scrivet::FlacEncoder {
namespace {

// The caller must ensure that `at + 1` is inside `bytes`. Going through unsigned char keeps bytes
// from 0x80 up from sign-extending: 0x80 0x3E reads as 0x3E80, 16,000.
std::uint16_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(u16(bytes, at)) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
}

} // namespace

std::optional<WAVLayout> wavLayout(std::string_view wav) {
    if (wav.size() < 44 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return std::nullopt;

    std::optional<std::int64_t> rate;
    std::optional<std::size_t> dataStart;
    std::size_t dataSize = 0;
    // Sizes come from the file: every comparison is made against what remains, so none can wrap.
    std::size_t offset = 12;
    // An odd-sized last chunk without its pad byte puts `offset` one past the end; the first test
    // then stops the loop before the subtraction wraps.
    while (offset <= wav.size() && wav.size() - offset >= 8) {
        const std::string_view id = wav.substr(offset, 4);
        const std::uint64_t size = u32(wav, offset + 4);
        const std::size_t payload = offset + 8;
        if (size > wav.size() - payload) return std::nullopt;
        if (id == "fmt ") {
            if (size < 16) return std::nullopt;
            const auto formatTag = u16(wav, payload);
            const auto channels = u16(wav, payload + 2);
            const auto bitsPerSample = u16(wav, payload + 14);
            if (formatTag != 1 || channels != 1 || bitsPerSample != 16) return std::nullopt;
            rate = u32(wav, payload + 4); // a later "fmt " replaces an earlier one, as "data" does
        } else if (id == "data") {
            dataStart = payload;
            dataSize = static_cast<std::size_t>(size);
        }
        // RIFF chunks are padded to an even length, so a size of 5 advances by 6.
        offset = payload + static_cast<std::size_t>(size) + static_cast<std::size_t>(size & 1);
    }
    if (!rate || *rate <= 0 || !dataStart) return std::nullopt;
    return WAVLayout{*rate, wav.substr(*dataStart, dataSize)};
}

std::optional<ParsedWAV> parseCanonicalWAV(std::string_view wav) {
    const auto layout = wavLayout(wav);
    if (!layout) return std::nullopt;
    ParsedWAV parsed;
    parsed.sampleRate = layout->sampleRate;
    // An odd trailing byte is dropped: 5 bytes give 2 samples.
    parsed.samples.resize(layout->data.size() / 2);
    for (std::size_t i = 0; i < parsed.samples.size(); ++i)
        parsed.samples[i] = static_cast<std::int16_t>(u16(layout->data, 2 * i));
    return parsed;
}

std::optional<std::string> encodeWAV(std::string_view wav) {
    const auto layout = wavLayout(wav);
    if (!layout || !canEncode(layout->sampleRate)) return std::nullopt;
    // The samples go to the encoder straight from the bytes, a block at a time.
    return encodeLittleEndian(layout->data, layout->sampleRate);
}

} // namespace scrivet::FlacEncoder
