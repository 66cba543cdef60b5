// The capture path of a streamed take per 20 ms block: the block converted into the PCM ring, then one
// pump tick of the stream transport that drains it and writes it to the websocket (a channel that only
// counts), with the hops between the transport's queue and the send worker.

#include "ScrivetMac/Net/MacSonioxStreamTransport.hpp"
#include "SpeechLikeAudio.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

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
    void setReceiver(std::function<void(SonioxChannelEvent)> receiver) override { receiver_ = std::move(receiver); }

    void emit(SonioxChannelEvent event) { receiver_(std::move(event)); }
    std::uint64_t messages() const { return messages_.load(); }

private:
    std::function<void(SonioxChannelEvent)> receiver_;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> messages_{0};
};

void BM_StreamCapturePathPer20msBlock(benchmark::State& state) {
    static ManualClock clock; // outlives the send workers of every run
    auto ring = std::make_shared<SonioxPCMRing>();
    auto channel = std::make_shared<CountingChannel>();
    auto transport = MacSonioxStreamTransport::create(channel, ring, SonioxConfig{}, "temp-key", {}, 20, 10, false, 5, clock);
    ASRRouteSnapshot snapshot;
    snapshot.route = ASRRoute::sonioxRealtime;
    transport->ingest(SonioxTransportInputs::AdmissionResolved{SonioxAdmission::Soniox{snapshot}});
    transport->deliver(SonioxChannelEvents::Opened{});
    transport->deliver(SonioxChannelEvents::Message{R"({"tokens":[{"text":"Grüße","is_final":true}],"finished":false})"});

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
        // The next tick is armed once the last send came back; time moves on until this block went out.
        while (channel->messages() < sent) {
            clock.advance(20ms);
            std::this_thread::yield();
        }
    }
    if (ring->overflowed()) state.SkipWithError("ring overflowed");
    state.SetItemsProcessed(state.iterations());
    transport.reset();
}
BENCHMARK(BM_StreamCapturePathPer20msBlock)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace scrivet
