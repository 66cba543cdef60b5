// A bridged take's dropout repair as the capture engine drives it: per 20 ms, one built-in frame into
// the backstop ring and one headset frame through the repair, each followed by a verification step and
// the evidence deadline, on voiced (argument 0) and unvoiced (1) speech-like audio. One steady frame,
// and a 60-second take with a 250 ms dropout every 3 s patched from the backstop (the built-in
// microphone hears the same speech 100 ms earlier, quieter and with its own noise; the patcher patches
// at most eight holes a take). The bridge's clock moves 20 ms a step, as in a take; the patcher's budgets
// run on the real clock. Counters: whether the backstop verified, and the holes patched.

#include "SpeechLikeAudio.hpp"

#include "ScrivetCore/Audio/MacBridgeDropoutRepair.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

using namespace scrivet;

constexpr std::int64_t frameSamples = 320;
constexpr std::int64_t nanosPerSample = 62'500;
constexpr std::int64_t offset = 1600; // the headset is 100 ms late

std::int64_t uptimeNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct BridgeBench {
    std::vector<float> headset;
    std::vector<float> builtIn;
    std::shared_ptr<BackstopRing> ring = std::make_shared<BackstopRing>();
    std::shared_ptr<AnchorCarry> carry = std::make_shared<AnchorCarry>();
    std::size_t out = 0;
    std::unique_ptr<MacBridgeDropoutRepair> bridge;
    std::int64_t frame = 0;

    // `voiced`: the benchmarks' voiced speech-like audio; else unvoiced speech (noise under syllables).
    BridgeBench(double seconds, bool voiced) {
        const auto speech = voiced ? bench::speechLike(seconds + 1) : bench::unvoicedSpeech(seconds + 1);
        headset.assign(speech.begin() + 8000, speech.end() - offset);
        builtIn.resize(headset.size());
        std::uint64_t state = 88172645463325252ULL;
        for (std::size_t i = 0; i < builtIn.size(); ++i) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            const double noise = (static_cast<double>(state >> 11) * 0x1.0p-53 * 2 - 1) * 0.05;
            builtIn[i] = static_cast<float>(0.4 * speech[i + 8000 + offset] + noise);
        }
        const AnchorCarry::DeviceKey key{"builtin", "headset"};
        carry->publishIfNewer(key, offset, 1);
        bridge = std::make_unique<MacBridgeDropoutRepair>(
            ring, 0, 0, [this](std::span<const float> s, std::int64_t) { out += s.size(); }, 0, [this] { return frame * 20'000'000; },
            HolePatcher(uptimeNanos, HolePatcher::elapsedCeilingNanos), carry, key);
    }

    // One 20 ms step of both microphones; headset frame f wraps around the recording.
    void step() {
        const auto at = static_cast<std::size_t>((frame * frameSamples) % static_cast<std::int64_t>(headset.size() - frameSamples));
        const std::int64_t stamp = frame * frameSamples * nanosPerSample;
        ring->append(std::span<const float>(builtIn).subspan(at, frameSamples), stamp, 0);
        bridge->tryVerify(false);
        bridge->adjudicateEvidenceDeadline();
        bridge->frame(std::span<const float>(headset).subspan(at, frameSamples), stamp, 0);
        bridge->tryVerify(false);
        bridge->adjudicateEvidenceDeadline();
        ++frame;
    }
};

void BM_BridgeSpeechFrame(benchmark::State& state) {
    BridgeBench bench(10.0, state.range(0) == 0);
    for (int i = 0; i < 100; ++i) bench.step(); // 2 s: verified
    for (auto _ : state) bench.step();
    benchmark::DoNotOptimize(bench.out);
    state.counters["verified"] = bench.bridge->backstopState() == MacBridgeDropoutRepair::Backstop::verified;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BridgeSpeechFrame)->Arg(0)->Arg(1);

void BM_BridgeTakeWithDropouts(benchmark::State& state) {
    int patched = 0;
    bool verified = false;
    for (auto _ : state) {
        state.PauseTiming();
        BridgeBench bench(60.0, state.range(0) == 0);
        for (std::size_t start = 48000; start + 4000 < bench.headset.size(); start += 48000)
            std::fill_n(bench.headset.begin() + static_cast<std::ptrdiff_t>(start), 4000, 0.0f);
        const auto frames = static_cast<std::int64_t>(bench.headset.size()) / frameSamples - 1;
        state.ResumeTiming();
        for (std::int64_t f = 0; f < frames; ++f) bench.step();
        bench.bridge->setFenced(true);
        bench.bridge->setDrainAdjudication(true);
        bench.bridge->repair().finish();
        bench.bridge->setDrainAdjudication(false);
        patched = bench.bridge->repair().holesPatched();
        verified = bench.bridge->verifiedAnchor().has_value();
        benchmark::DoNotOptimize(bench.out);
    }
    state.counters["patched"] = patched;
    state.counters["verified"] = verified;
}
BENCHMARK(BM_BridgeTakeWithDropouts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
