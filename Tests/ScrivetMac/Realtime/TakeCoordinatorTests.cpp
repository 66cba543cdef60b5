/*
 * Checks a realtime take's coordinator from admission to its end: which control signal it yields,
 * which backend calls it makes and what it leaves on disk. Tests script the replies for each call
 * kind first, build a coordinator, call begin(), then read signals while moving a virtual clock by
 * hand. Audio enters through consumeAudio(), recordingStopped() ends the capture, and provider
 * events come from a scripted channel or a local WebSocket server. Scripts and recorded calls
 * belong to the fixture and outlive a table row, so rows compare against counts taken beforehand.
 * The audio test stands apart with the system clock and its own objects, because a real thread
 * feeds the ring there.
 */
#include "TakeCoordinatorFixture.hpp"

#include <cstring>
#include <cstdio>
#include <fstream>
#include <thread>

namespace scrivet {
namespace {

// No row here gets as far as a channel. Overflow and a refused splice, raised before begin(), need
// no admission call at all, while a lagging block still lets the admission go out. The claim's
// answer then picks the signal: groq_fallback_claimed and missing give FellBackToGroq,
// soniox_result_pending and cancelled give AdmittedCompleted, and invalid_take leaves the take to
// recovery.
TEST_F(TakeCoordinator, EachAdmissionAndClaimOutcomeEndsInItsSignalWithoutAStream) {
    struct Row {
        const char* name;
        std::vector<SonioxScriptedReply> admission;
        std::vector<SonioxScriptedReply> claim;
        std::function<void(Coordinator&)> before; // runs before begin()
        ControlSignal expected;
        // Has to be set in a row that expects a claim, because the loop dereferences it for each
        // claim it finds.
        std::optional<std::string> claimReason; // the reason every claim sent
        std::size_t claims;
        // False for the two rows that the admission itself sends to the batch route; the other
        // rows keep their folder, even those that fall back later.
        bool folderKept;
        std::size_t admissions = 1; // a failure latched before admission skips the call
    };
    // At 16 kHz, 80,000 samples are 5 s of sound. They arrive in one block before begin(), so the
    // attempt is already revoked when begin() runs and the row expects no admission.
    const auto overflowFeed = [](Coordinator& c) {
        // A bridged capture held past its limit revokes the attempt.
        std::vector<float> block(80'000, 0.1f);
        c.consumeAudio(block, 1);
    };
    const auto refusedSplice = [](Coordinator& c) {
        std::vector<float> block(320, 0.1f);
        c.consumeAudio(block, 1);
        c.consumeSeamSplice(0, 20'000'000, block);
    };
    // The block is only 20 ms long (320 samples at 16 kHz). Its age comes from the capture stamp
    // alone, 1 ms on a clock that already stands far later.
    const auto laggingRing = [](Coordinator& c) {
        std::vector<float> block(320, 0.1f);
        c.consumeAudio(block, 1'000'000); // captured ~1000 s before now
    };
    std::vector<Row> rows;
    rows.push_back({"consent", {SonioxScriptedReply::json(403, R"({"error":"consent_required"})")}, {}, {},
                    {ControlSignal::GroqRouted{"consent"}}, {}, 0, false});
    rows.push_back({"batch", {SonioxScriptedReply::json(200, R"({"route":"groq_batch","reason":"quota"})")}, {}, {},
                    {ControlSignal::GroqRouted{"quota"}}, {}, 0, false});
    rows.push_back({"completed", {SonioxScriptedReply::json(200, R"({"route":"completed"})")}, {}, {},
                    {ControlSignal::AdmittedCompleted{}}, {}, 0, true});
    rows.push_back({"overflow", {SonioxScriptedReply::json(200, admissionBody())}, {state("groq_fallback_claimed")},
                    overflowFeed, {ControlSignal::FellBackToGroq{SonioxFailure::backpressureOverflow}},
                    "backpressureOverflow", 1, true, 0});
    rows.push_back({"seam", {SonioxScriptedReply::json(200, admissionBody())}, {state("missing")}, refusedSplice,
                    {ControlSignal::FellBackToGroq{SonioxFailure::aborted}}, "aborted", 1, true, 0});
    rows.push_back({"lag", {SonioxScriptedReply::json(200, admissionBody())}, {state("soniox_result_pending")},
                    laggingRing, {ControlSignal::AdmittedCompleted{}}, "backpressureLag", 1, true});
    rows.push_back({"cancelledClaim", {SonioxScriptedReply::json(200, admissionBody())}, {state("cancelled")},
                    laggingRing, {ControlSignal::AdmittedCompleted{}}, "backpressureLag", 1, true});
    // A second reply is scripted behind the 400, yet the row expects a single claim: invalid_take
    // ends the ladder at once. If it were retried, "missing" would turn the outcome into
    // FellBackToGroq, as in the seam row.
    rows.push_back({"invalidTake", {SonioxScriptedReply::json(200, admissionBody())},
                    {SonioxScriptedReply::json(400, R"({"error":"invalid_take"})"), state("missing")}, laggingRing,
                    {ControlSignal::DeferredToRecovery{SonioxFailure::backpressureLag}}, "backpressureLag", 1, true});

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.clearRequests();
        const auto before = soniox.calls().size();
        soniox.script(SonioxCallKind::admission, row.admission);
        // Rows without a claim script get a server error, so a claim made by mistake finds no
        // answer that could settle the take, and the count below exposes it.
        soniox.script(SonioxCallKind::claimFallback, row.claim.empty() ? std::vector{serverError} : row.claim);
        // The hold limit concerns a bridged capture, so the overflow row alone turns bridging on.
        // The name is wrapped in std::string because comparing the bare pointers would compare
        // addresses.
        auto c = make([&](auto& a) { a.bridged = std::string(row.name) == "overflow"; });
        if (row.before) row.before(*c);
        c->begin();
        EXPECT_EQ(nextSignal(*c), row.expected);
        ASSERT_TRUE(c->waitForBackgroundWork(10s));
        const auto calls = soniox.calls();
        std::size_t admissions = 0, claims = 0;
        for (std::size_t i = before; i < calls.size(); ++i) {
            if (calls[i].kind == SonioxCallKind::admission) ++admissions;
            if (calls[i].kind == SonioxCallKind::claimFallback) {
                ++claims;
                EXPECT_EQ(nlohmann::json::parse(calls[i].request.body).at("reason"), *row.claimReason);
            }
        }
        EXPECT_EQ(admissions, row.admissions);
        EXPECT_EQ(claims, row.claims);
        EXPECT_EQ(std::filesystem::exists(c->directory()), row.folderKept);
        EXPECT_FALSE(std::filesystem::exists(c->directory() / "checkpoint.json")); // nothing streamed
        EXPECT_EQ(channelsMade.load(), 0);
        // next(0) polls without waiting. That proves something only after waitForBackgroundWork()
        // has returned, when no work is left that could still yield a second signal.
        EXPECT_FALSE(c->signals().next(0).has_value());
    }
    // The consent refusal came as a 403 with an error body, yet it is logged as a groq_batch
    // route, just like a regular batch answer.
    EXPECT_TRUE(hasQA("admission route=groq_batch reason=consent"));
    EXPECT_TRUE(hasQA("admission route=completed"));
    EXPECT_TRUE(hasQA("admission route=soniox_realtime config=7 context=none"));
}

// retry_later is accepted three times and no fourth admission is sent. The take then claims the
// batch route with "admissionUnavailable". As server errors are the only answers, nothing grants
// that route, and the take is deferred instead of falling back.
TEST_F(TakeCoordinator, ThreeRetryLaterAnswersWaitTheirFloorThenTheUnansweredLadderDefers) {
    soniox.script(SonioxCallKind::admission,
                  {SonioxScriptedReply::json(200, R"({"route":"retry_later","retry_after_ms":20})")});
    soniox.script(SonioxCallKind::claimFallback, {serverError});
    auto c = make();
    c->begin();
    for (std::size_t round = 1; round <= 3; ++round) {
        ASSERT_TRUE(waitCalls(SonioxCallKind::admission, round));
        // Splitting the wait into 99 ms and 1 ms pins its length. After 99 ms the sleeper must
        // still be there and the call count unchanged; a coordinator that obeyed the requested 20
        // ms would already have called again.
        advanceWhenSleeping(99ms);
        ASSERT_TRUE(clock.waitForSleepers(1));
        EXPECT_EQ(callsOf(SonioxCallKind::admission).size(), round); // 20 ms asked, 100 ms waited
        clock.advance(1ms);
    }
    // The ladder: three unanswered claims with 500 ms, 1 s and 2 s after them.
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitCalls(SonioxCallKind::claimFallback, attempt));
        // The shift starts at attempt 1, so it gives 250 << 1 = 500 ms, then 1000 and 2000 ms. The
        // last wait has to be passed as well, although no fourth claim follows it.
        advanceWhenSleeping(std::chrono::milliseconds(250 << attempt));
    }
    EXPECT_EQ(nextSignal(*c), (ControlSignal{ControlSignal::DeferredToRecovery{SonioxFailure::admissionUnavailable}}));
    ASSERT_TRUE(c->waitForBackgroundWork(10s));
    EXPECT_EQ(callsOf(SonioxCallKind::admission).size(), 3u);
    const auto claims = callsOf(SonioxCallKind::claimFallback);
    ASSERT_EQ(claims.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(claims[0].request.body).at("reason"), "admissionUnavailable");
}

// The gate keeps the admission unanswered while cancelTake(true) runs. The folder must be gone
// when the cancel returns, and the release goes out without waiting for the admission's reply.
TEST_F(TakeCoordinator, ACancelDuringAdmissionDropsTheReplyAndReleasesOnceWithOneRetry) {
    test::Gate admissionHeld;
    soniox.script(SonioxCallKind::admission, {{200, admissionBody(), std::nullopt, admissionHeld}});
    soniox.script(SonioxCallKind::cancelRelease, {serverError});
    auto c = make();
    c->begin();
    ASSERT_TRUE(waitCalls(SonioxCallKind::admission, 1));
    c->cancelTake(true);
    EXPECT_FALSE(std::filesystem::exists(c->directory()));
    ASSERT_TRUE(waitCalls(SonioxCallKind::cancelRelease, 1));
    const auto first = nlohmann::json::parse(callsOf(SonioxCallKind::cancelRelease)[0].request.body);
    EXPECT_EQ(first.at("action"), "cancel_release");
    // 1999 ms and then 1 ms bracket the retry wait of 2 s: one release call before the mark, two
    // after it. Both are answered with a server error, and still no third call may follow.
    advanceWhenSleeping(1999ms);
    EXPECT_EQ(callsOf(SonioxCallKind::cancelRelease).size(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(waitCalls(SonioxCallKind::cancelRelease, 2));
    // The reply arrives only now and admits a take that is already cancelled. It must open no
    // channel, claim nothing and not bring the folder back.
    admissionHeld.open();
    EXPECT_EQ(nextSignal(*c), (ControlSignal{ControlSignal::Cancelled{}}));
    ASSERT_TRUE(c->waitForBackgroundWork(10s));
    EXPECT_EQ(callsOf(SonioxCallKind::cancelRelease).size(), 2u);
    EXPECT_TRUE(callsOf(SonioxCallKind::claimFallback).empty());
    EXPECT_EQ(channelsMade.load(), 0);
    EXPECT_FALSE(c->signals().next(0).has_value());
    EXPECT_FALSE(std::filesystem::exists(c->directory()));

    // begin() after the cancel returns at once: no marker, no call; a second begin() neither.
    auto late = make();
    // Here the cancel comes before begin(), so the single Cancelled signal can be polled without
    // any wait. The admission count of 1 checked below is still the first take's call.
    late->cancelTake(false);
    late->begin();
    late->begin();
    EXPECT_EQ(late->signals().next(0), (ControlSignal{ControlSignal::Cancelled{}}));
    EXPECT_FALSE(late->signals().next(0).has_value());
    EXPECT_FALSE(std::filesystem::exists(late->directory()));
    EXPECT_EQ(callsOf(SonioxCallKind::admission).size(), 1u);
}

TEST_F(TakeCoordinator, TheSessionDeadlineFailsARunningStreamAtItsMarkOnly) {
    struct Row {
        int maxSeconds;
        std::int64_t deadlineSeconds;
    };
    // With a limit of 3600 s the stream fails at 3570 s, 30 s early. The limits 600 and 0 give
    // 1201 s and 1260 s, both later than the limit itself, so the mark is not simply the limit
    // less a margin.
    for (const Row row : {Row{3600, 3570}, Row{600, 1201}, Row{0, 1260}}) {
        SCOPED_TRACE(row.maxSeconds);
        const auto before = callsOf(SonioxCallKind::claimFallback).size();
        soniox.script(SonioxCallKind::admission, {SonioxScriptedReply::json(200, admissionBody(row.maxSeconds))});
        soniox.script(SonioxCallKind::claimFallback, {state("groq_fallback_claimed")});
        auto c = make();
        c->begin();
        ASSERT_TRUE(test::eventually([&] { return c->transport() != nullptr; }));
        auto channel = lastChannel();
        ASSERT_TRUE(test::eventually([&] { return channel->count("open") == 1; }));
        channel->emit(SonioxChannelEvent::opened());
        channel->emit(SonioxChannelEvent::message(R"({"tokens":[{"text":"Grüß","is_final":false}]})"));
        ASSERT_TRUE(test::eventually([&] { return std::holds_alternative<St::Streaming>(c->transport()->state()); }));
        // The deadline's sleeper has to exist before the clock moves. Were the clock advanced
        // first, the sleeper would count from the later time and the one-second bracket below
        // would miss its mark.
        ASSERT_TRUE(test::eventually([&] { return clock.pendingSleepers() >= 1; })); // the armed deadline
        clock.advance(std::chrono::seconds(row.deadlineSeconds) - 1s);
        EXPECT_TRUE(std::holds_alternative<St::Streaming>(c->transport()->state()));
        clock.advance(1s);
        // The claim goes out at the deadline while the recording is still running; only the signal
        // is held until recordingStopped(). Reading the signal before that call would wait in
        // vain.
        ASSERT_TRUE(waitCalls(SonioxCallKind::claimFallback, before + 1));
        c->recordingStopped(testsupport::speechWAV(1.0)); // the batch route starts once the capture ended
        EXPECT_EQ(nextSignal(*c), (ControlSignal{ControlSignal::FellBackToGroq{SonioxFailure::streamError}}));
        const auto claims = callsOf(SonioxCallKind::claimFallback);
        ASSERT_EQ(claims.size(), before + 1);
        EXPECT_EQ(nlohmann::json::parse(claims.back().request.body).at("reason"), "streamError");
        EXPECT_EQ(pythonRead(c->directory() / "checkpoint.json", "d['terminal'], d['fallbackReason']"),
                  "fellBackToGroq streamError");
        c->cancelTake(false);
    }
}

// The first block starts at the cutover less toFrame samples of 62,500 ns each, and each later
// block starts where the previous one ends. Starts are unsigned, so a result below zero has to be
// clamped to 0 or it would wrap to a huge time.
TEST_F(TakeCoordinator, SpliceBlocksAreSlotSizedAndStampedFromTheCutoverLessTheKeptSpan) {
    struct Row {
        std::uint64_t toFrame;
        std::int64_t cutover;
        std::size_t samples;
        std::vector<std::size_t> sizes;
        std::vector<std::uint64_t> starts;
    };
    // First row: 16 samples are 1,000,000 ns, so the start is 10,000,000 - 1,000,000 = 9,000,000.
    // A full block of 3200 samples lasts 200,000,000 ns, which gives 209,000,000 and 409,000,000,
    // and 600 samples remain. Second row: 400 samples are 25,000,000 ns, more than the cutover,
    // hence 0. No samples give no blocks.
    const std::vector<Row> rows = {
        {16, 10'000'000, 7000, {3200, 3200, 600}, {9'000'000, 209'000'000, 409'000'000}},
        {400, 10'000'000, 10, {10}, {0}}, // the kept span reaches past the cutover
        {0, -5, 3200, {3200}, {0}},
        {5, 10'000'000, 0, {}, {}},
    };
    for (const auto& row : rows) {
        std::vector<float> composed(row.samples, 0.25f);
        const auto blocks = net::MacSonioxTakeCoordinator::spliceBlocks(row.toFrame, row.cutover, composed);
        std::vector<std::size_t> sizes;
        std::vector<std::uint64_t> starts;
        for (const auto& b : blocks) {
            sizes.push_back(b.samples.size());
            starts.push_back(b.captureStartNanos);
        }
        EXPECT_EQ(sizes, row.sizes);
        EXPECT_EQ(starts, row.starts);
    }
}

// The capture thread feeds the ring while the transport's pump drains it in real time: the wire
// carries every converted sample exactly once, in order.
TEST(TakeCoordinatorAudio, TheCaptureThreadAndThePumpShareTheRingWithoutLossOrReorder) {
    SystemClock clock; // outlives the coordinator
    test::TestBackend server;
    test::TestSonioxBackend soniox{server};
    soniox.script(SonioxCallKind::admission, {SonioxScriptedReply::json(200, admissionBody())});
    testsupport::TemporaryDirectory folder;
    auto channel = std::make_shared<test::ScriptedChannel>();
    net::MacSonioxTakeCoordinator::Arguments a;
    a.takeID = "3F2504E0-4F89-11D3-9A0C-0305E82C3399";
    a.provider = std::make_shared<BackendSonioxControl>(std::make_shared<BackendProvider>(
        SupabaseConfig{soniox.baseURL(), "anon-key"}, std::make_shared<FixedTokens>(), makeCurlHttpClient(), clock));
    a.checkpointDirectory = folder.path() / a.takeID;
    a.releaseBarrier = std::make_shared<SonioxReleaseBarrier>(clock);
    a.clock = &clock;
    a.releaseOwner = "owner-1";
    // Returns the same channel however often it is called, so ops() holds the whole wire traffic
    // in one list.
    a.channelFactory = [channel] { return channel; };
    auto c = std::make_shared<Coordinator>(std::move(a));
    c->begin();
    ASSERT_TRUE(test::eventually([&] { return channel->count("open") == 1; }));
    channel->emit(SonioxChannelEvent::opened());

    // 300 blocks of 320 samples are 96,000 samples, or 6 s of sound. The thread sleeps only 2 ms
    // in every tenth round, so it runs far ahead of real time while the pump is draining.
    std::thread capture([&] {
        std::vector<float> block(320);
        for (int n = 0; n < 300; ++n) {
            // A ramp gives neighbouring samples different values, so a lost, doubled or swapped
            // block shows in the comparison. It repeats only after 30,000 samples, and its peak of
            // 29,999 / 32,767 stays below 1, so nothing is clipped.
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>((n * 320 + i) % 30000) / 32767.f;
            c->consumeAudio(block, clock.uptimeNanos());
            if (n % 10 == 0) std::this_thread::sleep_for(2ms);
        }
    });
    capture.join();
    // Read after join(), when the capture thread can add nothing more. The expectation is the
    // coordinator's own kept audio, put through the 16-bit conversion.
    const auto expected = SonioxPCMConversion::floatToInt16(c->canonicalAudio());
    ASSERT_TRUE(test::eventually([&] {
        std::size_t bytes = 0;
        for (const auto& op : channel->ops()) {
            if (op.kind == "pcm") bytes += op.bytes.size();
        }
        // Each sample takes two bytes on the wire, so 96,000 kept samples have arrived once
        // 192,000 bytes are there.
        return bytes == expected.size() * 2;
    }));
    std::string wire;
    for (const auto& op : channel->ops()) {
        if (op.kind == "pcm") wire += op.bytes;
    }
    std::vector<std::int16_t> got(wire.size() / 2);
    // Copying the bytes avoids reading 16-bit values through a char pointer, which could be
    // misaligned. The values are taken in the host's byte order.
    std::memcpy(got.data(), wire.data(), got.size() * 2);
    EXPECT_EQ(got, expected);
    c->cancelTake(false);
    EXPECT_TRUE(c->waitForBackgroundWork(10s));
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

// The wire's PCM as sox decodes it (signed 16-bit mono at 16 kHz), back in 16-bit units.
std::vector<std::int16_t> soxDecoded(const std::string& pcm, const std::filesystem::path& scratch) {
    const auto file = scratch / "wire.raw";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before sox opens it.
    std::ofstream(file, std::ios::binary).write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
    const std::string command = "sox -t raw -e signed -b 16 -r 16000 -c 1 '" + file.string() + "' -t dat - 2>&1";
    std::vector<std::int16_t> samples;
    // If popen() fails or sox prints no samples, the result is empty, and a comparison with real
    // audio fails instead of passing unnoticed.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            double time = 0, value = 0;
            // The dat format is text: header lines start with ';', and each sample line holds a
            // time and a value. Messages that 2>&1 mixes in are dropped unless they parse as two
            // numbers.
            if (line[0] != ';' && std::sscanf(line, "%lf %lf", &time, &value) == 2) {
                // sox prints values scaled to the range from -1 to 1, so 0.5 stands for 16,384.
                // Rounding, not truncating, undoes the error of the printed decimals.
                samples.push_back(static_cast<std::int16_t>(std::lround(value * 32768)));
            }
        }
        pclose(pipe);
    }
    return samples;
}

// Adds a real WebSocket endpoint on the fixture's server. The server is a member of the base
// class, so it is built before the socket and outlives it.
class TakeCoordinatorStream : public TakeCoordinator {
protected:
    test::TestTranscribeSocket socket{server};
};

TEST_F(TakeCoordinatorStream, AStreamedTakeIsDurableAtEachStageAndTheServerHearsTheCapturedAudio) {
    struct Row {
        const char* completion;
        std::optional<ControlSignal> after;
        const char* terminal;
    };
    // The same recording is used twice: its samples are fed as live capture, and the file itself
    // is handed over when the recording stops.
    const std::string wav = testsupport::speechWAV(2.0);
    const std::vector<float> captured = AudioGate::decodePCM16(wav);
    socket.script(test::TranscribeScript::finishing({{"Grüß", true, 100, 600, 0.9, "de"},
                                                     {" Gott", true, 700, 1400, 0.9, "de"}}));
    // The answer to the completion decides the record. "completed" yields Delivered and the
    // terminal finalizedSoniox; a lost race yields no signal and leaves the terminal at streaming.
    // The final text stays on disk in both rows.
    for (const Row& row : {Row{"completed", ControlSignal{ControlSignal::Delivered{}}, "finalizedSoniox"},
                          Row{"groq_fallback_claimed", std::nullopt, "streaming"}}) {
        SCOPED_TRACE(row.completion);
        soniox.script(SonioxCallKind::admission, {SonioxScriptedReply::json(200, admissionBody())});
        const auto connectionsBefore = socket.connections().size();
        auto c = make([&](auto& a) {
            a.channelFactory = [url = socket.url()] {
                return std::make_shared<URLSessionSonioxChannel>(url, makeBeastWebSocketClient());
            };
        });
        c->begin();
        // The socket keeps its earlier connections, so the wait asks for one more than before the
        // row, and for its config message to have arrived.
        ASSERT_TRUE(socket.waitUntil([&](const auto& all) { return all.size() > connectionsBefore && all.back().config; },
                                     10s));
        const auto checkpoint = c->directory() / "checkpoint.json";
        // Marker and first checkpoint must be on disk before any audio is fed. At this stage the
        // record names the session but holds neither evidence nor a text file.
        EXPECT_EQ(pythonRead(checkpoint, "d['terminal'], d['sessionReferenceId'], d['routeConfigVersion'], "
                                         "'evidence' in d, 'finalTextSidecar' in d"),
                  "streaming ref-1 7 False False");
        std::ifstream marker(c->directory() / "attempted");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "attempted");

        std::thread capture([&] {
            for (std::size_t i = 0; i < captured.size(); i += 1600) {
                const std::span<const float> block(captured.data() + i, std::min<std::size_t>(1600, captured.size() - i));
                // The virtual clock stands still here, so the sample offset supplies the time:
                // 1600 samples of 62,500 ns put the second block 100 ms after the first.
                c->consumeAudio(block, clock.uptimeNanos() + i * sonioxNanosPerSample);
            }
        });
        capture.join();
        c->recordingStopped(wav);
        EXPECT_EQ(nextSignal(*c), (ControlSignal{ControlSignal::ReadyForCompletion{}}));
        // When ReadyForCompletion can be read, text and evidence are already stored while the
        // terminal still says streaming. The text is therefore on disk before the completion is
        // settled.
        EXPECT_EQ(pythonRead(checkpoint, "d['terminal'], d['finalTextSidecar'], d['evidence']['admittedLanguages']"),
                  "streaming final_text.txt ['de']");
        std::ifstream sidecar(c->directory() / "final_text.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sidecar), {}), "Grüß Gott");

        const auto connection = socket.connections().back();
        EXPECT_TRUE(connection.eos);
        // Nothing may follow the end-of-stream message, so the tail of the capture has to be sent
        // ahead of it.
        EXPECT_EQ(connection.afterEos, 0u);
        EXPECT_EQ(soxDecoded(connection.pcm(), folder.path()), SonioxPCMConversion::floatToInt16(captured));

        c->transport()->ingest(In::CompletionResolved{row.completion});
        if (row.after) {
            EXPECT_EQ(nextSignal(*c), *row.after);
        }
        ASSERT_TRUE(c->waitForBackgroundWork(10s));
        EXPECT_FALSE(c->signals().next(0).has_value());
        EXPECT_EQ(pythonRead(checkpoint, "d['terminal'], d.get('finalTextSidecar')"),
                  std::string(row.terminal) + " final_text.txt");
    }
    EXPECT_TRUE(hasQA("finished accepted detected=de"));
    EXPECT_TRUE(hasQA("channel opening context_terms=0 language_hints=1 lid=false"));
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

TEST_F(TakeCoordinator, TheFloorTheProviderErrorAndTheWinnerCheckKeepTheDurableRules) {
    auto sink = std::make_shared<MemoryLogSink>();
    Log::addSink(sink);
    soniox.script(SonioxCallKind::admission, {SonioxScriptedReply::json(200, admissionBody())});
    std::vector<SonioxProviderErrorType> told;
    auto c = make([&](auto& a) { a.onProviderTerminal = [&](SonioxProviderErrorType t) { told.push_back(t); }; });
    finishStream(*c);
    const auto checkpoint = c->directory() / "checkpoint.json";

    // The first provider error rewrites the record with its type and is told once.
    c->providerError(SonioxProviderErrorType::maxDurationReached);
    // The second error is neither told nor written: the record keeps max_duration_reached, also
    // through the later change to finalizedSoniox.
    c->providerError(SonioxProviderErrorType::unauthenticated);
    EXPECT_EQ(told, std::vector{SonioxProviderErrorType::maxDurationReached});
    EXPECT_EQ(pythonRead(checkpoint, "d['terminal'], d['providerErrorType'], d['finalTextSidecar']"),
              "streaming max_duration_reached final_text.txt");

    c->transport()->ingest(In::CompletionResolved{"completed"});
    EXPECT_EQ(nextSignal(*c), (ControlSignal{ControlSignal::Delivered{}}));
    EXPECT_EQ(pythonRead(checkpoint, "d['terminal'], d['providerErrorType']"), "finalizedSoniox max_duration_reached");

    // A late winner check that adopts the floor may not rewrite the finished record: the take parks.
    SonioxFinalEvidence other;
    // This text differs from the streamed one, while the fingerprint passed below is that of the
    // streamed "Añorga". The check therefore turns to the floor, and its rewrite meets a record
    // that is already final.
    other.text = "Anorga";
    EXPECT_THROW(c->verifiedDeliveryEvidence(other, SonioxFingerprint::hex("Añorga"), 2000), net::SonioxTakeParked);
    EXPECT_EQ(test::linesWithAll(*sink, {"refused streaming write over terminal disposition"}), 2u); // adopt, park
    EXPECT_EQ(test::linesWithAll(*sink, {"soniox winner park: floor checkpoint rewrite failed"}), 1u);
    EXPECT_EQ(pythonRead(checkpoint, "d['terminal']"), "finalizedSoniox");
    // A fingerprint matching neither text parks as well.
    EXPECT_THROW(c->verifiedDeliveryEvidence(other, "0000000000000000", 2000), net::SonioxTakeParked);

    // Once cancelled, a finished stream is never accepted: its floor cannot be made durable. The
    // cancel registers its release with the barrier before it returns; the release's calls wait at a
    // gate, so that its confirmation cannot end the block before it is looked at.
    test::Gate releaseHeld;
    soniox.script(SonioxCallKind::cancelRelease,
                  {SonioxScriptedReply{200, R"({"ok":true,"state":"completed"})", std::nullopt, releaseHeld}});
    c->cancelTake(true);
    EXPECT_TRUE(barrier->isBlocking("owner-1"));
    // A finished frame arriving after the cancel is answered with Failed(aborted), and judging it
    // must not create the removed folder again.
    EXPECT_EQ(c->streamFinishedVerdict(SonioxResultFrame{}),
              std::optional<SonioxTransportInput>(In::Failed{SonioxFailure::aborted}));
    EXPECT_FALSE(std::filesystem::exists(c->directory()));
    // Opened only after the barrier has been looked at; the held release call can then finish
    // before the fixture goes away.
    releaseHeld.open();
    Log::removeSink(sink);
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

// Each row spoils one condition and keeps the others good: a valid frame without a finished
// recording, a valid frame over silence, and speech with an empty result. The failure can thus be
// traced to a single rule.
TEST_F(TakeCoordinator, AFinishedStreamIsJudgedByTheRecordingItsSpeechAndItsSafety) {
    const std::string& finished = finishedFrame;
    struct Row {
        const char* name;
        std::optional<std::string> wav;
        std::string frame;
        SonioxFailure failure;
        std::optional<std::string> qa;
    };
    // The silent recording is 44 header bytes plus 64,000 zero bytes, which is 32,000 samples or 2
    // s at 16 kHz. It is long enough to be judged for its lack of speech, not for its length.
    const std::vector<Row> rows = {
        {"still recording", std::nullopt, finished, SonioxFailure::streamError, std::nullopt},
        {"silent", std::string(44 + 64000, '\0'), finished, SonioxFailure::safetyRejected,
         "finished rejected reason=audio_gate"},
        {"empty result", testsupport::speechWAV(2.0), R"({"tokens":[],"finished":true})", SonioxFailure::safetyRejected,
         "finished rejected reason=result_safety"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // begin() is not called: the verdict needs only the recording and the frame, so no
        // admission or channel takes part.
        auto c = make();
        if (row.wav) {
            c->recordingStopped(*row.wav);
        }
        const auto frame = SonioxProtocol::decode(row.frame);
        // The pointer refers into frame, which has to stay alive until the verdict has been given.
        const auto* result = std::get_if<SonioxResultFrame>(&frame);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(c->streamFinishedVerdict(*result), std::optional<SonioxTransportInput>(In::Failed{row.failure}));
        if (row.qa) {
            EXPECT_TRUE(hasQA(*row.qa));
        }
        EXPECT_FALSE(std::filesystem::exists(c->directory() / "final_text.txt"));
    }
}

TEST_F(TakeCoordinator, AMarkerOrFirstCheckpointThatCannotBeWrittenKeepsTheTakeOffTheStream) {
    // No marker: the batch route, without asking the backend.
    std::ofstream(folder.path() / "blocker") << "a file where the take's folder would go";
    // A path below a regular file cannot be created whatever the user's permissions are, so the
    // failure also occurs when the tests run as root.
    auto unmarked = make([&](auto& a) { a.checkpointDirectory = folder.path() / "blocker" / "take"; });
    unmarked->begin();
    EXPECT_EQ(unmarked->signals().next(0), (ControlSignal{ControlSignal::GroqRouted{"marker_unpersisted"}}));
    EXPECT_TRUE(soniox.calls().empty());

    // The first checkpoint fails: the ladder claims with "aborted" and no channel is made.
    test::Gate admissionHeld;
    soniox.script(SonioxCallKind::admission, {{200, admissionBody(), std::nullopt, admissionHeld}});
    soniox.script(SonioxCallKind::claimFallback, {state("groq_fallback_claimed")});
    auto c = make();
    c->begin();
    ASSERT_TRUE(waitCalls(SonioxCallKind::admission, 1));
    // A directory with an entry in it now occupies the checkpoint's path, so no file can be
    // written or renamed onto it. It is placed while the admission is held, after the marker was
    // written and before the first checkpoint is due.
    std::filesystem::create_directories(c->directory() / "checkpoint.json" / "occupied");
    admissionHeld.open();
    EXPECT_EQ(nextSignal(*c), (ControlSignal{ControlSignal::FellBackToGroq{SonioxFailure::aborted}}));
    ASSERT_TRUE(waitCalls(SonioxCallKind::claimFallback, 1));
    EXPECT_EQ(nlohmann::json::parse(callsOf(SonioxCallKind::claimFallback)[0].request.body).at("reason"), "aborted");
    EXPECT_EQ(channelsMade.load(), 0);
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

// After an unconfirmed completion the stream claims the batch route; a claim answered "completed"
// delivers the streamed text only when the backend's recorded winner is that text.
TEST_F(TakeCoordinator, AClaimAnsweredCompletedDeliversOnlyAVerifiedWinner) {
    struct Row {
        std::string fingerprint;
        ControlSignal expected;
        const char* terminal;
    };
    // The first fingerprint is that of the streamed text, so the record becomes final. The second
    // matches no text of this take: it is deferred, and the record stays at streaming with its
    // text kept for recovery.
    const std::vector<Row> rows = {
        {SonioxFingerprint::hex("Añorga"), {ControlSignal::Delivered{}}, "finalizedSoniox"},
        {"00000000000000ff", {ControlSignal::DeferredToRecovery{SonioxFailure::completionUnconfirmed}}, "streaming"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fingerprint);
        const auto completesBefore = callsOf(SonioxCallKind::complete).size();
        soniox.script(SonioxCallKind::admission, {SonioxScriptedReply::json(200, admissionBody())});
        soniox.script(SonioxCallKind::claimFallback, {state("completed")});
        soniox.script(SonioxCallKind::complete,
                      {SonioxScriptedReply::json(200, R"({"ok":true,"state":"completed","raw_fingerprint":")" +
                                                          row.fingerprint + R"("})")});
        auto c = make();
        finishStream(*c);
        // This starts the chain under test: the unconfirmed completion leads to a claim, the
        // claim's "completed" leads to one completion call, and the fingerprint in that reply is
        // compared with the streamed text.
        c->transport()->ingest(In::CompletionResolved{"unconfirmed"});
        EXPECT_EQ(nextSignal(*c), row.expected);
        ASSERT_TRUE(c->waitForBackgroundWork(10s));
        const auto claims = callsOf(SonioxCallKind::claimFallback);
        EXPECT_EQ(nlohmann::json::parse(claims.back().request.body).at("reason"), "completionUnconfirmed");
        const auto completes = callsOf(SonioxCallKind::complete);
        ASSERT_EQ(completes.size(), completesBefore + 1);
        EXPECT_NE(completes.back().request.body.find("Añorga"), std::string::npos);
        EXPECT_EQ(pythonRead(c->directory() / "checkpoint.json", "d['terminal'], d['finalTextSidecar']"),
                  std::string(row.terminal) + " final_text.txt");
        EXPECT_FALSE(c->signals().next(0).has_value());
        c->cancelTake(false);
    }
}

} // namespace
} // namespace scrivet
