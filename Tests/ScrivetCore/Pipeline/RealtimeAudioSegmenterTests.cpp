// The silence-gap segmenter: exact cut positions, the gate, the overlap, the versions' dependence on
// block sizes, and the validation of live chunking parameters.

#include "ScrivetCore/Pipeline/RealtimeAudioSegmenter.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace scrivet;

namespace {

constexpr std::int64_t rate = 16000;

// Speech (a tone well above the threshold) or silence, appended by seconds or samples.
struct Signal {
    std::vector<float> samples;
    Signal& speech(std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i)
            samples.push_back(0.3f * float(std::sin(double(samples.size()) * 2.0 * 3.14159265 * 220.0 / 16000.0)));
        return *this;
    }
    Signal& silence(std::int64_t count) {
        samples.insert(samples.end(), std::size_t(count), 0.0f);
        return *this;
    }
};

std::vector<AudioChunk> feedAll(RealtimeAudioSegmenter& segmenter, const std::vector<float>& samples,
                                const std::vector<std::size_t>& blocks) {
    std::vector<AudioChunk> chunks;
    std::size_t at = 0;
    for (const std::size_t block : blocks) {
        const std::size_t n = std::min(block, samples.size() - at);
        for (auto& c : segmenter.append(std::span<const float>(samples.data() + at, n))) chunks.push_back(std::move(c));
        at += n;
    }
    if (at < samples.size())
        for (auto& c : segmenter.append(std::span<const float>(samples.data() + at, samples.size() - at)))
            chunks.push_back(std::move(c));
    if (auto rest = segmenter.finish())
        for (auto& c : *rest) chunks.push_back(std::move(c));
    return chunks;
}

std::vector<AudioChunk> cut(const std::vector<float>& samples, std::int64_t version,
                            const std::vector<std::size_t>& blocks = {320},
                            ChunkedTranscriptionParameters parameters = ChunkedTranscriptionParameters::defaults()) {
    RealtimeAudioSegmenter segmenter(parameters, version);
    std::vector<std::size_t> repeated;
    if (blocks.size() == 1) repeated.assign(samples.size() / blocks[0] + 1, blocks[0]);
    return feedAll(segmenter, samples, blocks.size() == 1 ? repeated : blocks);
}

std::vector<std::size_t> sizes(const std::vector<AudioChunk>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& c : chunks) out.push_back(c.samples.size());
    return out;
}

TEST(RealtimeAudioSegmenter, ATakeWithinTheGateIsNotChunkedAndOneSampleMoreIsOneWholeChunk) {
    RealtimeAudioSegmenter within(ChunkedTranscriptionParameters::defaults(), 2);
    const auto gate = Signal().speech(960000).samples;
    EXPECT_TRUE(within.append(gate).empty());
    EXPECT_FALSE(within.finish().has_value());

    RealtimeAudioSegmenter beyond(ChunkedTranscriptionParameters::defaults(), 2);
    const auto longer = Signal().speech(960001).samples;
    EXPECT_TRUE(beyond.append(longer).empty());
    const auto rest = beyond.finish();
    ASSERT_TRUE(rest.has_value());
    ASSERT_EQ(rest->size(), 1u);
    EXPECT_EQ((*rest)[0].samples, longer);
    EXPECT_EQ((*rest)[0].startTime, 0.0);
    EXPECT_FALSE((*rest)[0].forced);
}

TEST(RealtimeAudioSegmenter, ContinuousSpeechIsCutForcedAtExactlyTheMaximum) {
    const auto samples = Signal().speech(1440000 + 100000).samples;
    const auto chunks = cut(samples, 2);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].samples.size(), 1440000u);
    EXPECT_TRUE(chunks[0].forced);
    EXPECT_EQ(chunks[0].duration, 90.0);
    // The next chunk begins 4000 samples (0.25 s) before the cut and keeps everything after it.
    EXPECT_EQ(chunks[1].startTime, 89.75);
    EXPECT_EQ(chunks[1].samples.size(), 4000u + 100000u);
    EXPECT_TRUE(std::equal(chunks[1].samples.begin(), chunks[1].samples.end(), samples.begin() + 1436000));
    EXPECT_FALSE(chunks[1].forced);
}

TEST(RealtimeAudioSegmenter, ASilenceCutFallsOnTheFrameThatCompletesTheGap) {
    // 70 s of speech, then silence: the 50th silent frame ends 16000 samples after the speech.
    const auto samples = Signal().speech(1120000).silence(40000).speech(32000).samples;
    const auto chunks = cut(samples, 2);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].samples.size(), 1136000u);
    EXPECT_FALSE(chunks[0].forced);
    EXPECT_EQ(chunks[1].sequence, 1);
    EXPECT_EQ(chunks[1].startTime, chunks[0].startTime + chunks[0].duration - 0.25);
    EXPECT_EQ(chunks[1].samples.size(), samples.size() - 1132000u);

    // One silent frame fewer than the gap: no silence cut; the take goes on to the forced cut.
    const auto shortGap = Signal().speech(1120000).silence(15680).speech(400000).samples;
    EXPECT_EQ(sizes(cut(shortGap, 2))[0], 1440000u);
}

TEST(RealtimeAudioSegmenter, NoCutBeforeTheGateEvenWhenTheSilenceConditionHoldsEarlier) {
    // Speech for 30 s then silence: version 2 may cut only at the first frame past 60 s.
    const auto samples = Signal().speech(480000).silence(640000).samples;
    const auto chunks = cut(samples, 2);
    ASSERT_GE(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].samples.size(), 960320u);
    EXPECT_FALSE(chunks[0].forced);
}

TEST(RealtimeAudioSegmenter, AChunkBeginningInSilenceIsCutOnlyWhenForced) {
    const auto samples = Signal().silence(1600000).samples;
    const auto chunks = cut(samples, 2);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].samples.size(), 1440000u);
    EXPECT_TRUE(chunks[0].forced);
}

TEST(RealtimeAudioSegmenter, ATakeEndingExactlyAtACutFinishesWithTheCarriedOverlapOnly) {
    const auto samples = Signal().speech(1440000).samples;
    RealtimeAudioSegmenter segmenter(ChunkedTranscriptionParameters::defaults(), 2);
    const auto cutChunks = segmenter.append(samples);
    ASSERT_EQ(cutChunks.size(), 1u);
    const auto rest = segmenter.finish();
    ASSERT_TRUE(rest.has_value());
    ASSERT_EQ(rest->size(), 1u);
    EXPECT_EQ((*rest)[0].samples, std::vector<float>(samples.end() - 4000, samples.end()));
    EXPECT_EQ((*rest)[0].duration, 0.25);
}

TEST(RealtimeAudioSegmenter, AnEmptyBlockChangesNothingAndANaNFrameIsSilence) {
    RealtimeAudioSegmenter segmenter(ChunkedTranscriptionParameters::defaults(), 2);
    EXPECT_TRUE(segmenter.append({}).empty());
    EXPECT_EQ(segmenter.totalSamples, 0);
    EXPECT_EQ(segmenter.totalDuration(), 0.0);

    auto samples = Signal().speech(1120000).silence(16000).speech(16000).samples;
    // A NaN inside speech-level audio: its frame counts as silence and completes the gap earlier.
    for (std::size_t i = 1120000 - 320; i < 1120000; ++i) samples[i] = std::numeric_limits<float>::quiet_NaN();
    const auto chunks = cut(samples, 2);
    EXPECT_EQ(chunks[0].samples.size(), 1136000u - 320u);
}

TEST(RealtimeAudioSegmenter, VersionTwoCutsIdenticallyWhateverTheBlockSizes) {
    // Short chunking over 60 s of speech bursts and silences of random lengths: many silence cuts and
    // forced cuts, some falling inside a block, some blocks spanning several cuts.
    ChunkedTranscriptionParameters parameters;
    parameters.shortDictationGateSeconds = 2.0;
    parameters.silenceGapSeconds = 0.3;
    parameters.minChunkSeconds = 1.0;
    parameters.maxChunkSeconds = 3.0;
    parameters.overlapSeconds = 0.25;
    std::mt19937 random(1234);
    Signal signal;
    while (signal.samples.size() < std::size_t(60 * rate)) {
        signal.speech(std::uniform_int_distribution<std::int64_t>(1, 4 * rate)(random));
        signal.silence(std::uniform_int_distribution<std::int64_t>(1, rate / 2)(random));
    }
    const auto reference = cut(signal.samples, 2, {signal.samples.size()}, parameters);
    ASSERT_GE(reference.size(), 15u);
    std::size_t forced = 0;
    for (const auto& chunk : reference) forced += chunk.forced ? 1 : 0;
    EXPECT_GT(forced, 0u);
    EXPECT_LT(forced, reference.size() - 1);
    for (int trial = 0; trial < 30; ++trial) {
        std::vector<std::size_t> blocks;
        std::size_t total = 0;
        const std::size_t largest = trial % 3 == 0 ? 700 : (trial % 3 == 1 ? 20000 : 400000);
        while (total < signal.samples.size()) {
            blocks.push_back(std::uniform_int_distribution<std::size_t>(0, largest)(random));
            total += blocks.back();
        }
        EXPECT_EQ(cut(signal.samples, 2, blocks, parameters), reference) << "trial " << trial;
    }
}

TEST(RealtimeAudioSegmenter, VersionOneCountsAWholeBlockFromItsFirstFrame) {
    // 30 s speech, then silence; one 70 s block: version 1 sees 70 s elapsed from the first frame
    // and cuts one second into the silence; fed frame by frame it waits for the gate like version 2.
    const auto samples = Signal().speech(480000).silence(640000).samples;
    EXPECT_EQ(sizes(cut(samples, 1, {samples.size()}))[0], 496000u);
    EXPECT_EQ(sizes(cut(samples, 1, {320}))[0], 960320u);
    EXPECT_EQ(sizes(cut(samples, 2, {samples.size()}))[0], 960320u);
}

// An ended segmenter's buffer serves the next one, emptied: the next cuts exactly its own samples. A
// buffer grown past the kept size (a take over 30 s) is not kept, and at most two are kept.
TEST(RealtimeAudioSegmenter, TheNextSegmenterReusesAnEndedOnesBufferAndCutsOnlyItsOwnSamples) {
    const auto parameters = ChunkedTranscriptionParameters::defaults();
    // Earlier segmenters of this program may have left spares: these two take them.
    std::vector<RealtimeAudioSegmenter> held;
    held.reserve(2);
    for (int i = 0; i < 2; ++i) held.emplace_back(parameters, 2);
    ASSERT_EQ(RealtimeAudioSegmenter::spareBufferCount(), 0u);

    const float* kept = nullptr;
    {
        RealtimeAudioSegmenter ended(parameters, 2);
        ended.append(Signal().speech(3 * rate).samples); // never finished: its audio stays in the buffer
        kept = ended.currentSamples.data();
    }
    ASSERT_EQ(RealtimeAudioSegmenter::spareBufferCount(), 1u);
    RealtimeAudioSegmenter next(parameters, 2);
    EXPECT_EQ(next.currentSamples.data(), kept);
    EXPECT_TRUE(next.currentSamples.empty());
    const auto own = Signal().silence(rate).speech(60 * rate).samples; // past the gate: one whole chunk
    const auto chunks = feedAll(next, own, {own.size()});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].samples, own);

    // `next` grew past the kept size: its buffer goes; three ordinary ones end, two are kept.
    { RealtimeAudioSegmenter gone(std::move(next)); }
    EXPECT_EQ(RealtimeAudioSegmenter::spareBufferCount(), 0u);
    {
        std::vector<RealtimeAudioSegmenter> three;
        for (int i = 0; i < 3; ++i) {
            three.emplace_back(parameters, 2);
            three.back().append(Signal().speech(rate).samples);
        }
    }
    EXPECT_EQ(RealtimeAudioSegmenter::spareBufferCount(), 2u);
}

TEST(RealtimeAudioSegmenter, LiveParametersAreValidated) {
    struct Case {
        const char* name;
        void (*change)(ChunkedTranscriptionParameters&);
    };
    const Case cases[] = {
        {"rate below 50", [](ChunkedTranscriptionParameters& p) { p.sampleRate = 49; }},
        {"rate 0", [](ChunkedTranscriptionParameters& p) { p.sampleRate = 0; }},
        {"NaN gate", [](ChunkedTranscriptionParameters& p) { p.shortDictationGateSeconds = std::numeric_limits<double>::quiet_NaN(); }},
        {"infinite maximum", [](ChunkedTranscriptionParameters& p) { p.maxChunkSeconds = INFINITY; }},
        {"zero silence gap", [](ChunkedTranscriptionParameters& p) { p.silenceGapSeconds = 0; }},
        {"negative overlap", [](ChunkedTranscriptionParameters& p) { p.overlapSeconds = -0.1; }},
        {"overlap as long as the minimum", [](ChunkedTranscriptionParameters& p) { p.overlapSeconds = 25.0; }},
        {"minimum above the maximum", [](ChunkedTranscriptionParameters& p) { p.minChunkSeconds = 91.0; }},
        {"NaN threshold", [](ChunkedTranscriptionParameters& p) { p.silenceThreshold = float(std::numeric_limits<double>::quiet_NaN()); }},
    };
    EXPECT_NO_THROW(validateChunkingParameters(ChunkedTranscriptionParameters::defaults()));
    for (const auto& c : cases) {
        auto parameters = ChunkedTranscriptionParameters::defaults();
        c.change(parameters);
        try {
            validateChunkingParameters(parameters);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const ScrivetError& e) {
            EXPECT_TRUE(e.is<ScrivetError::InvalidAudio>()) << c.name;
            EXPECT_NE(e.text().find("invalid chunking parameters"), std::string::npos) << c.name;
        }
    }
}

} // namespace
