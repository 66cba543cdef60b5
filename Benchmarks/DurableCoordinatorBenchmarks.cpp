// The durable take coordinator's main-thread checks and records: `valid` of each of 100 entries
// (the account gate's shared lock, its slot read and the take directory's stat), the result
// record of a 20-minute take written and read back, and one capture-failure line appended to a
// diagnostics file at its size limit (so that every append trims).

#include "BenchmarkFolder.hpp"

#include "ScrivetMac/Durability/MacCaptureFailureDiagnosticStore.hpp"
#include "ScrivetMac/Durability/MacDurableRecords.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace scrivet;

using bench::Folder;

void BM_ValidOfHundredEntries(benchmark::State& state) {
    Folder folder;
    MacDurableTakeCoordinator::Options options;
    options.baseURL = folder.path;
    options.clock = std::make_shared<ManualClock>();
    MacDurableTakeCoordinator coordinator(std::move(options));
    coordinator.accountSession = coordinator.accountGate().resumeOrCreate("owner-bench");
    for (int i = 0; i < 100; ++i) {
        const auto id = Uuid::random().lowercaseString();
        DurableTakeIdentity identity("owner-bench", coordinator.accountSession->sessionGeneration, id,
                                     DurableTakePurpose::normal, 1, "2026-03-01", coordinator.clock().now());
        std::filesystem::create_directories(coordinator.rootURL() / id);
        coordinator.entries[id] =
            std::make_shared<MacDurableTakeCoordinator::Entry>(identity, coordinator.rootURL() / id, identity.createdAt);
    }
    for (auto _ : state) {
        int valid = 0;
        for (const auto& [key, entry] : coordinator.entries) valid += coordinator.valid(*entry);
        if (valid != 100) state.SkipWithError("an entry was refused");
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ValidOfHundredEntries)->Unit(benchmark::kMicrosecond);

// About 3,000 words of accented dictation, as a 20-minute take gives.
MacDurableResult longTakeResult() {
    const char* words[] = {"Łukasz", "Zoë", "rendez-vous", "à", "Málaga", "avec", "Ærø", "et", "François",
                           "kubectl", "v2.3.1", "jürgen.müller@example.de", "la", "réunion", "über", "São Paulo"};
    std::mt19937 random(11);
    MacDurableResult result;
    for (int i = 0; i < 3000; ++i) {
        result.raw += words[random() % std::size(words)];
        result.raw += ' ';
    }
    result.cleaned = result.raw;
    result.usedLLM = true;
    result.language = "fr";
    for (int i = 0; i < 60; ++i) result.promptTerms.push_back(std::string(words[i % std::size(words)]) + std::to_string(i));
    result.hintTerms = {result.promptTerms.begin(), result.promptTerms.begin() + 20};
    return result;
}

void BM_LongTakeResultRoundTrip(benchmark::State& state) {
    const auto result = longTakeResult();
    const auto encoder = MacDurableDisk::encoder();
    for (auto _ : state) {
        const auto bytes = encoder.encode(result);
        benchmark::DoNotOptimize(MacDurableDisk::decodeResult(bytes));
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(bytes.size()));
    }
}
BENCHMARK(BM_LongTakeResultRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_DiagnosticsAppendAtTheLimit(benchmark::State& state) {
    Folder folder;
    ManualClock clock;
    CaptureHandoffSnapshot handoff{512, 512, 512, 9000, 8800, 2816000, 175980.5, 50.0};
    CapturePreparationSnapshot preparation;
    const auto file = folder.path / MacCaptureFailureDiagnosticStore::fileName;
    for (auto _ : state) {
        state.PauseTiming();
        AtomicFile::write(file, std::string(MacCaptureFailureDiagnosticStore::maximumBytes - 100, 'x') + "\n");
        state.ResumeTiming();
        MacCaptureFailureDiagnosticStore::append(folder.path, "9c4f6a2e-1b3d-4c5e-8f7a-0b1c2d3e4f5a",
                                                 CaptureHandoffAdmission::capacityFull, handoff, preparation, clock);
    }
}
BENCHMARK(BM_DiagnosticsAppendAtTheLimit)->Unit(benchmark::kMicrosecond);

} // namespace
