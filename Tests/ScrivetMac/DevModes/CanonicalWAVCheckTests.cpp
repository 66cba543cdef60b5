/*
 * Pins down which WAV files count as 16 kHz mono 16-bit PCM with a 44-byte header, and the exact
 * words used to turn others down. Apart from the empty input, the byte strings come from the
 * project's encoder and are used whole, cut short or with parts of the header changed. The tests
 * go from the layout check on bytes in memory, over the ffmpeg command offered as a remedy, to
 * loading from disk, where both meet in a refusal with a message and an optional hint.
 */
#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

using namespace scrivet;

namespace {

// The default of 1600 samples makes 3200 bytes of samples, a file of 3244 bytes and a RIFF size of
// 3236. The expected texts below quote these numbers, so changing the default means changing them
// too.
std::string canonical(std::size_t samples = 1600) {
    return WAVEncoder::encode(std::vector<float>(samples, 0.25f), 16000, 1.0f);
}

// Overwrites two bytes in place, lowest first, as WAV headers store numbers. The string must
// already reach past the second byte, because indexing does not make it grow.
void putU16(std::string& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8 & 0xff);
}

// The low half goes first, so 22050 = 0x5622 is stored as 22 56 00 00.
void putU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    putU16(bytes, at, value & 0xffff);
    putU16(bytes, at + 2, value >> 16);
}

TEST(CanonicalWAVCheck, AcceptsTheWritersOutputOfAnyLength) {
    // Zero samples pass here because the header alone is a correct layout. Refusing such a file as
    // having no audio is left to load().
    for (const std::size_t samples : {0u, 1u, 16000u})
        EXPECT_EQ(CanonicalWAVCheck::problem(canonical(samples)), std::nullopt) << samples;
}

// Each case breaks one thing a reader that takes the samples from byte 44 at 16 kHz would misread.
TEST(CanonicalWAVCheck, RefusesEveryOtherLayoutWithItsReason) {
    // Each case gets a fresh copy, so no change carries over into the next. The parameter is auto
    // because every lambda passed in has a type of its own.
    const auto changed = [](auto change) {
        std::string bytes = canonical();
        change(bytes);
        return bytes;
    };
    // A format chunk of 18 bytes (as some writers make it) moves the data chunk by two bytes.
    std::string longFormat = canonical();
    // The two zero bytes go to the end of the format chunk. Its size field at 16 and the RIFF size
    // at 4 are then brought into line, so the longer chunk is the only thing left to object to.
    longFormat.insert(36, 2, '\0');
    putU32(longFormat, 16, 18);
    putU32(longFormat, 4, static_cast<std::uint32_t>(longFormat.size() - 8));
    // A "LIST" chunk between the format and the samples.
    std::string listChunk = canonical();
    listChunk.insert(36, std::string("LIST\4\0\0\0INFO"));
    putU32(listChunk, 4, static_cast<std::uint32_t>(listChunk.size() - 8));

    // Some rows break more than one rule, and the reason shows which is reported: stereo and 22050
    // Hz leave the byte rate as it was, and the trailing chunk leaves the RIFF size too small, yet
    // the more telling cause is named. The literal in the last row is split after \xff because the
    // letters "ab" would otherwise be read as part of the hex number.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty", "", "the file is truncated: 0 bytes, shorter than the 44-byte header"},
        {"header cut", canonical().substr(0, 43), "the file is truncated: 43 bytes, shorter than the 44-byte header"},
        {"samples cut", canonical(1600).substr(0, 44 + 1000),
         "the file is truncated: the header announces 3200 bytes of samples, 1000 are there"},
        {"not RIFF", changed([](std::string& b) { b.replace(0, 4, "RIFX"); }), "not a RIFF/WAVE file"},
        {"not WAVE", changed([](std::string& b) { b.replace(8, 4, "AVI "); }), "not a RIFF/WAVE file"},
        {"format chunk of 18 bytes", longFormat, "the format chunk holds 18 bytes, not 16 (another header size)"},
        {"LIST before data", listChunk, "the chunk after the format is \"LIST\", not \"data\" (another header size)"},
        {"float samples", changed([](std::string& b) { putU16(b, 20, 3); }), "the sample format is 3, not integer PCM (1)"},
        {"stereo", changed([](std::string& b) { putU16(b, 22, 2); }), "the file has 2 channels, not 1"},
        {"22050 Hz", changed([](std::string& b) { putU32(b, 24, 22050); }), "the sample rate is 22050 Hz, not 16000 Hz"},
        {"8-bit", changed([](std::string& b) { putU16(b, 34, 8); }), "the samples have 8 bits, not 16"},
        {"byte rate", changed([](std::string& b) { putU32(b, 28, 16000); }),
         "the byte rate or block alignment does not match 16-bit mono at 16000 Hz"},
        {"trailing chunk", canonical() + std::string("LIST\0\0\0\0", 8), "the file holds 8 bytes after its 3200 bytes of samples"},
        {"odd data size",
         changed([](std::string& b) {
             // Dropping one byte and lowering both sizes to match, 3199 for the samples and 3235
             // for the RIFF size, leaves the half sample as the only fault.
             b.pop_back();
             putU32(b, 40, 3199);
             putU32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
         }),
         "the samples end in half a sample (an odd byte count)"},
        {"RIFF size", changed([](std::string& b) { putU32(b, 4, 0xffffffff); }),
         "the RIFF size says 4294967295 bytes, the file holds 3236 after it"},
        {"binary chunk id", changed([](std::string& b) { b.replace(12, 4, std::string("\x01\xff" "ab", 4)); }),
         "the first chunk is \"\\x01\\xffab\", not the format chunk \"fmt \""},
    };
    for (const auto& c : cases) EXPECT_EQ(CanonicalWAVCheck::problem(c.bytes), c.reason) << c.name;
}

// The command a refusal prints: it must run as it is in a shell, whatever the file is called.
TEST(CanonicalWAVCheck, TheConversionCommandQuotesWhatAShellWouldSplit) {
    const std::string options = " -ar 16000 -ac 1 -c:a pcm_s16le -fflags +bitexact -map_metadata -1 ";
    // A ".wav" ending is replaced by "-16k.wav", while any other name gets it appended, so the
    // output never has the input's name in these rows. Spaces, quotes, "$", ";" and letters
    // outside ASCII lead to single quotes around the whole path. A quote inside closes them, adds
    // \' and opens them again.
    const struct {
        const char* path;
        std::string command;
    } cases[] = {
        {"take.wav", "ffmpeg -i take.wav" + options + "take-16k.wav"},
        {"/tmp/a_b-c.d/take.wav", "ffmpeg -i /tmp/a_b-c.d/take.wav" + options + "/tmp/a_b-c.d/take-16k.wav"},
        {"voice.mp3", "ffmpeg -i voice.mp3" + options + "voice.mp3-16k.wav"},
        {"my take.wav", "ffmpeg -i 'my take.wav'" + options + "'my take-16k.wav'"},
        {"it's.wav", "ffmpeg -i 'it'\\''s.wav'" + options + "'it'\\''s-16k.wav'"},
        {"$HOME;rm.wav", "ffmpeg -i '$HOME;rm.wav'" + options + "'$HOME;rm-16k.wav'"},
        {"café.wav", "ffmpeg -i 'café.wav'" + options + "'café-16k.wav'"},
    };
    for (const auto& c : cases) EXPECT_EQ(CanonicalWAVCheck::conversionCommand(c.path), c.command) << c.path;
}

// What load() refuses and why: the system's reason for a file it cannot read (without waiting on a
// FIFO), the layout problem with the conversion command, and a header without samples as no audio.
TEST(CanonicalWAVCheck, LoadSaysWhyItRefusesAFile) {
    using Kind = CanonicalWAVCheck::Refusal::Kind;
    testsupport::TemporaryDirectory folder;
    const std::string dir = folder.path().string();
    const std::string fifo = dir + "/fifo.wav";
    // No one opens the other end of this FIFO, so an ordinary blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One sample is the least that counts as audio: 46 bytes against the 44 of the empty file
    // below.
    const std::string good = folder.write("good.wav", canonical(1)).string();
    const std::string empty = folder.write("empty.wav", canonical(0)).string();
    const std::string stereo = folder.write("stereo.wav", [] {
        std::string bytes = canonical();
        putU16(bytes, 22, 2);
        return bytes;
    }()).string();

    // A row without a kind is the file that must load. Only the layout problem carries a hint,
    // since converting would not help with a file that cannot be read or has no samples.
    const struct {
        std::string path;
        std::optional<Kind> kind;
        std::string message;
        std::optional<std::string> hint;
    } cases[] = {
        {good, std::nullopt, "", std::nullopt},
        {dir + "/missing.wav", Kind::unreadable, "cannot read " + dir + "/missing.wav: No such file or directory", std::nullopt},
        {dir, Kind::unreadable, "cannot read " + dir + ": Is a directory", std::nullopt},
        {good + "/inside.wav", Kind::unreadable, "cannot read " + good + "/inside.wav: Not a directory", std::nullopt},
        {fifo, Kind::unreadable, "cannot read " + fifo + ": Not a regular file", std::nullopt},
        {stereo, Kind::notCanonical,
         stereo + " is not a 16 kHz mono 16-bit PCM WAV file with a plain 44-byte header: the file has 2 channels, not 1",
         "convert it with: " + CanonicalWAVCheck::conversionCommand(stereo)},
        {empty, Kind::noAudio, "no audio: " + empty + " holds a WAV header and no samples", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto loaded = CanonicalWAVCheck::load(c.path);
        if (!c.kind) {
            // The message is streamed only when the comparison fails, which is when a refusal
            // exists, so reading through the optional is fine here.
            EXPECT_EQ(loaded.refusal, std::nullopt) << loaded.refusal->message;
            EXPECT_EQ(loaded.bytes, canonical(1));
            continue;
        }
        // Has to be an ASSERT: the lines below read through the optional, which must not be empty.
        ASSERT_TRUE(loaded.refusal) << c.path;
        EXPECT_EQ(loaded.refusal->kind, *c.kind) << c.path;
        EXPECT_EQ(loaded.refusal->message, c.message);
        EXPECT_EQ(loaded.refusal->hint, c.hint) << c.path;
        // A refusal hands over no bytes, even for the stereo and empty files, whose content could
        // be read.
        EXPECT_EQ(loaded.bytes, "") << c.path;
    }
}

} // namespace
