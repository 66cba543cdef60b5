// The stand-in backend's recognizer through the real upload client: a WAV and a FLAC take are answered
// with a sentence naming their length, bytes that are no audio are refused with 400; and the header
// reader behind it on hand-made files, hostile ones included. The hearing stand-in: recordings decoded
// to 16 kHz mono, and espeak-ng speech answered with the engine's words only when hearing is asked for.

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "Support/AccountFakes.hpp"
#include "Support/SpokenSpeech.hpp"
#include "Support/TestBackend/TestBackendAudioLength.hpp"
#include "Support/TestBackend/TestBackendHeardAudio.hpp"
#include "Support/TestBackend/TestBackendHearing.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace scrivet {
namespace {

// A 180 Hz tone whose loudness swells and fades, touching zero every 8000 samples, which is twice
// a second. The length follows from the argument: 2.4 seconds give 38400 samples at 16 kHz.
std::string speechLikeWAV(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(16000 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 180.0 * static_cast<double>(i) / 16000.0) *
                                               std::sin(M_PI * static_cast<double>(i) / 8000.0));
    return WAVEncoder::encode(samples, 16000, 1.0f);
}

// Writes the low byte first, so le(1000, 4) is E8 03 00 00. At most 4 bytes may be asked for,
// since a shift by 32 or more is undefined for a 32-bit value.
std::string le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return out;
}

// The size field holds the payload's length without the padding byte that keeps chunks on even
// offsets: "abc" is written with size 3 but takes 12 bytes in all.
std::string chunk(std::string_view id, std::string_view payload) {
    return std::string(id) + le(static_cast<std::uint32_t>(payload.size()), 4) + std::string(payload) +
           (payload.size() % 2 ? std::string(1, '\0') : std::string());
}

// The 16-byte form of the format chunk, with the block size and byte rate derived from the rest:
// stereo 16-bit at 44100 Hz gives 4 bytes a frame and 176400 a second. The division is whole, so
// 12-bit mono gets a block size of 1. Rows that need a block size at odds with the other fields
// have to build the chunk by hand.
std::string fmt(std::uint32_t format, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
    const std::uint32_t align = channels * bits / 8;
    return chunk("fmt ", le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2));
}

// The RIFF size counts the "WAVE" tag as well, hence the 4 added. Bytes a test appends to the
// result lie outside this size.
std::string riff(const std::string& chunks) { return "RIFF" + le(static_cast<std::uint32_t>(chunks.size() + 4), 4) + "WAVE" + chunks; }

// "fLaC" and a STREAMINFO block whose rate and sample count are these.
std::string flac(std::uint32_t rate, std::uint64_t samples, std::uint8_t blockType = 0x80) {
    std::string out = "fLaC";
    // The high bit marks the last metadata block and the low seven bits are its type. The default
    // 0x80 is therefore a final STREAMINFO, while 0x84 is a final block of type 4.
    out += static_cast<char>(blockType);
    // The block length, 34, as three bytes with the high one first. The explicit count of 3 is
    // needed because the literal starts with zero bytes, at which a plain C string would end.
    out += std::string("\0\0\x22", 3);
    out += std::string(10, '\x10');
    // From the top: 20 bits of rate, 3 bits of channels less one, 5 bits of sample width less one
    // and 36 bits of sample count. The values 0 and 15 thus mean mono and 16 bits.
    const std::uint64_t packed = std::uint64_t(rate) << 44 | std::uint64_t(0) << 41 | std::uint64_t(15) << 36 | samples;
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(packed >> (8 * i) & 0xFF));
    // The 16 bytes of the MD5 field complete the block: 10 + 8 + 16 is the 34 announced, and the
    // whole string is 42 bytes long with no audio frame.
    return out + std::string(16, '\0');
}

TEST(StandInAudioLength, ReadsTheLengthFromTheHeaderAndRefusesWhatItCannotRead) {
    struct Case {
        std::string what;
        std::string bytes;
        std::optional<double> seconds;
    };
    // 64000 bytes are 32000 samples of 16 bits, or 2 seconds at 16 kHz mono.
    const std::string pcm = std::string(64000, '\x01');
    // Lengths come from whole frames over the rate: 3 bytes of 16-bit mono count as one frame, and
    // the encoder's 48800 samples at 16 kHz are 3.05 seconds. Chunk order does not matter, and
    // unknown chunks are skipped with their padding. A FLAC sample count of 0 means unknown, not
    // empty, so it yields nothing. The size 0xFFFFFFFF is there because an offset added to it in
    // 32 bits would wrap round to a small number.
    const std::vector<Case> cases = {
        {"canonical WAV", speechLikeWAV(2.4), 2.4},
        {"stereo 44.1 kHz", riff(fmt(1, 2, 44100, 16) + chunk("data", std::string(44100 * 4, '\0'))), 1.0},
        {"float samples", riff(fmt(3, 1, 8000, 32) + chunk("data", std::string(8000 * 4 / 2, '\0'))), 0.5},
        {"extensible", riff(fmt(0xFFFE, 1, 16000, 16) + chunk("data", pcm)), 2.0},
        {"other chunks first, odd padding", riff(chunk("LIST", "abc") + fmt(1, 1, 16000, 16) + chunk("data", pcm)), 2.0},
        {"data before fmt", riff(chunk("data", pcm) + fmt(1, 1, 16000, 16)), 2.0},
        {"a part frame is not counted", riff(fmt(1, 1, 16000, 16) + chunk("data", std::string(3, '\0'))), 1.0 / 16000},
        {"FLAC from the encoder", FlacEncoder::encode(std::vector<std::int16_t>(16000 * 3 + 800, 7), 16000), 3.05},
        {"FLAC at 48 kHz", flac(48000, 48000 * 5), 5.0},
        {"FLAC with an unknown length", flac(16000, 0), std::nullopt},
        {"FLAC whose first block is no STREAMINFO", flac(16000, 16000, 0x84), std::nullopt},
        {"FLAC cut short", flac(16000, 16000).substr(0, 30), std::nullopt},
        {"FLAC with rate 0", flac(0, 16000), std::nullopt},
        {"data runs past the end", riff(fmt(1, 1, 16000, 16)) + "data" + le(1000, 4) + "xx", std::nullopt},
        {"a chunk size near 4 GiB", riff(fmt(1, 1, 16000, 16)) + "junk" + le(0xFFFFFFFF, 4), std::nullopt},
        {"no fmt", riff(chunk("data", pcm)), std::nullopt},
        {"no data", riff(fmt(1, 1, 16000, 16)), std::nullopt},
        {"rate 0", riff(fmt(1, 1, 0, 16) + chunk("data", pcm)), std::nullopt},
        {"compressed format", riff(fmt(2, 1, 16000, 16) + chunk("data", pcm)), std::nullopt},
        {"no channels", riff(fmt(1, 0, 16000, 16) + chunk("data", pcm)), std::nullopt},
        {"short fmt", riff(chunk("fmt ", "abcd") + chunk("data", pcm)), std::nullopt},
        {"RIFF of another kind", "RIFF" + le(4, 4) + "AVI ", std::nullopt},
        {"text", "hello, this is not audio", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto seconds = test::AudioLength::seconds(c.bytes);
        // Stops the test when only one side has a value, so the expected length can be
        // dereferenced below.
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1e-9);
        }
    }
}

class StandInRecognitionTest : public ::testing::Test {
protected:
    SystemClock clock;
    test::TestBackend backend;
    test::HostedStandIn standIn{backend, nullptr};
    BackendProvider provider{{standIn.baseURL(), "stand-in"}, std::make_shared<test::FakeTokens>(), makeCurlHttpClient(),
                             clock};

    // The file part of every upload the stand-in received, in order.
    std::vector<test::MultipartPart> uploadedFiles() const {
        std::vector<test::MultipartPart> files;
        for (const auto& request : backend.requests())
            if (request.path == "/functions/v1/transcribe" && request.method == "POST") {
                const auto call = test::TranscribeCall::of(request);
                // The part is copied into the result, because the parsed call lives only for this
                // turn of the loop. A request without a file adds nothing.
                if (const auto* file = call.file()) files.push_back(*file);
            }
        return files;
    }
};

TEST_F(StandInRecognitionTest, AWAVAndAFlacTakeAreAnsweredWithTheirLength) {
    struct Case {
        TranscriptionEngine engine;
        double seconds;
        std::string filename;
        std::string sentence;
    };
    // The engine decides the upload form, so the two rows cover both header readers. The sentence
    // has one decimal: 7.25 is exactly halfway in binary and is expected as 7.2, while the
    // reported duration keeps the full value.
    const std::vector<Case> cases = {
        {TranscriptionEngine::parakeet, 2.4, "audio.wav", "This is the Scrivet stand-in: I heard 2.4 seconds of speech."},
        {TranscriptionEngine::groq, 7.25, "audio.flac", "This is the Scrivet stand-in: I heard 7.2 seconds of speech."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        TranscriptionOptions options;
        options.engine = c.engine;
        const Transcription answer = provider.transcribe(speechLikeWAV(c.seconds), options);
        EXPECT_EQ(answer.text, c.sentence);
        EXPECT_NEAR(answer.duration, c.seconds, 1e-6);
        // Calling back() on an empty list is undefined, so this has to stop the test. The backend
        // is shared by both rows, which makes the last upload the one of the current take.
        ASSERT_FALSE(uploadedFiles().empty());
        EXPECT_EQ(uploadedFiles().back().filename, c.filename);
    }
}

TEST_F(StandInRecognitionTest, BytesThatAreNoAudioAreRefusedWith400) {
    TranscriptionOptions options;
    options.engine = TranscriptionEngine::parakeet;
    try {
        // The length is that of a 44-byte header and one second of 16-bit samples at 16 kHz, so
        // only the content can give the bytes away as no audio.
        provider.transcribe(std::string(32044, 'x'), options);
        ADD_FAILURE() << "garbage was recognized";
    } catch (const ScrivetError& error) {
        // The kind of error is asserted first because the next line dereferences the HTTP variant.
        ASSERT_TRUE(error.is<ScrivetError::Http>()) << error.text();
        EXPECT_EQ(error.as<ScrivetError::Http>()->status, 400);
    }
}

// Little-endian samples of `bits` bits, each the 16-bit value shifted up or down to that width.
std::string pcmBytes(const std::vector<std::int16_t>& values, int bits) {
    std::string out;
    for (const auto value : values) {
        // 8-bit WAV samples are unsigned with silence at 128, so 768 becomes 3 + 128 = 131 and
        // -1024 becomes 124. Wider samples are signed and shifted up: 1000 at 24 bits is 256000,
        // written as three bytes. Widths between 8 and 16 do not work here, as the shift count
        // would be negative.
        if (bits == 8) out.push_back(static_cast<char>((value >> 8) + 128));
        else out += le(static_cast<std::uint32_t>(static_cast<std::int32_t>(value) << (bits - 16)), bits / 8);
    }
    return out;
}

// Copies the floats as they lie in memory, which matches the WAV byte order on a little-endian
// host.
std::string floatBytes(const std::vector<float>& values) {
    std::string out(values.size() * 4, '\0');
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

TEST(StandInHeardAudio, RecordingsBecome16kHzMonoAndWhatCannotBeReadGivesNothing) {
    // The lowest value is -32767 and not -32768, so that each sample can be negated for the stereo
    // case without leaving the 16-bit range.
    const std::vector<std::int16_t> ramp = {0, 1000, -1000, 16000, -16000, 32767, -32767, 256};
    // Multiples of 256, which lose nothing when reduced to 8 bits: 15872 is 62 steps and comes
    // back as 15872.
    const std::vector<std::int16_t> ramp8 = {0, 768, -1024, 15872, -16128, 32512, -32768, 256}; // 8-bit steps
    std::vector<std::int16_t> stereo; // left the ramp, right its negation: the average is silence
    for (const auto value : ramp) stereo.insert(stereo.end(), {value, static_cast<std::int16_t>(-value)});
    // Each value stands twice, so halving the rate gives the same samples whether pairs are
    // averaged or one of them is dropped.
    const std::vector<std::int16_t> twice = {0, 0, 1000, 1000, -1000, -1000, 16000, 16000};
    struct Case {
        std::string what;
        std::string bytes;
        std::optional<std::vector<std::int16_t>> samples;
    };
    // Floats are scaled by 32768 and clamped: 0.5 becomes 16384, while 2.0 and -2.0 stop at the
    // ends of the 16-bit range. Resampling is linear: between 1000 and -1000 at 8 kHz comes a 0,
    // between -1000 and 16000 comes 7500, and the last sample is held. The cut at 42 bytes leaves
    // a valid FLAC header with no frames. In the block size row the header says 2 where two 16-bit
    // channels need 4. A readable file without a single sample also gives nothing.
    const std::vector<Case> cases = {
        {"16-bit at 16 kHz", riff(fmt(1, 1, 16000, 16) + chunk("data", pcmBytes(ramp, 16))), ramp},
        {"8-bit", riff(fmt(1, 1, 16000, 8) + chunk("data", pcmBytes(ramp8, 8))), ramp8},
        {"24-bit", riff(fmt(1, 1, 16000, 24) + chunk("data", pcmBytes(ramp, 24))), ramp},
        {"32-bit", riff(fmt(1, 1, 16000, 32) + chunk("data", pcmBytes(ramp, 32))), ramp},
        {"float", riff(fmt(3, 1, 16000, 32) + chunk("data", floatBytes({0.5f, -0.25f, 2.0f, -2.0f}))),
         std::vector<std::int16_t>{16384, -8192, 32767, -32768}},
        {"stereo is averaged", riff(fmt(1, 2, 16000, 16) + chunk("data", pcmBytes(stereo, 16))),
         std::vector<std::int16_t>(ramp.size(), 0)},
        {"8 kHz is resampled", riff(fmt(1, 1, 8000, 16) + chunk("data", pcmBytes({0, 1000, -1000, 16000}, 16))),
         std::vector<std::int16_t>{0, 500, 1000, 0, -1000, 7500, 16000, 16000}},
        {"32 kHz is resampled", riff(fmt(1, 1, 32000, 16) + chunk("data", pcmBytes(twice, 16))),
         std::vector<std::int16_t>{0, 1000, -1000, 16000}},
        {"FLAC from the encoder", FlacEncoder::encode(ramp, 16000), ramp},
        {"FLAC cut after its header", FlacEncoder::encode(ramp, 16000).substr(0, 42), std::nullopt},
        {"FLAC header only, hand-made", flac(16000, 16000), std::nullopt},
        {"12-bit samples", riff(fmt(1, 1, 16000, 12) + chunk("data", std::string(16, '\0'))), std::nullopt},
        {"block size not the channels' samples", riff(chunk("fmt ", le(1, 2) + le(2, 2) + le(16000, 4) + le(64000, 4) +
                                                              le(2, 2) + le(16, 2)) + chunk("data", std::string(16, '\0'))),
         std::nullopt},
        {"no sample", riff(fmt(1, 1, 16000, 16) + chunk("data", "")), std::nullopt},
        {"text", "hello, this is not audio", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(test::HeardAudio::samples(c.bytes), c.samples);
    }
}

TEST(StandInHeardAudio, ARecordingLongerThanTheLimitIsHeardOnlyToIt) {
    // Five seconds more than the limit, so the expected size can only come from cutting. The
    // source runs at 8 kHz, which shows that the limit counts seconds of sound, not samples in the
    // file.
    const auto seconds = static_cast<std::size_t>(test::HeardAudio::maxSeconds) + 5;
    const auto wav = riff(fmt(1, 1, 8000, 16) + chunk("data", std::string(seconds * 8000 * 2, '\0')));
    const auto samples = test::HeardAudio::samples(wav);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), static_cast<std::size_t>(test::HeardAudio::maxSeconds * 16000));
}

TEST(StandInHearing, EspeakSpeechIsHeardOnlyWhenHearingIsAskedFor) {
    const auto folder = testsupport::installedSpeechModelFolder();
    std::shared_ptr<test::SpeechHearing> hearing = test::SpeechHearing::load(folder);
    // The model and the speech tools are optional on a machine, so their absence skips the test
    // and does not fail it.
    if (!hearing) GTEST_SKIP() << "the pocketsphinx-en-us model is not installed in " << folder;
    const auto speech = testsupport::spokenSpeech("please send the weekly report to the whole team on friday");
    if (speech.empty()) GTEST_SKIP() << "espeak-ng or sox is not installed";
    const double seconds = static_cast<double>(speech.size()) / 16000;
    const std::string fixed = test::AudioLength::standInSentence(seconds);

    for (const bool hears : {true, false}) {
        SCOPED_TRACE(hears ? "hearing" : "not hearing");
        test::TestBackend backend;
        test::HostedStandIn standIn{backend, nullptr,
                                    hears ? test::BatchStandIn::Hearing([hearing](std::string_view audio) {
                                        return hearing->words(audio);
                                    })
                                          : test::BatchStandIn::Hearing()};
        SystemClock clock;
        BackendProvider provider{{standIn.baseURL(), "stand-in"}, std::make_shared<test::FakeTokens>(), makeCurlHttpClient(),
                                 clock};
        TranscriptionOptions options;
        options.engine = TranscriptionEngine::groq; // uploaded as FLAC, as the app's takes are
        const Transcription answer = provider.transcribe(WAVEncoder::encode(speech, 16000, 1.0f), options);
        // A millisecond is 16 samples, and the speech need not be a whole number of them, hence
        // the wider tolerance than for the synthetic takes.
        EXPECT_NEAR(answer.duration, seconds, 1e-3);
        if (!hears) {
            EXPECT_EQ(answer.text, fixed);
            continue;
        }
        // The engine is rough on synthetic speech (its test measures a word error rate near 0.85), so
        // only the form of its answer is asserted: the engine's own lower-case words.
        EXPECT_NE(answer.text, fixed);
        // Words of lower-case letters and apostrophes, parted by single spaces. The full match
        // also rejects an empty answer, which the inequality above would let through.
        static const Text::Regex engineWords("[a-z']+( [a-z']+)*");
        EXPECT_TRUE(engineWords.fullMatch(answer.text)) << "heard: " << answer.text;
    }
}

} // namespace
} // namespace scrivet
