// The seam of a Bluetooth cut-over: content frames and levels, the head's gain, the crossfade length
// and the composed samples.

#include "ScrivetCore/Audio/AudioSeam.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace scrivet {
namespace {

// Whole frames at constant amplitudes (0 for a silent frame), in order.
std::vector<float> seamFrames(std::initializer_list<float> amplitudes) {
    std::vector<float> out;
    for (const float a : amplitudes) out.insert(out.end(), 320, a);
    return out;
}

std::vector<float> seamJoined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The level of frames at constant amplitudes, straight from the definition: the loudest ⌈n ÷ 4⌉ mean
// squares averaged.
float levelOfLoudest(std::vector<float> amplitudes) {
    std::sort(amplitudes.rbegin(), amplitudes.rend());
    const std::size_t k = (amplitudes.size() + 3) / 4;
    double sum = 0;
    for (std::size_t i = 0; i < k; ++i) sum += double(amplitudes[i] * amplitudes[i]);
    return static_cast<float>(std::sqrt(sum / double(k)));
}

TEST(AudioSeam, ContentFramesAndLevelsComeFromTheLoudestQuarterOfTheSpeech) {
    const float atFloor = AudioSeam::contentFloor;
    const float underFloor = std::nextafter(atFloor, 0.0f);
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::int64_t contentFrames;
        float level;
    };
    const Case cases[] = {
        {"nothing", {}, 0, 0},
        {"319 samples: no frame, their plain RMS", std::vector<float>(319, -0.5f), 0, 0.5f},
        {"a frame at exactly the floor is content", seamFrames({atFloor}), 1, atFloor},
        {"a frame just under the floor is not", seamFrames({underFloor}), 0, 0},
        {"silence does not dilute one content frame", seamFrames({0, 0.02f, 0, 0, 0.001f}), 1, 0.02f},
        {"8 content frames: the loudest 2", seamFrames({0.01f, 0.08f, 0, 0.03f, 0.05f, 0.07f, 0.02f, 0.04f, 0.06f}), 8,
         levelOfLoudest({0.01f, 0.08f, 0.03f, 0.05f, 0.07f, 0.02f, 0.04f, 0.06f})},
        {"5 content frames: the loudest 2", seamFrames({0.05f, 0.01f, 0.03f, 0.02f, 0.04f}), 5, levelOfLoudest({0.05f, 0.01f, 0.03f, 0.02f, 0.04f})},
        {"a trailing part of a frame is ignored", seamJoined(seamFrames({0.01f}), std::vector<float>(319, 0.9f)), 1, 0.01f},
        {"only quiet frames", seamFrames({0.001f, 0.003f}), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioSeam::contentFrames(c.samples), c.contentFrames) << c.name;
        EXPECT_FLOAT_EQ(AudioSeam::segmentLevel(c.samples), c.level) << c.name;
    }
}

TEST(AudioSeam, HeadGainRaisesAQuietHeadWithinItsPeakAndTheCap) {
    // 10 frames at a level, then a crossfade part of 192 samples, then a part the gain never reaches.
    const auto head = [](float level, float fadePeak, float afterPeak) {
        auto h = seamFrames({level, level, level, level, level, level, level, level, level, level});
        h.insert(h.end(), 192, 0.0f);
        h[3200 + 100] = fadePeak;
        h.insert(h.end(), 200, 0.0f);
        h[3200 + 192 + 50] = afterPeak;
        return h;
    };
    struct Case {
        const char* name;
        std::vector<float> head;
        std::optional<std::int64_t> keep;
        std::int64_t fade;
        float gain;
    };
    const Case cases[] = {
        {"level 0.02, peak 0.5: min(1.9, 5, 4)", head(0.02f, 0.5f, 0.99f), 3200, 192, 0.95f / 0.5f},
        {"a crossfade longer than the head is cut to it", head(0.02f, 0.5f, 0.99f), 3200, 100'000, 1.0f},
        {"a peak beyond the crossfade does not count", head(0.02f, 0.5f, 0.99f), 3200, 100, 4.0f},
        {"level 0.05: 0.1 / level", head(0.05f, 0, 0), 3200, 192, 0.1f / 0.05f},
        {"level 0.01: capped at 4", head(0.01f, 0, 0), 3200, 192, 4.0f},
        {"a peak at 0.95 in the crossfade", head(0.02f, 0.95f, 0), 3200, 192, 1.0f},
        {"a peak near 0.95 never lowers the gain under 1", head(0.09f, 0.94f, 0), 3200, 192, 0.95f / 0.94f},
        {"level 0.1", head(0.1f, 0, 0), 3200, 192, 1.0f},
        {"5 content frames", seamFrames({0.02f, 0.02f, 0.02f, 0.02f, 0.02f, 0, 0}), std::nullopt, 0, 1.0f},
        {"6 content frames, no keep: the whole head", seamFrames({0.02f, 0.02f, 0.02f, 0.02f, 0.02f, 0.02f}), std::nullopt, 192,
         4.0f},
        {"a keep of 5 frames judges only those", head(0.02f, 0, 0), 1600, 192, 1.0f},
        {"a negative keep keeps nothing", head(0.02f, 0, 0), -1, 192, 1.0f},
        {"a keep beyond the head keeps it all", head(0.02f, 0.5f, 0), 100'000, 192, 0.95f / 0.5f},
        {"silence", std::vector<float>(6400, 0.0f), std::nullopt, 192, 1.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(AudioSeam::headGain(c.head, c.keep, c.fade), c.gain) << c.name;
}

TEST(AudioSeam, FadeIsTheShortestOfHeadBeyondKeepBodyBeyondSkipAndTheFade) {
    struct Case {
        const char* name;
        std::int64_t headCount, keep, bodyCount, skip, fade, expected;
    };
    const Case cases[] = {
        {"the fade", 1000, 800, 500, 0, 192, 192},
        {"the head beyond the keep", 1000, 950, 500, 0, 192, 50},
        {"the body beyond the skip", 1000, 0, 100, 50, 192, 50},
        {"a keep beyond the head", 1000, 2000, 500, 0, 192, 0},
        {"a skip beyond the body", 1000, 0, 100, 400, 192, 0},
        {"a negative keep and skip", 300, -5, 250, -9, 400, 250},
        {"a negative fade", 1000, 0, 1000, 0, -3, 0},
        {"negative counts", -10, 0, -10, 0, 192, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioSeam::fadeFor(c.headCount, c.keep, c.bodyCount, c.skip, c.fade), c.expected) << c.name;
}

TEST(AudioSeam, ComposeGainsTheHeadCrossfadesIntoTheBodyAndKeepsTheRest) {
    // Head: 3 kept samples, then 4 that overlap the body. Body: 2 skipped, 4 crossfaded, 2 as they are.
    const std::vector<float> head{0.1f, -0.8f, 0.6f, 0.25f, 0.25f, 0.25f, 0.25f, 0.9f};
    const std::vector<float> body{7, 7, -0.5f, -0.5f, -0.5f, -0.5f, 1.5f, -3};
    const auto out = AudioSeam::compose(head, 3, body, 2, 2.0f, 4);
    // Weights (j + 0.5) / 4 move from the gained head (0.5) to the body (−0.5); the head is clamped,
    // the body after the crossfade is not.
    const std::vector<float> expected{0.2f, -1.0f, 1.0f, 0.375f, 0.125f, -0.125f, -0.375f, 1.5f, -3};
    EXPECT_EQ(out, expected);

    const auto noFade = AudioSeam::compose(head, 100, body, 0, 1.5f, 192);
    ASSERT_EQ(noFade.size(), head.size() + body.size()) << "a keep beyond the head: the gained head, then the body";
    for (std::size_t i = 0; i < head.size(); ++i) EXPECT_FLOAT_EQ(noFade[i], std::clamp(1.5f * head[i], -1.0f, 1.0f));
    EXPECT_TRUE(std::equal(body.begin(), body.end(), noFade.begin() + static_cast<std::ptrdiff_t>(head.size())));

    EXPECT_EQ(AudioSeam::compose(head, 3, body, 100, 1.0f, 192), (std::vector<float>{0.1f, -0.8f, 0.6f})) << "a skip beyond the body";
    EXPECT_EQ(AudioSeam::compose({}, 0, {}, 0, 1.0f, 192), std::vector<float>{});
}

TEST(AudioSeam, ComposingARecordingWithItselfAtGainOneReproducesIt) {
    std::vector<float> take(1000);
    for (std::size_t i = 0; i < take.size(); ++i) take[i] = 0.6f * std::sin(float(i) * 0.07f) * std::cos(float(i) * 0.011f);
    const std::span<const float> all(take);
    const std::span<const float> head = all.first(700), body = all.subspan(400);
    const std::int64_t fade = AudioSeam::fadeFor(700, 400, 600, 0, AudioSeam::fadeSamples);
    ASSERT_EQ(fade, 192);
    const auto out = AudioSeam::compose(head, 400, body, 0, 1.0f, fade);
    ASSERT_EQ(out.size(), take.size());
    for (std::size_t i = 0; i < take.size(); ++i) EXPECT_FLOAT_EQ(out[i], take[i]) << i;
}

} // namespace
} // namespace scrivet
