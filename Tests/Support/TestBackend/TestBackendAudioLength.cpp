/*
 * Works out how long a recording plays from the sizes and rates in its header, without decoding a
 * sample. The leading bytes choose the path: a WAV file has its chunks walked to find the format
 * and the sample data, while a FLAC file is read at fixed offsets. Input that does not fit yields
 * an empty optional instead of an exception. The byte readers check no bounds themselves, so their
 * callers compare sizes first.
 */
#include "Support/TestBackend/TestBackendAudioLength.hpp"

#include <cstdint>
#include <cstdio>

namespace scrivet::test::AudioLength {
namespace {

// Reads from the last byte down, so 44 AC 00 00 gives 0xAC44, 44100. The caller makes sure that
// `at + count` lies inside `bytes` and that `count` is at most 4.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

std::optional<double> wavSeconds(std::string_view wav) {
    const auto layout = wavLayout(wav);
    if (!layout) return std::nullopt;
    // The integer division drops an unfinished frame: 176402 bytes in blocks of 4 at 44100 Hz are
    // 44100 frames, so 1.0 second.
    return static_cast<double>(layout->data.size() / layout->blockAlign) / static_cast<double>(layout->rate);
}

std::optional<double> flacSeconds(std::string_view flac) {
    // "fLaC", then the first metadata block, which is STREAMINFO (type 0) of 34 bytes.
    constexpr std::size_t info = 8;
    if (flac.size() < info + 34) return std::nullopt;
    // The top bit of the type byte only marks the last metadata block, so it is masked off before
    // the comparison.
    if ((static_cast<unsigned char>(flac[4]) & 0x7F) != 0 || bigEndian(flac, 5, 3) != 34) return std::nullopt;
    // After the block and frame sizes (10 bytes): rate (20 bits), channels − 1 (3), bits − 1 (5),
    // sample count (36).
    const std::uint64_t packed = bigEndian(flac, info + 10, 8);
    const std::uint64_t rate = packed >> 44;
    const std::uint64_t samples = packed & 0xF'FFFF'FFFFull;
    if (rate == 0 || samples == 0) return std::nullopt;
    return static_cast<double>(samples) / static_cast<double>(rate);
}

} // namespace

std::optional<WAVLayout> wavLayout(std::string_view wav) {
    constexpr std::uint32_t pcm = 1, ieeeFloat = 3, extensible = 0xFFFE;
    if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return std::nullopt;
    std::optional<WAVLayout> format;
    std::optional<std::string_view> data;
    // Every size is compared with what remains, so no sum can wrap.
    std::size_t offset = 12;
    // `offset` never passes the end of the file, so this subtraction cannot wrap.
    while (wav.size() - offset >= 8) {
        const std::string_view id = wav.substr(offset, 4);
        const std::uint64_t size = littleEndian(wav, offset + 4, 4);
        const std::size_t payload = offset + 8;
        if (size > wav.size() - payload) return std::nullopt;
        if (id == "fmt ") {
            if (size < 16) return std::nullopt;
            WAVLayout layout;
            layout.format = littleEndian(wav, payload, 2);
            layout.channels = littleEndian(wav, payload + 2, 2);
            layout.rate = littleEndian(wav, payload + 4, 4);
            layout.blockAlign = littleEndian(wav, payload + 12, 2);
            layout.bitsPerSample = littleEndian(wav, payload + 14, 2);
            // The sub-format's first two bytes end at payload byte 26; a shorter extensible chunk
            // is taken as integer PCM.
            if (layout.format == extensible && size >= 26) layout.format = littleEndian(wav, payload + 24, 2);
            else if (layout.format == extensible) layout.format = pcm;
            if ((layout.format != pcm && layout.format != ieeeFloat) || layout.channels == 0 || layout.blockAlign == 0 ||
                layout.rate == 0)
                return std::nullopt;
            format = layout;
        } else if (id == "data") {
            data = wav.substr(payload, static_cast<std::size_t>(size));
        }
        const std::uint64_t padded = size + (size & 1);
        // With 5 bytes left, a chunk of 5 pads to 6 and ends the walk here, its data already kept.
        if (padded >= wav.size() - payload) break; // the last chunk (a missing pad byte is tolerated)
        offset = payload + static_cast<std::size_t>(padded);
    }
    if (!format || !data) return std::nullopt;
    format->data = *data;
    return format;
}

std::optional<double> seconds(std::string_view audio) {
    // The size test comes first because `substr(8, 4)` throws on fewer than 8 bytes.
    if (audio.size() >= 12 && audio.substr(0, 4) == "RIFF" && audio.substr(8, 4) == "WAVE") return wavSeconds(audio);
    if (audio.substr(0, 4) == "fLaC") return flacSeconds(audio);
    return std::nullopt;
}

std::string standInSentence(double seconds) {
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", seconds);
    return "This is the Scrivet stand-in: I heard " + std::string(number) + " seconds of speech.";
}

} // namespace scrivet::test::AudioLength
