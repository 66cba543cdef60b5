// The replayed audio of the backend modes over ten minutes of speech-like 16 kHz audio (19.2 MB of
// canonical WAV data): decodeWAV alone, the canonical check plus decodeWAV as the modes run them, and
// as a peer the core's own canonical WAV reader (FlacEncoder::parseCanonicalWAV, 16-bit samples). Most of
// decodeWAV's time is the fresh 38 MB of float samples (above the allocator's reuse threshold, so
// its pages are faulted in anew each run); the peer's 19 MB is reused between iterations.

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetMac/App/BackendCLIRunner.hpp"
#include "ScrivetMac/App/CanonicalWAVCheck.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

constexpr std::int64_t rate = 16000;

// Voiced speech-like audio: harmonics of a gliding pitch under a syllable envelope, with pauses and
// a little breath noise.
std::vector<float> speechLike(double seconds) {
    const auto count = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(count);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto noise = [&] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53 * 2 - 1;
    };
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const bool pause = std::fmod(t, 3.0) > 2.4;
        const double pitch = 120 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * pitch / rate;
        const double syllable = std::pow(std::sin(std::numbers::pi * std::fmod(t * 4.0, 1.0)), 2);
        double voiced = 0;
        for (int h = 1; h <= 8; ++h) voiced += std::sin(h * phase) / h;
        const double breath = noise() * 0.004;
        out[i] = static_cast<float>(pause ? breath * 0.5 : 0.18 * syllable * voiced + breath);
    }
    return out;
}

const std::string& tenMinutes() {
    static const std::string wav = WAVEncoder::encode(speechLike(600), rate, 1.0f);
    return wav;
}

void counters(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(tenMinutes().size()));
    state.counters["audioSecondsPerSecond"] =
        benchmark::Counter(600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeWAV10Minutes(benchmark::State& state) {
    const std::string& wav = tenMinutes();
    for (auto _ : state) {
        auto samples = BackendCLIRunner::decodeWAV(wav);
        benchmark::DoNotOptimize(samples.data());
    }
    counters(state);
}
BENCHMARK(BM_DecodeWAV10Minutes)->Unit(benchmark::kMillisecond);

void BM_CheckAndDecodeWAV10Minutes(benchmark::State& state) {
    const std::string& wav = tenMinutes();
    for (auto _ : state) {
        auto problem = CanonicalWAVCheck::problem(wav);
        benchmark::DoNotOptimize(problem);
        auto samples = BackendCLIRunner::decodeWAV(wav);
        benchmark::DoNotOptimize(samples.data());
    }
    counters(state);
}
BENCHMARK(BM_CheckAndDecodeWAV10Minutes)->Unit(benchmark::kMillisecond);

void BM_PeerParseCanonicalWAV10Minutes(benchmark::State& state) {
    const std::string& wav = tenMinutes();
    for (auto _ : state) {
        auto parsed = FlacEncoder::parseCanonicalWAV(wav);
        benchmark::DoNotOptimize(parsed);
    }
    counters(state);
}
BENCHMARK(BM_PeerParseCanonicalWAV10Minutes)->Unit(benchmark::kMillisecond);

} // namespace
