// The local cost of a batch take: a 200-word English take through the whole pipeline (speech gate,
// tier choice with its passes, hallucination filter, post stage, text hygiene) over a realistic
// dictionary of 5,000 entries, with providers that answer at once, so that only the pipeline's own
// work is measured. Compare it with a recognition round trip (hundreds of milliseconds): the
// pipeline's local work must stay a small fraction of it.
//
// Two shapes: the live-partial route (the partial names the dictionary's terms) and the English
// route without a partial (an unbiased draft, then the biased second pass). The run works on a task
// of its own, so the time is wall-clock time.

#include "RealisticDictionary.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace scrivet;

// Answers a pass biased by a prompt with the biased take, any other with the unbiased one.
class InstantTranscriber final : public TranscriptionProvider {
public:
    explicit InstantTranscriber(bench::Take take) : take_(std::move(take)) {}
    Transcription transcribe(std::string_view, const TranscriptionOptions& options, CancelToken) override {
        Transcription t;
        t.text = options.prompt ? take_.biased : take_.unbiased;
        t.language = "en";
        t.duration = 60;
        t.segments = {TranscriptSegment{t.text, -0.2, 0.01, 1.4, 0.0, 60.0}};
        return t;
    }

private:
    bench::Take take_;
};

// Echoes the transcript as one fragment, then the usage.
class InstantEnhancer final : public EnhancementProvider {
public:
    AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request) override {
        auto [stream, continuation] = AsyncStream<EnhancementEvent>::makeStream();
        continuation.yield(EnhancementEvent::content(request.rawTranscript));
        continuation.yield(EnhancementEvent::done(EnhancementUsage{900, 300, 0}));
        continuation.finish();
        return std::move(stream);
    }
};

class DroppingSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

std::string speechWAV() {
    std::vector<float> pcm(16000 * 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.2f * float(std::sin(double(i) * 2.0 * 3.14159265 * 200.0 / 16000.0));
    return WAVEncoder::encode(pcm, 16000, 1.0f);
}

void batchTake(benchmark::State& state, bool withPartial) {
    auto sink = std::make_shared<DroppingSink>();
    Log::addSink(sink);
    const auto entries = bench::realisticEntries(5000);
    const UserDictionary dict(entries);
    const bench::Take take = bench::englishTake(entries, 200);
    DictationPipeline pipeline(std::make_shared<InstantTranscriber>(take), std::make_shared<InstantEnhancer>(),
                               DictionaryApplier(), 1, nullptr, *SystemClock::shared());
    const std::string wav = speechWAV();
    const std::string partial = withPartial ? take.biased : std::string();
    std::string tier;
    for (auto _ : state) {
        auto stream = pipeline.run(wav, DictionarySnapshot(dict), partial, true, FormattingMode::clean,
                                   TranscriptionEngine::groq, std::nullopt, {"en"}, false, std::nullopt, "short");
        while (auto event = stream.next())
            if (const auto* done = event->as<PipelineEvent::Completed>()) tier = done->result.biasTrace->tier;
        benchmark::DoNotOptimize(tier);
    }
    state.SetLabel("tier=" + tier);
    Log::removeSink(sink);
}

void BM_BatchTakeLivePartial(benchmark::State& state) { batchTake(state, true); }
void BM_BatchTakeWithoutPartial(benchmark::State& state) { batchTake(state, false); }

BENCHMARK(BM_BatchTakeLivePartial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchTakeWithoutPartial)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
