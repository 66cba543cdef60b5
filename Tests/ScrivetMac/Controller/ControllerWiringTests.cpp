// What the controller installs when it is built: the durable coordinator's handlers (each reaching the
// controller once, on the main queue, and answering neutrally once it is gone), the store's durable
// hooks, the capture's event handlers with their take checks, and the reported build number.

#include "ControllerFixture.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"

#include <limits>
#include <thread>

namespace scrivet::test {
namespace {

using Controller = DictationController;
using State = Controller::State;
// The letters are in upper case on purpose: several tests below check that IDs which differ only
// in case still name the same take.
constexpr const char* takeID = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

class ControllerWiringTest : public ControllerFixture {};

TEST_F(ControllerWiringTest, BuildInstallsTheHandlersOnceAndStartsNothing) {
    // Four rounds share one fixture, with the ephemeral ones first, so whatever one controller
    // leaves behind must be cleared before the next round's checks mean anything.
    for (const bool durable : {false, true}) {
        for (const bool playSounds : {true, false}) {
            SCOPED_TRACE(std::string(durable ? "durable" : "ephemeral") + (playSounds ? " sounds" : " silent"));
            changeSettings([&](Settings& settings) { settings.playSounds = playSounds; });
            // Hooks left by an earlier round would satisfy the durable checks below even if the
            // new controller installed nothing.
            store->onPendingHistoryRetry = nullptr;
            store->onPendingHistoryDelete = nullptr;
            store->durableAudioURL = nullptr;
            // A new fake starts its own records, so the expected single handler install belongs to
            // this round's controller alone.
            durability = std::make_shared<FakeDurability>();
            // The first round has no controller yet. Later rounds destroy the old one before
            // building the next, because a teardown that came afterwards could remove the handlers
            // just installed on the shared capture.
            if (controller) {
                settle();
                controller->shutdown();
                controller.reset(); // its teardown takes its capture handlers away
            }
            makeController(durable);

            EXPECT_EQ(controller->state.value(), State::idle());
            EXPECT_FALSE(controller->isRecording.value());
            EXPECT_EQ(controller->inputLevel.value(), 0.0f);
            EXPECT_EQ(controller->listenNotice.value(), std::nullopt);
            EXPECT_EQ(controller->generation(), 0);
            EXPECT_EQ(controller->activeTaskCount(), 0u);
            EXPECT_EQ(controller->soundsEnabled(), playSounds);
            // Installing touches nothing of the coordinator beyond its handlers.
            EXPECT_TRUE(durability->calls.empty());
            EXPECT_EQ(durability->handlerInstalls, durable ? 1 : 0);
            const auto& handlers = durability->handlers;
            // All seven handlers are compared with the same flag, so an ephemeral controller must
            // leave each of them empty, and a durable one must leave none out.
            for (const bool installed :
                 {static_cast<bool>(handlers.onRetry), static_cast<bool>(handlers.onRecoveredResult),
                  static_cast<bool>(handlers.onAcknowledgeOperation), static_cast<bool>(handlers.onDeleteTake),
                  static_cast<bool>(handlers.onCancelTake), static_cast<bool>(handlers.onCaptureFailure),
                  static_cast<bool>(handlers.onStorageFailure)})
                EXPECT_EQ(installed, durable);
            EXPECT_EQ(static_cast<bool>(store->onPendingHistoryRetry), durable);
            EXPECT_EQ(static_cast<bool>(store->onPendingHistoryDelete), durable);
            EXPECT_EQ(static_cast<bool>(store->durableAudioURL), durable);
            // The capture's handlers are in place either way.
            EXPECT_TRUE(capture->onSamples && capture->onCanonicalSamples && capture->onArmed &&
                        capture->onRuntimeError && capture->onDeviceFallback && capture->onNoFramesFallback &&
                        capture->onNoFramesAbort);
        }
    }
}

TEST_F(ControllerWiringTest, StorageFailureFailsLikeATakeAndReturnsToIdleAfterThreeSeconds) {
    makeController(true);
    // No take is under way here. The state is read straight after the call without running the
    // main queue, so a failure reported on the main thread has to take effect within the call
    // itself.
    durability->handlers.onStorageFailure("Could not checkpoint the retry state.");
    EXPECT_EQ(controller->state.value(), State::error("Could not checkpoint the retry state."));
    EXPECT_EQ(sounds->names(), std::vector<std::string>{"Funk"});
    // The two steps bracket the limit: at 2999 ms the error must still stand, and one millisecond
    // later, at 3000 ms, it must be gone.
    advance(2999ms);
    EXPECT_EQ(controller->state.value(), State::error("Could not checkpoint the retry state."));
    advance(1ms);
    EXPECT_EQ(controller->state.value(), State::idle());

    controller->setSoundsEnabled(false);
    durability->handlers.onStorageFailure("Could not open protected recording storage.");
    EXPECT_EQ(controller->state.value(), State::error("Could not open protected recording storage."));
    // The one entry is the Funk of the first failure; a second sound would make the size 2.
    EXPECT_EQ(sounds->names().size(), 1u); // no sound while sounds are off
}

// The coordinator's own sentences reach the user as they are; what a journal writer reports (a file's
// path, a system error) is logged and shown as one sentence, whichever handler carries it. A take being
// recorded keeps its state.
TEST_F(ControllerWiringTest, StorageFailuresShowASentenceAndNeverAJournalWritersMessage) {
    const std::string writerMessage =
        "manifest not committed: open /home/zoe/.local/share/Velmora/durable-takes-v1/t/manifest.0: No such file or "
        "directory";
    // The first two rows expect their message back unchanged. The other three expect
    // storageFailedNotice, including the handoff refusal, which contains no path at all.
    const struct {
        const char* name;
        bool capture; // through onCaptureFailure (no foreground fallback), else onStorageFailure
        std::string message;
        std::string shown;
    } cases[] = {
        {"coordinator's sentence", false, "The completed History checkpoint could not be saved.",
         "The completed History checkpoint could not be saved."},
        {"coordinator's other sentence", false, "Recording saved, but retry state is not writable yet.",
         "Recording saved, but retry state is not writable yet."},
        {"writer's message after the take", false, writerMessage, std::string(Controller::storageFailedNotice)},
        {"writer's message of a failed capture", true, writerMessage, std::string(Controller::storageFailedNotice)},
        {"handoff refusal", true, "capture callback handoff overflowed", std::string(Controller::storageFailedNotice)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeController(true);
        // Two rows carry the same writer message, so without this the later one could pass on the
        // line logged for the earlier one.
        logSink->clear();
        // The call inside the expectation is what triggers the failure. Its false answer says that
        // no foreground replacement is wanted, and the state must show the error all the same.
        if (c.capture) EXPECT_FALSE(durability->handlers.onCaptureFailure(takeID, true, c.message));
        else durability->handlers.onStorageFailure(c.message);
        EXPECT_EQ(controller->state.value(), State::error(c.shown));
        EXPECT_TRUE(logSink->contains(c.message)) << "the message itself is logged";
        settle();
    }

    // While a take records, the failure is logged and the take's state stays.
    makeController(true);
    startTake();
    feed(10);
    // The state is taken as it is after the audio, so the check below holds for whatever recording
    // state the take has reached.
    const auto recording = controller->state.value();
    durability->handlers.onStorageFailure(writerMessage);
    EXPECT_EQ(controller->state.value(), recording);
    EXPECT_TRUE(controller->isRecording.value());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerWiringTest, StoreHooksReachTheCoordinatorAndAnswerNeutrallyOnceTheControllerIsGone) {
    // The fake answers an audio request with this path, which lets the test see that the store's
    // hook hands the coordinator's answer back unchanged.
    durability->audio = folder.path() / "take.wav";
    makeController(true);
    store->onPendingHistoryRetry("A-1");
    EXPECT_TRUE(store->onPendingHistoryDelete("A-2"));
    EXPECT_EQ(store->durableAudioURL("A-3"), folder.path() / "take.wav");
    // The two lists run in parallel: entry by entry, the call made and the take ID it was made
    // with. Together they show that each hook made one call, with its own ID.
    EXPECT_EQ(durability->calls, (std::vector<std::string>{"retryNow", "delete", "materializeAudio"}));
    EXPECT_EQ(durability->callTakeIDs, (std::vector<std::string>{"A-1", "A-2", "A-3"}));

    // The copy keeps the handlers callable here even if the teardown clears the ones held by the
    // coordinator.
    const auto handlers = durability->handlers;
    controller->shutdown();
    controller.reset();
    // The store's hooks are called without a check, so they must still hold a function after the
    // controller is destroyed; they may not simply have been left empty.
    store->onPendingHistoryRetry("B-1");
    EXPECT_FALSE(store->onPendingHistoryDelete("B-2"));
    EXPECT_EQ(store->durableAudioURL("B-3"), std::nullopt);
    handlers.onStorageFailure("after the controller");
    // The three calls are those made before the shutdown, so a hook that still got through would
    // raise the count.
    EXPECT_EQ(durability->calls.size(), 3u); // nothing more reached the coordinator
}

// A recovered or retried take as the coordinator hands it over.
MacDurableWork recoveredWork(const std::filesystem::path& folder) {
    MacDurableWork work;
    // The identity carries the ID in upper case while the take's folder below uses lower case, so
    // code that matches the two must not depend on case.
    work.identity = DurableTakeIdentity(userID, "generation-1", takeID, DurableTakePurpose::normal, 1, "2026-12-13", Date{});
    work.recipe.languages = {"en"};
    work.recipe.destination = MacDurableRecipe::FocusedApp{"Mail", "org.example.Mail", 4242};
    work.dictionaryData = UserDictionary().encoded();
    work.wav = std::string(44, '\0') + std::string(32000, '\1');
    // The folder lies directly inside `durable-takes-v1`. That makes this work a benchmark take as
    // soon as a test names that directory as the benchmark root, and an ordinary take otherwise.
    work.takeDirectory = folder / "durable-takes-v1" / "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
    return work;
}

TEST_F(ControllerWiringTest, RecoveredResultsOfABenchmarkRunAreHandledWithoutDelivery) {
    const auto benchmarkRoot = folder.path() / "durable-takes-v1";
    MacDurableResult result{"raw words", "Cleaned words.", true, "en", {}, {}};
    // Both rounds hand over the same work and result. Only the configured root differs, so any
    // difference in the outcome comes from it.
    for (const bool benchmark : {true, false}) {
        SCOPED_TRACE(benchmark ? "benchmark run" : "normal launch");
        durability = std::make_shared<FakeDurability>();
        // This has to be set before makeController, which builds the controller from the adjusted
        // dependencies. In the second round it leaves the root unset.
        adjustDependencies = [&](Controller::Dependencies& deps) {
            if (benchmark) deps.benchmarkDurabilityRoot = benchmarkRoot;
        };
        makeController(true);
        // True means the result was dealt with, and a benchmark take must answer it too although
        // nothing is delivered. False is the answer of a controller that is shut down or gone.
        EXPECT_TRUE(durability->handlers.onRecoveredResult(recoveredWork(folder.path()), result));
        // Delivered: the history row is final and the clip asked for; a benchmark take touches nothing.
        EXPECT_EQ(durability->count("historyFinalized"), benchmark ? 0 : 1);
        EXPECT_EQ(durability->count("clip"), benchmark ? 0 : 1);
        EXPECT_EQ(controller->state.value(), benchmark ? State::idle() : State::saved("Finished — saved in History"));
    }
}

TEST_F(ControllerWiringTest, RetryAndCancellationReachTheControllerOnce) {
    makeController(true); // no retry services: the retry is refused, once
    durability->handlers.onRetry(recoveredWork(folder.path()));
    EXPECT_EQ(durability->count("failure:"), 1);
    // The recorded ID may be in either case, so it is brought to upper case before the comparison.
    EXPECT_EQ(Text::uppercased(durability->callTakeIDs.back()), takeID);
    EXPECT_EQ(controller->activeTaskCount(), 0u);

    // A durable take whose run is under way: cancelling it (in upper case) ends the run and moves the
    // generation on; a capture failure of another take asks for no foreground replacement.
    record(30);
    // The run must exist before the cancellation; otherwise the later check that there is no run
    // task would pass without anything having been cancelled.
    ASSERT_TRUE(runUntil([&] { return controller->hasRunTask(); }));
    const std::string running = durability->session->identity.takeID;
    EXPECT_FALSE(durability->handlers.onCaptureFailure("00000000-0000-4000-8000-000000000000", true, "disk full"));
    // Read after the failure of the other take, so the step of exactly one below is due to the
    // cancellation alone.
    const std::int64_t generation = controller->generation();
    durability->handlers.onCancelTake(Text::uppercased(running));
    EXPECT_EQ(controller->generation(), generation + 1);
    EXPECT_FALSE(controller->hasRunTask());
    EXPECT_EQ(controller->state.value(), State::idle());
    finishRun({});
}

TEST_F(ControllerWiringTest, HandlersAndHooksAnswerNeutrallyOnceTheControllerIsShutDownOrGone) {
    // The two rounds cover different conditions: a controller that still exists but has been shut
    // down, and one that no longer exists. The handlers must notice either.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "shut down");
        durability = std::make_shared<FakeDurability>();
        makeController(true);
        // Taken while the controller is still running, so that what is called below are the
        // handlers it really installed.
        const auto handlers = durability->handlers;
        settle();
        controller->shutdown();
        if (destroyed) controller.reset();
        const auto work = recoveredWork(folder.path());
        handlers.onRetry(work);
        handlers.onCancelTake(takeID);
        handlers.onStorageFailure("disk full");
        EXPECT_FALSE(handlers.onRecoveredResult(work, MacDurableResult{"raw", "cleaned", false, std::nullopt, {}, {}}));
        EXPECT_FALSE(handlers.onCaptureFailure(takeID, true, "disk full"));
        store->onPendingHistoryRetry(takeID);
        EXPECT_FALSE(store->onPendingHistoryDelete(takeID));
        EXPECT_EQ(store->durableAudioURL(takeID), std::nullopt);
        // The fake was new at the start of the round, so an empty list covers the controller's
        // whole life, not only the time after its shutdown.
        EXPECT_TRUE(durability->calls.empty());
        // Only a controller that still exists can be asked for its state. The storage failure
        // reported above must not have turned it into an error.
        if (!destroyed) {
            EXPECT_EQ(controller->state.value(), State::idle());
            controller.reset();
        }
    }
}

// The acknowledge and delete requests: made from a worker, their client built on the main thread, sent
// to the backend over the controller's session.
class ControllerDurableRequestTest : public ControllerWiringTest {
protected:
    // The adjustment comes first because the controller takes its backend address and session from
    // the dependencies when it is built. A test that calls makeController directly gets no
    // session.
    void makeWired() {
        adjustDependencies = [this](Controller::Dependencies& deps) {
            deps.backendConfig = {functions.baseURL(), "anon-key"};
            deps.backendSession = client;
        };
        makeController(true);
    }
    // Runs the handler on a worker while the main queue is drained here; what it threw.
    std::exception_ptr onWorker(const std::function<void()>& call) {
        // The worker writes this and the main thread reads it only after the join, which orders
        // the two accesses, so it needs no lock. A null pointer means the call returned normally.
        std::exception_ptr thrown;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                call();
            } catch (...) {
                // An exception that escaped the thread's function would end the whole process
                // through std::terminate, so it is carried over to the test instead.
                thrown = std::current_exception();
            }
            // Set after the try block, and so on both paths; a call that throws also ends the wait
            // below.
            done = true;
        });
        // The queue must run before the join. The handler needs the main thread to build its
        // client, so joining first would leave the two threads waiting for each other.
        EXPECT_TRUE(runUntil([&] { return done.load(); }));
        worker.join();
        return thrown;
    }
    static ASRRequestIdentityHeaders headers() {
        // The operation ID is derived from the take ID and the recipe string that is passed next
        // to it. A test compares the ID sent with that of a second headers() call, which relies on
        // equal inputs giving equal IDs.
        return {takeID, *ASRRequestIdentity::operationID(takeID, "short/biased"), "short/biased",
                std::string(64, 'a')};
    }

    // Declared before `functions`, which is built on it: members are constructed in this order and
    // destroyed in reverse.
    TestBackend backend;
    TestFunctionsBackend functions{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
};

TEST_F(ControllerDurableRequestTest, AcknowledgeAndDeleteAreSentOnceWithTheGivenTokensAndTheirErrorsPassThrough) {
    makeWired();
    const auto handlers = durability->handlers;
    // onWorker returns a null pointer when nothing was thrown, so EXPECT_FALSE here means the
    // request succeeded.
    EXPECT_FALSE(onWorker([&] { handlers.onAcknowledgeOperation(tokens, headers(), {}); }));
    EXPECT_FALSE(onWorker([&] { handlers.onDeleteTake("someone-else", takeID, tokens, {}); }));
    auto calls = functions.actionCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].header("X-Operation-Action"), "acknowledge");
    EXPECT_EQ(calls[0].header("X-Operation-Id"), headers().operationID);
    EXPECT_EQ(calls[1].header("X-Operation-Action"), "delete-take");
    EXPECT_EQ(calls[1].header("X-Take-Id"), takeID);
    // The token source gives a different token each time it is asked, so token-1 and token-2 show
    // that each request asked it once, in the order of sending.
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer token-2");

    // A refused request reaches the coordinator as the client's error; a take ID that is no UUID is
    // refused before anything is sent.
    functions.scriptActions({FunctionReply::status(500, "down", FunctionReply::Echo::omit)});
    const auto refused = onWorker([&] { handlers.onAcknowledgeOperation(tokens, headers(), {}); });
    // Rethrowing a null exception pointer is undefined, so the test has to stop here if nothing
    // was thrown.
    ASSERT_TRUE(refused);
    EXPECT_THROW(std::rethrow_exception(refused), ASRHTTPFailure);
    const auto invalid = onWorker([&] { handlers.onDeleteTake("", "not-a-take", tokens, {}); });
    ASSERT_TRUE(invalid);
    EXPECT_THROW(std::rethrow_exception(invalid), ScrivetError);
    // Two requests from above plus the one answered with status 500 make three. The failed request
    // was therefore not repeated, and the invalid ID added none.
    EXPECT_EQ(functions.actionCalls().size(), 3u);
}

TEST_F(ControllerDurableRequestTest, RequestsAfterTheControllerIsGoneOrShutDownThrowCancellationAndSendNothing) {
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "shut down");
        makeWired();
        // Copied before the shutdown, as a coordinator might still hold them when the controller
        // goes away.
        const auto handlers = durability->handlers;
        controller->shutdown();
        if (destroyed) controller.reset();
        const auto acknowledged = onWorker([&] { handlers.onAcknowledgeOperation(tokens, headers(), {}); });
        const auto deleted = onWorker([&] { handlers.onDeleteTake("", takeID, tokens, {}); });
        EXPECT_THROW(std::rethrow_exception(acknowledged), CancellationError);
        EXPECT_THROW(std::rethrow_exception(deleted), CancellationError);
        // The round without destruction removes its controller here, so the next makeWired starts
        // with none.
        if (!destroyed) controller.reset();
    }
    // The backend serves both rounds, so this one check covers all four requests.
    EXPECT_TRUE(functions.actionCalls().empty());
}

TEST_F(ControllerDurableRequestTest, ARequestCancelledWhileWaitingForTheMainThreadSendsNothing) {
    makeWired();
    const auto handlers = durability->handlers;
    std::stop_source cancel;
    std::exception_ptr thrown;
    // This test starts its own thread instead of using onWorker, which would run the main queue
    // and so let the client be built.
    std::thread worker([&] {
        try {
            handlers.onAcknowledgeOperation(tokens, headers(), cancel.get_token());
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    // The stop may come before the worker reaches its wait or during it, and either order has to
    // end in a CancellationError.
    cancel.request_stop(); // the main queue has not run: the worker must not wait for it
    worker.join();
    ASSERT_TRUE(thrown);
    EXPECT_THROW(std::rethrow_exception(thrown), CancellationError);
    // Work the worker posted before it gave up may still be queued. Running it now shows that it
    // sends nothing afterwards either.
    mainQueue.runUntilIdle();
    EXPECT_TRUE(functions.actionCalls().empty());
}

TEST_F(ControllerDurableRequestTest, WithoutABackendSessionTheRequestFailsClearly) {
    makeController(true); // no session given
    const auto handlers = durability->handlers;
    const auto thrown = onWorker([&] { handlers.onAcknowledgeOperation(tokens, headers(), {}); });
    ASSERT_TRUE(thrown);
    // The missing session must surface as an ordinary error in the caller, since the coordinator
    // calls from a worker and has to be told that the request was not made.
    EXPECT_THROW(std::rethrow_exception(thrown), ScrivetError);
    EXPECT_TRUE(functions.actionCalls().empty());
}

// --- Capture handlers: each acts in a later turn of the main queue, only for the take it belongs to ---

TEST_F(ControllerWiringTest, RuntimeErrorCancelsOnlyARecordingTake) {
    makeController();
    capture->onRuntimeError("device vanished"); // not recording: nothing
    mainQueue.runUntilIdle();
    EXPECT_EQ(controller->state.value(), State::idle());
    EXPECT_TRUE(sounds->names().empty());

    startTake();
    feed(2);
    const std::int64_t generation = controller->generation();
    capture->onRuntimeError("device vanished");
    EXPECT_TRUE(controller->isRecording.value()); // the handler's work waits for the main queue
    mainQueue.runUntilIdle();
    EXPECT_FALSE(controller->isRecording.value());
    EXPECT_EQ(controller->state.value(), State::error("Microphone error — device vanished"));
    // Only that the generation moved on matters here; the number of steps is left open.
    EXPECT_GT(controller->generation(), generation);
    EXPECT_EQ(sounds->names(), (std::vector<std::string>{"Tink", "Pop", "Funk"})); // armed, cancelled, failed
    advance(3000ms);
    EXPECT_EQ(controller->state.value(), State::idle());
}

TEST_F(ControllerWiringTest, NoFramesAbortOfAnEarlierCaptureDoesNothingNotEvenItsLine) {
    makeController();
    startTake();
    const std::uint64_t current = controller->captureTakeGeneration();
    // The value is unsigned: at 0, the subtraction below would wrap around to the largest number
    // instead of naming an earlier capture.
    ASSERT_GT(current, 0u);
    capture->onNoFramesAbort(current - 1);
    mainQueue.runUntilIdle();
    EXPECT_TRUE(controller->isRecording.value());
    EXPECT_FALSE(traced("capture no-frames abort"));

    capture->onNoFramesAbort(current);
    // Still recording straight after the call, because the abort also waits for its turn on the
    // main queue.
    EXPECT_TRUE(controller->isRecording.value());
    mainQueue.runUntilIdle();
    EXPECT_TRUE(traced("capture no-frames abort"));
    EXPECT_FALSE(controller->isRecording.value());
    EXPECT_EQ(controller->state.value(), State::error("Microphone not responding — check your input device in Settings"));
    // No audio was fed in this take, so the microphone never armed and there is no Tink before the
    // cancellation.
    EXPECT_EQ(sounds->names(), (std::vector<std::string>{"Pop", "Funk"})); // cancelled, failed

    // The same abort once more, after the take ended: dropped.
    const auto lines = trace().size();
    capture->onNoFramesAbort(current);
    mainQueue.runUntilIdle();
    // The abort's line is already in the trace from the first time, so only an unchanged number of
    // lines shows that the repeat left nothing.
    EXPECT_EQ(trace().size(), lines);
}

TEST_F(ControllerWiringTest, ArmedWhileAlreadyListeningOnlyMarksTheClockAndPlaysTink) {
    // Set before the controller is built, so that the take has a latency clock to read below.
    latencyTrace = true;
    makeController(true);
    startTake();
    feed(2);
    // The take must already be listening, because arming is expected to behave differently from
    // then on.
    ASSERT_TRUE(runUntil([&] { return controller->state.value() == State::listening(""); }));
    const auto clock = controller->activeLatencyClock();
    ASSERT_TRUE(clock);
    const auto armed = clock->tick(LatencyInstrumentation::Stage::microphoneArmed);
    ASSERT_TRUE(armed);
    // Some recognised text makes a wrong return to listening visible: it would replace "so far"
    // with the empty text.
    controller->state.set(State::listening("so far"));
    // Time moves on so that a second mark would have a different tick from the first; without
    // this, an overwritten mark could go unnoticed.
    advance(50ms);
    capture->onArmed();
    mainQueue.runUntilIdle();
    EXPECT_EQ(controller->state.value(), State::listening("so far"));
    // One Tink is from the first arming and one from the repeated call.
    EXPECT_EQ(sounds->names(), (std::vector<std::string>{"Tink", "Tink"}));
    // The first mark stands.
    EXPECT_EQ(clock->tick(LatencyInstrumentation::Stage::microphoneArmed), armed);
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    // Counted after the cancellation, which plays a sound of its own, so that any further sound
    // could only come from the late arming.
    const auto played = sounds->names().size();
    capture->onArmed(); // after the take: nothing
    mainQueue.runUntilIdle();
    EXPECT_EQ(sounds->names().size(), played);
}

// --- Recovered takes of a latency benchmark, the build number ---------------------------------------

TEST(ControllerWiringRules, BenchmarkTakesAreThoseDirectlyInTheBenchmarkRoot) {
    // The test creates none of these folders, so the answer has to come from the paths themselves
    // and not from the disk.
    const std::filesystem::path root = "/tmp/VelmoraLatencyBenchmark/run-1/durability-store/durable-takes-v1";
    struct Case {
        std::string what;
        std::filesystem::path take;
        std::optional<std::filesystem::path> root;
        bool benchmark;
    };
    // A take belongs to the benchmark when its parent folder, once tidied, equals the root. For
    // example, `root/./x/../3f2504e0` reduces to `root/3f2504e0` and counts, while
    // `root/owner/3f2504e0` has `root/owner` as its parent and does not. Trailing separators need
    // care because std::filesystem treats them as an empty last element, whose parent is the
    // folder itself.
    const std::vector<Case> cases = {
        {"directly in the root", root / "3f2504e0", root, true},
        {"root with a trailing separator", root / "3f2504e0", std::filesystem::path(root.string() + "/"), true},
        {"take folder with a trailing separator", root / "3f2504e0" / "", root, true},
        {"dot segments", root / "." / "x" / ".." / "3f2504e0", root, true},
        {"one level deeper", root / "owner" / "3f2504e0", root, false},
        {"the root itself", root, root, false},
        {"a sibling root", root.parent_path() / "durable-takes-v2" / "3f2504e0", root, false},
        {"no benchmark root", root / "3f2504e0", std::nullopt, false},
        {"no take folder", {}, root, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Controller::isBenchmarkTake(c.take, c.root), c.benchmark) << c.what;
}

TEST(ControllerWiringRules, BuildNumberIsADecimalIntegerOrZero) {
    // The whole text must be one optional sign followed by at least one digit, with no spaces. A
    // number outside the 64-bit range gives 0 and is not clamped: 9223372036854775807 is kept, one
    // more gives 0, while the negative end reaches -9223372036854775808. A result of 0 therefore
    // does not tell an unreadable text from a real zero.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"1234", 1234},
        {"+7", 7},
        {"-3", -3},
        {"0042", 42},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"+-1", 0},
        {"--1", 0},
        {"12a", 0},
        {"1.5", 0},
        {" 12", 0},
        {"12 ", 0},
        {"0x1F", 0},
        {"١٢", 0}, // Arabic-Indic digits are no decimal digits here
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Controller::parseAppBuild(text), expected) << text;
}

} // namespace
} // namespace scrivet::test
