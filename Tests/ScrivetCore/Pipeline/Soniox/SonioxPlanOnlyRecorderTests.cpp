// The plan-only recorder: a long take's plan, handed to the chunked session, cuts the very chunks the
// live segmenter cuts from the same audio; a take within the gate gets no plan; sealing and
// resolutions.

#include "ScrivetCore/Pipeline/Soniox/SonioxPlanOnlyRecorder.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace scrivet {
namespace {

using Recorder = SonioxPlanOnlyRecorder;
using Outcome = Recorder::ResolutionOutcome;

// Answers every chunk at once and keeps what it was sent: the chunk's range and its audio.
class RecordingTranscriber final : public TranscriptionProvider {
public:
    using Sent = std::tuple<std::uint64_t, std::uint64_t, std::string>; // start, count, WAV bytes

    Transcription transcribe(std::string_view audioWAV, const TranscriptionOptions& options, CancelToken) override {
        std::lock_guard lock(mutex_);
        if (options.chunkRange)
            sent_[options.chunkRange->sequence] = {options.chunkRange->startFrame, options.chunkRange->frameCount,
                                                   std::string(audioWAV)};
        Transcription t;
        t.text = "words";
        t.language = "en";
        return t;
    }
    std::map<std::int64_t, Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::int64_t, Sent> sent_;
};

// Speech at 16 kHz: a 180 Hz tone whose loudness drifts, so no two chunks hold the same samples.
void speak(std::vector<float>& out, double seconds) {
    const auto count = static_cast<std::size_t>(seconds * 16000);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(out.size()) / 16000.0;
        out.push_back(float((0.2 + 0.1 * std::sin(t / 7.0)) * std::sin(2.0 * 3.14159265 * 180.0 * t)));
    }
}
void pause(std::vector<float>& out, double seconds) { out.insert(out.end(), static_cast<std::size_t>(seconds * 16000), 0.0f); }

// Six and a half minutes: cuts at silence gaps once the gate and the minimum length allow, and a
// forced cut in a stretch of 100 s without a pause.
std::vector<float> longTake() {
    std::vector<float> out;
    speak(out, 20); pause(out, 1.5);   // a pause within the gate: no cut
    speak(out, 45); pause(out, 1.5);   // past the gate and the minimum: cut
    speak(out, 10); pause(out, 1.5);   // too short a chunk: no cut
    speak(out, 30); pause(out, 2);     // cut
    speak(out, 100);                   // forced at 90 s
    pause(out, 1.2);
    speak(out, 50); pause(out, 0.6);   // too short a pause
    speak(out, 12.3);
    pause(out, 0.3);
    return out;
}

// Capture blocks of uneven sizes, as a device hands them over.
template <typename Sink> void feedUnevenly(const std::vector<float>& samples, Sink sink) {
    static constexpr std::size_t sizes[] = {320, 1024, 4800, 160, 3333, 480};
    std::size_t at = 0;
    for (std::size_t i = 0; at < samples.size(); ++i) {
        const auto n = std::min(sizes[i % std::size(sizes)], samples.size() - at);
        sink(std::span<const float>(samples.data() + at, n));
        at += n;
    }
}
template <typename Sink> void feedInFrames(const std::vector<float>& samples, Sink sink) {
    for (std::size_t at = 0; at < samples.size(); at += 320)
        sink(std::span<const float>(samples.data() + at, std::min<std::size_t>(320, samples.size() - at)));
}

std::map<std::int64_t, RecordingTranscriber::Sent> dispatched(
    std::int64_t version, const std::function<void(ChunkedTranscriptionSession&)>& drive) {
    auto asr = std::make_shared<RecordingTranscriber>();
    auto session = ChunkedTranscriptionSession::make(asr, TranscriptionEngine::groq, nullptr,
                                                     ChunkedTranscriptionParameters::defaults(), 1, "en",
                                                     std::nullopt, version, *SystemClock::shared());
    drive(*session);
    EXPECT_TRUE(session->finish().has_value());
    return asr->sent();
}

TEST(SonioxPlanOnlyRecorderTest, ALongTakesPlanCutsTheChunksTheLiveSegmenterCuts) {
    const auto samples = longTake();
    for (const std::int64_t version : {2, 1}) {
        SCOPED_TRACE(version);
        SonioxPlanOnlyRecorder recorder(ChunkedTranscriptionParameters::defaults(), version);
        // Version 2 cuts by the samples alone, so the live take may arrive in other blocks;
        // version 1 counts whole blocks and gets the same ones.
        if (version == 2) feedUnevenly(samples, [&](auto block) { recorder.append(block); });
        else feedInFrames(samples, [&](auto block) { recorder.append(block); });
        recorder.seal();
        const auto plan = recorder.chunkPlan();

        EXPECT_EQ(plan.recipeVersion, version);
        EXPECT_EQ(plan.sealedTotalSamples, std::int64_t(samples.size()));
        EXPECT_DOUBLE_EQ(recorder.totalDuration(), double(samples.size()) / 16000.0);
        ASSERT_GE(plan.entries.size(), 4u);
        bool sawForced = false, sawGap = false;
        for (std::size_t i = 0; i < plan.entries.size(); ++i) {
            const auto& e = plan.entries[i];
            EXPECT_EQ(e.sequence, std::int64_t(i));
            EXPECT_TRUE(e.isValid());
            EXPECT_EQ(e.overlapCarrySamples, 4000);
            EXPECT_EQ(e.sampleRate, 16000);
            EXPECT_FALSE(e.resolution.has_value());
            (e.forced ? sawForced : sawGap) = true;
        }
        EXPECT_TRUE(sawForced);
        EXPECT_TRUE(sawGap);
        EXPECT_EQ(plan.entries.front().startSample, 0);
        EXPECT_EQ(plan.entries.back().endSampleExclusive, std::int64_t(samples.size()));

        const auto live = dispatched(version, [&](ChunkedTranscriptionSession& s) {
            feedInFrames(samples, [&](auto block) { s.append(block); });
        });
        const auto planned = dispatched(version, [&](ChunkedTranscriptionSession& s) {
            EXPECT_TRUE(s.appendPlanned(samples, plan));
        });
        ASSERT_EQ(live.size(), plan.entries.size());
        EXPECT_TRUE(planned == live); // ranges and audio, chunk by chunk
    }
}

TEST(SonioxPlanOnlyRecorderTest, ATakeWithinTheGateHasNoPlan) {
    SonioxPlanOnlyRecorder recorder(ChunkedTranscriptionParameters::defaults(), 2);
    std::vector<float> samples;
    speak(samples, 40);
    feedInFrames(samples, [&](auto block) { recorder.append(block); });
    EXPECT_FALSE(recorder.isSealed());
    EXPECT_EQ(recorder.chunkPlan(), (DurableChunkPlan{2, {}, std::nullopt}));
    recorder.seal();
    EXPECT_TRUE(recorder.isSealed());
    EXPECT_EQ(recorder.chunkPlan(), (DurableChunkPlan{2, {}, 640000}));
    EXPECT_EQ(recorder.policy(), DurableChunkingPolicySnapshot(ChunkedTranscriptionParameters::defaults(), 2));
}

TEST(SonioxPlanOnlyRecorderTest, SealingIsFinalAndLaterAudioIsIgnored) {
    auto parameters = ChunkedTranscriptionParameters::defaults();
    parameters.shortDictationGateSeconds = 1.0;
    parameters.silenceGapSeconds = 0.5;
    parameters.minChunkSeconds = 1.5;
    parameters.maxChunkSeconds = 3.0;
    SonioxPlanOnlyRecorder recorder(parameters, 2);
    std::vector<float> samples;
    speak(samples, 7.1);
    recorder.append(samples);
    const auto beforeSeal = recorder.chunkPlan();
    ASSERT_EQ(beforeSeal.entries.size(), 2u);
    EXPECT_TRUE(beforeSeal.entries[0].forced && beforeSeal.entries[1].forced); // no pause: cut at 3 s each
    EXPECT_FALSE(beforeSeal.sealedTotalSamples.has_value());

    recorder.seal();
    const auto sealed = recorder.chunkPlan();
    ASSERT_EQ(sealed.entries.size(), 3u); // the rest, cut by the seal
    EXPECT_FALSE(sealed.entries[2].forced);
    EXPECT_EQ(sealed.entries[2].endSampleExclusive, std::int64_t(samples.size()));
    EXPECT_EQ(sealed.sealedTotalSamples, std::int64_t(samples.size()));

    recorder.seal();
    recorder.append(samples);
    EXPECT_EQ(recorder.chunkPlan(), sealed);
    EXPECT_DOUBLE_EQ(recorder.totalDuration(), double(samples.size()) / 16000.0);
}

TEST(SonioxPlanOnlyRecorderTest, AChunkShorterThanTheOverlapCarriesItsWholeLength) {
    auto parameters = ChunkedTranscriptionParameters::defaults();
    parameters.shortDictationGateSeconds = 0;
    SonioxPlanOnlyRecorder recorder(parameters, 2);
    std::vector<float> samples;
    speak(samples, 0.1);
    recorder.append(samples);
    recorder.seal();
    EXPECT_EQ(recorder.chunkPlan().entries,
              (std::vector<DurableChunkPlanEntry>{{0, 0, 1600, 16000, false, 1600, std::nullopt}}));
}

TEST(SonioxPlanOnlyRecorderTest, ResolutionsSettleEachChunkOnce) {
    auto parameters = ChunkedTranscriptionParameters::defaults();
    parameters.shortDictationGateSeconds = 1.0;
    parameters.minChunkSeconds = 1.5;
    parameters.maxChunkSeconds = 3.0;
    SonioxPlanOnlyRecorder recorder(parameters, 2);
    std::vector<float> samples;
    speak(samples, 7);
    recorder.append(samples);
    ASSERT_EQ(recorder.chunkPlan().entries.size(), 2u);

    struct Step {
        std::int64_t sequence;
        std::string resolution;
        Outcome expected;
    };
    const Step steps[] = {
        {9, "bogus", Recorder::InvalidResolution{}},   // checked before the sequence
        {0, "Completed", Recorder::InvalidResolution{}},
        {9, "completed", Recorder::UnknownSequence{}},
        {0, "completed", Recorder::Applied{}},
        {0, "completed", Recorder::Idempotent{}},
        {0, "gateNoSpeech", Recorder::Conflict{"completed"}},
        {1, "filteredNoSpeech", Recorder::Applied{}},
    };
    for (const auto& step : steps)
        EXPECT_EQ(recorder.recordResolution(step.sequence, step.resolution), step.expected)
            << step.sequence << " " << step.resolution;

    // Sealing does not stop the settling of the chunk it cuts.
    recorder.seal();
    EXPECT_EQ(recorder.recordResolution(2, "gateNoSpeech"), Outcome(Recorder::Applied{}));
    const auto plan = recorder.chunkPlan();
    ASSERT_EQ(plan.entries.size(), 3u);
    EXPECT_EQ(plan.entries[0].resolution, "completed");
    EXPECT_EQ(plan.entries[1].resolution, "filteredNoSpeech");
    EXPECT_EQ(plan.entries[2].resolution, "gateNoSpeech");
    EXPECT_NE(Outcome(Recorder::Conflict{"completed"}), Outcome(Recorder::Conflict{"gateNoSpeech"}));
}

} // namespace
} // namespace scrivet
