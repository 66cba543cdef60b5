// The pipeline run of a stopped take: the states its events move, the durable outcomes it records,
// the provisional completion, no speech, failures and their texts, and runs that a newer take retired.

#include "ControllerFixture.hpp"

#include "ScrivetCore/Audio/QuietMicPolicy.hpp"

namespace scrivet::test {
namespace {

using State = DictationController::State;
using Destination = DictationController::TakeDestination;

class ControllerRunTest : public ControllerFixture {
protected:
    // Filled by watchStates in the order the controller moves. It belongs to the fixture, so a
    // test that builds several controllers has to clear it between them.
    std::vector<State> states;
    // Call it after makeController, since it subscribes to the controller of that moment; a
    // controller built later needs a new call. The state already held is not recorded, just the
    // changes that follow, so a test chooses its starting point by where it calls this.
    void watchStates() {
        controller->state.subscribe([this](const State&, const State& next) { states.push_back(next); });
    }
};

// Follows a plain signed-in take from the first state to the hand-over. The final transcript
// causes no state of its own: its text appears when cleaning starts, as cleaning("hello"). The
// completion adds none either, because showing the insertion is left to finishing, which is a fake
// here.
TEST_F(ControllerRunTest, ChunkedRunMovesThroughItsStatesAndHandsTheResultToFinishing) {
    makeController();
    watchStates();
    record(25);
    ASSERT_TRUE(runUntil([&] { return pipeline->runCount() == 1; }));
    EXPECT_EQ(pipeline->lastRun().kind, "chunked");
    EXPECT_TRUE(pipeline->lastRun().allowWholeFileFallback);
    finishRun({PipelineEvent::partial("hel"), PipelineEvent::finalTranscript("hello"), PipelineEvent::cleaningStarted(),
               PipelineEvent::completed(result("Hello."))});
    ASSERT_EQ(finishing->insertions.size(), 1u);
    const auto& insertion = finishing->insertions[0];
    EXPECT_EQ(insertion.cleaned, "Hello.");
    // No auto transform is set, so the text before and after the transform is the same.
    EXPECT_EQ(insertion.preTransformCleaned, "Hello.");
    EXPECT_EQ(insertion.generation, controller->generation());
    // A take without durability is not checked for its destination; the empty optional means "not
    // asked", which differs from the answer false.
    EXPECT_FALSE(insertion.destinationLeaseStillCurrent.has_value());
    EXPECT_EQ(insertion.modeOverride, "polished");
    // 25 buffers of 320 two-byte samples are 16,000 bytes, half a second, after the 44-byte
    // header.
    EXPECT_EQ(insertion.wav.size(), 44u + 25 * 320 * 2);
    EXPECT_EQ(finishing->latencyLines, 1);
    EXPECT_EQ(states, (std::vector<State>{State::preparing(), State::listening(""), State::transcribing(),
                                          State::listening("hel"), State::cleaning("hello")}));
    EXPECT_FALSE(controller->hasRunTask());
    EXPECT_TRUE(traced("ctx-format send mode=polished kind=nil app=nil meaningful=false"));
}

TEST_F(ControllerRunTest, TakeWithoutChunkedSessionRunsOneBatchUnderTheShortNamespace) {
    makeController();
    // Calls the run directly, because a recorded take of a signed-in user would open a chunked
    // session. The 12,800 bytes after the header are 0.4 seconds of audio.
    controller->runPipeline(std::string(44 + 12'800, '\0'), nullptr, Destination::focusedApp(), std::nullopt, nullptr,
                            std::nullopt, nullptr, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return pipeline->runCount() == 1; }));
    EXPECT_EQ(pipeline->lastRun().kind, "batch");
    EXPECT_EQ(pipeline->lastRun().operationNamespace, "short");
    finishRun({PipelineEvent::completed(result("Batch."))});
    ASSERT_EQ(finishing->insertions.size(), 1u);
}

// The clock moves by hand, 50 ms before each delta, so the deltas arrive at 50, 100 and so on up
// to 300 ms. The one at 50 ms is held back and appears with the next, hence "w0 w1 " as the first
// text. Each published text is the whole text so far, so a skipped delta loses nothing.
TEST_F(ControllerRunTest, DeltasFiftyMillisecondsApartPublishAtMostEveryTenthOfASecondWithTheWholeText) {
    makeController();
    record(25);
    ASSERT_TRUE(runUntil([&] { return pipeline->runCount() == 1; }));
    ASSERT_TRUE(runUntil([&] { return controller->state.value().is<State::Transcribing>(); }));
    watchStates();
    auto run = pipeline->lastRun();
    // Waiting until this partial is shown makes sure that the run is handling events before the
    // clock moves. Otherwise the first steps could pass before the run counts them.
    run.continuation.yield(PipelineEvent::partial("start")); // handled only after the run dispatched
    ASSERT_TRUE(runUntil([&] { return controller->state.value() == State::listening("start"); }));
    for (int i = 0; i < 6; ++i) {
        clock->advance(50ms);
        run.continuation.yield(PipelineEvent::cleanedDelta("w" + std::to_string(i) + " "));
        // A partial after each delta shows when the delta was handled.
        const std::string marker = "p" + std::to_string(i);
        run.continuation.yield(PipelineEvent::partial(marker));
        ASSERT_TRUE(runUntil([&] { return controller->state.value() == State::listening(marker); }));
    }
    // The stream ends without a completion, so the list below holds what the deltas alone
    // published.
    run.continuation.finish();
    settle();
    std::vector<std::string> published;
    for (const auto& state : states)
        if (const auto* cleaning = state.as<State::Cleaning>()) published.push_back(cleaning->text);
    // Published at 100, 200 and 300 ms: the concatenation so far each time.
    EXPECT_EQ(published, (std::vector<std::string>{"w0 w1 ", "w0 w1 w2 w3 ", "w0 w1 w2 w3 w4 w5 "}));
}

// The events sent ahead of the completion, and whether that completion must count as provisional.
struct CompletionCase {
    const char* name;
    bool durable;
    std::vector<PipelineEvent> before;
    bool provisional;
};
void PrintTo(const CompletionCase& c, std::ostream* out) { *out << c.name; }

class ControllerCompletionTest : public ControllerFixture, public ::testing::WithParamInterface<CompletionCase> {};

// A completion is provisional when three things hold: the take is durable, an offline fallback
// came, and no final transcript came before it. Each negative row breaks one or more of them. The
// completed text is the same in all rows, so the text cannot be what decides.
TEST_P(ControllerCompletionTest, ProvisionalOnlyForDurableTakesWithAnOfflineFallbackBeforeAnyFinal) {
    const auto& param = GetParam();
    makeController(param.durable);
    record(25);
    auto events = param.before;
    events.push_back(PipelineEvent::completed(result("raw words", "raw words")));
    finishRun(events);
    if (param.provisional) {
        ASSERT_EQ(finishing->provisional.size(), 1u);
        EXPECT_EQ(finishing->provisional[0].cleaned, "raw words");
        EXPECT_TRUE(finishing->provisional[0].leaseStillCurrent);
        EXPECT_TRUE(finishing->insertions.empty());
        // The durable record gets either the provisional entry or the result, not both. An extra
        // result here would close a take whose text is still provisional.
        EXPECT_EQ(durability->count("provisional"), 1);
        EXPECT_EQ(durability->count("result"), 0);
    } else {
        EXPECT_TRUE(finishing->provisional.empty());
        ASSERT_EQ(finishing->insertions.size(), 1u);
        EXPECT_EQ(durability->count("provisional"), 0);
        EXPECT_EQ(durability->count("result"), param.durable ? 1 : 0);
    }
    if (param.durable) {
        // Whichever way it ended, a durable take has one stop and one outcome.
        EXPECT_EQ(durability->outcomes(), 1);
        EXPECT_EQ(durability->count("stopped"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerCompletionTest,
    ::testing::Values(
        CompletionCase{"durableOfflineOnly", true, {PipelineEvent::offlineFallback("raw words")}, true},
        CompletionCase{"plainOfflineOnly", false, {PipelineEvent::offlineFallback("raw words")}, false},
        CompletionCase{"durableOfflineAfterFinal", true,
                       {PipelineEvent::finalTranscript("raw words"), PipelineEvent::offlineFallback("raw words")},
                       false},
        CompletionCase{"durableNormal", true, {PipelineEvent::finalTranscript("raw words")}, false}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

// A destination that is no longer current does not stop the run: the result is recorded, and the
// answer false travels with the insertion, so that finishing can act on it.
TEST_F(ControllerRunTest, DurableResultIsCheckpointedBeforeInsertionWithTheLeaseCheckAnswer) {
    leaseCurrent = false;
    makeController(true);
    record(25);
    DictationResult r = result("Hi there.", "hi there");
    r.biasTrace = BiasTrace{};
    // Terms outside ASCII show that the trace reaches the durable record unchanged, prompt terms
    // and hint terms each in their own list.
    r.biasTrace->promptTerms = {"Zoë"};
    r.biasTrace->hintTerms = {"Łukasz"};
    r.language = "en";
    finishRun({PipelineEvent::finalTranscript("hi there"), PipelineEvent::completed(r)});
    ASSERT_EQ(durability->results.size(), 1u);
    // Mind the order: the record takes the raw text first and the cleaned text second, while the
    // result helper above takes the cleaned text first.
    EXPECT_EQ(durability->results[0], (MacDurableResult{"hi there", "Hi there.", true, "en", {"Zoë"}, {"Łukasz"}}));
    ASSERT_EQ(finishing->insertions.size(), 1u);
    EXPECT_EQ(finishing->insertions[0].destinationLeaseStillCurrent, std::optional<bool>(false));
    EXPECT_EQ(finishing->insertions[0].durableTakeID, durability->session->identity.takeID);
    EXPECT_EQ(durability->calls, (std::vector<std::string>{"begin", "stopped", "result"}));
}

// The destination check stands on the road to the paste: it runs while the result waits for its turn on
// the main thread, not after it.
TEST_F(ControllerRunTest, ADurableTakeChecksItsDestinationWhileItsResultWaitsForTheMainThread) {
    makeController(true);
    record(25);
    const auto run = nextRun();
    ASSERT_TRUE(run);
    // Once the marker is shown, the run is past its start, so the wait below measures nothing but
    // the handling of the completion.
    run->continuation.yield(PipelineEvent::partial("marker"));
    ASSERT_TRUE(runUntil([&] { return controller->state.value() == State::listening("marker"); }));
    // Atomic, because the check runs on another thread while this one polls the flag.
    std::atomic<bool> checked{false};
    setLeaseCheck([&] {
        checked = true;
        return true;
    });
    // The loop after this must not use runUntil, which would let the main queue go on and so hide
    // a check that waits for it. The hang guard ends the loop if the check never comes.
    run->continuation.yield(PipelineEvent::completed(result("Hello.")));
    run->continuation.finish();
    // Nothing runs the main queue here.
    const auto giveUpAt = std::chrono::steady_clock::now() + hangGuard;
    while (!checked && std::chrono::steady_clock::now() < giveUpAt) std::this_thread::yield();
    EXPECT_TRUE(checked);
    // Now the main queue runs and the waiting result is handed over, with the answer that was
    // found in the meantime.
    settle();
    // The check holds a reference to a local variable, so it is taken out before the test returns.
    setLeaseCheck(nullptr);
    ASSERT_EQ(finishing->insertions.size(), 1u);
    EXPECT_EQ(finishing->insertions[0].destinationLeaseStillCurrent, std::optional<bool>(true));
}

// Killed while its upload is under way, the app must find on disk the audio the server has: the run
// hands the take over as stopped and starts the pipeline once the stop is written to the journal (a
// batch take's upload waits for it itself); the seal's last syncs go on beside the upload, and the
// take's outcome waits for them.
TEST_F(ControllerRunTest, DurableTakesUploadWaitsForTheStopWrittenAndItsOutcomeForTheSeal) {
    makeController(true);
    std::vector<std::string> callsAtStop;
    std::vector<std::string> callsAtSeal;
    // 99 cannot come from the test's single run: if a callback is never called, the comparison
    // with 0 or 1 fails instead of passing by chance.
    std::size_t runsAtStop = 99;
    std::size_t runsAtSeal = 99;
    // The session is created when the take starts, so its two callbacks are set through this hook,
    // before record. Each one copies the calls and the run count at the moment the controller
    // starts to wait.
    durability->onSession = [&](FakeCaptureSession& session) {
        session.onAwaitStopWritten = [&] {
            callsAtStop = durability->calls;
            runsAtStop = pipeline->runCount();
        };
        session.onAwaitSealed = [&] {
            callsAtSeal = durability->calls;
            runsAtSeal = pipeline->runCount();
        };
    };
    record(25);
    ASSERT_TRUE(runUntil([&] { return pipeline->runCount() == 1; }));
    ASSERT_EQ(pipeline->lastRun().kind, "chunked");
    EXPECT_EQ(callsAtStop, (std::vector<std::string>{"begin", "stopped"}));
    // Zero runs at this point proves the order: the pipeline starts after the wait for the written
    // stop, not before.
    EXPECT_EQ(runsAtStop, 0u);
    finishRun({PipelineEvent::completed(result("Sealed."))});
    // The completion has been sent by now, yet the result is still missing from the calls: the
    // outcome waits for the seal. The one run counted next shows that the upload did not wait for
    // it.
    EXPECT_EQ(callsAtSeal, (std::vector<std::string>{"begin", "stopped"}));
    EXPECT_EQ(runsAtSeal, 1u);
    EXPECT_EQ(durability->calls, (std::vector<std::string>{"begin", "stopped", "result"}));
}

// The first completion or no-speech event settles a durable take. What follows it, even an error
// at the end of the stream, must not record a second outcome, insert again or show an error.
TEST_F(ControllerRunTest, DurableRunIgnoresWhatTheStreamSendsAfterTheTakesOutcome) {
    struct Case {
        const char* name;
        std::vector<PipelineEvent> events;
        const char* outcome;
        std::size_t insertions;
    };
    const std::vector<Case> cases{
        {"secondCompletion", {PipelineEvent::completed(result("One.")), PipelineEvent::completed(result("Two."))},
         "result", 1},
        {"noSpeechAfterCompletion", {PipelineEvent::completed(result("One.")), PipelineEvent::noSpeech()}, "result", 1},
        {"completionAfterNoSpeech", {PipelineEvent::noSpeech(), PipelineEvent::completed(result("Late."))}, "delete", 0},
    };
    makeController(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One controller serves all cases, so its fakes keep adding up. The counts taken here let
        // each case look at its own share.
        const std::size_t callsBefore = durability->calls.size();
        const std::size_t insertionsBefore = finishing->insertions.size();
        record(25);
        // The error after the events is neither recorded as the take's failure nor shown.
        finishRun(c.events, std::make_exception_ptr(ScrivetError::timeout()));
        const std::vector<std::string> calls(durability->calls.begin() + static_cast<std::ptrdiff_t>(callsBefore),
                                             durability->calls.end());
        EXPECT_EQ(calls, (std::vector<std::string>{"begin", "stopped", c.outcome}));
        EXPECT_EQ(finishing->insertions.size() - insertionsBefore, c.insertions);
        EXPECT_FALSE(controller->state.value().is<State::Error>());
    }
    // The third case inserts nothing, so the last insertion is still that of the second: the late
    // text has not got through.
    EXPECT_EQ(finishing->insertions.back().cleaned, "One.");
}

// An offline fallback without a final transcript makes the completion provisional, so the note
// arrives in that list and not among the insertions. It carries false for the lease.
TEST_F(ControllerRunTest, SlateTakeIsNeverLeaseChecked) {
    leaseCurrent = false;
    makeController(true);
    record(25, Destination::slate(false, std::nullopt));
    finishRun({PipelineEvent::offlineFallback("note text"), PipelineEvent::completed(result("note text"))});
    ASSERT_EQ(finishing->provisional.size(), 1u);
    EXPECT_FALSE(finishing->provisional[0].leaseStillCurrent);
}

// A plain take handles both failures in turn. The raw message with 401 would ask the user to sign
// in again, but the thrown 503 comes later and its sentence stays. Each of the two writes a
// latency line, hence 2.
TEST_F(ControllerRunTest, FailedEventFollowedByAThrownErrorShowsTheRawMessageThenTheErrorText) {
    makeController();
    record(25);
    finishRun({PipelineEvent::failed("transcription failed: http 401")},
              std::make_exception_ptr(ScrivetError::http(503, "busy")));
    EXPECT_EQ(controller->state.value(), State::error("Service unavailable, try again"));
    EXPECT_EQ(finishing->latencyLines, 2);
    advance(3000ms);
    EXPECT_EQ(controller->state.value(), State::idle());
}

// The text of a failed event is not read for a timeout, so even "timed out" gets the general
// sentence. The two steps of 2,900 and 100 ms pin the return to idle to the third second.
TEST_F(ControllerRunTest, FailedEventAloneShowsCouldNotTranscribeAndReturnsToIdleAfterThreeSeconds) {
    makeController();
    record(25);
    finishRun({PipelineEvent::failed("timed out")});
    EXPECT_EQ(controller->state.value(), State::error("Couldn't transcribe — try again"));
    EXPECT_EQ(sounds->names().back(), "Funk");
    advance(2900ms);
    EXPECT_TRUE(controller->state.value().is<State::Error>());
    advance(100ms);
    EXPECT_EQ(controller->state.value(), State::idle());
}

// On a durable take the failed event neither shows its text nor counts as an outcome; the error
// that ends the stream does both. Recording the two would give the take two outcomes.
TEST_F(ControllerRunTest, DurableFailedEventIsSilentAndTheThrownErrorIsRecordedOnce) {
    makeController(true);
    record(25);
    finishRun({PipelineEvent::failed("boom")}, std::make_exception_ptr(ScrivetError::timeout()));
    EXPECT_EQ(controller->state.value(), State::kept(std::string(DictationController::keptNotice)));
    EXPECT_EQ(durability->outcomes(), 1);
    EXPECT_EQ(durability->count("failure:timeout"), 1);
}

// A durable take whose run fails is kept by the coordinator, which retries it: the user reads that it
// is saved and will finish, not that something went wrong. A realtime take parked for durable recovery
// is recorded as a failure the coordinator retries, and a run that ends without any result leaves its
// take kept. Only a refused session, a failure no retry cures and an ephemeral take show an error.
TEST_F(ControllerRunTest, AFailedRunOfAKeptTakeSaysItFinishesInTheBackground) {
    const State kept = State::kept(std::string(DictationController::keptNotice));
    const struct {
        const char* name;
        bool durable;
        std::exception_ptr error;
        const char* recorded; // the failure the coordinator got
        State shown;
    } cases[] = {
        {"timed out", true, std::make_exception_ptr(ScrivetError::timeout()), "failure:timeout", kept},
        {"unreachable", true, std::make_exception_ptr(ScrivetError::network("connection refused")), "failure:network",
         kept},
        {"service down", true, std::make_exception_ptr(ScrivetError::http(503, "busy")), "failure:http", kept},
        {"realtime take parked", true, std::make_exception_ptr(SonioxTakeParked("claim_timeout")),
         "failure:network(\"realtime take parked: claim_timeout\")", kept},
        {"ended without a result", true, nullptr, "failure:cancelled", kept},
        {"session refused", true, std::make_exception_ptr(ScrivetError::http(401, "")), "failure:http",
         State::error("Session expired — please sign in again")},
        {"signed out", true, std::make_exception_ptr(ScrivetError::missingAPIKey()), "failure:missingAPIKey",
         State::error("Please sign in to dictate")},
        {"refused for good", true, std::make_exception_ptr(ScrivetError::http(413, "too large")), "failure:http",
         State::error("Something went wrong — try again")},
        {"ephemeral", false, std::make_exception_ptr(ScrivetError::timeout()), "", State::error("Network timed out, try again")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so that its calls count from zero. It has to be replaced
        // before makeController, which builds the controller on it.
        durability = std::make_shared<FakeDurability>();
        sounds->clear();
        // The fake pipeline is kept through all cases and goes on counting. Marking its runs so
        // far as finished makes finishRun wait for this case's run.
        finishedRuns = pipeline->runCount();
        makeController(c.durable);
        record(25);
        // A null error lets the stream end normally. With no events before it the run has no
        // result, which is recorded as failure:cancelled.
        finishRun({}, c.error);
        EXPECT_EQ(controller->state.value(), c.shown);
        EXPECT_EQ(sounds->names().back(), "Funk");
        if (c.durable) {
            EXPECT_EQ(durability->outcomes(), 1);
            EXPECT_EQ(durability->count(c.recorded), 1) << ::testing::PrintToString(durability->calls);
            // This holds for the refused session, the signed-out user and the 413 too: the user
            // sees an error there, but the take is neither deleted nor discarded.
            EXPECT_EQ(durability->count("delete") + durability->count("discard:"), 0) << "the take stays kept";
        }
        advance(3000ms);
        EXPECT_EQ(controller->state.value(), State::idle());
    }
}

// The deletion is itself the take's one outcome, so no result or failure may be recorded beside
// it.
TEST_F(ControllerRunTest, NoSpeechOnADurableTakeDeletesTheTakeAndItsHistoryRow) {
    makeController(true);
    record(25);
    finishRun({PipelineEvent::noSpeech()});
    EXPECT_EQ(durability->count("delete"), 1);
    EXPECT_EQ(durability->outcomes(), 1);
    EXPECT_EQ(controller->state.value(), State::idle());
    EXPECT_EQ(finishing->latencyLines, 1);
}

// No speech says so: the quiet-microphone hint for a real but quiet signal, the muted-microphone text
// for a second or more of silence (a muted input delivers exact zeros); a shorter take returns to idle.
TEST_F(ControllerRunTest, NoSpeechTellsWhatTheMicrophoneDelivered) {
    // At 20 ms a buffer, 100 buffers are 2 s, 60 are 1.2 s and 40 are 0.8 s, which is under the
    // second the muted text needs. A level of 0.001 is not zero but still counts as silence; 0.05
    // counts as a quiet signal.
    const struct {
        const char* name;
        int buffers; // of 20 ms
        float level;
        std::optional<State> shown; // none: idle at once
    } cases[] = {
        {"quiet but real", 100, 0.05f, State::noSpeech(std::string(QuietMicPolicy::message))},
        {"digital silence", 100, 0.0f, State::noSpeech(std::string(DictationController::silentMicrophoneNotice))},
        {"below the floor", 60, 0.001f, State::noSpeech(std::string(DictationController::silentMicrophoneNotice))},
        {"short and silent", 40, 0.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        durability = std::make_shared<FakeDurability>();
        finishedRuns = pipeline->runCount();
        makeController(true);
        startTake();
        feed(c.buffers, c.level);
        controller->stop("test");
        // Subscribing after the stop leaves out the states of the recording, so the list can be
        // compared as a whole. It is cleared first because it still holds the previous case's
        // states.
        states.clear();
        watchStates();
        finishRun({PipelineEvent::noSpeech()});
        EXPECT_EQ(durability->count("delete"), 1);
        EXPECT_EQ(controller->state.value(), c.shown.value_or(State::idle()));
        // The take's own deletion is no cancellation: nothing comes between the run and its notice.
        EXPECT_EQ(states, std::vector<State>{c.shown.value_or(State::idle())});
        advance(3000ms);
        EXPECT_EQ(controller->state.value(), State::idle());
    }
}

// Two takes share one record here. The first is stopped and then recorded as cancelled when the
// second start retires its run; the second is discarded by the user's cancel.
TEST_F(ControllerRunTest, RunRetiredByANewTakeChangesNothingAndRecordsACancellation) {
    makeController(true);
    record(25);
    ASSERT_TRUE(runUntil([&] { return pipeline->runCount() == 1; }));
    // The copy keeps the old run's stream within reach, so that a completion can still be sent
    // after the run was retired.
    auto run = pipeline->lastRun();
    controller->start(Destination::focusedApp(), "menu"); // supersedes: the run is cancelled
    // Read at once, before the late completion and the cancel below can change the state.
    const auto newState = controller->state.value();
    run.continuation.yield(PipelineEvent::completed(result("late")));
    run.continuation.finish();
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    settle();
    EXPECT_TRUE(finishing->insertions.empty());
    // A retired run writes no latency line, unlike one that ends with no speech or with an error.
    EXPECT_EQ(finishing->latencyLines, 0);
    EXPECT_EQ(durability->count("stopped"), 1);
    EXPECT_EQ(durability->count("failure:cancelled"), 1);
    EXPECT_EQ(durability->count("discard:user_cancel"), 1);
    EXPECT_EQ(newState, State::preparing());
}

TEST_F(ControllerRunTest, PipelineThatCannotBeBuiltStillHandsTheDurableCaptureOverOnce) {
    signOut();
    makeController(true);
    // A durable record without a pipeline of its own: the run asks for the account's, and nobody is
    // signed in.
    TakeExecution execution;
    // The record has a capture but no pipeline, which sends the run to the account's pipeline and
    // so into the sign-in error.
    execution.snapshot = std::make_shared<const DictionarySnapshot>(UserDictionary{});
    execution.durableCapture = std::make_shared<FakeCaptureSession>(
        DurableTakeIdentity(userID, "generation-1", "6f1d2f0e-0b9a-4a43-9d7e-0c4f2a8b9e11", DurableTakePurpose::normal,
                            1, "2026-12-13", Date{}),
        nullptr, nullptr, nullptr);
    // A counter and not a flag, so that handing the capture over twice would show. The capture
    // needs its audio even though no upload will start; 44 + 12,800 bytes show that it gets the
    // whole file, header included.
    int dispatched = 0;
    std::size_t handedBytes = 0; // the capture is handed the run's audio
    controller->runPipeline(std::string(44 + 12'800, '\0'), nullptr, Destination::focusedApp(), execution,
                            [&](const std::string& wav) {
                                ++dispatched;
                                handedBytes = wav.size();
                            },
                            std::nullopt, nullptr, std::nullopt);
    settle();
    EXPECT_EQ(dispatched, 1);
    EXPECT_EQ(handedBytes, 44u + 12'800u);
    EXPECT_EQ(pipeline->runCount(), 0u);
    EXPECT_EQ(controller->state.value(), State::error("Please sign in to dictate"));
    EXPECT_EQ(durability->count("failure:missingAPIKey"), 1);
    EXPECT_EQ(durability->outcomes(), 1);
}

// Unlike a parked take, which is recorded as a failure and retried, a discarded one is not
// recorded as failed and shows no notice. The latency line is still written.
TEST_F(ControllerRunTest, DiscardedRealtimeTakeReturnsToIdleAndRecordsNothing) {
    makeController(true);
    record(25);
    finishRun({}, std::make_exception_ptr(SonioxTakeDiscarded{}));
    EXPECT_EQ(controller->state.value(), State::idle());
    EXPECT_EQ(durability->count("failure:"), 0);
    EXPECT_EQ(finishing->latencyLines, 1);
}

// The text is shown as if inserted, but finishing is not called and the durable take is discarded.
// The flag clears itself, so it covers one take and the next is inserted normally. Idle comes
// after 100 ms, not after the 3 seconds of an error.
TEST_F(ControllerRunTest, BenchmarkTakeShowsTheTextWithoutInsertingAndIdlesQuickly) {
    makeController(true);
    controller->setBenchmarkTake(true);
    record(25);
    finishRun({PipelineEvent::completed(result("bench"))});
    EXPECT_EQ(controller->state.value(), State::inserted("bench"));
    EXPECT_TRUE(finishing->insertions.empty());
    EXPECT_EQ(durability->count("discard:latency_benchmark_complete"), 1);
    EXPECT_FALSE(controller->benchmarkTake());
    advance(100ms);
    EXPECT_EQ(controller->state.value(), State::idle());
}

// The insertion carries both texts, the rewritten one and the one before the transform, so that
// the original is not lost.
TEST_F(ControllerRunTest, AutoTransformRewritesTheTextOfAFocusedTake) {
    makeController();
    controller->setAutoTransforms({.apply = [](const std::string& text, const std::optional<DestinationContext>&,
                                               CancelToken) { return text + " (sent)"; }});
    record(25);
    finishRun({PipelineEvent::completed(result("Done."))});
    ASSERT_EQ(finishing->insertions.size(), 1u);
    EXPECT_EQ(finishing->insertions[0].cleaned, "Done. (sent)");
    EXPECT_EQ(finishing->insertions[0].preTransformCleaned, "Done.");
}

// The text has five words split by a space, a tab and a line break, and the spaces at its end must
// not count as a sixth. The 64,000 bytes after the header are 32,000 samples of two bytes, exactly
// 2 seconds at 16,000 a second; counting the header as well would give a little more.
TEST_F(ControllerRunTest, StatisticsCountWordsAcrossAnyWhitespaceAndSecondsAfterTheHeader) {
    makeController();
    controller->recordStats("Grüße an\tJosé\nund Zoë  ", std::string(44 + 64'000, '\0'));
    EXPECT_EQ(store->stats.value().totalWords, 5);
    EXPECT_DOUBLE_EQ(store->stats.value().totalSeconds, 2.0);
}

// An exception pointer lets one table hold errors of unrelated types, among them one that is no
// ScrivetError.
struct ErrorTextCase {
    const char* name;
    std::exception_ptr error;
    const char* text;
};

// The pair 499 and 500 fixes where the service sentence begins. An error without a sentence of its
// own, a cancellation or a foreign exception included, gets the general one.
TEST(ControllerErrorTexts, ThrownErrorsMapToTheirSentence) {
    const std::vector<ErrorTextCase> cases{
        {"401", std::make_exception_ptr(ScrivetError::http(401, "")), "Session expired — please sign in again"},
        {"499", std::make_exception_ptr(ScrivetError::http(499, "")), "Something went wrong — try again"},
        {"500", std::make_exception_ptr(ScrivetError::http(500, "")), "Service unavailable, try again"},
        {"503", std::make_exception_ptr(ScrivetError::http(503, "")), "Service unavailable, try again"},
        {"timeout", std::make_exception_ptr(ScrivetError::timeout()), "Network timed out, try again"},
        {"key", std::make_exception_ptr(ScrivetError::missingAPIKey()), "Please sign in to dictate"},
        {"cancelled", std::make_exception_ptr(ScrivetError::cancelled()), "Something went wrong — try again"},
        {"foreign", std::make_exception_ptr(std::runtime_error("x")), "Something went wrong — try again"},
    };
    for (const auto& c : cases) EXPECT_EQ(DictationController::friendlyError(c.error), c.text) << c.name;
}

// A raw message is plain text, so less is read from it than from a typed error: "request timed
// out" gets the general sentence, while a thrown timeout has its own.
TEST(ControllerErrorTexts, RawMessagesLookOnlyForStatus401) {
    EXPECT_EQ(DictationController::friendlyRawMessage("upload failed with HTTP 401 unauthorized"),
              "Session expired — please sign in again");
    EXPECT_EQ(DictationController::friendlyRawMessage("request timed out"), "Couldn't transcribe — try again");
    EXPECT_EQ(DictationController::friendlyRawMessage(""), "Couldn't transcribe — try again");
}

} // namespace
} // namespace scrivet::test
