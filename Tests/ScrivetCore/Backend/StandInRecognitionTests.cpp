// The stand-in backend's recognizer through the real upload client: a WAV and a FLAC take are answered
// with a sentence naming their length, bytes that are no audio are refused with 400; and the header
// reader behind it on hand-made files, hostile ones included.

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "Support/AccountFakes.hpp"
#include "Support/TestBackend/TestBackendAudioLength.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace scrivet {
namespace {

std::string speechLikeWAV(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(16000 * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 180.0 * static_cast<double>(i) / 16000.0) *
                                               std::sin(M_PI * static_cast<double>(i) / 8000.0));
    return WAVEncoder::encode(samples, 16000, 1.0f);
}

std::string le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return out;
}

std::string chunk(std::string_view id, std::string_view payload) {
    return std::string(id) + le(static_cast<std::uint32_t>(payload.size()), 4) + std::string(payload) +
           (payload.size() % 2 ? std::string(1, '\0') : std::string());
}

std::string fmt(std::uint32_t format, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
    const std::uint32_t align = channels * bits / 8;
    return chunk("fmt ", le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2));
}

std::string riff(const std::string& chunks) { return "RIFF" + le(static_cast<std::uint32_t>(chunks.size() + 4), 4) + "WAVE" + chunks; }

// "fLaC" and a STREAMINFO block whose rate and sample count are these.
std::string flac(std::uint32_t rate, std::uint64_t samples, std::uint8_t blockType = 0x80) {
    std::string out = "fLaC";
    out += static_cast<char>(blockType);
    out += std::string("\0\0\x22", 3);
    out += std::string(10, '\x10');
    const std::uint64_t packed = std::uint64_t(rate) << 44 | std::uint64_t(0) << 41 | std::uint64_t(15) << 36 | samples;
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(packed >> (8 * i) & 0xFF));
    return out + std::string(16, '\0');
}

TEST(StandInAudioLength, ReadsTheLengthFromTheHeaderAndRefusesWhatItCannotRead) {
    struct Case {
        std::string what;
        std::string bytes;
        std::optional<double> seconds;
    };
    const std::string pcm = std::string(64000, '\x01');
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
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 1e-9);
        }
    }
}

class StandInRecognitionTest : public ::testing::Test {
protected:
    test::TestBackend backend;
    test::HostedStandIn standIn{backend, nullptr};
    BackendProvider provider{{standIn.baseURL(), "stand-in"}, std::make_shared<test::FakeTokens>(), makeCurlHttpClient()};

    // The file part of every upload the stand-in received, in order.
    std::vector<test::MultipartPart> uploadedFiles() const {
        std::vector<test::MultipartPart> files;
        for (const auto& request : backend.requests())
            if (request.path == "/functions/v1/transcribe" && request.method == "POST") {
                const auto call = test::TranscribeCall::of(request);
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
        ASSERT_FALSE(uploadedFiles().empty());
        EXPECT_EQ(uploadedFiles().back().filename, c.filename);
    }
}

TEST_F(StandInRecognitionTest, BytesThatAreNoAudioAreRefusedWith400) {
    TranscriptionOptions options;
    options.engine = TranscriptionEngine::parakeet;
    try {
        provider.transcribe(std::string(32044, 'x'), options);
        ADD_FAILURE() << "garbage was recognized";
    } catch (const ScrivetError& error) {
        ASSERT_TRUE(error.is<ScrivetError::Http>()) << error.text();
        EXPECT_EQ(error.as<ScrivetError::Http>()->status, 400);
    }
}

} // namespace
} // namespace scrivet
