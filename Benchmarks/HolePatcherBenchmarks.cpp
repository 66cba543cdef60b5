// The hole patcher's worst cases at the sizes the bridge repair hands it, on the real monotonic clock:
// - decide: the longest hole held (32,000 samples, 2 s) with its 192-sample edge, 6,400 samples of
//   headset audio before it and the 39,872-sample backstop window, budget 320: content check, the
//   envelope search, the sample search, the zero-run scan, the levels and the patch (8 ms budget);
// - verifyDistinct: a 6,400-sample tail against 7,680 backstop samples, budget 320 (8 ms budget);
// - measureAnchor: a 6,400-sample tail against 20,800 backstop samples over ±6,400 (25 ms budget).
// The backstop is the same sound heard 0.4 times as loud with room noise. Two sounds (the argument):
// 0 = voiced speech-like audio (a gliding pitch under a regular syllable envelope, the benchmarks' common
// speech), 1 = unvoiced speech, noise under irregular syllable bursts. Counters: elapsedRate (share of
// calls that ran out of time) and usedRate (share that built a patch, told the backstop apart (identical or distinct) or
// measured the true offset).

#include "ScrivetCore/Audio/HolePatcher.hpp"
#include "SpeechLikeAudio.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using scrivet::HolePatcher;
using scrivet::bench::speechLike;
using scrivet::bench::unvoicedSpeech;

std::int64_t monotonicNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The backstop's view of `source` from `start` on: quieter, with a little noise of its own.
std::vector<float> heardElsewhere(const std::vector<float>& source, std::size_t start, std::size_t count) {
    std::vector<float> out(count);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const float noise = static_cast<float>(static_cast<double>(state >> 11) * 0x1.0p-53 * 2 - 1) * 0.02f;
        out[i] = 0.4f * source[start + i] + noise;
    }
    return out;
}

std::vector<float> sound(const benchmark::State& state, double seconds) {
    return state.range(0) == 0 ? speechLike(seconds) : unvoicedSpeech(seconds);
}

struct Rates {
    std::int64_t calls = 0, elapsed = 0, used = 0;
    void report(benchmark::State& state) const {
        state.counters["elapsedRate"] = calls ? static_cast<double>(elapsed) / static_cast<double>(calls) : 0;
        state.counters["usedRate"] = calls ? static_cast<double>(used) / static_cast<double>(calls) : 0;
    }
};

void BM_DecideLongestHole(benchmark::State& state) {
    constexpr int pre = 6400, hole = 32'000, edge = 192, margin = 640, offset = 137;
    // Start inside a phrase, so that the hole lost speech.
    const auto source = sound(state, 6.0);
    const std::size_t holeAt = 16'000 + pre;
    const std::vector<float> zeros(hole, 0.0f);
    const std::vector<float> primaryPre(source.begin() + holeAt - pre, source.begin() + holeAt);
    const std::vector<float> rightEdge(source.begin() + holeAt + hole, source.begin() + holeAt + hole + edge);
    const std::vector<float> preceding(source.begin() + holeAt - 3200, source.begin() + holeAt);
    const auto window = heardElsewhere(source, holeAt - pre - margin - offset, pre + 2 * margin + hole + edge);
    Rates rates;
    for (auto _ : state) {
        HolePatcher patcher(monotonicNanos, HolePatcher::elapsedCeilingNanos);
        const auto result = patcher.decide(zeros, rightEdge, primaryPre, window, pre + margin, 320, preceding, 1'000'000,
                                           std::nullopt, 0);
        benchmark::DoNotOptimize(result);
        ++rates.calls;
        rates.elapsed += result.refusal == HolePatcher::Refusal::elapsed;
        rates.used += result.patch.has_value();
    }
    rates.report(state);
}
BENCHMARK(BM_DecideLongestHole)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_VerifyDistinct(benchmark::State& state) {
    const auto source = sound(state, 3.0);
    const std::size_t tailEnd = 24'000;
    const std::vector<float> tail(source.begin() + tailEnd - 6400, source.begin() + tailEnd);
    const auto window = heardElsewhere(source, tailEnd - 7040 - 137, 7680);
    HolePatcher patcher(monotonicNanos, HolePatcher::elapsedCeilingNanos);
    Rates rates;
    for (auto _ : state) {
        const auto verdict = patcher.verifyDistinct(tail, window, 7040, 320);
        benchmark::DoNotOptimize(verdict);
        ++rates.calls;
        rates.elapsed += patcher.lastVerifyReason() == HolePatcher::Reason::elapsed;
        rates.used += verdict != HolePatcher::Verify::indecisive;
    }
    rates.report(state);
}
BENCHMARK(BM_VerifyDistinct)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MeasureAnchor(benchmark::State& state) {
    const auto source = sound(state, 4.0);
    constexpr std::int64_t segmentStart = 20'000;
    constexpr int segmentLength = 20'800, offset = 2'345;
    const auto segment = heardElsewhere(source, segmentStart, segmentLength);
    // The tail ends where its stamps put it 10,000 samples into the segment; its sound lies `offset` earlier.
    const std::size_t tailEnd = segmentStart + 10'000 - offset;
    const std::vector<float> tail(source.begin() + static_cast<std::ptrdiff_t>(tailEnd) - 6400,
                                  source.begin() + static_cast<std::ptrdiff_t>(tailEnd));
    HolePatcher patcher(monotonicNanos, HolePatcher::elapsedCeilingNanos);
    Rates rates;
    for (auto _ : state) {
        const auto result = patcher.measureAnchor(tail, segment, 0, 10'000 * 62'500, HolePatcher::anchorSearchSamples,
                                                  -HolePatcher::anchorSearchSamples);
        benchmark::DoNotOptimize(result);
        ++rates.calls;
        rates.elapsed += result.reason == HolePatcher::Reason::elapsed;
        rates.used += result.offsetSamples == offset;
    }
    rates.report(state);
}
BENCHMARK(BM_MeasureAnchor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
