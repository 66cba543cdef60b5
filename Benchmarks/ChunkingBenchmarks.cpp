// The live chunking path of a long take, on the capture thread's side: the silence-gap segmenter
// over 20 minutes of speech-like audio fed in 20 ms blocks, and the chunked session's append (its
// lock, the segmenter, and the start of a chunk task at each cut). The peer is one plain RMS pass
// over the same audio (the speech gate's frame test), the least any segmenter must do.
//
// The audio: voiced phrases of 2 to 14 s (harmonics under a syllable-rate envelope, with breath
// noise) separated by pauses of 0.2 to 2.5 s over a faint noise floor, so that the take is cut at
// silences as well as forced at the maximum length.

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"
#include "ScrivetCore/Pipeline/RealtimeAudioSegmenter.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

using namespace scrivet;

constexpr std::size_t rate = 16000;
constexpr std::size_t block = 320; // 20 ms, the capture path's block

const std::vector<float>& twentyMinutes() {
    static const std::vector<float> audio = [] {
        std::mt19937 random(20261212);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        std::vector<float> out;
        out.reserve(20 * 60 * rate + 14 * rate);
        while (out.size() < 20 * 60 * rate) {
            const std::size_t phrase = std::uniform_int_distribution<std::size_t>(2 * rate, 14 * rate)(random);
            const double pitch = std::uniform_real_distribution<double>(95.0, 220.0)(random);
            for (std::size_t i = 0; i < phrase; ++i) {
                const double t = double(i) / rate;
                const double envelope = 0.5 + 0.5 * std::sin(2 * 3.14159265 * 4.0 * t);
                double v = 0;
                for (int h = 1; h <= 4; ++h) v += std::sin(2 * 3.14159265 * pitch * h * t) / h;
                out.push_back(float(0.12 * envelope * v) + 0.01f * noise(random));
            }
            const std::size_t pause = std::uniform_int_distribution<std::size_t>(rate / 5, rate * 5 / 2)(random);
            for (std::size_t i = 0; i < pause; ++i) out.push_back(0.002f * noise(random));
        }
        out.resize(20 * 60 * rate);
        return out;
    }();
    return audio;
}

void reportAudio(benchmark::State& state, std::size_t chunks) {
    const double seconds = double(twentyMinutes().size()) / rate;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(twentyMinutes().size() / block));
    state.counters["audio_s_per_s"] =
        benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["chunks"] = double(chunks);
}

void BM_SegmenterTwentyMinutes(benchmark::State& state) {
    const auto& audio = twentyMinutes();
    const auto version = state.range(0);
    std::size_t chunks = 0;
    for (auto _ : state) {
        RealtimeAudioSegmenter segmenter(ChunkedTranscriptionParameters::defaults(), version);
        chunks = 0;
        for (std::size_t at = 0; at < audio.size(); at += block)
            chunks += segmenter.append(std::span<const float>(audio.data() + at, block)).size();
        chunks += segmenter.finish().value_or(std::vector<AudioChunk>{}).size();
        benchmark::DoNotOptimize(chunks);
    }
    reportAudio(state, chunks);
}
BENCHMARK(BM_SegmenterTwentyMinutes)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

// The peer: one RMS pass over every 320-sample frame of the same audio.
void BM_PlainRMSPassTwentyMinutes(benchmark::State& state) {
    const auto& audio = twentyMinutes();
    for (auto _ : state) benchmark::DoNotOptimize(AudioGate::speechSeconds(audio));
    reportAudio(state, 0);
}
BENCHMARK(BM_PlainRMSPassTwentyMinutes)->Unit(benchmark::kMillisecond);

// Answers at once, so that chunk tasks end quickly and only the append side is measured.
class InstantTranscriber final : public TranscriptionProvider {
public:
    Transcription transcribe(std::string_view, const TranscriptionOptions& options, CancelToken) override {
        Transcription t;
        t.text = "chunk " + std::to_string(options.chunkRange ? options.chunkRange->sequence : -1) +
                 " was recognized with a handful of words";
        t.language = "en";
        return t;
    }
};

// Per append: the capture thread's cost of feeding a 20-minute take to a live session, cuts and
// chunk-task starts included (the tasks themselves run on the pool). Time is CPU time of the
// feeding thread; items are appends.
void BM_SessionAppendTwentyMinutes(benchmark::State& state) {
    const auto& audio = twentyMinutes();
    auto transcriber = std::make_shared<InstantTranscriber>();
    std::size_t chunks = 0;
    for (auto _ : state) {
        auto session = ChunkedTranscriptionSession::make(transcriber, TranscriptionEngine::groq, nullptr,
                                                         ChunkedTranscriptionParameters::defaults(), 1, "en",
                                                         std::nullopt, 2, *SystemClock::shared());
        for (std::size_t at = 0; at < audio.size(); at += block)
            session->append(std::span<const float>(audio.data() + at, block));
        state.PauseTiming();
        const auto result = session->finish();
        chunks = std::size_t(result ? result->chunkCount : 0);
        session.reset();
        state.ResumeTiming();
    }
    reportAudio(state, chunks);
}
BENCHMARK(BM_SessionAppendTwentyMinutes)->Unit(benchmark::kMillisecond);

} // namespace
