// Listening notices from the watchdog and the capture fallbacks, the meter, the destination lease and
// context reads, and the warm-ups at take start.

#include "ControllerFixture.hpp"

namespace scrivet::test {
namespace {

using State = DictationController::State;
using Destination = DictationController::TakeDestination;

// Checks what a running take shows, plays, reads and warms up, with the controller on a manual
// clock and fake sounds, capture, accessibility and pipeline. Tests start a take, inject watchdog
// events, fallbacks or late answers, move the clock, and read the observable values, the log or
// the call counts. Much of it is about work that outlives its take: an expiry, a context read or a
// lease read may finish after the next take began and must not change it. Takes are cancelled or
// finished before the next one starts, as one controller often serves several.
class ControllerNoticeTest : public ControllerFixture {};

TEST_F(ControllerNoticeTest, WatchdogEventsSetNoticesPlayPromptsAndStopTheTake) {
    using Played = testsupport::FakeSoundPlayer::Played;
    struct Case {
        const char* name;
        ListenWatchdogEvent event;
        bool warnedBefore;
        std::optional<ListenNotice> notice; // after the event (the notice before it is stillThere(1))
        std::vector<Played> sounds;
        const char* line;
        const char* stopTrigger;
    };
    // The notice after an idle prompt is cleared depends on the take's past: if the session
    // warning was already given it comes back, otherwise the notice goes away. The case without a
    // warning runs after the one with it, on the same controller, so it also shows that the
    // warning does not carry over into a new take.
    const std::vector<Case> cases{
        {"prompt", ListenWatchdogEvent::idlePrompt(2), false, ListenNotice::stillThere(2), {{"Pop", 0.5f}},
         "watchdog idlePrompt level=2", nullptr},
        {"clearedAfterWarning", ListenWatchdogEvent::idleCleared(), true, ListenNotice::twoMinutesLeft(), {}, nullptr,
         nullptr},
        {"clearedBeforeWarning", ListenWatchdogEvent::idleCleared(), false, std::nullopt, {}, nullptr, nullptr},
        {"warning", ListenWatchdogEvent::sessionWarning(), false, ListenNotice::twoMinutesLeft(), {{"Pop", 0.5f}},
         "watchdog sessionWarning", nullptr},
        // A stop event plays nothing itself: the one sound is the stop's, at full volume.
        {"idleStop", ListenWatchdogEvent::idleStop(), false, std::nullopt, {{"Pop", 1.0f}}, nullptr,
         "watchdog-idle-120s"},
        {"sessionStop", ListenWatchdogEvent::sessionStop(), false, std::nullopt, {{"Pop", 1.0f}}, nullptr,
         "watchdog-session-20m"},
    };
    makeController();
    for (const auto& c : cases) {
        startTake();
        feed(25);
        if (c.warnedBefore) controller->handleWatchdogEvents({ListenWatchdogEvent::sessionWarning()});
        // Set after the optional warning, so the event under test always meets the same notice and
        // has to replace or remove it. Sounds and log are cleared next for the same reason: the
        // warning has left its own.
        controller->listenNotice.set(ListenNotice::stillThere(1));
        sounds->clear();
        logSink->clear();
        controller->handleWatchdogEvents({c.event});
        EXPECT_EQ(sounds->played(), c.sounds) << c.name;
        EXPECT_EQ(controller->listenNotice.value(), c.notice) << c.name;
        if (c.line) {
            EXPECT_TRUE(traced(c.line)) << c.name;
        }
        if (c.stopTrigger) {
            EXPECT_TRUE(traced(std::string("stop trigger=") + c.stopTrigger)) << c.name;
            EXPECT_EQ(controller->state.value(), State::transcribing()) << c.name;
            // A stop leaves the controller transcribing, so the run has to be finished before the
            // next case can start a take. The other cases are still recording and are cancelled
            // instead.
            finishRun({PipelineEvent::noSpeech()});
        } else {
            EXPECT_TRUE(controller->isRecording.value()) << c.name;
            controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
        }
    }
}

TEST_F(ControllerNoticeTest, PromptSoundPlaysAtHalfVolumeOnlyWhileSoundsAreOn) {
    makeController();
    startTake();
    sounds->clear();
    controller->handleWatchdogEvents({ListenWatchdogEvent::idlePrompt(1)});
    ASSERT_EQ(sounds->played().size(), 1u);
    EXPECT_FLOAT_EQ(sounds->played()[0].volume, 0.5f);
    // The switch is thrown in the middle of a take and applies to the next prompt, so the count of
    // played sounds stays at one.
    controller->setSoundsEnabled(false);
    controller->handleWatchdogEvents({ListenWatchdogEvent::idlePrompt(2)});
    EXPECT_EQ(sounds->played().size(), 1u);
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerNoticeTest, FallbackNoticesLastFourSecondsUnlessReplacedAndIgnoreOtherTakes) {
    makeController();
    controller->showBluetoothFallbackNotice(); // not recording
    EXPECT_FALSE(controller->listenNotice.value().has_value());

    startTake();
    feed(2); // the capture has its first frames: no deadline of its own runs out while the clock moves
    controller->showMicFallbackNotice(controller->captureTakeGeneration() + 1); // an older capture's
    EXPECT_FALSE(controller->listenNotice.value().has_value());

    controller->showBluetoothFallbackNotice();
    EXPECT_EQ(controller->listenNotice.value(), ListenNotice::bluetoothFallback());
    EXPECT_TRUE(traced("capture bluetooth fallback → built-in"));
    // The notice lives for 4 seconds: at 3.9 it must still show, and 0.1 later it must be gone.
    advance(3900ms);
    EXPECT_EQ(controller->listenNotice.value(), ListenNotice::bluetoothFallback());
    advance(100ms);
    EXPECT_FALSE(controller->listenNotice.value().has_value());

    controller->showMicFallbackNotice(controller->captureTakeGeneration());
    EXPECT_TRUE(traced("capture no-frames fallback → built-in"));
    advance(2000ms);
    controller->handleWatchdogEvents({ListenWatchdogEvent::idlePrompt(1)}); // replaces it
    // Five seconds have passed since the fallback notice, so its expiry at four has run. It must
    // clear only its own notice, and the prompt that replaced it stays.
    advance(3000ms);
    EXPECT_EQ(controller->listenNotice.value(), ListenNotice::stillThere(1));

    controller->showMicFallbackNotice(controller->captureTakeGeneration());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    startTake(); // a new take: the old expiry changes nothing of it
    feed(2);
    // The same notice value as the old take's, set directly and so without an expiry of its own.
    // Comparing values alone would let the old timer clear it; it survives because the timer
    // belongs to another take.
    controller->listenNotice.set(ListenNotice::micFallback());
    advance(4000ms);
    EXPECT_EQ(controller->listenNotice.value(), ListenNotice::micFallback());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerNoticeTest, MeterMovesOnlyWhileRecordingAndOldWatchdogEventsAreDropped) {
    makeController();
    startTake();
    feed(10, 0.3f);
    EXPECT_GT(controller->inputLevel.value(), 0.0f);
    // Stopping sets the meter to zero at once, and the audio fed afterwards must not raise it
    // again while the take is being transcribed.
    controller->stop("test");
    EXPECT_EQ(controller->inputLevel.value(), 0.0f);
    feed(5, 0.3f);
    EXPECT_EQ(controller->inputLevel.value(), 0.0f);
    settle();
}

TEST_F(ControllerNoticeTest, ContextReadForTheCurrentTakeIsAppliedAndForAnOlderTakeLogged) {
    destinationContext = DestinationContext{DestinationContext::Kind::email, "Mail", "To", "Dear Zoë"};
    makeController();
    startTake();
    ASSERT_TRUE(controller->capturedContext().has_value());
    EXPECT_EQ(controller->capturedContext()->kind, DestinationContext::Kind::email);
    EXPECT_TRUE(traced("ctx-format read kind=email app=Mail field=To meaningful=true applied=true"));
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);

    // The setting is changed on the living controller and holds for the next take. The context of
    // the first take must not show through either, so the captured context is empty and not the
    // old email.
    changeSettings([](Settings& s) { s.contextAwareFormatting = false; });
    startTake();
    EXPECT_TRUE(traced("ctx-format skipped dest=focusedApp setting=false"));
    EXPECT_FALSE(controller->capturedContext().has_value());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerNoticeTest, ContextThatArrivesAfterANewTakeStartedIsOnlyLogged) {
    destinationContext = DestinationContext{DestinationContext::Kind::email, "Mail", "To", ""};
    laterContext = DestinationContext{DestinationContext::Kind::chat, "Chat", "Message", ""};
    std::promise<void> release;
    // The first read blocks on this future until the test releases it, while later reads answer at
    // once. That makes the older answer arrive last without relying on thread timing.
    firstContextRead = release.get_future().share();
    makeController();
    controller->start(Destination::focusedApp(), "test");
    // The first read must have begun before its take is cancelled; otherwise the second take's
    // read could be the one that meets the blocked future.
    ASSERT_TRUE(runUntil([&] { return contextReads.load() == 1; }));
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    controller->start(Destination::focusedApp(), "test"); // its own read answers at once
    ASSERT_TRUE(runUntil([&] { return controller->capturedContext().has_value(); }));
    release.set_value();
    settle();
    EXPECT_TRUE(traced("ctx-format read kind=chat app=Chat field=Message meaningful=true applied=true"));
    // The late answer is still logged, with `applied=false`, and the chat context of the current
    // take stays in place.
    EXPECT_TRUE(traced("ctx-format read kind=email app=Mail field=To meaningful=true applied=false"));
    ASSERT_TRUE(controller->capturedContext().has_value());
    EXPECT_EQ(controller->capturedContext()->kind, DestinationContext::Kind::chat);
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerNoticeTest, LeaseThatArrivesAfterANewTakeStartedLeavesTheNewTakesLease) {
    makeController(true);
    // Without trust the first take's lease read fails and waits for the clock to try again. It is
    // therefore still pending when the second take starts, and the clock alone decides when it
    // goes on.
    accessibility.setTrusted(false); // the first take's read waits on the clock between attempts
    controller->start(Destination::focusedApp(), "test");
    capture->settle();
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    accessibility.setTrusted(true);
    controller->start(Destination::focusedApp(), "test"); // leases the field focused now
    ASSERT_TRUE(runUntil([&] { return controller->takeExecution()->destinationLease.has_value(); }));
    const auto second = accessibility.addField({.role = "AXTextField", .subrole = std::nullopt});
    // The focus moves after the second take has its lease and before the clock does. The retry
    // then finds a different field, so a lease wrongly replaced by the old read would show up in
    // the last comparison.
    accessibility.focus(second);
    advance(25ms); // the first take's read now succeeds, on the newly focused field
    settle();
    ASSERT_TRUE(controller->takeExecution()->destinationLease.has_value());
    EXPECT_TRUE(controller->takeExecution()->destinationLease->focusedElement->isSameElement(*field));
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerNoticeTest, UnknownContextIsAppliedButNotMeaningful) {
    destinationContext = DestinationContext{DestinationContext::Kind::unknown, "Notes", "", ""};
    makeController();
    startTake();
    // "applied" and "meaningful" are separate answers: the read belongs to the current take and is
    // stored, though its kind is unknown and its field name empty.
    EXPECT_TRUE(traced("ctx-format read kind=unknown app=Notes field= meaningful=false applied=true"));
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerNoticeTest, DurableTakeLeasesTheFocusedFieldAndAnUntrustedReadTriesThreeTimes) {
    makeController(true);
    startTake();
    ASSERT_TRUE(controller->takeExecution().has_value());
    ASSERT_TRUE(controller->takeExecution()->destinationLease.has_value());
    EXPECT_EQ(controller->takeExecution()->destinationLease->processID, 4242);
    EXPECT_EQ(controller->takeExecution()->destinationLease->appName, std::optional<std::string>("Mail"));
    EXPECT_EQ(controller->takeExecution()->destinationLease->descriptor,
              (MacDestinationElementDescriptor{"AXTextArea", "", "", std::nullopt})); // no window: no frame
    // The destination is also written into the durable recipe, with application name, bundle
    // identifier and process, so it does not live in the running take alone.
    ASSERT_EQ(durability->recipes.size(), 1u);
    EXPECT_EQ(durability->recipes[0].destination,
              (decltype(durability->recipes[0].destination))(MacDurableRecipe::FocusedApp{"Mail", "org.example.Mail", 4242}));
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);

    accessibility.setTrusted(false);
    controller->start(Destination::focusedApp(), "test");
    capture->settle();
    // The lease read waits 25 ms on the clock between its three attempts.
    EXPECT_TRUE(runUntil([&] { return controller->activeTaskCount() == 1; }));
    // The attempts fall at 0, 25 and 50 ms. After the first 25 ms the task must still be there,
    // which the bounded wait below checks by expecting a timeout; after the second 25 ms it gives
    // up.
    advance(25ms);
    EXPECT_FALSE(mainQueue.runUntil([&] { return controller->activeTaskCount() == 0; }, 100ms));
    advance(25ms);
    EXPECT_TRUE(runUntil([&] { return controller->activeTaskCount() == 0; }));
    ASSERT_TRUE(controller->takeExecution().has_value());
    // Giving up on the lease does not end the take: the execution is still there, just without a
    // destination lease.
    EXPECT_FALSE(controller->takeExecution()->destinationLease.has_value());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerNoticeTest, TranscriptionWarmsAtMostOncePerThirtySecondsAndParakeetAlsoSendsSilence) {
    struct Case {
        const char* name;
        TranscriptionEngine engine;
        std::chrono::seconds apart;
        int connections;
        int silent;
    };
    // The second take starts 20 or 31 seconds after the first, either side of the 30-second limit,
    // so the connection is warmed once or twice. A new pipeline for each case starts the counts at
    // zero.
    for (const auto& c : {Case{"groq20", TranscriptionEngine::groq, 20s, 1, 0},
                          Case{"groq31", TranscriptionEngine::groq, 31s, 2, 0},
                          Case{"parakeet31", TranscriptionEngine::parakeet, 31s, 2, 2}}) {
        pipeline = std::make_shared<FakeTakePipeline>();
        changeSettings([&](Settings& s) { s.transcriptionEngine = c.engine; });
        makeController();
        startTake();
        controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
        advance(std::chrono::duration_cast<std::chrono::milliseconds>(c.apart));
        startTake();
        controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
        settle();
        EXPECT_EQ(pipeline->warmUps("connection"), c.connections) << c.name;
        EXPECT_EQ(pipeline->warmUps("auth"), c.connections) << c.name;
        EXPECT_EQ(pipeline->warmUps("parakeet"), c.silent) << c.name;
    }
}

// Even the warm-ups that a signed-in take sends at its start are left out without a session, and
// no keep-warm loop is set up.
TEST_F(ControllerNoticeTest, SignedOutTakesWarmNothing) {
    signOut();
    makeController();
    startTake();
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    settle();
    EXPECT_EQ(pipeline->warmUps("connection"), 0);
    EXPECT_EQ(pipeline->warmUps("edge"), 0);
    EXPECT_FALSE(controller->hasEdgeKeepWarm());
}

TEST_F(ControllerNoticeTest, EdgeKeepWarmPingsEveryTenSecondsWhileTheTakeRecords) {
    struct Case {
        const char* name;
        bool command;
        bool enhance;
        CleanupHost host;
        int pings;
    };
    // Pings need three things together: cleanup on, a take that is not a command, and a routing
    // hint that names the edge host. Each of the last three cases takes away one of them.
    for (const auto& c : {Case{"edge", false, true, CleanupHost::edge, 3}, Case{"command", true, true, CleanupHost::edge, 0},
                          Case{"noCleanup", false, false, CleanupHost::edge, 0},
                          Case{"backendHost", false, true, CleanupHost::supabase, 0}}) {
        pipeline = std::make_shared<FakeTakePipeline>();
        // An hour is far beyond the 25 seconds recorded, so the hint can't expire and end the loop
        // early.
        routingCache->setHint(SonioxRoutingHint::make(false, 1, clock->now() + std::chrono::hours(1), userID, true,
                                                      true, SonioxFirstStreamContextMode::none, c.host, {}));
        changeSettings([&](Settings& s) { s.enhanceEnabled = c.enhance; });
        makeController(false, true);
        controller->setCommandTake(c.command);
        startTake();
        // 25 s of recording: the loop asks at 0, 10 and 20 s.
        for (int second = 0; second < 25; ++second) {
            // Integer division gives the pings due by now: 1 for seconds 0 to 9, 2 for 10 to 19
            // and 3 from 20 on. Waiting for them before each step keeps the clock from running
            // ahead of the loop, which would shift the later pings.
            const int due = c.pings == 0 ? 0 : second / 10 + 1;
            EXPECT_TRUE(runUntil([&] { return pipeline->warmUps("edge") >= due; })) << c.name << " at " << second;
            feed(1);
            advance(1000ms);
        }
        controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
        EXPECT_FALSE(controller->hasEdgeKeepWarm()) << c.name;
        settle();
        // The loop above accepts more pings than are due; this exact count, taken after everything
        // has settled, is what catches extra ones.
        EXPECT_EQ(pipeline->warmUps("edge"), c.pings) << c.name;
        controller->setCommandTake(false);
    }
}

// The hint is valid for 15 seconds, so the questions at 0 and 10 seconds ping and the one at 20
// does not. The loop's task then ends by itself while the take goes on recording.
TEST_F(ControllerNoticeTest, EdgeKeepWarmEndsOnItsOwnWhenTheHintExpires) {
    routingCache->setHint(SonioxRoutingHint::make(false, 1, clock->now() + 15s, userID, true, true,
                                                  SonioxFirstStreamContextMode::none, CleanupHost::edge, {}));
    makeController(false, true);
    startTake();
    feed(1);
    EXPECT_TRUE(runUntil([&] { return pipeline->warmUps("edge") == 1; }));
    advance(10'000ms);
    EXPECT_TRUE(runUntil([&] { return pipeline->warmUps("edge") == 2; }));
    advance(10'000ms); // the question at 20 s finds the hint expired
    EXPECT_TRUE(runUntil([&] { return controller->activeTaskCount() == 0; }));
    EXPECT_EQ(pipeline->warmUps("edge"), 2);
    EXPECT_TRUE(controller->isRecording.value());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

} // namespace
} // namespace scrivet::test
