// The speech gate, its WAV decoding and the level measure it shares with the energy detector.

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Audio/EnergySpeechDetector.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// `frames` frames of 320 samples; the frames listed in `voiced` hold a constant `level`, the rest 0.
std::vector<float> framesWith(std::size_t frames, const std::vector<std::size_t>& voiced, float level = 0.02f) {
    std::vector<float> samples(frames * AudioGate::frameSamples, 0.0f);
    for (const std::size_t frame : voiced)
        std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(frame * AudioGate::frameSamples), AudioGate::frameSamples, level);
    return samples;
}

std::vector<std::size_t> spread(std::size_t count, std::size_t every) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(i * every);
    return out;
}

TEST(AudioGate, SpeechNeedsSixVoicedFramesOrTwoPercentOfThem) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool speech;
        double seconds;
    };
    std::vector<float> loud319(319, 0.5f);
    std::vector<float> twoFramesAndOne(641, 0.0f);
    twoFramesAndOne.back() = 1.0f; // the 641st sample is no frame of its own
    std::vector<float> lastFrameLoud = twoFramesAndOne;
    std::fill(lastFrameLoud.begin() + 320, lastFrameLoud.begin() + 640, 0.02f);
    const Case cases[] = {
        {"319 loud samples are no frame", loud319, false, 0},
        {"one frame at 0.02", framesWith(1, {0}), true, 0.02},
        {"2 voiced of 100", framesWith(100, {10, 90}), true, 0.04},
        {"1 voiced of 100", framesWith(100, {50}), false, 0.02},
        {"6 voiced in ten minutes", framesWith(30000, spread(6, 5000)), true, 0.12},
        {"5 voiced in ten minutes", framesWith(30000, spread(5, 5000)), false, 0.1},
        {"641 samples, the loud one left over", twoFramesAndOne, false, 0},
        {"641 samples, second frame voiced", lastFrameLoud, true, 0.02},
        {"just below the threshold", framesWith(10, {0, 1, 2, 3, 4, 5, 6}, 0.0119999f), false, 0},
        {"just above the threshold", framesWith(10, {0}, 0.0120001f), true, 0.02},
        {"not-a-number frames are not voiced", framesWith(10, spread(10, 1), std::nanf("")), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioGate::hasSpeech(c.samples), c.speech);
        EXPECT_DOUBLE_EQ(AudioGate::speechSeconds(c.samples), c.seconds);
    }
}

TEST(AudioGate, FrameLevelsAreSummedInSinglePrecision) {
    // 320 squares of this value add up, in 32-bit floats, to a level at the threshold; exactly
    // computed it lies 8 steps below. Every caller must take the same side of the line.
    const float value = 0.011999992653727531f;
    EXPECT_GE(EnergySpeechDetector::rms(std::vector<float>(320, value)), AudioGate::voicedRMSThreshold);
    EXPECT_TRUE(AudioGate::hasSpeech(framesWith(1, {0}, value)));
    EXPECT_DOUBLE_EQ(AudioGate::speechSeconds(framesWith(1, {0}, value)), 0.02);
}

TEST(AudioGate, DecodesTheSamplesAfterAnUninspectedHeader) {
    EXPECT_TRUE(AudioGate::decodePCM16(std::string(44, 'x')).empty());
    EXPECT_TRUE(AudioGate::decodePCM16(std::string(45, 'x')).empty());
    EXPECT_FALSE(AudioGate::hasSpeech(std::string_view(std::string(45, '\x7f'))));

    std::string wav(44, 'Z'); // not a RIFF header at all: it is skipped unread
    for (const unsigned v : {0x0000u, 0x7FFFu, 0x8000u, 0x8001u, 0xFFFFu, 0x4000u}) {
        wav += static_cast<char>(v & 0xFF);
        wav += static_cast<char>(v >> 8);
    }
    wav += '\x7f'; // a trailing odd byte
    const std::vector<float> expected{0.0f, 1.0f, -32768.0f / 32767.0f, -1.0f, -1.0f / 32767.0f, 16384.0f / 32767.0f};
    EXPECT_EQ(AudioGate::decodePCM16(wav), expected);
    EXPECT_EQ(AudioGate::pcmFloatSamples(wav), expected);
}

TEST(AudioGate, WavTestAgreesWithTheSampleTestThroughTheEncoder) {
    const auto speech = framesWith(100, {3, 40});
    const auto silence = framesWith(100, {3});
    EXPECT_TRUE(AudioGate::hasSpeech(std::string_view(WAVEncoder::encode(speech, 16000, 1.0f))));
    EXPECT_FALSE(AudioGate::hasSpeech(std::string_view(WAVEncoder::encode(silence, 16000, 1.0f))));
    EXPECT_FALSE(AudioGate::hasSpeech(std::string_view(WAVEncoder::encode({}, 16000, 1.0f))));
}

TEST(EnergySpeechDetector, LevelIsTheRootMeanSquareOfAnyPartOfABuffer) {
    const std::vector<float> buffer{3.0f, 4.0f, 0.125f, -0.125f};
    EXPECT_FLOAT_EQ(EnergySpeechDetector::rms(std::span(buffer).first(2)), std::sqrt(12.5f));
    EXPECT_EQ(EnergySpeechDetector::rms(std::span(buffer).last(2)), 0.125f);
    EXPECT_EQ(EnergySpeechDetector::rms({}), 0.0f);

    const EnergySpeechDetector detector(16000, 0.125f, 20);
    EXPECT_TRUE(detector.isSpeech(std::span(buffer).last(2))) << "the threshold is inclusive";
    EXPECT_TRUE(EnergySpeechDetector(16000, 0.0f, 20).isSpeech({})) << "an empty frame meets a threshold of 0";
    EXPECT_EQ(EnergySpeechDetector(16000, 0.012f, 0.01).frameSize, 1);
}

} // namespace
} // namespace scrivet
