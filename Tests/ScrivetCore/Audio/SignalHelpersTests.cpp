// The energy frame test and the gain of quiet recordings.

#include "ScrivetCore/Audio/AudioNormalize.hpp"
#include "ScrivetCore/Audio/EnergySpeechDetector.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace scrivet;

namespace {

// The size is rate × milliseconds / 1000, so 16000 at 20 ms gives 320. The static helper reports
// through its return value whether a size exists: an infinite or huge duration has no integer
// frame size and yields false.
TEST(EnergySpeechDetector, FrameSizeRoundsHalvesAwayFromZeroAndIsAtLeastOne) {
    EXPECT_EQ(EnergySpeechDetector(16000, 0.012f, 20).frameSize, 320);
    EXPECT_EQ(EnergySpeechDetector(44100, 0.012f, 20).frameSize, 882);
    EXPECT_EQ(EnergySpeechDetector(25, 0.012f, 20).frameSize, 1);   // 0.5 rounds to 1
    EXPECT_EQ(EnergySpeechDetector(75, 0.012f, 20).frameSize, 2);   // 1.5 rounds to 2
    EXPECT_EQ(EnergySpeechDetector(10, 0.012f, 20).frameSize, 1);   // 0.2 rounds to 0, raised to 1
    std::int64_t size = 0;
    EXPECT_FALSE(EnergySpeechDetector::frameSizeFor(16000, std::numeric_limits<double>::infinity(), size));
    EXPECT_FALSE(EnergySpeechDetector::frameSizeFor(16000, 1e300, size));
}

// The alternating signs sum to zero, yet the level is 0.5, which equals the threshold and counts
// as speech. One NaN silences a frame despite its loud 0.9, and an empty frame is silence. These
// frames are far shorter than frameSize, so isSpeech judges whatever length it is given.
TEST(EnergySpeechDetector, AFrameIsSpeechFromTheThresholdOnAndNaNIsSilence) {
    const EnergySpeechDetector detector(16000, 0.5f, 20);
    const std::vector<float> atThreshold{0.5f, -0.5f, 0.5f, -0.5f};
    const std::vector<float> below{0.49f, -0.49f};
    const std::vector<float> withNaN{0.9f, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_TRUE(detector.isSpeech(atThreshold));
    EXPECT_FALSE(detector.isSpeech(below));
    EXPECT_FALSE(detector.isSpeech(withNaN));
    EXPECT_FALSE(detector.isSpeech({}));
}

// The gain is 0.3 divided by the peak, at most 4: a peak of 0.05 asks for 6, gets 4 and ends at
// 0.2. Peaks under 0.02 stay as they are.
TEST(AudioNormalize, OnlyQuietPeaksAreRaisedWithTheGainCappedAtFour) {
    struct Case {
        std::vector<float> in;
        std::vector<float> out;
    };
    const Case cases[] = {
        {{}, {}},
        {{0.1f, -0.05f}, {0.3f, -0.15f}},     // gain 3
        {{0.05f, -0.02f}, {0.2f, -0.08f}},    // gain 6 capped at 4
        {{0.3f, 0.1f}, {0.3f, 0.1f}},         // peak not below 0.3
        {{0.019f, 0.01f}, {0.019f, 0.01f}},   // peak below 0.02
    };
    for (const auto& c : cases) {
        const auto out = AudioNormalize::normalized(c.in);
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6);
    }
}

} // namespace
