// Dropout repair on the headset's path: one 320-sample (20 ms) frame of speech passing through, and a
// 60-second take in 20 ms frames with a 250 ms dropout every 3 s, each patched at once or after the
// owner waited half a second (25 frames held, then replayed).

#include "SpeechLikeAudio.hpp"

#include "ScrivetCore/Audio/DropoutRepair.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace scrivet;

constexpr std::size_t frameSamples = 320;
// One second over 16,000 samples is 62,500 ns, so a frame of 320 samples advances the stamp by
// 20,000,000 ns.
constexpr std::int64_t nanosPerSample = 62'500;

// Plays both the owner who decides on each hole and the sink that counts the emitted samples. Both
// callbacks hold this object's address, so it has to stay where it was built.
struct RepairBench {
    int waitsPerHole = 0;
    int waited = 0;
    std::size_t out = 0;
    DropoutRepair repair{DropoutRepair::minHoleSamples,
                         DropoutRepair::maxHoldSamples,
                         DropoutRepair::rightEdgeSamples,
                         DropoutRepair::maxEmitChunk,
                         DropoutRepair::defaultSampleRate,
                         [this](const DropoutRepair::DecisionWindow& w, bool finalOffer) -> DropoutRepair::Answer {
                             // With waitsPerHole at 25, the first 25 offers get Wait and the 26th
                             // gets the grant. A final offer is granted whatever the count, and
                             // the grant resets the count for the next hole.
                             if (!finalOffer && waited < waitsPerHole) {
                                 ++waited;
                                 return DropoutRepair::Wait{};
                             }
                             waited = 0;
                             // The patch is a constant as long as the hole, so no real synthesis
                             // enters the timing.
                             return DropoutRepair::Grant{{std::vector<float>(w.hole.size(), 0.01f), std::nullopt}};
                         },
                         [this](std::span<const float> s, std::int64_t) { out += s.size(); }};
};

void BM_DropoutRepairSpeechFrame(benchmark::State& state) {
    const std::vector<float> speech = bench::speechLike(10.0);
    RepairBench bench;
    std::size_t at = 0;
    std::int64_t stamp = 0;
    for (auto _ : state) {
        // Starts the speech over when no whole frame is left, while the stamp keeps rising so that
        // time never runs backwards.
        if (at + frameSamples > speech.size()) at = 0;
        bench.repair.frame(std::span<const float>(speech).subspan(at, frameSamples), stamp);
        at += frameSamples;
        stamp += static_cast<std::int64_t>(frameSamples) * nanosPerSample;
    }
    benchmark::DoNotOptimize(bench.out);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DropoutRepairSpeechFrame);

void BM_DropoutRepairTakeWithDropouts(benchmark::State& state) {
    std::vector<float> take = bench::speechLike(60.0);
    // At 16 kHz the holes start at 1 s, 4 s, 7 s and so on. Each begins on a frame boundary (16000
    // / 320 = 50) but ends mid-frame, since 4000 / 320 = 12.5.
    for (std::size_t start = 16000; start + 4000 < take.size(); start += 48000)
        std::fill_n(take.begin() + static_cast<std::ptrdiff_t>(start), 4000, 0.0f);
    const std::size_t frames = take.size() / frameSamples;
    for (auto _ : state) {
        // Each pass needs a new repair because the stamps restart at zero; its construction is
        // timed too.
        RepairBench bench;
        bench.waitsPerHole = static_cast<int>(state.range(0));
        for (std::size_t f = 0; f < frames; ++f)
            bench.repair.frame(std::span<const float>(take).subspan(f * frameSamples, frameSamples),
                               static_cast<std::int64_t>(f * frameSamples) * nanosPerSample);
        bench.repair.finish();
        benchmark::DoNotOptimize(bench.out);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames)); // items: frames
}
BENCHMARK(BM_DropoutRepairTakeWithDropouts)->Arg(0)->Arg(25)->Unit(benchmark::kMillisecond);

} // namespace
