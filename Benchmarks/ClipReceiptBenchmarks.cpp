// The clip storage receipts with 1,000 outstanding receipts (ten accounts, a hundred clips each):
// one commit (whole-file rewrite, file and folder sync), opening the store, and the slot's encoding
// and reading alone.

#include "BenchmarkFolder.hpp"

#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace scrivet;

// Measures the receipt store at a fixed size, from whole commits down to the text format alone.
// Random receipts are encoded into a slot file on disk, and the commit and open benchmarks build a
// store over that folder; the encoding benchmark stays in memory. The slot file has to be complete
// before a store is built on it. This fixed instant is the base of the receipt times, so they
// don't vary between runs.
const Date benchmarkNow = Date(std::chrono::milliseconds(1'797'249'600'000));

std::vector<MacClipStorageReceipt> thousandReceipts() {
    std::vector<MacClipStorageReceipt> receipts;
    for (int owner = 0; owner < 10; ++owner) {
        const auto ownerID = Uuid::random().lowercaseString();
        for (int clip = 0; clip < 100; ++clip) {
            const auto clipID = Uuid::random().lowercaseString();
            // The offset gives each receipt its own time: owner 3 with clip 7 lands 3,007 ms after
            // the base, and clip numbers stay below 1,000, so two owners never overlap.
            receipts.push_back({ownerID, clipID, ClipStorage::generationPath(ownerID, clipID, Uuid::random().lowercaseString()),
                                benchmarkNow + std::chrono::milliseconds(owner * 1000 + clip)});
        }
    }
    return MacClipStorageReceiptStore::canonical(receipts);
}

// Slot 0 of a root holds generation 41 with the 1,000 receipts.
void writeThousand(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    const auto bytes = MacClipStorageReceiptStore::encodeSlot({1, 41, thousandReceipts()});
    std::FILE* file = std::fopen((root / "clip-storage-receipts.0").c_str(), "wb");
    // Stops the program on a failed open or a short write, so that no benchmark runs over a
    // missing or truncated slot.
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
}

// One plan of a new path and its adoption: two commits per iteration, 1,000 or 1,001 receipts each.
void BM_ReceiptCommitWithThousandReceipts(benchmark::State& state) {
    bench::Folder folder;
    writeThousand(folder.path);
    MacClipStorageReceiptStore store(folder.path);
    const auto ownerID = Uuid::random().lowercaseString();
    const auto clipID = Uuid::random().lowercaseString();
    for (auto _ : state) {
        // A fresh path in each iteration, for the same owner and clip, keeps every plan a new one;
        // adopt then gets exactly the path just planned.
        const auto path = ClipStorage::generationPath(ownerID, clipID, Uuid::random().lowercaseString());
        store.plan(ownerID, clipID, path, benchmarkNow);
        store.adopt(ownerID, clipID, path);
    }
    // Two items per iteration, one for the plan and one for the adoption, so the item rate counts
    // commits.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_ReceiptCommitWithThousandReceipts)->Unit(benchmark::kMicrosecond);

void BM_ReceiptStoreOpenWithThousandReceipts(benchmark::State& state) {
    bench::Folder folder;
    writeThousand(folder.path);
    for (auto _ : state) {
        // Built and destroyed inside the loop, so the time covers the store's whole life, not just
        // its constructor.
        MacClipStorageReceiptStore store(folder.path);
        benchmark::DoNotOptimize(store.capturedState("").generation);
    }
}
BENCHMARK(BM_ReceiptStoreOpenWithThousandReceipts)->Unit(benchmark::kMicrosecond);

void BM_ReceiptSlotEncodeAndDecodeThousand(benchmark::State& state) {
    // Made once before the loop, which keeps the generation of the random ids out of the measured
    // time.
    MacClipStorageReceiptStore::Snapshot snapshot{1, 41, thousandReceipts()};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto text = MacClipStorageReceiptStore::encodeSlot(snapshot);
        bytes = text.size();
        auto back = MacClipStorageReceiptStore::decodeSlot(text);
        benchmark::DoNotOptimize(MacClipStorageReceiptStore::canonical(back->receipts));
    }
    state.counters["slotBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReceiptSlotEncodeAndDecodeThousand)->Unit(benchmark::kMicrosecond);

} // namespace
