// The route of a take (realtime stream, chunks while recording, one batch at stop) by durability,
// routing hint, owner token and pipeline, with the route lines; and the capture event sink that feeds
// the durable journal and the stream.

#include "ControllerFixture.hpp"

namespace scrivet::test {
namespace {

using State = DictationController::State;
using Destination = DictationController::TakeDestination;

// The outcomes the route test tells apart. The first three leave a recording running and differ in
// what exists beside it: the stream's coordinator, a chunked session, or neither. With failedStart
// there is no recording at all.
enum class Route { realtime, chunked, batch, failedStart };

// One row of the route table. The fields up to ownerIsUser set up the fakes and the controller;
// route, line and staleCalls are what the test expects back. Rows are filled by position, so a
// field inserted here must be inserted at the same place in each row.
struct RouteCase {
    const char* name;
    bool durable;
    bool signedIn;
    bool ephemeral;   // the durable coordinator admits no capture
    bool cache;       // a routing cache exists
    int hintMinutes;  // hint expiry from now; 0: no hint
    bool degraded;
    bool ownerIsUser; // the durable take's owner is the signed-in user
    Route route;
    const char* line; // the route line, or "" for none
    int staleCalls;
};
// GoogleTest finds this function by argument-dependent lookup and prints the case by its name.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class ControllerRouteTest : public ControllerFixture, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(ControllerRouteTest, ChoosesTheRouteAndLogsIt) {
    const auto& c = GetParam();
    if (!c.signedIn) signOut();
    durability->ephemeral = c.ephemeral;
    // Moves the durable take's owner away from the signed-in user. The hint below is made for the
    // durable owner, so in durableOtherOwner the route is still decision=attempt, and the start
    // fails all the same.
    if (!c.ownerIsUser) durability->owner = "user-2";
    const std::string owner = durability->owner;
    // Minutes may be negative: -1 puts the expiry one minute before the test clock's now, which
    // must give reason=expired. The 7 passed here comes back as config=7 in the line of a take
    // that uses the hint.
    if (c.hintMinutes != 0)
        routingCache->setHint(SonioxRoutingHint::make(true, 7, clock->now() + std::chrono::minutes(c.hintMinutes), owner,
                                                      true, true, SonioxFirstStreamContextMode::none,
                                                      CleanupHost::supabase, {}));
    routingCache->degraded = c.degraded;
    makeController(c.durable, c.cache);
    int stale = 0;
    // The handler must run once when the hint is missing or expired, and not at all when a valid
    // hint is passed over because the provider is degraded.
    controller->setSonioxHintStaleHandler([&] { ++stale; });
    controller->start(Destination::focusedApp(), "test");

    std::vector<std::string> lines;
    for (const auto& message : logSink->messages("capture"))
        if (message.starts_with("soniox route")) lines.push_back(message);
    // The route line carries the take's ID, so the ID is read back after the start: from the
    // durable session if one was opened, else from the marks of the active take. The last branch
    // avoids dereferencing null when there is neither.
    const std::string takeID = durability->session ? durability->session->identity.takeID
                               : controller->activeTakeMarks() ? controller->activeTakeMarks()->takeID()
                                                               : "";
    if (std::string(c.line).empty()) {
        EXPECT_TRUE(lines.empty());
    } else {
        // Comparing the whole list, not just searching it, also proves that the line is logged
        // once per take.
        EXPECT_EQ(lines, std::vector<std::string>{"soniox route take=" + takeID + " " + c.line});
    }
    EXPECT_EQ(stale, c.staleCalls);

    switch (c.route) {
    case Route::realtime:
        // An ASSERT, because the checks below index the first coordinator and must not run on an
        // empty list.
        ASSERT_EQ(coordinators.size(), 1u);
        EXPECT_EQ(controller->sonioxAttempt(), coordinators[0]);
        EXPECT_EQ(coordinators[0]->begun, 1);
        EXPECT_EQ(coordinators[0]->arguments.platform, "linux");
        EXPECT_EQ(coordinators[0]->arguments.appBuild, DictationController::sonioxAppBuild());
        EXPECT_GT(coordinators[0]->arguments.appBuild, 0);
        EXPECT_EQ(coordinators[0]->arguments.languages, std::vector<std::string>{"en"});
        EXPECT_EQ(coordinators[0]->arguments.releaseOwner, owner);
        // Streaming takes the place of the chunks: one take must not have both sessions.
        EXPECT_EQ(controller->chunkedSessionHolder().session(), nullptr);
        break;
    case Route::chunked:
        EXPECT_EQ(controller->sonioxAttempt(), nullptr);
        EXPECT_NE(controller->chunkedSessionHolder().session(), nullptr);
        break;
    case Route::batch:
        EXPECT_EQ(controller->sonioxAttempt(), nullptr);
        EXPECT_EQ(controller->chunkedSessionHolder().session(), nullptr);
        break;
    case Route::failedStart:
        // The hint allowed a stream, yet no coordinator may have been made, and the durable take
        // is discarded with the reason of the failed start. The return skips the checks below,
        // which need a running recording.
        EXPECT_TRUE(coordinators.empty());
        EXPECT_FALSE(controller->isRecording.value());
        EXPECT_EQ(controller->state.value(), State::error("Microphone unavailable — cancelled"));
        EXPECT_EQ(durability->count("discard:capture_start_failed"), 1);
        return;
    }
    EXPECT_TRUE(controller->isRecording.value());
    // An ephemeral take asked for durability but was not admitted, so it must run like a plain
    // one, without a durable session.
    EXPECT_EQ(controller->durableCaptureHolder().session() != nullptr, c.durable && !c.ephemeral);
    if (c.durable && !c.ephemeral) {
        ASSERT_TRUE(controller->takeExecution().has_value());
        EXPECT_NE(controller->takeExecution()->durablePipeline, nullptr);
        ASSERT_TRUE(controller->takeExecution()->requestContext.has_value());
        EXPECT_TRUE(controller->takeExecution()->requestContext->durabilityEnabled);
        EXPECT_TRUE(controller->activeTakeMarks()->routeDecision().has_value());
    }
    // Ends the take that is still recording. On the realtime route this must reach the coordinator
    // as exactly one cancel.
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    if (c.route == Route::realtime) {
        EXPECT_EQ(coordinators[0]->cancels, std::vector<bool>{true});
    }
}

// The plain rows and the ephemeral row log no line, the last even with a valid hint for an hour:
// the route is decided and logged just for durable takes that were admitted. Signed in, those
// without a line send chunks; signed out, the take falls back to one batch.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerRouteTest,
    ::testing::Values(
        RouteCase{"plainSignedIn", false, true, false, false, 0, false, true, Route::chunked, "", 0},
        RouteCase{"plainSignedOut", false, false, false, false, 0, false, true, Route::batch, "", 0},
        RouteCase{"durableNoCache", true, true, false, false, 0, false, true, Route::chunked,
                  "decision=groq reason=noHint config=-", 1},
        RouteCase{"durableNoHint", true, true, false, true, 0, false, true, Route::chunked,
                  "decision=groq reason=noHint config=-", 1},
        RouteCase{"durableHint", true, true, false, true, 60, false, true, Route::realtime,
                  "decision=attempt reason=- config=7", 0},
        RouteCase{"durableExpiredHint", true, true, false, true, -1, false, true, Route::chunked,
                  "decision=groq reason=expired config=-", 1},
        RouteCase{"durableDegraded", true, true, false, true, 60, true, true, Route::chunked,
                  "decision=groq reason=providerDegraded config=-", 0},
        RouteCase{"durableOtherOwner", true, true, false, true, 60, false, false, Route::failedStart,
                  "decision=attempt reason=- config=7", 0},
        RouteCase{"ephemeral", true, true, true, true, 60, false, true, Route::chunked, "", 0}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

TEST_F(ControllerRouteTest, DurableCaptureGetsEveryCapturedSampleAndTheStreamToo) {
    routingCache->setHint(SonioxRoutingHint::make(true, 7, clock->now() + std::chrono::hours(1), userID, true, true,
                                                  SonioxFirstStreamContextMode::none, CleanupHost::supabase, {}));
    makeController(true, true);
    startTake();
    feed(30);
    ASSERT_NE(durability->session, nullptr);
    // Each fed buffer holds 320 samples, so 30 buffers make 9,600. Journal and stream must both
    // have the full number, since one sink feeds them.
    EXPECT_EQ(durability->session->admittedSamples(), 30u * 320);
    EXPECT_EQ(coordinators[0]->fedSamples.load(), 30u * 320);
    controller->stop("test");
    feed(5); // after stop nothing reaches the journal
    EXPECT_EQ(durability->session->admittedSamples(), 30u * 320);
    // The stream is stopped with the size of the whole WAV: 44 bytes of header and 9,600 samples
    // of two bytes, 19,244 in all. The five buffers fed after the stop are not in it.
    EXPECT_EQ(coordinators[0]->stoppedWith, std::optional<std::size_t>(44 + 30 * 320 * 2));
    finishRun({PipelineEvent::completed(result("Streamed."))});
    EXPECT_EQ(pipeline->lastRun().kind, "realtime");
    EXPECT_EQ(controller->sonioxAttempt(), nullptr);
}

// A code with which the fake session refuses a block, and the sentence the user must get for it.
struct SinkCase {
    const char* name;
    int refusal;
    const char* message;
};

// Three blocks are sent and the second is refused. The third would be admitted again, so a journal
// that stays at 320 samples proves that the sink stops for good after a refusal: a journal with a
// gap must not go on. The stream still gets all 960 samples.
TEST(ControllerCaptureSink, RefusedAdmissionStopsTheJournalOnceReportsItAndKeepsTheStream) {
    const std::vector<SinkCase> cases{
        {"full", 1, "Recording storage could not keep up; processing stopped to avoid silent audio loss."},
        {"closed", 2, "Recording durability ended unexpectedly; processing stopped to avoid silent audio loss."},
        {"reordered", 3, "Recording audio arrived out of order; processing stopped to avoid silent audio loss."},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<TakeLatencyClock>(TakeLatencyClock::Platform::linuxDesktop, true, *SystemClock::shared());
        clock->begin(std::nullopt, true);
        // The sink is not given the clock itself; the overflow count read at the end can reach it
        // through this session.
        auto session = std::make_shared<FakeCaptureSession>(DurableTakeIdentity{}, nullptr, nullptr, clock);
        std::vector<std::string> reported;
        std::mutex mutex;
        session->failureCallback = [&](const std::string& message) {
            std::lock_guard guard(mutex);
            reported.push_back(message);
        };
        auto coordinator = std::make_shared<FakeSonioxCoordinator>();
        auto reports = std::make_shared<SerialQueue>("test reports");
        auto sink = DictationController::makeCaptureEventSink(session, coordinator, reports);
        sink(CaptureAudioEvent{std::vector<float>(320, 0.1f), 1000});
        session->refuseWith = c.refusal;
        sink(CaptureAudioEvent{std::vector<float>(320, 0.1f), 2000});
        session->refuseWith = 0;
        sink(CaptureAudioEvent{std::vector<float>(320, 0.1f), 3000});
        // The failure is reported on this queue, not inside the sink call. An empty sync returns
        // after the work queued before it, so the list can then be read without the lock.
        reports->sync([] {});
        EXPECT_EQ(session->admittedSamples(), 320u) << c.name;
        EXPECT_TRUE(session->overflowed.load()) << c.name;
        EXPECT_EQ(session->admissionFailureCode.load(), c.refusal) << c.name;
        EXPECT_EQ(reported, std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(coordinator->fedSamples.load(), 3u * 320) << c.name;
        // The overflowed flag is set for each of the three codes, but just code 1, the full queue,
        // counts as a queue overflow in the clock's integrity figures.
        EXPECT_EQ(clock->integrity().queueOverflows, c.refusal == 1 ? 1 : 0) << c.name;
    }
}

TEST(ControllerCaptureSink, SpliceTruncatesAfterTheLastBlockAndTimesTheComposedAudio) {
    struct Case {
        const char* name;
        std::int64_t cutoverNanos;
        std::uint64_t toFrame;
        std::uint64_t expectedNanos;
    };
    // At 16,000 frames a second, toFrame 16,000 is one second of audio before the cutover. A
    // cutover at 10 s puts the start at 9 s; one at 0.5 s would give -0.5 s, which is held at 0
    // because the unsigned start time would otherwise wrap to a huge value.
    const std::vector<Case> cases{
        {"later", 10'000'000'000, 16'000, 10'000'000'000 - 1'000'000'000},
        {"earlier", 500'000'000, 16'000, 0},
    };
    for (const auto& c : cases) {
        auto session = std::make_shared<FakeCaptureSession>(DurableTakeIdentity{}, nullptr, nullptr, nullptr);
        // Without a coordinator the sink must still write the journal.
        auto sink = DictationController::makeCaptureEventSink(session, nullptr, std::make_shared<SerialQueue>());
        sink(CaptureAudioEvent{std::vector<float>(320, 0.1f), 1000});
        sink(CaptureAudioEvent{std::vector<float>(320, 0.1f), 2000});
        sink(CaptureSpliceEvent{c.toFrame, c.cutoverNanos, std::vector<float>(640, 0.2f)});
        sink(CaptureBridgeResolvedEvent{});
        const auto records = session->admitted();
        // Two audio blocks, then the truncation, the splice and the composed audio make five. The
        // resolved bridge adds no record.
        ASSERT_EQ(records.size(), 5u) << c.name;
        const auto* truncate = std::get_if<JournalRecords::Truncate>(&records[2]);
        ASSERT_NE(truncate, nullptr) << c.name;
        // The two blocks have the sequences 0 and 1, so cutting after 1 keeps both.
        EXPECT_EQ(truncate->toSourceSequence, 1u) << c.name;
        EXPECT_EQ(truncate->streamID, "main") << c.name;
        const auto* splice = std::get_if<JournalRecords::Splice>(&records[3]);
        ASSERT_NE(splice, nullptr) << c.name;
        EXPECT_EQ(splice->cutoverNanos, c.cutoverNanos) << c.name;
        const auto* composed = std::get_if<JournalRecords::Audio>(&records[4]);
        ASSERT_NE(composed, nullptr) << c.name;
        // The start is counted back from the cutover by toFrame, not by the 640 composed samples,
        // which last just 40 ms.
        EXPECT_EQ(composed->frame.monotonicStartNanos, c.expectedNanos) << c.name;
        EXPECT_EQ(composed->frame.floatSamples.size(), 640u) << c.name;
        EXPECT_EQ(session->composedFrames.load(), 640u) << c.name;
    }
}

} // namespace
} // namespace scrivet::test
