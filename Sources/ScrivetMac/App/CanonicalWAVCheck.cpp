/*
 * Reads a file and decides whether it is exactly a 44-byte header followed by 16-bit mono samples
 * at 16 kHz. The size is tested before anything is loaded, and problem() then walks the header at
 * fixed offsets, returning a description of the first mismatch or nothing when the data conforms.
 * Its order matters, since later tests rely on what earlier ones have established.
 */
#include "ScrivetMac/App/CanonicalWAVCheck.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace scrivet::CanonicalWAVCheck {
namespace {

constexpr std::size_t headerSize = 44;
constexpr std::uint32_t sampleRate = 16000;

// Reads little-endian without checking the range: the caller guarantees that `at + 1` lies inside
// the data. The unsigned casts keep bytes from 0x80 up from being sign-extended.
std::uint32_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

// The bytes 80 3E 00 00 give 0x3E80, which is 16000.
std::uint32_t u32(std::string_view bytes, std::size_t at) { return u16(bytes, at) | u16(bytes, at + 2) << 16; }

// Tags come from arbitrary files, so bytes outside printable ASCII are written as hex: a line feed
// shows as \x0a and doesn't split the message.
std::string quotedTag(std::string_view tag) {
    std::string text = "\"";
    for (const char c : tag) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            text += c;
        } else {
            static constexpr char digits[] = "0123456789abcdef";
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
    }
    return text + "\"";
}

} // namespace

std::optional<std::string> sizeProblem(std::uint64_t size) {
    if (size <= maximumBytes) return std::nullopt;
    return "the file holds " + std::to_string(size) + " bytes, more than a WAV header can describe";
}

// Nothing means the file can't be read, a directory included; a result with a problem means it was
// refused for its size, with no bytes loaded.
std::optional<FileRead> readFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    if (auto tooLarge = sizeProblem(size)) return FileRead{{}, std::move(tooLarge)};
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return FileRead{std::move(bytes), std::nullopt};
}

std::optional<std::string> problem(std::string_view bytes) {
    if (auto tooLarge = sizeProblem(bytes.size())) return tooLarge;
    // Every fixed offset below lies within these 44 bytes, so this test must stay ahead of them.
    if (bytes.size() < headerSize)
        return "the file is truncated: " + std::to_string(bytes.size()) + " bytes, shorter than the 44-byte header";
    if (bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::string("not a RIFF/WAVE file");
    if (bytes.substr(12, 4) != "fmt ")
        return "the first chunk is " + quotedTag(bytes.substr(12, 4)) + ", not the format chunk \"fmt \"";
    if (const auto size = u32(bytes, 16); size != 16)
        return "the format chunk holds " + std::to_string(size) + " bytes, not 16 (another header size)";
    if (const auto format = u16(bytes, 20); format != 1)
        return "the sample format is " + std::to_string(format) + ", not integer PCM (1)";
    if (const auto channels = u16(bytes, 22); channels != 1)
        return "the file has " + std::to_string(channels) + " channels, not 1";
    if (const auto rate = u32(bytes, 24); rate != sampleRate)
        return "the sample rate is " + std::to_string(rate) + " Hz, not 16000 Hz";
    if (const auto bits = u16(bytes, 34); bits != 16)
        return "the samples have " + std::to_string(bits) + " bits, not 16";
    // One mono 16-bit sample takes 2 bytes, so the byte rate must be 2 × 16000 = 32000 and the
    // block alignment 2.
    if (u32(bytes, 28) != 2 * sampleRate || u16(bytes, 32) != 2)
        return std::string("the byte rate or block alignment does not match 16-bit mono at 16000 Hz");
    // The 16-byte format chunk starts its contents at 20, which puts the next tag at 36.
    if (bytes.substr(36, 4) != "data")
        return "the chunk after the format is " + quotedTag(bytes.substr(36, 4)) +
               ", not \"data\" (another header size)";

    const std::uint64_t announced = u32(bytes, 40);
    // In a file of 1044 bytes, 1000 are present: a header announcing 1200 is truncated, and one
    // announcing 900 leaves 100 extra.
    const std::uint64_t present = bytes.size() - headerSize;
    if (announced > present)
        return "the file is truncated: the header announces " + std::to_string(announced) + " bytes of samples, " +
               std::to_string(present) + " are there";
    if (announced < present)
        return "the file holds " + std::to_string(present - announced) + " bytes after its " +
               std::to_string(announced) + " bytes of samples";
    // Announced and present sizes are equal from here on, so one parity test covers both.
    if (announced % 2 != 0) return std::string("the samples end in half a sample (an odd byte count)");
    // The RIFF size leaves out its own tag and size field, 8 bytes: a file of 1044 bytes must say
    // 1036.
    if (u32(bytes, 4) != bytes.size() - 8)
        return "the RIFF size says " + std::to_string(u32(bytes, 4)) + " bytes, the file holds " +
               std::to_string(bytes.size() - 8) + " after it";
    return std::nullopt;
}

} // namespace scrivet::CanonicalWAVCheck
