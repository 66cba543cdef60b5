// The realtime route's hot paths: the capture path per 20 ms block (feed, conversion into a reused
// buffer, enqueue into the ring, with the pump's drain), the assembler over a 20-minute stream of
// service frames, and the text fingerprint of a 20-minute preview, per call and over every frame.

#include "ScrivetCore/Pipeline/Soniox/SonioxCaptureFeed.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxPCMRing.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxProtocol.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTranscriptAssembler.hpp"

#include "DictationWords.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

const std::vector<std::string>& words() { return bench::dictationWords(); }

// One service frame every 120 ms: a few final tokens and a provisional tail.
std::vector<SonioxResultFrame> twentyMinuteFrames() {
    // Tokens lie back to back from 0 ms, 60 ms each, so the same word list gives the same stream
    // on every call.
    std::vector<SonioxResultFrame> frames;
    std::int64_t ms = 0;
    std::size_t w = 0;
    // 1,200,000 ms / 120 ms gives 10,000 frames. Two final tokens of 60 ms fill each frame's 120
    // ms exactly, so the last final token ends at 1,200,000 ms.
    for (int i = 0; i < 20 * 60 * 1000 / 120; ++i) {
        SonioxResultFrame frame;
        for (int k = 0; k < 2; ++k) {
            // The modulo starts the word list again when it runs out, and needs a list that is not
            // empty.
            const auto& text = words()[w++ % words().size()];
            frame.tokens.push_back({text, ms, ms + 60, 0.93, true, "en"});
            ms += 60;
        }
        // Neither w nor ms advances here, so the next frame repeats this word over the same times
        // as its first final token: frame 0 has finals at 0-60 and 60-120 and a provisional word
        // at 120-180, which frame 1 then makes final.
        frame.tokens.push_back({words()[w % words().size()], ms, ms + 60, 0.5, false, "en"});
        frame.finalAudioProcMs = ms;
        frames.push_back(std::move(frame));
    }
    return frames;
}

void BM_CapturePathPer20msBlock(benchmark::State& state) {
    SonioxPCMRing ring;
    SonioxCaptureFeed feed(false, SonioxCaptureFeed::defaultBridgeReleaseFrames, SonioxCaptureFeed::BridgeOverflowPolicy::revoke);
    // 320 samples in 20 ms is 16 kHz.
    std::vector<float> block(320);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
    // Allocated once outside the loop, so the timing holds no allocation of this buffer.
    std::vector<std::int16_t> scratch(static_cast<std::size_t>(SonioxPCMRing::defaultSlotSampleCapacity));
    std::uint64_t nanos = 0;
    int sinceDrain = 0;
    for (auto _ : state) {
        const auto out = feed.audio(block, nanos);
        out.forEach([&](const SonioxBlockView& view) { (void)ring.enqueueCanonical(view.samples, view.captureStartNanos, scratch); });
        // The capture time moves on by one block, 20 ms in nanoseconds, to match the audio fed.
        nanos += 20'000'000;
        if (++sinceDrain == 10) { // the pump drains every 200 ms of audio; its share is counted here
            benchmark::DoNotOptimize(ring.drain());
            sinceDrain = 0;
        }
    }
    // The loop discards each enqueue's result, so an overflow is looked for here: a run that lost
    // blocks is reported as an error instead of a time.
    if (ring.overflowed()) state.SkipWithError("ring overflowed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapturePathPer20msBlock);

void BM_RingDrainOf200ms(benchmark::State& state) {
    SonioxPCMRing ring;
    std::vector<std::int16_t> samples(320, 1000);
    for (auto _ : state) {
        // Ten blocks of 320 samples make the 200 ms; filling the ring is timed together with the
        // drain, and the start times run from 0 to 0.18 again in each iteration.
        for (int i = 0; i < 10; ++i) (void)ring.tryEnqueue(samples, i * 0.02);
        benchmark::DoNotOptimize(ring.drain());
    }
}
BENCHMARK(BM_RingDrainOf200ms);

void BM_AssemblerIngestTwentyMinuteStream(benchmark::State& state) {
    const auto frames = twentyMinuteFrames();
    for (auto _ : state) {
        // A new assembler for each pass, so every iteration starts without the text of the one
        // before; its construction is timed too.
        SonioxTranscriptAssembler assembler(4096);
        for (const auto& frame : frames) assembler.ingest(frame);
        benchmark::DoNotOptimize(assembler.committedFinal().data());
    }
    // Items are frames, 10,000 per pass, so the reported rate compares with the 8.3 frames a
    // second of a live stream.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames.size()));
}
BENCHMARK(BM_AssemblerIngestTwentyMinuteStream)->Unit(benchmark::kMillisecond);

void BM_DecodeResultFrame(benchmark::State& state) {
    // The adjacent literals join into one JSON message: two final tokens, the second ending at the
    // 120120 ms given as final audio, and a provisional one after it.
    const std::string wire =
        R"({"tokens":[{"text":" Müller","start_ms":120000,"end_ms":120060,"confidence":0.93,"is_final":true,"language":"en"},)"
        R"({"text":" whether","start_ms":120060,"end_ms":120120,"confidence":0.91,"is_final":true,"language":"en"},)"
        R"({"text":" iOS","start_ms":120120,"end_ms":120180,"confidence":0.5,"is_final":false,"language":"en"}],)"
        R"("final_audio_proc_ms":120120,"finished":false})";
    for (auto _ : state) benchmark::DoNotOptimize(SonioxProtocol::decode(wire));
}
BENCHMARK(BM_DecodeResultFrame);

void BM_FingerprintTwentyMinutePreview(benchmark::State& state) {
    SonioxTranscriptAssembler assembler(4096);
    // The stream is assembled before the timing, which covers only the hash of the finished
    // preview.
    for (const auto& frame : twentyMinuteFrames()) assembler.ingest(frame);
    const std::string preview = assembler.internalPreview();
    for (auto _ : state) benchmark::DoNotOptimize(SonioxFingerprint::hex(preview));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(preview.size()));
    state.counters["previewBytes"] = static_cast<double>(preview.size());
}
BENCHMARK(BM_FingerprintTwentyMinutePreview)->Unit(benchmark::kMicrosecond);

// The speculation statistics hash the preview after every frame: the sum over a whole take.
void BM_FingerprintEveryFrameOfTwentyMinuteTake(benchmark::State& state) {
    const auto frames = twentyMinuteFrames();
    std::vector<std::string> previews;
    SonioxTranscriptAssembler assembler(4096);
    for (const auto& frame : frames) {
        assembler.ingest(frame);
        // A copy of the preview is kept for each frame, so the timed loop hashes and assembles
        // nothing. As the text grows through the take, the bytes hashed grow roughly with the
        // square of its length.
        previews.push_back(assembler.internalPreview());
    }
    for (auto _ : state) {
        for (const auto& preview : previews) benchmark::DoNotOptimize(SonioxFingerprint::hex(preview));
    }
    state.counters["frames"] = static_cast<double>(previews.size());
}
BENCHMARK(BM_FingerprintEveryFrameOfTwentyMinuteTake)->Unit(benchmark::kMillisecond);

} // namespace
