#pragma once
// How long an uploaded recording plays, read from its header alone: a RIFF/WAVE file's "fmt " and
// "data" chunks, or a FLAC file's STREAMINFO block. The bytes come from a client and are read
// hostile: every size is checked against what the bytes hold, nothing is allocated and nothing is
// decoded, so the time taken is bounded by the number of chunks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet::test::AudioLength {

// The format of a RIFF/WAVE file and its last "data" chunk, whose bytes lie inside the file. The
// format of an extensible file is its sub-format's (1 integer PCM, 3 float).
struct WAVLayout {
    std::uint32_t format = 0; // 1 integer PCM, 3 float
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t blockAlign = 0;
    std::uint32_t bitsPerSample = 0;
    std::string_view data;
};
// Nothing for a file that is no WAV, has a chunk running past the end, or lacks "fmt " or "data",
// and for a format other than integer PCM or float, no channel, a rate or block size of 0.
std::optional<WAVLayout> wavLayout(std::string_view wav);

// The playing time in seconds of a WAV file (integer PCM, float or extensible format, any channel
// count; the last "data" chunk counts, in whole frames) or a FLAC file (STREAMINFO's sample count at
// its rate); nothing for anything else, for a chunk that runs past the end, and for a FLAC file whose
// sample count is unknown (0).
std::optional<double> seconds(std::string_view audio);

// The stand-in recognizer's answer for audio of this length, to a tenth of a second:
// "This is the Scrivet stand-in: I heard 2.4 seconds of speech."
std::string standInSentence(double seconds);

} // namespace scrivet::test::AudioLength
