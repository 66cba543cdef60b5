// A realtime take from the stop to its delivered text, over loopback: the take is admitted, streams 8 s
// of speech to the transcription socket and is stopped; the clock runs from the stop until the
// delivery's completed event. The stages between are read from the take's latency marks: the end
// of stream sent, the finished frame judged, the floor text durable, the completion resolved (the
// backend's answer with its winner fingerprint), then the post stage of a pipeline that answers at
// once.

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetMac/Realtime/MacSonioxTakeCoordinator.hpp"
#include "ScrivetMac/Realtime/URLSessionSonioxChannel.hpp"

#include "Support/QuietTakePipeline.hpp"
#include "Support/SpeechAudio.hpp"
#include "Support/TestBackend/TestBackendSoniox.hpp"
#include "Support/TestBackend/TestBackendTranscribeSocket.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>

namespace scrivet {
namespace {

using Stage = LatencyInstrumentation::Stage;
using namespace std::chrono_literals;

// Both calls answer at once with the same constant token, so fetching or refreshing a token adds
// no work of its own to the measured stages.
struct BenchTokens final : TokenProvider {
    std::string accessToken(const CancelToken& = {}) override { return "token-1"; }
    std::string refreshedToken(const CancelToken& = {}) override { return "token-1"; }
};

// The post stage answers with the text it was given; nothing else of the pipeline is used.
class EchoPipeline final : public testsupport::QuietTakePipeline {
public:
    // Throws instead of returning an empty stream, so that a take which strays from the
    // pretranscribed path is not mistaken for one with nothing to deliver.
    AsyncStream<PipelineEvent> run(RunInput, std::string) override { throw std::logic_error("not used"); }
    AsyncStream<PipelineEvent> runChunked(std::shared_ptr<ChunkedTranscriptionSession>, RunInput, bool) override {
        throw std::logic_error("not used");
    }
    std::shared_ptr<ChunkedTranscriptionSession> makeChunkedSession(const DictionarySnapshot&, TranscriptionEngine,
                                                                    const ChunkedTranscriptionParameters&,
                                                                    const std::vector<std::string>&, bool,
                                                                    std::optional<ASRTakeRequestContext>,
                                                                    std::int64_t) override {
        throw std::logic_error("not used");
    }
    // The one event is queued and the stream finished before it is returned, so the reader never
    // waits on this stage. `raw` fills both text fields of the result. Without `finish` the
    // reading loop of the benchmark, which runs to the end of the stream, would not end.
    AsyncStream<PipelineEvent> runPretranscribed(std::string raw, RunInput, std::string, std::optional<std::string>,
                                                 std::shared_ptr<const SonioxSessionRef>, SonioxCompletionReport,
                                                 std::shared_ptr<TakeLatencyMarks>, std::vector<std::string>) override {
        auto [stream, out] = AsyncStream<PipelineEvent>::makeStream();
        out.yield(PipelineEvent{PipelineEvent::Completed{DictationResult{raw, raw, false}}});
        out.finish();
        return std::move(stream);
    }
};

void BM_RealtimeTakeStopToDelivered(benchmark::State& state) {
    // The two scripted services are built on `server`, so it is declared first and destroyed last.
    test::TestBackend server;
    test::TestSonioxBackend soniox{server};
    test::TestTranscribeSocket socket{server};
    const std::string text = "Grüß Gott aus der Añorga Straße zwölf";
    // The two token texts joined must give `text` exactly, including the space that opens the
    // second one: the completion reply below carries the fingerprint of `text`.
    socket.script(test::TranscribeScript::finishing({{"Grüß Gott aus der", true, 100, 1400, 0.9, "de"},
                                                     {" Añorga Straße zwölf", true, 1500, 3000, 0.9, "de"}}));
    SystemClock clock;
    auto control = std::make_shared<BackendSonioxControl>(std::make_shared<BackendProvider>(
        SupabaseConfig{soniox.baseURL(), "anon-key"}, std::make_shared<BenchTokens>(), makeCurlHttpClient(), clock));
    const std::string wav = testsupport::speechWAV(8.0);
    // The samples streamed come from the same WAV that is handed over at the stop, so the live
    // audio and the recording agree.
    const std::vector<float> captured = AudioGate::decodePCM16(wav);
    const auto folder = std::filesystem::temp_directory_path() / "scrivet-bench-delivery";
    auto pipeline = std::make_shared<EchoPipeline>();
    TakePipeline::RunInput input;
    input.wav = wav;
    input.snapshot = std::make_shared<const DictionarySnapshot>(UserDictionary{});
    input.languages = {"de"};

    // Nanosecond ticks to milliseconds: 1,500,000 apart gives 1.5. A missing mark gives 0, which
    // lowers the average instead of failing the run. The ticks are unsigned, so `from` must be the
    // earlier one.
    const auto ms = [](std::optional<std::uint64_t> from, std::optional<std::uint64_t> to) {
        return from && to ? static_cast<double>(*to - *from) / 1e6 : 0.0;
    };
    double eos = 0, finished = 0, persisted = 0, resolved = 0;
    int take = 0;
    for (auto _ : state) {
        state.PauseTiming();
        soniox.script(test::SonioxCallKind::admission,
                      {test::SonioxScriptedReply::json(
                          200, R"({"route":"soniox_realtime","temp_api_key":"k","session":{"reference_id":"r",)"
                               R"("config_version":7,"max_session_duration_seconds":3600}})")});
        soniox.script(test::SonioxCallKind::complete,
                      {test::SonioxScriptedReply::json(200, R"({"ok":true,"state":"completed","raw_fingerprint":")" +
                                                                SonioxFingerprint::hex(text) + R"("})")});
        net::MacSonioxTakeCoordinator::Arguments a;
        // Each take gets its own ID, and with it its own checkpoint directory. Counting from 1000
        // keeps the last group at twelve digits: the 20 takes end in 1000 to 1019.
        a.takeID = "3F2504E0-4F89-11D3-9A0C-0305E82C" + std::to_string(1000 + take++);
        a.localDay = "2026-12-14";
        a.provider = control;
        a.languages = {"de"};
        a.checkpointDirectory = folder / a.takeID;
        a.releaseOwner = "owner-1";
        a.releaseBarrier = std::make_shared<SonioxReleaseBarrier>(clock);
        a.clock = &clock;
        // A second owner of the marks is kept here because `a` is moved into the coordinator, and
        // the ticks are read after the delivery.
        auto marks = std::make_shared<TakeLatencyMarks>(a.takeID, 1, 1);
        a.latencyMarks = marks;
        a.channelFactory = [url = socket.url()] {
            return std::make_shared<URLSessionSonioxChannel>(url, makeBeastWebSocketClient());
        };
        auto coordinator = std::make_shared<net::MacSonioxTakeCoordinator>(std::move(a));
        // Counted before `begin`, since the list may still hold the connections of earlier takes.
        // With two already there, the wait needs a third that has also received its config;
        // without the count an old connection could satisfy it at once.
        const auto before = socket.connections().size();
        coordinator->begin();
        if (!socket.waitUntil([&](const auto& all) { return all.size() > before && all.back().config; }, 10s)) {
            state.SkipWithError("the stream did not open");
            break;
        }
        // Blocks of 320 samples, the last one shorter if the length is not a multiple. They are
        // pushed without pausing between them, faster than live speech, so audio still unsent at
        // the stop counts towards the first stage.
        for (std::size_t i = 0; i < captured.size(); i += 320) {
            coordinator->consumeAudio(std::span(captured).subspan(i, std::min<std::size_t>(320, captured.size() - i)),
                                      clock.uptimeNanos());
        }
        state.ResumeTiming();

        // Read before `recordingStopped`, so that the work of that call belongs to the first
        // stage.
        const auto stop = clock.uptimeNanos();
        coordinator->recordingStopped(wav);
        auto stream = coordinator->pipelineEvents(pipeline, input);
        bool delivered = false;
        // Reads on after the completed event until the stream ends, so the iteration time includes
        // the closing of the stream.
        while (auto event = stream.next()) {
            delivered = delivered || std::holds_alternative<PipelineEvent::Completed>(event->value);
        }

        state.PauseTiming();
        if (!delivered) {
            state.SkipWithError("no text delivered");
            break;
        }
        // Each stage starts at the tick where the one before ended, so with all marks set the four
        // add up to the time from the stop to the resolved completion. What remains of the
        // iteration time is the post stage and the delivery.
        eos += ms(stop, marks->tick(Stage::eosSent));
        finished += ms(marks->tick(Stage::eosSent), marks->tick(Stage::streamFinished));
        persisted += ms(marks->tick(Stage::streamFinished), marks->tick(Stage::floorPersisted));
        resolved += ms(marks->tick(Stage::floorPersisted), marks->tick(Stage::completionResolved));
        // Untimed. Background work gets up to 10 s to end before the folder goes, as it could
        // still be using the files there. The `error_code` overload keeps a failed removal from
        // throwing.
        coordinator->cancelTake(false);
        coordinator->waitForBackgroundWork(10s);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        state.ResumeTiming();
    }
    // At least 1, so that the division holds even if no take ran. A sum of 50 ms over 20 takes is
    // reported as 2.5.
    const double n = static_cast<double>(std::max<int>(take, 1));
    state.counters["stopToEosSentMs"] = eos / n;
    state.counters["eosSentToFinishedMs"] = finished / n;
    state.counters["finishedToFloorPersistedMs"] = persisted / n;
    state.counters["floorPersistedToResolvedMs"] = resolved / n;
}
// The count is fixed because the library otherwise repeats until the timed part alone fills its
// minimum time, and the untimed setup of each take would come on top.
BENCHMARK(BM_RealtimeTakeStopToDelivered)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace scrivet
