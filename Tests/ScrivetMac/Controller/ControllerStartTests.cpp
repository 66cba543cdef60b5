// Take start: the guard, what a take gets by durability and tracing, the failed start, the Slate
// note, the pipeline cache and the capture-armed step.

#include "ControllerFixture.hpp"

namespace scrivet::test {
namespace {

using Controller = DictationController;
using Destination = DictationController::TakeDestination;

// Drives a real controller against the fixture's fakes: a test changes the fakes first, builds the
// controller with makeController, calls start, then reads the controller's state, the trace and
// the sounds. The fakes outlive a controller, so a second makeController in one test still sees
// what the first one left in them. Tests that leave a take recording cancel it before they end.
class ControllerStartTest : public ControllerFixture {};

// The second start asks for a different destination and trigger on purpose. An unchanged
// generation together with a focused-app destination shows that the guard returns before it
// touches the running take, and the trace shows that it still logs the refusal.
TEST_F(ControllerStartTest, SecondStartWhileRecordingChangesNothing) {
    makeController();
    controller->start(Destination::focusedApp(), "menu");
    const auto generation = controller->generation();
    controller->start(Destination::slate(false, std::nullopt), "url-scheme");
    EXPECT_EQ(controller->generation(), generation);
    EXPECT_TRUE(controller->takeDestination().isFocusedApp());
    EXPECT_TRUE(traced("start trigger=menu dest=focusedApp"));
    EXPECT_TRUE(traced("start trigger=url-scheme ignored (already recording)"));
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerStartTest, WithoutDurabilityOrTracingATakeHasNoClockNoRecordAndChunksWhenSignedIn) {
    makeController();
    controller->start(Destination::focusedApp(), "menu");
    EXPECT_TRUE(controller->isRecording.value());
    // No audio has been fed yet, so the take stays in preparing even though isRecording is already
    // true.
    EXPECT_EQ(controller->state.value(), Controller::State::preparing());
    EXPECT_EQ(controller->activeLatencyClock(), nullptr);
    EXPECT_EQ(controller->activeTakeMarks(), nullptr);
    EXPECT_FALSE(controller->takeExecution().has_value());
    EXPECT_FALSE(controller->activeNonDurableRequestContext().has_value());
    // The session is opened by start itself while signed in, before any audio arrives. It is one
    // of the things a stop or a cancel has to release.
    EXPECT_NE(controller->chunkedSessionHolder().session(), nullptr);
    EXPECT_FALSE(logSink->contains("soniox route"));
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerStartTest, SignedOutTakeHasNoChunkedSessionAndRunsOneBatchThatAsksToSignIn) {
    // Signing out comes before the controller is built and the take starts, so the whole take runs
    // without an account.
    signOut();
    makeController();
    // 25 buffers of 20 ms make 0.5 s, which is above the 0.4 s floor. A shorter take would be
    // dropped at stop and the sign-in message would not appear.
    record(25);
    EXPECT_EQ(pipeline->runCount(), 0u);
    settle();
    EXPECT_EQ(controller->state.value(), Controller::State::error("Please sign in to dictate"));
    EXPECT_EQ(sounds->names().back(), "Funk");
}

TEST_F(ControllerStartTest, DurableCommandTakeHasClockAndMarksButNoDurableCaptureOrRouteDecision) {
    makeController(true);
    // Must be set before start, because start decides there what the take gets. With the flag set,
    // a controller that has durability still begins no durable capture.
    controller->setCommandTake(true);
    controller->start(Destination::focusedApp(), "command-bar");
    EXPECT_NE(controller->activeLatencyClock(), nullptr);
    ASSERT_NE(controller->activeTakeMarks(), nullptr);
    // The full qualification matters: this is the enum in the scrivet namespace, not the
    // controller's nested type of the same name that Destination stands for above.
    EXPECT_EQ(controller->activeTakeMarks()->destination(), scrivet::TakeDestination::none);
    // A durable take would have put "begin" here, so an empty list means that the store was not
    // touched at all.
    EXPECT_TRUE(durability->calls.empty());
    EXPECT_FALSE(controller->activeTakeMarks()->routeDecision().has_value());
    // The clock is not traced: no execution record, the request context stands alone.
    EXPECT_FALSE(controller->takeExecution().has_value());
    ASSERT_TRUE(controller->activeNonDurableRequestContext().has_value());
    // The flag describes this take and not the controller: the controller was built with
    // durability, yet the command take's context says false.
    EXPECT_FALSE(controller->activeNonDurableRequestContext()->durabilityEnabled);
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

TEST_F(ControllerStartTest, DurableSlateTakeWithoutNoteNamesANewNoteInRecipeAndDestinationAndSpeaksEnglish) {
    // German is chosen so that the English expected below can only come from the Slate destination
    // and not from the settings.
    changeSettings([](Settings& s) { s.dictationLanguageIds = {"de"}; });
    makeController(true);
    controller->start(Destination::slate(true, std::nullopt), "slate-key");
    const auto* slate = controller->takeDestination().asSlate();
    ASSERT_NE(slate, nullptr);
    // The take was started with no note, so start itself has to fill in the ID. Without durability
    // the destination keeps its empty note.
    ASSERT_TRUE(slate->noteID.has_value());
    EXPECT_TRUE(slate->handsFree);
    ASSERT_EQ(durability->recipes.size(), 1u);
    const auto* recipeSlate = std::get_if<MacDurableRecipe::Slate>(&durability->recipes[0].destination);
    ASSERT_NE(recipeSlate, nullptr);
    // Both places must hold the same ID. If the recipe named a different new note, the stored take
    // and the live take would point to different notes.
    EXPECT_EQ(recipeSlate->noteID, *slate->noteID);
    EXPECT_EQ(durability->recipes[0].languages, std::vector<std::string>{"en"});
    ASSERT_TRUE(controller->takeExecution().has_value());
    EXPECT_EQ(controller->takeExecution()->languages, std::vector<std::string>{"en"});
    EXPECT_EQ(controller->takeExecution()->purpose, DurableTakePurpose::slate);
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
}

// Asks takeLanguage directly, without starting a take. The destination and the settings stay the
// same between the two calls, so the change from German and French to English comes from the
// command input sink alone.
TEST_F(ControllerStartTest, FocusedTakeSpeaksTheChosenLanguages) {
    changeSettings([](Settings& s) { s.dictationLanguageIds = {"de", "fr"}; });
    makeController();
    const auto language = controller->takeLanguage(Destination::focusedApp());
    EXPECT_EQ(language.languages, (std::vector<std::string>{"de", "fr"}));
    controller->setCommandInputSink([](const std::string&) {});
    EXPECT_EQ(controller->takeLanguage(Destination::focusedApp()).languages, std::vector<std::string>{"en"});
}

// One failed start. With newTakeBeforeReset a second start is made while the first error is still
// showing, to check that the first reset does not clear the second error early.
struct FailedStartCase {
    const char* name;
    bool soundsOn;
    bool newTakeBeforeReset;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const FailedStartCase& c, std::ostream* out) { *out << c.name; }

class ControllerFailedStartTest : public ControllerFixture, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(ControllerFailedStartTest, ShowsTheMicrophoneMessageAndReturnsToIdleUnlessANewTakeBegan) {
    const auto& param = GetParam();
    hardware->removeDevice("mic");
    // Both steps are needed: with the device gone and no default input, the start has no
    // microphone left to use.
    hardware->setDefaultInput(std::nullopt);
    makeController();
    controller->setSoundsEnabled(param.soundsOn);
    controller->start(Destination::focusedApp(), "menu");
    EXPECT_FALSE(controller->isRecording.value());
    const auto* error = controller->state.value().as<Controller::State::Error>();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->message.starts_with("Microphone unavailable — ")) << error->message;
    // The sound setting silences the error sound but not the message, which is checked before this
    // for both settings.
    EXPECT_EQ(sounds->names(), param.soundsOn ? std::vector<std::string>{"Funk"} : std::vector<std::string>{});
    // The error shows for about 3 s. Here the first start fails at 0 s and the second at 2.0 s. At
    // 3.1 s the first reset would have been due, yet the error must remain. At 5.1 s the second
    // reset has run and the state is idle.
    if (param.newTakeBeforeReset) {
        advance(2000ms);
        controller->start(Destination::focusedApp(), "menu"); // fails again: the older reset leaves it
        advance(1100ms);
        EXPECT_TRUE(controller->state.value().is<Controller::State::Error>());
        advance(2000ms);
    } else {
        // The plain cases bracket the reset from both sides: the error is still there at 2.9 s and
        // gone at 3.1 s.
        advance(2900ms);
        EXPECT_TRUE(controller->state.value().is<Controller::State::Error>());
        advance(200ms);
    }
    EXPECT_EQ(controller->state.value(), Controller::State::idle());
}

// The last argument turns the case name into the test name, so names must be unique and may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ControllerFailedStartTest,
                         ::testing::Values(FailedStartCase{"soundsOn", true, false},
                                           FailedStartCase{"soundsOff", false, false},
                                           FailedStartCase{"newTake", true, true}),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

// Durable capture begins during start, so when it throws the take must unwind as a whole: no
// recording flag, no latency clock and no chunked session may remain, or the next start would meet
// leftovers of a take that never ran.
TEST_F(ControllerStartTest, DurableStartThatCannotBeginFailsAndOpensNothing) {
    durability->beginThrows = true;
    makeController(true);
    controller->start(Destination::focusedApp(), "menu");
    EXPECT_FALSE(controller->isRecording.value());
    ASSERT_TRUE(controller->state.value().is<Controller::State::Error>());
    EXPECT_EQ(controller->activeLatencyClock(), nullptr);
    EXPECT_EQ(controller->chunkedSessionHolder().session(), nullptr);
}

TEST_F(ControllerStartTest, EnsurePipelineCachesWhileSignedInAndThrowsSignedOut) {
    makeController();
    auto first = controller->ensurePipeline();
    // The same pipeline must come back. The token list grows by one for a pipeline that is built,
    // so its size of 1 after two calls confirms the cache.
    EXPECT_EQ(controller->ensurePipeline(), first);
    EXPECT_EQ(pipelineTokens.size(), 1u);

    signOut();
    makeController();
    EXPECT_THROW(controller->ensurePipeline(), ScrivetError);
    // Called twice to show that a failed attempt leaves nothing in the cache: the second call
    // throws again instead of returning a half-made pipeline.
    EXPECT_THROW(controller->ensurePipeline(), ScrivetError);
    EXPECT_EQ(pipelineTokens.size(), 1u); // nothing was built
}

TEST_F(ControllerStartTest, ArmedCaptureTurnsOnlyPreparingIntoListening) {
    makeController();
    startTake();
    feed(2);
    // The change to listening follows from the audio and need not be there when feed returns, so
    // the test runs the queues until it is.
    EXPECT_TRUE(runUntil([&] { return controller->state.value() == Controller::State::listening(""); }));
    EXPECT_EQ(sounds->names(), std::vector<std::string>{"Tink"});
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    // Read straight after the cancel without settling, so the return to idle has to happen inside
    // the call.
    EXPECT_EQ(controller->state.value(), Controller::State::idle());
}

// A muted input delivers frames of exact zeros and never arms the capture: once a second of them has
// come, the take listens (the microphone works; it is silent), and its stop says that no speech came.
// Without frames (a microphone still opening) the take keeps getting ready.
TEST_F(ControllerStartTest, FramesOfSilenceTurnPreparingIntoListeningAfterASecond) {
    makeController(true);
    startTake();
    advance(3000ms); // no frames: the microphone is still getting ready
    EXPECT_EQ(controller->state.value(), Controller::State::preparing());
    // 49 buffers of 320 samples are 15,680 samples, one buffer short of the 16,000 that make a
    // second. The next buffer reaches exactly 16,000, and that is enough to change the state.
    feed(49, 0.0f); // 0.98 s
    EXPECT_EQ(controller->state.value(), Controller::State::preparing());
    feed(1, 0.0f);
    EXPECT_EQ(controller->state.value(), Controller::State::listening(""));
    EXPECT_TRUE(sounds->names().empty()) << "the ready sound is for a signal";
    EXPECT_TRUE(logSink->contains("listening without signal samples=16000"));
    feed(50, 0.0f);
    EXPECT_EQ(controller->state.value(), Controller::State::listening(""));

    controller->stop("test");
    finishRun({PipelineEvent::noSpeech()});
    // The pipeline reports plain no-speech, but the take held nothing but zeros, so the controller
    // shows its notice about the silent microphone with it.
    EXPECT_EQ(controller->state.value(), Controller::State::noSpeech(std::string(Controller::silentMicrophoneNotice)));
    // A take without speech is not kept: its durable copy is deleted once.
    EXPECT_EQ(durability->count("delete"), 1);
    advance(3000ms);
    EXPECT_EQ(controller->state.value(), Controller::State::idle());
}

} // namespace
} // namespace scrivet::test
