/*
 * Decides whether a file can be handed on as canonical WAV data, and words the refusal when it
 * cannot. load drives the rest: readFile brings in the bytes, problem compares the header's fields
 * at fixed offsets with the one accepted layout, and a refusal for the layout also carries an
 * ffmpeg command. The size limit is applied before reading, during reading and again to the
 * finished bytes. No state is kept between calls.
 */
#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace scrivet::CanonicalWAVCheck {
namespace {

constexpr std::size_t headerSize = 44;
constexpr std::uint32_t sampleRate = 16000;

// Little-endian, without a bounds check: the caller must know that `at` + 1 is inside `bytes`. The
// casts through unsigned char keep bytes from 0x80 up from being sign-extended; 0x80 0x3e reads as
// 0x3e80, which is 16000.
std::uint32_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

std::uint32_t u32(std::string_view bytes, std::size_t at) { return u16(bytes, at) | u16(bytes, at + 2) << 16; }

std::string quotedTag(std::string_view tag) {
    std::string text = "\"";
    for (const char c : tag) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes outside printable ASCII are written as hex, so a binary tag cannot upset the
        // terminal: a zero byte shows as \x00.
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

// The word as a POSIX shell reads it: bare when it holds only letters, digits and _-./+:,=@%,
// else in single quotes.
std::string shellWord(std::string_view word) {
    // all_of is true for an empty word, which needs quotes to remain an argument at all, hence the
    // separate test.
    const bool bare = !word.empty() && std::ranges::all_of(word, [](char c) {
        return Text::isASCIILetterOrDigit(static_cast<unsigned char>(c)) || std::string_view("_-./+:,=@%").find(c) != std::string_view::npos;
    });
    if (bare) return std::string(word);
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    return "'" + Text::replacingAll(word, "'", "'\\''") + "'";
}

} // namespace

std::optional<std::string> sizeProblem(std::uint64_t size) {
    if (size <= maximumBytes) return std::nullopt;
    return "the file holds " + std::to_string(size) + " bytes, more than a WAV header can describe";
}

FileRead readFile(const std::string& path) {
    const auto failed = [](int error) { return FileRead{{}, std::generic_category().message(error), std::nullopt}; };
    // The descriptor is checked before reading: a folder opens but does not read, a FIFO would block.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failed(errno);
    // Closes the descriptor on every way out below. The error text is built from errno before this
    // destructor runs, so close() cannot change it.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file checked is the one that is read
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) return failed(errno);
    if (S_ISDIR(info.st_mode)) return failed(EISDIR);
    if (!S_ISREG(info.st_mode)) return FileRead{{}, std::string("Not a regular file"), std::nullopt};
    if (auto tooLarge = sizeProblem(static_cast<std::uint64_t>(info.st_size))) return FileRead{{}, std::nullopt, std::move(tooLarge)};
    // The reported size is a first guess; the loop below reads until read() returns 0.
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    while (true) {
        // Also reached when the file has not grown: a read into zero remaining bytes would return
        // 0 and pass for the end. A file of 32044 bytes fills the buffer, which grows to 97580,
        // and the next read finds the real end.
        if (filled == bytes.size()) bytes.resize(filled + 65536); // the file grew since fstat
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failed(errno);
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        // Checked after every read, since a file that keeps growing can pass the limit after fstat
        // accepted it.
        if (auto tooLarge = sizeProblem(filled)) return FileRead{{}, std::nullopt, std::move(tooLarge)};
    }
    // Cuts off the unused zero bytes, which would otherwise count as data after the samples.
    bytes.resize(filled);
    return FileRead{std::move(bytes), std::nullopt, std::nullopt};
}

std::optional<std::string> problem(std::string_view bytes) {
    if (auto tooLarge = sizeProblem(bytes.size())) return tooLarge;
    // Must precede the field checks: they read fixed offsets up to byte 43 without testing the
    // length.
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
    // Both fields follow from the format: 2 bytes a sample times 16000 gives 32000 bytes a second,
    // and one mono frame is 2 bytes.
    if (u32(bytes, 28) != 2 * sampleRate || u16(bytes, 32) != 2)
        return std::string("the byte rate or block alignment does not match 16-bit mono at 16000 Hz");
    if (bytes.substr(36, 4) != "data")
        return "the chunk after the format is " + quotedTag(bytes.substr(36, 4)) +
               ", not \"data\" (another header size)";

    // The two comparisons below leave only equality, so the announced length is the true one. Zero
    // on both sides passes here; load refuses that case.
    const std::uint64_t announced = u32(bytes, 40);
    const std::uint64_t present = bytes.size() - headerSize;
    if (announced > present)
        return "the file is truncated: the header announces " + std::to_string(announced) + " bytes of samples, " +
               std::to_string(present) + " are there";
    if (announced < present)
        return "the file holds " + std::to_string(present - announced) + " bytes after its " +
               std::to_string(announced) + " bytes of samples";
    if (announced % 2 != 0) return std::string("the samples end in half a sample (an odd byte count)");
    // The RIFF size leaves out its own 8 bytes of tag and length: with 32000 bytes of samples the
    // file holds 32044 and the field must say 32036.
    if (u32(bytes, 4) != bytes.size() - 8)
        return "the RIFF size says " + std::to_string(u32(bytes, 4)) + " bytes, the file holds " +
               std::to_string(bytes.size() - 8) + " after it";
    return std::nullopt;
}

std::string conversionCommand(const std::string& path) {
    const std::string_view stem = Text::endsWith(path, ".wav") ? std::string_view(path).substr(0, path.size() - 4) : path;
    // The bitexact flag and the dropped metadata keep ffmpeg from putting an information chunk
    // before "data", which problem() would refuse.
    return "ffmpeg -i " + shellWord(path) + " -ar 16000 -ac 1 -c:a pcm_s16le -fflags +bitexact -map_metadata -1 " +
           shellWord(std::string(stem) + "-16k.wav");
}

Operand load(const std::string& path) {
    using Kind = Refusal::Kind;
    // A file too large comes back with `problem` set and no bytes, so that reason is used before
    // problem() is asked; empty bytes would be reported as truncated.
    FileRead file = readFile(path);
    if (file.unreadable) return {{}, Refusal{Kind::unreadable, "cannot read " + path + ": " + *file.unreadable, std::nullopt}};
    // The samples are read from byte 44 at 16 kHz: any other layout would be misread, not refused.
    if (const auto problem = file.problem ? file.problem : CanonicalWAVCheck::problem(file.bytes))
        return {{}, Refusal{Kind::notCanonical, path + " is not " + std::string(expected) + ": " + *problem,
                            "convert it with: " + conversionCommand(path)}};
    // The announced and present lengths are known to agree here, so a file of exactly the header's
    // size is the one case without samples.
    if (file.bytes.size() == headerSize)
        return {{}, Refusal{Kind::noAudio, "no audio: " + path + " holds a WAV header and no samples", std::nullopt}};
    return {std::move(file.bytes), std::nullopt};
}

} // namespace scrivet::CanonicalWAVCheck
