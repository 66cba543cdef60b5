#include "ScrivetCore/Audio/AudioNormalize.hpp"
#include "ScrivetCore/Audio/QuietMicPolicy.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <limits>
#include <vector>

namespace scrivet {
namespace {

TEST(AudioNormalize, GainFollowsThePeakWithinItsBounds) {
    struct Case {
        float peak;
        float gain;
    };
    const Case cases[] = {
        {0.01f, 1.0f},  // below the silence floor
        {0.02f, 4.0f},  // 15 capped to 4
        {0.075f, 4.0f}, // exactly the cap
        {0.15f, 2.0f},
        {0.3f, 1.0f},   // already at the target
        {0.9f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(AudioNormalize::asrGain(c.peak), c.gain) << c.peak;
}

TEST(AudioNormalize, ScalesQuietAudioAndLeavesTheRestAlone) {
    const std::vector<float> quiet = {0.1f, -0.1f, 0.05f};
    const auto raised = AudioNormalize::normalized(quiet);
    ASSERT_EQ(raised.size(), 3u);
    EXPECT_FLOAT_EQ(raised[0], 0.3f);
    EXPECT_FLOAT_EQ(raised[1], -0.3f);
    EXPECT_FLOAT_EQ(raised[2], 0.15f);

    const std::vector<float> faint = {0.05f, 0.0f, -0.01f};
    EXPECT_FLOAT_EQ(AudioNormalize::normalized(faint)[0], 0.2f) << "gain 4";

    const std::vector<float> zeros(100, 0.0f);
    EXPECT_EQ(AudioNormalize::normalized(zeros), zeros);
    const std::vector<float> loud = {0.5f, -0.2f};
    EXPECT_EQ(AudioNormalize::normalized(loud), loud);
    EXPECT_TRUE(AudioNormalize::normalized({}).empty());
    EXPECT_FLOAT_EQ(AudioNormalize::peak(std::vector<float>{0.1f, -0.25f}), 0.25f);
}

TEST(AudioNormalize, SameInputAlwaysGivesTheSameSamples) {
    std::vector<float> samples(4000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.07f * std::sin(float(i) * 0.01f);
    EXPECT_EQ(AudioNormalize::normalized(samples), AudioNormalize::normalized(samples));
}

// Canonical WAV data of `count` samples that are all 0 but one 16-bit value `loudest`.
std::string recording(std::size_t count, std::int16_t loudest) {
    std::string wav = WAVEncoder::encode(std::vector<float>(count, 0.0f), 16000, 1.0f);
    const std::size_t at = 44 + 2 * (count / 2);
    wav[at] = static_cast<char>(static_cast<std::uint16_t>(loudest) & 0xFF);
    wav[at + 1] = static_cast<char>(static_cast<std::uint16_t>(loudest) >> 8);
    return wav;
}

TEST(QuietMicPolicy, HintsOnlyWhenTheMicrophoneHeardSomethingForASecond) {
    struct Case {
        const char* name;
        std::string wav;
        bool notify;
    };
    const Case cases[] = {
        {"header only", WAVEncoder::encode({}, 16000, 1.0f), false},
        {"15,999 samples at 0.5", WAVEncoder::encode(std::vector<float>(15999, 0.5f), 16000, 1.0f), false},
        {"16,000 samples, loudest 656 (0.02002)", recording(16000, 656), true},
        {"16,000 samples, loudest 655 (0.01999)", recording(16000, 655), false},
        {"16,000 samples, loudest -656", recording(16000, -656), true},
    };
    for (const auto& c : cases) EXPECT_EQ(QuietMicPolicy::shouldNotify(std::string_view(c.wav)), c.notify) << c.name;

    EXPECT_TRUE(QuietMicPolicy::shouldNotify(0.02f, 1.0));
    EXPECT_FALSE(QuietMicPolicy::shouldNotify(0.02f, 0.999));
    EXPECT_FALSE(QuietMicPolicy::shouldNotify(0.0199f, 5.0));
    EXPECT_FALSE(QuietMicPolicy::shouldNotify(std::numeric_limits<float>::infinity(), 5.0));
    EXPECT_FALSE(QuietMicPolicy::shouldNotify(std::numeric_limits<float>::quiet_NaN(), 5.0));
    EXPECT_EQ(QuietMicPolicy::message, "No speech detected. Try speaking closer to your microphone.");
}

} // namespace
} // namespace scrivet
