// The capture path of a streamed take per 20 ms block: the block converted into the PCM ring, then one
// pump tick of the stream transport that drains it and writes it to the websocket (a channel that only
// counts), with the hops between the transport's queue and the send worker.

#include "ScrivetMac/Realtime/MacSonioxStreamTransport.hpp"
#include "SpeechLikeAudio.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

class CountingChannel final : public MacSonioxStreamTransport::Channel {
public:
    void open() override {}
    void sendConfig(std::string_view, const CancelToken&) override {}
    void sendPCM(std::string_view bytes, const CancelToken&) override {
        bytes_.fetch_add(bytes.size());
        messages_.fetch_add(1);
    }
    void sendEOS(const CancelToken&) override {}
    void close() override {}
    void setReceiver(SonioxChannelReceiver receiver) override { receiver_ = std::move(receiver); }

    std::uint64_t messages() const { return messages_.load(); }

private:
    SonioxChannelReceiver receiver_;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> messages_{0};
};

// The pump runs without a pause (state.range(0) ms; the app pauses 20 ms, so a block waits up to
// that long in the ring). The figure is the time from the block's arrival until it is on the wire.
void BM_StreamCapturePathPer20msBlock(benchmark::State& state) {
    Clock& clock = *SystemClock::shared();
    auto ring = std::make_shared<SonioxPCMRing>();
    auto channel = std::make_shared<CountingChannel>();
    auto transport = MacSonioxStreamTransport::create(channel, ring, SonioxConfig{}, "temp-key", {},
                                                      static_cast<std::uint64_t>(state.range(0)), 10, false, 5, clock);
    ASRRouteSnapshot snapshot;
    snapshot.route = ASRRoute::sonioxRealtime;
    transport->ingest(SonioxTransportInputs::AdmissionResolved{SonioxAdmission::Soniox{snapshot}});
    transport->deliver(SonioxChannelEvent::opened());
    transport->deliver(SonioxChannelEvent::message(R"({"tokens":[{"text":"Grüße","is_final":true}],"finished":false})"));

    // Twenty minutes of speech-like audio, block after block.
    const std::vector<float> take = bench::speechLike(1200);
    std::vector<std::int16_t> scratch(static_cast<std::size_t>(SonioxPCMRing::defaultSlotSampleCapacity));
    std::size_t offset = 0;
    std::uint64_t sent = channel->messages();
    for (auto _ : state) {
        if (offset + 320 > take.size()) offset = 0;
        (void)ring->enqueueCanonical(std::span<const float>(take.data() + offset, 320), clock.uptimeNanos(), scratch);
        offset += 320;
        ++sent;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (channel->messages() < sent && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        if (channel->messages() < sent) {
            state.SkipWithError("a block never went out");
            break;
        }
    }
    if (ring->overflowed()) state.SkipWithError("ring overflowed");
    if (!std::holds_alternative<SonioxTransportStates::Streaming>(transport->state())) state.SkipWithError("stream ended");
    state.SetItemsProcessed(state.iterations());
    transport.reset();
}
BENCHMARK(BM_StreamCapturePathPer20msBlock)->Arg(0)->Unit(benchmark::kMicrosecond);
// Every block of a 20-minute take.
BENCHMARK(BM_StreamCapturePathPer20msBlock)->Arg(0)->Iterations(60000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace scrivet
