// The synthesized feedback sounds: short, audible, unclipped, without clicks, told apart, and scaled by
// the volume.
#include "Platform/Linux/Sound/FeedbackSounds.hpp"
#include "Platform/Sound/SoundPlayer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace scrivet {
namespace {

// The names drive the per-sound test and the pairwise one: four names make six pairs. The pitch
// test has its own table, so a new sound needs an entry in both. The tests measure the samples
// with the three helpers below, and no sound server takes part.
constexpr std::array names = {FeedbackSoundName::tink, FeedbackSoundName::funk, FeedbackSoundName::morse,
                              FeedbackSoundName::pop};

// The largest magnitude, or 0 for no samples. std::max keeps the old peak when compared with NaN,
// so a NaN would go unnoticed here; the test of the sounds checks for finite samples separately.
float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::abs(s));
    return peak;
}

double seconds(const std::vector<float>& samples) { return double(samples.size()) / FeedbackSounds::sampleRate; }

// Sign changes per second where the sound is audible (within 1 ms of a sample louder than a tenth of
// the peak, so that a gap between beeps does not count): twice the pitch of a tone.
double crossingRate(const std::vector<float>& samples) {
    // Relative to the peak, so the measured pitch does not depend on the loudness. In pure silence
    // the floor is 0 and no sample lies above it, so nothing counts as audible.
    const float floor = peakOf(samples) / 10;
    const std::size_t near = FeedbackSounds::sampleRate / 1000;
    std::size_t crossings = 0, audible = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // The window is cut at both ends of the sound. The comparison comes before the subtraction
        // because i - near is unsigned and would wrap for the first samples.
        const auto from = samples.begin() + std::ptrdiff_t(i > near ? i - near : 0);
        const auto to = samples.begin() + std::ptrdiff_t(std::min(samples.size(), i + near));
        if (std::none_of(from, to, [&](float s) { return std::abs(s) > floor; })) continue;
        ++audible;
        // Zero counts as positive, so a passage from negative through an exact zero to positive is
        // one crossing, not two.
        crossings += (samples[i] < 0) != (samples[i - 1] < 0) ? 1 : 0;
    }
    // Dividing by the audible samples alone keeps gaps from lowering the rate: a steady 1000 Hz
    // tone gives about 2000 however long its pauses are.
    return audible == 0 ? 0 : double(crossings) * FeedbackSounds::sampleRate / double(audible);
}

TEST(FeedbackSoundsTest, EachSoundIsShortAudibleUnclippedAndStartsAndEndsInSilence) {
    for (const auto name : names) {
        SCOPED_TRACE(std::string(name));
        const auto sound = FeedbackSounds::synthesize(name);
        EXPECT_GE(seconds(sound), 0.03);
        EXPECT_LE(seconds(sound), 0.3);
        EXPECT_TRUE(std::all_of(sound.begin(), sound.end(), [](float s) { return std::isfinite(s); }));
        EXPECT_NEAR(peakOf(sound), FeedbackSounds::peak, 1e-4);
        EXPECT_LT(FeedbackSounds::peak, 1.0f);
        // A sound that starts or stops at a high level clicks.
        ASSERT_FALSE(sound.empty());
        EXPECT_LT(std::abs(sound.front()), 1e-3);
        EXPECT_LT(std::abs(sound.back()), 1e-3);
        // A quiet first sample could still be followed by a jump, so the first and last 24 samples
        // must stay low as well.
        EXPECT_LT(peakOf({sound.begin(), sound.begin() + 24}), 0.1);
        EXPECT_LT(peakOf({sound.end() - 24, sound.end()}), 0.1);
    }
}

TEST(FeedbackSoundsTest, TheSoundsDifferInLengthOrPitch) {
    // Relative to the larger value: 100 and 86 count as alike (14 is not above 15), 100 and 84 as
    // different.
    const auto differ = [](double a, double b) { return std::abs(a - b) > 0.15 * std::max(a, b); };
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            SCOPED_TRACE(std::string(names[i]) + " and " + std::string(names[j]));
            const auto a = FeedbackSounds::synthesize(names[i]);
            const auto b = FeedbackSounds::synthesize(names[j]);
            EXPECT_TRUE(differ(seconds(a), seconds(b)) || differ(crossingRate(a), crossingRate(b)))
                << seconds(a) << " s, " << crossingRate(a) << "/s against " << seconds(b) << " s, " << crossingRate(b)
                << "/s";
        }
}

TEST(FeedbackSoundsTest, ThePitchesAreTheOnesDescribed) {
    // Two sign changes a cycle; Pop glides through 520…260 Hz and Funk holds 440 Hz then 330 Hz.
    const struct {
        std::string_view name;
        double lowHz, highHz;
    } cases[] = {{FeedbackSoundName::tink, 2000, 2200},
                 {FeedbackSoundName::morse, 950, 1050},
                 {FeedbackSoundName::pop, 260, 520},
                 {FeedbackSoundName::funk, 330, 440}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // This is an average over the whole sound, so for a glide or two notes it only has to fall
        // between the outer pitches.
        const double hz = crossingRate(FeedbackSounds::synthesize(c.name)) / 2;
        EXPECT_GE(hz, c.lowHz);
        EXPECT_LE(hz, c.highHz);
    }
}

TEST(FeedbackSoundsTest, TheVolumeScalesEverySampleWithinZeroToOne) {
    const auto sound = FeedbackSounds::synthesize(FeedbackSoundName::pop);
    // The gain is the volume limited to 0…1, with NaN expected as silence. NaN needs its own
    // handling, since std::clamp would hand it through.
    const struct {
        float volume;
        float gain;
    } cases[] = {{1, 1}, {0.5f, 0.5f}, {0.25f, 0.25f}, {0, 0}, {2, 1}, {-1, 0},
                 {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        const auto out = FeedbackSounds::scaled(sound, c.volume);
        // Stops here on a mismatch, because the loop below indexes both vectors by the same
        // position.
        ASSERT_EQ(out.size(), sound.size());
        EXPECT_FLOAT_EQ(peakOf(out), FeedbackSounds::peak * c.gain);
        for (std::size_t i = 0; i < out.size(); i += 97) ASSERT_FLOAT_EQ(out[i], sound[i] * c.gain) << i;
    }
}

TEST(FeedbackSoundsTest, ANameWithoutASoundGivesNothing) {
    // An unknown name is answered with an empty vector, not an exception.
    for (const std::string_view name : {"", "Glass", "Tink "}) EXPECT_TRUE(FeedbackSounds::synthesize(name).empty()) << name;
}

} // namespace
} // namespace scrivet
