// The capture engine on the fake hardware: 320-sample (20 ms) buffers of speech-like audio through the
// sample-queue path (the device posts each buffer to the sample queue, the unit converts it, the engine
// appends, emits it to the capture event sink and publishes it as canonical samples), and the stop of
// a 20-minute take (handing the samples out, the quiet-take gain and the canonical WAV data).

#include "SpeechLikeAudio.hpp"
#include "Support/FakeAudioHardware.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <vector>

namespace {

using namespace scrivet;

constexpr std::size_t bufferSamples = 320;

struct Rig {
    std::shared_ptr<testsupport::FakeAudioHardware> hardware = std::make_shared<testsupport::FakeAudioHardware>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> mainQueue = std::make_shared<RunLoop>();
    std::shared_ptr<AudioCapture> capture;
    std::vector<float> speech = bench::speechLike(10.0);
    std::size_t at = 0;
    double pts = 100.0;
    std::size_t sunk = 0;

    Rig() {
        hardware->addInput("builtin", "Built-in Microphone", TransportTypeCode::builtIn);
        capture = AudioCapture::make({hardware, clock, mainQueue, nullptr, [](const std::string&) {}});
        capture->onCanonicalSamples = [this](std::span<const float> s) { sunk += s.size(); };
    }
    void start() {
        capture->setPreferredDeviceUID("builtin");
        capture->start();
        capture->settle();
        capture->setCaptureEventSink([this](const CaptureDurabilityEvent&) { ++sunk; });
    }
    void deliver(int buffers) {
        for (int i = 0; i < buffers; ++i) {
            if (at + bufferSamples > speech.size()) at = 0;
            hardware->deliver("builtin", std::vector<float>(speech.begin() + std::ptrdiff_t(at),
                                                            speech.begin() + std::ptrdiff_t(at + bufferSamples)),
                              pts);
            at += bufferSamples;
            pts += 0.02;
        }
        capture->settle();
        mainQueue->runUntilIdle();
    }
};

void BM_BufferThroughSampleQueue(benchmark::State& state) {
    Rig rig;
    rig.start();
    constexpr int batch = 50; // one second of audio per iteration
    for (auto _ : state) rig.deliver(batch);
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["buffersPerSecond"] = benchmark::Counter(double(state.iterations() * batch), benchmark::Counter::kIsRate);
    rig.capture->stop(CaptureStop::Discard{}, CaptureTakeOutcome::cancelled);
    benchmark::DoNotOptimize(rig.sunk);
}
BENCHMARK(BM_BufferThroughSampleQueue)->Unit(benchmark::kMicrosecond);

void BM_StopTwentyMinuteTake(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        state.PauseTiming();
        rig.start();
        rig.deliver(20 * 60 * 50);
        state.ResumeTiming();
        const auto wav = rig.capture->stop(CaptureStop::Keep{6'400}, CaptureTakeOutcome::completed);
        benchmark::DoNotOptimize(wav.data());
        state.counters["wavBytes"] = double(wav.size());
    }
}
BENCHMARK(BM_StopTwentyMinuteTake)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
