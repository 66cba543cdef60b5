// Crash recovery on the local disk: the scan of 100 one-minute sealed takes, and of 100 of which 10
// were interrupted and need finalization (cut, STOP, SEAL, new manifest), against the peer of
// reading and hashing the same journal and composition bytes once; the playable samples of a
// 20-minute take; and reading a 10,000-line deletion ledger with the owed-cancellation query.
//
// Takes are laid out with the journal codec: 16 kHz mono in 20 ms records (320 samples).

#include "DurableTakeFiles.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>

namespace {

using namespace scrivet;
using namespace scrivet::JournalRecords;
using namespace scrivet::bench;

std::string takeName(int i) {
    char name[40];
    std::snprintf(name, sizeof name, "%08x-0000-4000-8000-%012x", i + 1, i + 1);
    return name;
}

// The scan's work without its checks: every journal and composition byte read and hashed once.
void BM_ReadAndHashSameBytes(benchmark::State& state) {
    Root root;
    for (int i = 0; i < 100; ++i) writeTake(root.path, takeName(i), 60, true, i);
    for (auto _ : state) {
        std::string digest;
        for (const auto& entry : std::filesystem::directory_iterator(root.path)) {
            digest += Sha256::hex(readFile(entry.path() / "capture.vmjr"));
            digest += Sha256::hex(readFile(entry.path() / "composition.f32"));
        }
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_ReadAndHashSameBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecoverSealedTakes(benchmark::State& state) {
    Root root;
    for (int i = 0; i < 100; ++i) writeTake(root.path, takeName(i), 60, true, i);
    SystemClock clock;
    for (auto _ : state) {
        const auto recovered = CaptureRecoveryStore::recover(root.path, "user-1", "session-1", {nullptr, &clock, nullptr});
        if (recovered.size() != 100) state.SkipWithError("not every take was recovered");
        benchmark::DoNotOptimize(recovered);
    }
}
BENCHMARK(BM_RecoverSealedTakes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecoverWithTenToFinalize(benchmark::State& state) {
    Root root;
    for (int i = 0; i < 100; ++i) writeTake(root.path, takeName(i), 60, i % 10 != 0, i);
    SystemClock clock;
    for (auto _ : state) {
        const auto recovered = CaptureRecoveryStore::recover(root.path, "user-1", "session-1", {nullptr, &clock, nullptr});
        if (recovered.size() != 100) state.SkipWithError("not every take was recovered");
        state.PauseTiming();
        for (int i = 0; i < 100; i += 10) writeTake(root.path, takeName(i), 60, false, i);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RecoverWithTenToFinalize)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlayableSamplesOfTwentyMinutes(benchmark::State& state) {
    Root root;
    writeTake(root.path, takeName(0), 20 * 60, true, 0);
    SystemClock clock;
    const auto recovered = CaptureRecoveryStore::recover(root.path, "user-1", "session-1", {nullptr, &clock, nullptr});
    if (recovered.size() != 1) {
        state.SkipWithError("the take was not recovered");
        return;
    }
    for (auto _ : state) {
        const auto samples = CaptureRecoveryStore::playableSamples(recovered[0]);
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 20 * 60 * 16000 * 4);
}
BENCHMARK(BM_PlayableSamplesOfTwentyMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

void writeLedger(const std::filesystem::path& root) {
    std::string ledger;
    for (int i = 0; i < 10'000; ++i)
        ledger += "{\"ownerID\":\"user-" + std::to_string(i % 3) + "\",\"takeID\":\"" + takeName(i / 2) +
                  "\",\"serverCancelPending\":" + (i % 2 == 0 ? "true" : "false") + "}\n";
    writeFile(root / "deletions.log", ledger);
}

void BM_ReadTenThousandLineLedger(benchmark::State& state) {
    Root root;
    writeLedger(root.path);
    for (auto _ : state) {
        const auto entries = CaptureRecoveryStore::deletionLedger(root.path);
        if (entries.size() != 10'000) state.SkipWithError("entries lost");
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(BM_ReadTenThousandLineLedger)->Unit(benchmark::kMillisecond);

void BM_PendingDeletesOfTenThousandLines(benchmark::State& state) {
    Root root;
    writeLedger(root.path);
    for (auto _ : state) benchmark::DoNotOptimize(CaptureRecoveryStore::pendingServerDeleteTakeIDs(root.path, "user-1"));
}
BENCHMARK(BM_PendingDeletesOfTenThousandLines)->Unit(benchmark::kMillisecond);

// Peer: the same file read whole and split into lines, without decoding.
void BM_SplitTenThousandLines(benchmark::State& state) {
    Root root;
    writeLedger(root.path);
    for (auto _ : state) {
        const auto bytes = readFile(root.path / "deletions.log");
        std::size_t lines = 0;
        for (char c : bytes) lines += c == '\n';
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_SplitTenThousandLines)->Unit(benchmark::kMillisecond);

} // namespace
