// The realtime coordinator's audio path per 20 ms block on the capture thread: the bridge hold (not
// holding), the chunk plan recorder, the take's canonical copy, the 16-bit conversion and the ring
// enqueue, over every block of a 20-minute take. The ring is drained as the pump would (every 100
// blocks here), inside the timing.

#include "ScrivetMac/Realtime/MacSonioxTakeCoordinator.hpp"
#include "SpeechLikeAudio.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace scrivet {
namespace {

class AudioOnlyCoordinator final : public net::MacSonioxTakeCoordinator {
public:
    using MacSonioxTakeCoordinator::MacSonioxTakeCoordinator;
    std::size_t drainRing() { return ring_->drain().size(); }
};

void BM_CoordinatorCapturePer20msBlock(benchmark::State& state) {
    SystemClock clock; // outlives the coordinator
    net::MacSonioxTakeCoordinator::Arguments a;
    a.takeID = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    a.checkpointDirectory = std::filesystem::temp_directory_path() / "scrivet-bench-unused";
    a.clock = &clock;
    auto coordinator = std::make_shared<AudioOnlyCoordinator>(std::move(a));
    const std::vector<float> take = bench::speechLike(1200);
    std::size_t offset = 0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        if (offset + 320 > take.size()) offset = 0;
        coordinator->consumeAudio(std::span<const float>(take.data() + offset, 320), clock.uptimeNanos());
        offset += 320;
        if (++blocks % 100 == 0) benchmark::DoNotOptimize(coordinator->drainRing());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["canonicalMiB"] =
        static_cast<double>(coordinator->canonicalAudio().size() * sizeof(float)) / (1024.0 * 1024.0);
}
// Every block of a 20-minute take.
BENCHMARK(BM_CoordinatorCapturePer20msBlock)->Iterations(60000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace scrivet
