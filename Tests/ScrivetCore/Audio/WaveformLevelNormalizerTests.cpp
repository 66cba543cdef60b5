// The waveform meter's level: floor, peak, gate and smoothing over buffer levels.

#include "ScrivetCore/Audio/WaveformLevelNormalizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace scrivet {
namespace {

struct Expected {
    float level;
    std::int64_t samples;
    double displayed;
    double floor;
    double peak;
};

TEST(WaveformLevelNormalizer, FollowsFloorPeakAndSmoothingBufferByBuffer) {
    WaveformLevelNormalizer meter;
    EXPECT_EQ(meter.floor, 0.005);
    EXPECT_EQ(meter.peak, 0.012);
    EXPECT_EQ(meter.displayed, 0);
    // Worked by hand from the rules: a loud buffer sets the peak, a quieter one sits below the decayed
    // peak, a quiet one pulls the floor down at once and gives a target of 0.
    const Expected steps[] = {
        {0.1f, 1600, 0.7134952031398099, 0.005, 0.1},
        {0.03f, 3200, 0.3386749696520985, 0.005, 0.08464817248906141},
        {0.001f, 320, 0.26376033157173856, 0.001, 0.08324906126116027},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.level);
        EXPECT_NEAR(meter.normalize(s.level, s.samples), s.displayed, 1e-6);
        EXPECT_NEAR(meter.floor, s.floor, 1e-8); // the levels come in as 32-bit floats
        EXPECT_NEAR(meter.peak, s.peak, 1e-8);
    }
}

TEST(WaveformLevelNormalizer, AnEmptyBufferChangesNothing) {
    WaveformLevelNormalizer meter;
    const float shown = meter.normalize(0.2f, 800);
    const WaveformLevelNormalizer before = meter;
    EXPECT_EQ(meter.normalize(0.9f, 0), shown);
    EXPECT_EQ(meter.normalize(0.9f, -320), shown);
    EXPECT_EQ(meter.floor, before.floor);
    EXPECT_EQ(meter.peak, before.peak);
    EXPECT_EQ(meter.displayed, before.displayed);
}

TEST(WaveformLevelNormalizer, SilenceDecaysToZeroAndFullScaleClimbsAFifthPerBuffer) {
    WaveformLevelNormalizer meter;
    for (int i = 0; i < 50; ++i) meter.normalize(0.3f, 320);
    for (int i = 0; i < 250; ++i) meter.normalize(0.0f, 320);
    EXPECT_EQ(meter.floor, 0.0);
    EXPECT_LT(meter.displayed, 1e-9);

    const double step = 1 - std::exp(-0.02 / 0.08); // about 22 % of the distance per 320 samples
    const double first = meter.normalize(1.0f, 320);
    EXPECT_NEAR(first, step, 1e-6);
    EXPECT_EQ(meter.peak, 1.0);
    EXPECT_NEAR(meter.normalize(1.0f, 320), first + step * (1 - first), 1e-6);
}

TEST(WaveformLevelNormalizer, TheFloorNeverRisesAboveItsCeilingInALoudRoom) {
    WaveformLevelNormalizer meter;
    for (int i = 0; i < 3000; ++i) meter.normalize(0.4f, 320); // a minute of loud room
    EXPECT_EQ(meter.floor, 0.005);
    // Once the peak has settled, anything above the 0.006 gate shows; anything below it does not.
    WaveformLevelNormalizer quiet;
    for (int i = 0; i < 3000; ++i) quiet.normalize(0.0061f, 320);
    EXPECT_GT(quiet.displayed, 0);
    WaveformLevelNormalizer under;
    for (int i = 0; i < 3000; ++i) under.normalize(0.0059f, 320);
    EXPECT_EQ(under.displayed, 0);
}

TEST(WaveformLevelNormalizer, LevelsThatAreNotNumbersShowAsSilenceAndLeaveTheMeterWorking) {
    for (const float broken : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0f}) {
        SCOPED_TRACE(broken);
        WaveformLevelNormalizer meter;
        EXPECT_EQ(meter.normalize(broken, 320), 0.0f);
        EXPECT_EQ(meter.floor, 0.0);
        EXPECT_EQ(meter.peak, 0.012);
        EXPECT_GT(meter.normalize(0.1f, 1600), 0.5f) << "a real level after it still moves the meter";
    }
}

} // namespace
} // namespace scrivet
