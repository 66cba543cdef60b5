// The overlay's live waveform, once per display frame: push one level reading, the rows of twelve
// completed rows and the layout at the overlay's size (150 × 46), into storage the frame reuses.
// Levels follow speech: phrases of syllables with pauses. Counter allocsPerFrame: allocations of a
// warm frame (none expected).

#include "ScrivetCore/Audio/PhraseFall.hpp"
#include "Support/AllocationCounting.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// A syllable every 0.2 s inside 2.4 s phrases, with 0.9 s pauses.
double speechLevel(int frame) {
    const double t = frame / 60.0;
    const double inPhrase = std::fmod(t, 3.3);
    if (inPhrase > 2.4) return 0.01;
    const double syllable = std::fmod(inPhrase, 0.2) / 0.2;
    return 0.15 + 0.7 * std::sin(3.14159 * syllable) * (0.6 + 0.4 * std::sin(t * 1.7));
}

void BM_PhraseFallFrame(benchmark::State& state) {
    scrivet::PhraseFallHistory history(32);
    scrivet::PhraseFall::Rows rows;
    std::vector<scrivet::PhraseFall::Segment> segments;
    int frame = 0;
    const auto step = [&] {
        history.push(speechLevel(frame++), 1.0 / 60);
        history.rows(12, rows);
        scrivet::PhraseFall::layout(rows, 150, 46, segments);
    };
    for (int i = 0; i < 1200; ++i) step(); // a full sample ring
    scrivet::testsupport::countedHere = 0;
    scrivet::testsupport::countingHere = true;
    for (auto _ : state) {
        step();
        benchmark::DoNotOptimize(segments.data());
    }
    scrivet::testsupport::countingHere = false;
    state.counters["allocsPerFrame"] = double(scrivet::testsupport::countedHere) / double(state.iterations());
    state.counters["samples"] = double(history.sampleCount());
}
BENCHMARK(BM_PhraseFallFrame);

} // namespace
