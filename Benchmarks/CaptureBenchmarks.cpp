// The capture engine on the fake hardware: 320-sample (20 ms) buffers of speech-like audio through the
// sample-queue path (the device posts each buffer to the sample queue, the unit converts it, the engine
// appends, emits it to the capture event sink and publishes it as canonical samples), and the stop of
// a 20-minute take (handing the samples out, the quiet-take gain and the canonical WAV data); a bridged
// take after its cut-over, both microphones feeding the dropout repair.

#include "SpeechLikeAudio.hpp"
#include "Support/FakeAudioHardware.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <span>
#include <vector>

namespace {

using namespace scrivet;

constexpr std::size_t bufferSamples = 320;

struct Rig {
    std::shared_ptr<testsupport::FakeAudioHardware> hardware = std::make_shared<testsupport::FakeAudioHardware>();
    ManualClock clock; // before the capture, which stamps with it
    RunLoop mainQueue;
    std::shared_ptr<AudioCapture> capture;
    std::vector<float> speech = bench::speechLike(10.0);
    std::size_t at = 0;
    double pts = 100.0;
    std::size_t sunk = 0;

    Rig() {
        hardware->addInput("builtin", "Built-in Microphone", TransportTypeCode::builtIn);
        capture = AudioCapture::make({hardware, &clock, &mainQueue, nullptr, [](const std::string&) {}});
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
        mainQueue.runUntilIdle();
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

// One second of a bridged take after the cut-over: 50 headset buffers of speech through the dropout
// repair (a 300 ms dropout in each second) and 50 built-in buffers of the same speech, quieter, 40
// samples earlier and with a hiss of its own, into the backstop. The repair stays on the headset for
// the whole run: it anchors, judges the backstop too alike to patch from, and decides every dropout.
void BM_BridgedSecondAfterCutover(benchmark::State& state) {
    Rig rig;
    rig.hardware->addInput("headset", "Headset", TransportTypeCode::bluetooth);
    rig.capture->setPreferredDeviceUID("headset");
    rig.capture->start();
    rig.capture->settle();
    const auto hiss = bench::unvoicedSpeech(10.0);
    const auto headset = [&](std::size_t at) {
        return std::vector<float>(rig.speech.begin() + std::ptrdiff_t(at), rig.speech.begin() + std::ptrdiff_t(at + bufferSamples));
    };
    const auto builtIn = [&](std::size_t at) {
        std::vector<float> out(bufferSamples);
        for (std::size_t i = 0; i < bufferSamples; ++i) out[i] = 0.4f * rig.speech[at + i + 40] + 0.12f * hiss[at + i];
        return out;
    };
    for (std::size_t i = 0; i < 10; ++i) rig.hardware->deliver("builtin", builtIn(i * bufferSamples), 100.0 + 0.02 * double(i));
    rig.capture->settle();
    rig.hardware->deliver("headset", headset(0), 100.2);
    rig.capture->settle();
    double pts = 100.22;
    std::size_t at = bufferSamples;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i, at += bufferSamples, pts += 0.02) {
            if (at + 2 * bufferSamples > rig.speech.size()) at = 0;
            rig.hardware->deliver("builtin", builtIn(at), pts);
            rig.hardware->deliver("headset", i >= 20 && i < 35 ? std::vector<float>(bufferSamples, 0.0f) : headset(at), pts);
            rig.clock.advance(std::chrono::milliseconds(20));
        }
        rig.capture->settle();
        rig.mainQueue.runUntilIdle();
    }
    state.counters["secondsOfTake"] = double(state.iterations());
    rig.capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
}
BENCHMARK(BM_BridgedSecondAfterCutover)->Unit(benchmark::kMicrosecond);

} // namespace
