#pragma once
// The strict test of canonical WAV data (16-bit mono PCM at 16 kHz behind a fixed 44-byte header) that
// the command-line modes apply to a file before handing its bytes to the pipeline, which reads the
// samples from byte 44 on and times them at 16 kHz: any other layout would be misread, not refused.
//
// Thread safety: callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet::CanonicalWAVCheck {

inline constexpr std::string_view expected = "a 16 kHz mono 16-bit PCM WAV file with a plain 44-byte header";
// The largest file the header's 32-bit RIFF size can describe: a longer one is refused unread.
inline constexpr std::uint64_t maximumBytes = 8 + 0xFFFF'FFFFull;

// What is wrong with a file of `size` bytes before reading it; nothing when it is not too large.
std::optional<std::string> sizeProblem(std::uint64_t size);

// A file's bytes; or why it could not be read, in the system's words ("No such file or directory",
// "Is a directory"); or what makes it unusable as canonical WAV data when it is too large to read.
struct FileRead {
    std::string bytes;
    std::optional<std::string> unreadable;
    std::optional<std::string> problem;
};
FileRead readFile(const std::string& path);

// Nothing when `bytes` is canonical WAV data; otherwise what is wrong, in a few words ("the file is
// truncated: the header announces 32000 bytes of samples, 1200 are there"). Reads only the header.
std::optional<std::string> problem(std::string_view bytes);

// The ffmpeg command that converts `path` into canonical WAV data beside it ("take.wav" →
// "take-16k.wav"), each path quoted for a POSIX shell where it needs it.
std::string conversionCommand(const std::string& path);

// Why a command-line mode refuses its WAV operand, as the line it prints (after its error prefix),
// and, for data of another layout, a second line with the conversion command.
struct Refusal {
    enum class Kind { unreadable, notCanonical, noAudio };
    Kind kind;
    std::string message;
    std::optional<std::string> hint;
};
// The file at `path` as canonical WAV data that holds at least one sample, or why it is refused.
struct Operand {
    std::string bytes;
    std::optional<Refusal> refusal;
};
Operand load(const std::string& path);

} // namespace scrivet::CanonicalWAVCheck
