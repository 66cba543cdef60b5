// A durable take's clip work over the loopback test backend: a 60 s speech-like take encoded to AAC
// (the FFmpeg program), uploaded to the clip bucket with its receipt planned and adopted, its record
// pushed to the clips table and linked, every step checkpointed in the take's outbox and synced. One
// iteration is one whole clip, from the request to the finalized outbox; `aac_bytes` is the clip's
// size and `main_ms` the time the main thread spent in the clip's steps (its stall).

#include "ScrivetMac/Durability/ClipRig.hpp"
#include "ScrivetMac/Durability/CoordinatorProbe.hpp"

#include "SpeechLikeAudio.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace scrivet;

void BM_DurableClipOfA60SecondTake(benchmark::State& state) {
    scrivet::testing::ClipRig rig;
    const std::string wav = WAVEncoder::encode(bench::speechLike(60), 16000, 1.0f);
    double aacBytes = 0;
    double mainSeconds = 0;
    for (auto _ : state) {
        const auto entry = rig.addTake(wav);
        rig.request(*entry);
        // The main thread's share: the time spent running posted work, not waiting for it.
        while (entry->clipTask) {
            const auto started = std::chrono::steady_clock::now();
            const auto ran = rig.device->mainQueue.runUntilIdle();
            if (ran > 0) mainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            else rig.device->mainQueue.runUntil([] { return true; }, std::chrono::milliseconds(1));
        }
        if (!DurableTakeOutboxFileStore::load(entry->takeDirectory)->finalized) state.SkipWithError("clip not linked");
        for (const auto& row : rig.clipRows())
            if (row.value("id", "") == entry->identity.takeID) aacBytes = row.value("bytes", 0.0);
        durableState(*rig.coordinator).entries.erase(entry->identity.takeID);
    }
    state.counters["aac_bytes"] = aacBytes;
    state.counters["main_ms"] = benchmark::Counter(mainSeconds * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DurableClipOfA60SecondTake)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
