#include "ScrivetCore/Audio/AudioNormalize.hpp"

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace
} // namespace scrivet
