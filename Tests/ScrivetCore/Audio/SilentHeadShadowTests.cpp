// The silent-head judgement of a bridged take's built-in head.

#include "ScrivetCore/Audio/SilentHeadShadow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace scrivet {
namespace {

using Verdict = SilentHeadShadow::Verdict;

// The head is taken by value, so the caller's vector keeps its samples and one base such as quiet
// can serve several cases. The index is not checked and must lie inside the head.
std::vector<float> with(std::vector<float> head, std::size_t at, float value) {
    head[at] = value;
    return head;
}

TEST(SilentHeadShadow, DropsOnlyALongEnoughHeadWithoutAVoicedFrameOrALoudSample) {
    std::vector<float> oneVoicedFrame(60 * 320, 0.001f); // one voiced frame in 60: not speech by the gate
    // Samples 640 to 959 are the whole third frame of 320. At 0.015 they stay under the 0.02
    // sample limit, so the voiced frame alone has to keep this head.
    std::fill_n(oneVoicedFrame.begin() + 640, 320, 0.015f);
    std::vector<float> speech(3200, 0.0f);
    // Two of ten frames are loud here, against one of sixty above, which is enough for the speech
    // verdict.
    std::fill_n(speech.begin(), 640, 0.3f);
    // 320 samples are far fewer than the 1,600 a drop needs, yet the expected verdict is speech:
    // the minimum length guards dropping, not keeping.
    std::vector<float> shortSpeech(320, 0.5f);
    const std::vector<float> quiet = with(std::vector<float>(1600, 0.0f), 700, 0.0199f);
    struct Case {
        const char* name;
        std::vector<float> head;
        Verdict verdict;
    };
    const Case cases[] = {
        {"empty", {}, Verdict::keepUnknown},
        {"1,599 samples of silence", std::vector<float>(1599, 0.0f), Verdict::keepUnknown},
        {"1,600 zeros", std::vector<float>(1600, 0.0f), Verdict::dropConfident},
        {"100 ms whose loudest sample is 0.0199", quiet, Verdict::dropConfident},
        {"one sample at 0.02", with(quiet, 900, 0.02f), Verdict::keepUnknown},
        {"one sample at -0.02", with(quiet, 900, -0.02f), Verdict::keepUnknown},
        {"one voiced frame among sixty", oneVoicedFrame, Verdict::keepUnknown},
        {"speech", speech, Verdict::keepSpeech},
        {"speech shorter than 100 ms", shortSpeech, Verdict::keepSpeech},
        {"a sample that is not a number", with(std::vector<float>(1600, 0.0f), 5, std::nanf("")), Verdict::keepUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(SilentHeadShadow::classify(c.head), c.verdict) << c.name;
}

TEST(SilentHeadShadow, VerdictsHaveTheirTelemetryNames) {
    for (const auto& [verdict, raw] : {std::pair{Verdict::dropConfident, "drop_confident"}, std::pair{Verdict::keepSpeech, "keep_speech"},
                                       std::pair{Verdict::keepUnknown, "keep_unknown"}}) {
        EXPECT_EQ(toRaw(verdict), raw);
        EXPECT_EQ(fromRaw<Verdict>(raw), verdict);
    }
    // Names are matched exactly, so a different case gives no verdict rather than the nearest one.
    EXPECT_EQ(fromRaw<Verdict>("Keep_Speech"), std::nullopt);
    EXPECT_EQ(fromRaw<Verdict>(""), std::nullopt);
}

} // namespace
} // namespace scrivet
