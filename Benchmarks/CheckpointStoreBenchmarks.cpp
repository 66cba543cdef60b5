// One synced write of a realtime take's files on the disk the program runs from: the finished
// checkpoint of a 5-minute take (its final tokens and a chunk plan) and the streaming rewrite that is
// checked against the record on disk, and the floor sidecar of the same take. Each write ends with the
// file, the take's folder, "soniox-takes" and the support folder synced.

#include "ScrivetMac/Realtime/MacSonioxCheckpointStore.hpp"

#include "DictationWords.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace scrivet;

const std::vector<std::string>& words() { return bench::dictationWords(); }
namespace fs = std::filesystem;

// A finished 5-minute take: two final tokens every 120 ms, a chunk every 30 s.
SonioxDurableCheckpoint fiveMinuteCheckpoint() {
    SonioxDurableCheckpoint c;
    c.routeConfigVersion = 4;
    c.sessionReferenceId = "rt_7f3a9c2e-5b1d-4e8f-a0c6-2d9b4e1f7a35";
    c.keyExpiry = Date{} + std::chrono::seconds(1'765'000'000);
    c.maxSessionDuration = 3570;
    c.terminal = SonioxTerminalDisposition::finalizedSoniox;
    c.finalTextSidecar = "final_text.txt";
    SonioxDurableCheckpoint::Evidence evidence;
    std::int64_t ms = 0;
    for (std::size_t i = 0; ms < 5 * 60 * 1000; ++i, ms += 60)
        evidence.finalTokens.push_back({words()[i % words().size()], ms, ms + 60, 0.93, true, "en"});
    evidence.finalAudioProcMs = ms;
    evidence.audioDurationSeconds = 300;
    evidence.admittedLanguages = {"en", "de"};
    evidence.detectedLanguage = "en";
    c.evidence = evidence;
    c.chunkPlan.recipeVersion = 2;
    for (std::int64_t s = 0; s < 10; ++s)
        c.chunkPlan.entries.push_back({.sequence = s, .startSample = s * 480'000, .endSampleExclusive = (s + 1) * 480'000,
                                       .sampleRate = 16'000});
    c.chunkPlan.sealedTotalSamples = 4'800'000;
    return c;
}

// A support folder beside the program's working folder, removed at the end.
struct BenchFolder {
    fs::path root = fs::current_path() / (".checkpoint-bench-" + std::to_string(std::random_device{}()));
    MacSonioxCheckpointStore store{root / "Velmora" / "soniox-takes" / "6F1C2D3E-4B5A-4C6D-8E7F-A1B2C3D4E5F6"};
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void BM_PersistFinishedCheckpoint(benchmark::State& state) {
    BenchFolder folder;
    const auto checkpoint = fiveMinuteCheckpoint();
    for (auto _ : state) benchmark::DoNotOptimize(folder.store.persist(checkpoint));
    state.counters["fileBytes"] = static_cast<double>(fs::file_size(folder.store.directory() / "checkpoint.json"));
}
BENCHMARK(BM_PersistFinishedCheckpoint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PersistStreamingCheckpoint(benchmark::State& state) {
    BenchFolder folder;
    auto checkpoint = fiveMinuteCheckpoint();
    checkpoint.terminal = SonioxTerminalDisposition::streaming;
    checkpoint.evidence.reset();
    for (auto _ : state) benchmark::DoNotOptimize(folder.store.persist(checkpoint));
}
BENCHMARK(BM_PersistStreamingCheckpoint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SyncedFloorSidecar(benchmark::State& state) {
    BenchFolder folder;
    std::string text;
    for (std::size_t i = 0; i < 5000; ++i) text += words()[i % words().size()];
    const auto file = folder.store.directory() / "final_text.txt";
    for (auto _ : state) benchmark::DoNotOptimize(folder.store.syncedWrite(text, file));
}
BENCHMARK(BM_SyncedFloorSidecar)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
