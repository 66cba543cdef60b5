// Take stop and cancel: the 0.4 s floor, what a too-short, streamed or cancelled take leaves behind,
// the mode flash, the idle reset and the abandon of an onboarding take.

#include "ControllerFixture.hpp"

namespace scrivet::test {
namespace {

using State = DictationController::State;
using Destination = DictationController::TakeDestination;

// Ends takes in different ways and checks what is left: the state, the sessions, the generation,
// the calls to the durable store and whether the pipeline ran. The record helper starts a take,
// feeds it 20 ms buffers and stops it with the trigger "test", while startTake leaves it recording
// for a cancel. Timed behaviour is checked by advancing the fixture's clock.
class ControllerStopTest : public ControllerFixture {};

// The length is worked out from the byte count alone: what follows the 44-byte header, divided by
// 32,000 bytes per second (16,000 samples of two bytes). 12,844 bytes thus give 12,800 / 32,000 =
// 0.4 s. Input no longer than the header must give 0, because subtracting 44 from a smaller
// unsigned size would wrap to a huge length.
TEST(ControllerTakeLength, FloorIsTwelveThousandEightHundredBytesAfterTheHeader) {
    struct Case {
        std::size_t bytes;
        double seconds;
    };
    for (const auto& c : {Case{44 + 12'800, 0.4}, Case{44 + 12'799, 12'799.0 / 32'000}, Case{44, 0}, Case{43, 0},
                          Case{0, 0}}) {
        EXPECT_DOUBLE_EQ(DictationController::wavSeconds(std::string(c.bytes, '\0')), c.seconds) << c.bytes;
    }
    // The equality check above tolerates a few rounding steps, but a floor comparison does not.
    // This pins that 12,800 data bytes do not come out a hair below 0.4, which would drop a take
    // of exactly the minimum length.
    EXPECT_GE(DictationController::wavSeconds(std::string(12'844, '\0')), 0.4);
    EXPECT_LT(DictationController::wavSeconds(std::string(12'843, '\0')), 0.4);
}

// One take length. The buffers are 20 ms each, and runs tells whether the take reaches the
// pipeline or is dropped at stop.
struct LengthCase {
    const char* name;
    int buffers;
    bool durable;
    bool runs;
};
void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class ControllerStopLengthTest : public ControllerFixture, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ControllerStopLengthTest, TakesUnderFourTenthsOfASecondAreDroppedAtStop) {
    const auto& c = GetParam();
    makeController(c.durable);
    record(c.buffers);
    EXPECT_TRUE(traced("stop trigger=test"));
    EXPECT_EQ(sounds->names().back(), "Pop");
    if (c.runs) {
        // Checked before the run has answered: a kept take goes to transcribing within the stop
        // itself.
        EXPECT_EQ(controller->state.value(), State::transcribing());
        finishRun({PipelineEvent::completed(result("Kept."))});
        EXPECT_EQ(finishing->insertions.size(), 1u);
    } else {
        // Settling first gives a wrongly started run the chance to show up in the count below.
        settle();
        EXPECT_EQ(controller->state.value(), State::idle());
        EXPECT_EQ(pipeline->runCount(), 0u);
        EXPECT_EQ(controller->activeLatencyClock(), nullptr);
        // A dropped take must also leave the durable store, with the reason too_short. Without
        // durability there is nothing to discard.
        EXPECT_EQ(durability->count("discard:too_short"), c.durable ? 1 : 0);
    }
    // These hold on both branches: whether the take was delivered or dropped, no session and no
    // execution record may be carried into the next take.
    EXPECT_FALSE(controller->isRecording.value());
    EXPECT_EQ(controller->chunkedSessionHolder().session(), nullptr);
    EXPECT_EQ(controller->durableCaptureHolder().session(), nullptr);
    EXPECT_FALSE(controller->takeExecution().has_value());
}

// 20 buffers give 12,800 bytes, exactly 0.4 s, and are kept. 19 give 12,160 bytes, 0.38 s, and are
// dropped. The pair runs with and without durability because the floor must be the same for both.
INSTANTIATE_TEST_SUITE_P(Cases, ControllerStopLengthTest,
                         ::testing::Values(LengthCase{"exactlyFloor", 20, false, true},
                                           LengthCase{"underFloor", 19, false, false},
                                           LengthCase{"durableUnderFloor", 19, true, false},
                                           LengthCase{"durableFloor", 20, true, true}),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

TEST_F(ControllerStopTest, StreamedTakeTooShortCancelsItsStreamWithTheServerRelease) {
    // The hint has to be cached before the take starts and be valid for this user. It expires an
    // hour after the fixture's present time, so it is still good during the take.
    routingCache->setHint(SonioxRoutingHint::make(true, 3, clock->now() + std::chrono::hours(1), userID, true, true,
                                                  SonioxFirstStreamContextMode::none, CleanupHost::supabase, {}));
    makeController(true, true);
    // 10 buffers are 0.2 s, under the floor, so the stop drops a take whose stream is already
    // open.
    record(10);
    ASSERT_EQ(coordinators.size(), 1u);
    // Exactly one cancel, with the release flag set. The stream must not also be stopped normally,
    // as the check on stoppedWith confirms.
    EXPECT_EQ(coordinators[0]->cancels, std::vector<bool>{true});
    EXPECT_EQ(controller->sonioxAttempt(), nullptr);
    EXPECT_FALSE(coordinators[0]->stoppedWith.has_value());
}

TEST_F(ControllerStopTest, StopAndCancelWithoutARecordingDoNothingAndLogNothing) {
    makeController();
    controller->stop("menu");
    controller->cancelDictation("menu", CaptureTakeOutcome::cancelled);
    EXPECT_TRUE(trace().empty());
    EXPECT_TRUE(sounds->names().empty());
    // This take has been stopped and is now being processed. A stop or cancel arriving in that
    // phase is ignored like one with no take at all: the generation stays, so the run still counts
    // as current and can finish.
    record(25);
    const auto generation = controller->generation();
    controller->stop("again");
    controller->cancelDictation("again", CaptureTakeOutcome::cancelled);
    EXPECT_EQ(controller->generation(), generation);
    EXPECT_FALSE(traced("stop trigger=again"));
    finishRun({PipelineEvent::completed(result("Once."))});
}

TEST_F(ControllerStopTest, CancelDiscardsTheDurableTakeAndAdvancesTheGeneration) {
    makeController(true);
    startTake();
    // 30 buffers are 0.6 s, long enough to be kept by a stop. That no pipeline runs afterwards is
    // therefore due to the cancel and not to the length.
    feed(30);
    const auto generation = controller->generation();
    controller->cancelDictation("hud-discard", CaptureTakeOutcome::cancelled);
    EXPECT_TRUE(traced("cancel trigger=hud-discard"));
    // Work still under way for the cancelled take carries the old number, which lets it be
    // recognised as stale.
    EXPECT_EQ(controller->generation(), generation + 1);
    EXPECT_EQ(controller->state.value(), State::idle());
    // The exact list matters: the take goes from begin straight to discard, with no "stopped"
    // entry between them.
    EXPECT_EQ(durability->calls, (std::vector<std::string>{"begin", "discard:user_cancel"}));
    EXPECT_EQ(controller->durableCaptureHolder().session(), nullptr);
    EXPECT_EQ(controller->activeLatencyClock(), nullptr);
    EXPECT_EQ(sounds->names().back(), "Pop");
    settle();
    EXPECT_EQ(pipeline->runCount(), 0u);
}

// Sets each state directly instead of playing a take through to it. Resting states may be replaced
// by the flash, while states of a running take must stay as they are and make no sound.
TEST_F(ControllerStopTest, FlashModeShowsTheModeOnlyWhenNoTakeIsInProgress) {
    struct Case {
        const char* name;
        State before;
        bool flashes;
    };
    makeController();
    for (const auto& c : {Case{"idle", State::idle(), true}, Case{"inserted", State::inserted("x"), true},
                          Case{"error", State::error("e"), true}, Case{"transcribing", State::transcribing(), false},
                          Case{"cleaning", State::cleaning("c"), false},
                          Case{"listening", State::listening("l"), false}}) {
        controller->state.set(c.before);
        sounds->clear();
        controller->flashMode(FormattingMode::structured);
        if (c.flashes) {
            EXPECT_EQ(controller->state.value(), State::modeChanged(FormattingMode::structured)) << c.name;
            EXPECT_EQ(sounds->names(), std::vector<std::string>{"Tink"}) << c.name;
            advance(1000ms);
            EXPECT_EQ(controller->state.value(), State::modeChanged(FormattingMode::structured)) << c.name;
            advance(100ms);
            // The flash ends in idle, not in the state before it: an earlier error or inserted
            // text does not come back. It still shows at 1.0 s and is gone by 1.1 s.
            EXPECT_EQ(controller->state.value(), State::idle()) << c.name;
        } else {
            EXPECT_EQ(controller->state.value(), c.before) << c.name;
            EXPECT_TRUE(sounds->names().empty()) << c.name;
        }
    }
}

TEST_F(ControllerStopTest, IdleResetLeavesANewerTakeAloneAndASecondResetReplacesTheFirst) {
    makeController();
    controller->state.set(State::error("old"));
    controller->scheduleIdleReset(3.0);
    startTake(); // a new take: the pending reset is cancelled and the generation moved
    // The old reset was due at 3.0 s. If it were still alive, it would put a recording take back
    // to idle here.
    advance(3100ms);
    EXPECT_TRUE(controller->isRecording.value());
    EXPECT_NE(controller->state.value(), State::idle());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);

    controller->state.set(State::inserted("a"));
    controller->scheduleIdleReset(1.0);
    // The second call replaces the first instead of adding to it. At 1.5 s the 1 s reset would
    // already have fired, but the text is still shown, and at 2.0 s the later reset clears it.
    controller->scheduleIdleReset(2.0);
    advance(1500ms);
    EXPECT_EQ(controller->state.value(), State::inserted("a"));
    advance(500ms);
    EXPECT_EQ(controller->state.value(), State::idle());
}

TEST_F(ControllerStopTest, AbandonOnboardingTakeRetiresAProcessingRunOnly) {
    makeController();
    controller->state.set(State::inserted("done"));
    const auto generation = controller->generation();
    // No run and no recording exist here, so the call must leave both the generation and the
    // finished state alone.
    controller->abandonOnboardingTake("onboarding-close");
    EXPECT_EQ(controller->generation(), generation);
    EXPECT_EQ(controller->state.value(), State::inserted("done"));

    record(25);
    // Waits until the pipeline has really begun, so that the abandon meets a run in progress and
    // not one that is still queued.
    ASSERT_TRUE(runUntil([&] { return pipeline->runCount() == 1; }));
    controller->abandonOnboardingTake("onboarding-close");
    EXPECT_TRUE(traced("cancel trigger=onboarding-close (processing-phase supersede)"));
    EXPECT_EQ(controller->state.value(), State::idle());
    // The task is let go at once, without waiting for the cancelled run to end.
    EXPECT_FALSE(controller->hasRunTask());
    settle(); // the cancelled run ends without touching anything
    EXPECT_EQ(controller->state.value(), State::idle());
    EXPECT_TRUE(finishing->insertions.empty());

    startTake();
    controller->abandonOnboardingTake("onboarding-close"); // recording: a plain cancel
    EXPECT_FALSE(controller->isRecording.value());
    EXPECT_TRUE(traced("cancel trigger=onboarding-close"));
}

TEST_F(ControllerStopTest, SlateStartUsesTheNoteTheSlateShowsOrANewOneWithoutASlate) {
    hasSlate = false;
    makeController();
    controller->startSlateDictation(true, "slate-key");
    // Without a slate the note stays empty, which stands for a new note. No ID is made up here
    // because this take is not durable.
    EXPECT_EQ(controller->takeDestination(), Destination::slate(true, std::nullopt));
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);

    const Uuid note = Uuid::random();
    hasSlate = true;
    // The active note is set before the controller is asked to start, since the start takes its
    // note from the slate at that moment.
    slate->active = note;
    makeController();
    controller->startSlateDictation(false, "slate-mic");
    EXPECT_EQ(controller->takeDestination(), Destination::slate(false, note));
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

} // namespace
} // namespace scrivet::test
