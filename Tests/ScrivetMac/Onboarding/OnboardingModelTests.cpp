// One onboarding window's model over recorded hooks and a manual clock: the flags it starts with, the
// steps that poll, the skips of a granted permission, the grant noticed by the poll or answered by the
// request and the advance 0.7 s later (never twice), the tray pointed at once, and the practice take
// of the hotkey step: its sink and its end in order, the success only for a take inserted into a
// non-blank field, and the last step 0.8 s later.

#include "ScrivetMac/Onboarding/OnboardingFakes.hpp"
#include "ScrivetMac/Onboarding/OnboardingLooks.hpp"

#include <gtest/gtest.h>

namespace scrivet::onboardingtest {
namespace {

using Step = OnboardingStep;
using Mic = MicrophoneStatus;

// Hooks that write their name into `events`, with two that answer from fields instead. The
// microphone request is held in `micReply` until a test answers it, while the speech request
// completes at once. Tests change `microphone` and `trusted`, move the clock with pass(), and
// compare the step, the flags and the events.
class OnboardingModelTest : public ::testing::Test {
protected:
    OnboardingModelTest() {
        // Both questions read the fields at the time they are asked, so a test can grant a
        // permission after the model was made.
        hooks.micStatus = [this] { return microphone; };
        hooks.axTrusted = [this] { return trusted; };
        hooks.requestMic = [this](std::function<void(bool)> reply) {
            events.push_back("requestMic");
            micReply = std::move(reply);
        };
        hooks.requestSpeech = [this](std::function<void()> done) {
            events.push_back("requestSpeech");
            done();
        };
        hooks.promptAX = [this] { events.push_back("promptAX"); };
        hooks.openMicSettings = [this] { events.push_back("openMicSettings"); };
        hooks.openAXSettings = [this] { events.push_back("openAXSettings"); };
        hooks.axGranted = [this] { events.push_back("axGranted"); };
        hooks.pointAtStatusItem = [this] { events.push_back("pointAtStatusItem"); };
        hooks.finish = [this] { events.push_back("finish"); };
        hooks.skip = [this] { events.push_back("skip"); };
    }

    // A null `take` means the fixture's own `practice`, not no take at all; tests without a take
    // call OnboardingModel::make themselves.
    std::shared_ptr<OnboardingModel> make(Step step, OnboardingPracticeTake* take = nullptr) {
        return OnboardingModel::make(step, hooks, clock, mainQueue, take ? take : &practice);
    }
    // One jump of the clock and one drain, not a walk in small steps, so waits that follow one
    // another get a pass each.
    void pass(Duration time) {
        clock.advance(time);
        mainQueue.runUntilIdle();
    }

    Events events;
    Mic microphone = Mic::notDetermined;
    bool trusted = false;
    std::function<void(bool)> micReply;
    OnboardingModel::Hooks hooks;
    FakePracticeTake practice{events};
    ManualClock clock;
    RunLoop mainQueue;
};

// The two microphone flags are worked out from four states: authorized sets granted, denied and
// restricted both set denied, and notDetermined sets neither. The trust flag follows its own
// question.
TEST_F(OnboardingModelTest, TheFlagsStartFromTheTwoQuestionsAndRestrictedCountsAsDenied) {
    struct Case {
        Mic microphone;
        bool trusted;
        bool granted;
        bool denied;
    };
    const std::vector<Case> cases = {
        {Mic::notDetermined, false, false, false},
        {Mic::restricted, false, false, true},
        {Mic::denied, true, false, true},
        {Mic::authorized, true, true, false},
    };
    for (const auto& c : cases) {
        microphone = c.microphone;
        trusted = c.trusted;
        auto model = make(Step::welcome);
        EXPECT_EQ(model->micGranted.value(), c.granted) << int(c.microphone);
        EXPECT_EQ(model->micDenied.value(), c.denied) << int(c.microphone);
        EXPECT_EQ(model->axGranted.value(), c.trusted) << int(c.microphone);
        EXPECT_TRUE(model->launchAtLogin.value());
    }
    // The two question hooks write nothing, so an empty list proves that no request, settings page
    // or sink was touched.
    EXPECT_EQ(events, Events{}) << "construction asks only the two questions";
}

TEST_F(OnboardingModelTest, OnlyThePermissionStepsPollFromConstruction) {
    for (const Step step : allOnboardingSteps) {
        auto model = make(step);
        const bool permission = step == Step::microphone || step == Step::accessibility;
        EXPECT_EQ(model->isPolling(), permission) << toRaw(step);
        EXPECT_EQ(model->step.value(), step);
    }
    // Raw values run to 4 for the last step; a value past either end yields no step instead of the
    // nearest one.
    EXPECT_EQ(onboardingStepFromRaw(4), Step::done);
    EXPECT_EQ(onboardingStepFromRaw(5), std::nullopt);
    EXPECT_EQ(onboardingStepFromRaw(-1), std::nullopt);
}

// A step is skipped when its permission is already granted, and the check goes on from there: from
// welcome with both granted, microphone and accessibility are passed and the model lands on
// hotkey. The chain stops at the first missing permission, so trust alone does not get past the
// microphone step. The step being left needs no grant, which is how a user skips it.
TEST_F(OnboardingModelTest, AdvanceSkipsEveryPermissionAlreadyGrantedAndCascades) {
    struct Case {
        const char* name;
        Step from;
        Mic microphone;
        bool trusted;
        Step lands;
    };
    const std::vector<Case> cases = {
        {"nothing granted", Step::welcome, Mic::notDetermined, false, Step::microphone},
        {"microphone granted", Step::welcome, Mic::authorized, false, Step::accessibility},
        {"both granted", Step::welcome, Mic::authorized, true, Step::hotkey},
        {"only the trust", Step::welcome, Mic::denied, true, Step::microphone},
        {"skip on the microphone, trusted", Step::microphone, Mic::notDetermined, true, Step::hotkey},
        {"skip on the microphone", Step::microphone, Mic::notDetermined, false, Step::accessibility},
        {"skip on accessibility", Step::accessibility, Mic::notDetermined, false, Step::hotkey},
        {"practice", Step::hotkey, Mic::notDetermined, false, Step::done},
    };
    for (const auto& c : cases) {
        // Back to ungranted before the model is made, so that its flags start false and the
        // landing depends on what advance() asks anew.
        microphone = Mic::notDetermined;
        trusted = false;
        auto model = make(c.from);
        microphone = c.microphone; // granted after construction: only the advance sees it
        trusted = c.trusted;
        model->advance();
        EXPECT_EQ(model->step.value(), c.lands) << c.name;
        EXPECT_EQ(model->isPolling(), c.lands == Step::microphone || c.lands == Step::accessibility) << c.name;
    }
    EXPECT_EQ(std::count(events.begin(), events.end(), "axGranted"), 0) << "a skip is no noticed grant";
}

// The first advance goes from hotkey to done and points at the tray; the second finds no later
// step and must not point again. The five seconds give delayed work the time to show itself.
TEST_F(OnboardingModelTest, ThePracticeStepPointsAtTheTrayOnceAndNothingEverFinishes) {
    auto model = make(Step::hotkey);
    model->advance();
    model->advance();
    pass(std::chrono::seconds(5));
    EXPECT_EQ(model->step.value(), Step::done);
    EXPECT_EQ(std::count(events.begin(), events.end(), "pointAtStatusItem"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "finish"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "skip"), 0);
}

// Follows one grant through its stages: no change while ungranted, then one poll that runs the
// hook, shows the grant and stops polling, then the pause, then the advance. The last case also
// shows that this advance skips accessibility if it is already trusted.
TEST_F(OnboardingModelTest, APolledGrantRunsItsHookOnceShowsAndAdvancesAfterThePause) {
    struct Case {
        const char* name;
        Step step;
        bool trustedAlready;
        Events hooks;
        Step lands;
    };
    const std::vector<Case> cases = {
        {"accessibility", Step::accessibility, false, {"axGranted"}, Step::hotkey},
        {"microphone", Step::microphone, false, {"requestSpeech"}, Step::accessibility},
        {"microphone, already trusted", Step::microphone, true, {"requestSpeech"}, Step::hotkey},
    };
    for (const auto& c : cases) {
        events.clear();
        microphone = Mic::notDetermined;
        trusted = c.trustedAlready;
        // No practice take: only the permission hooks are recorded.
        auto model = OnboardingModel::make(c.step, hooks, clock, mainQueue, nullptr);
        pass(OnboardingModel::pollInterval * 3);
        EXPECT_EQ(events, Events{}) << c.name << ": nothing granted, nothing happens";

        if (c.step == Step::accessibility) {
            trusted = true;
        } else {
            microphone = Mic::authorized;
        }
        pass(OnboardingModel::pollInterval);
        EXPECT_EQ(events, c.hooks) << c.name;
        const bool granted = c.step == Step::accessibility ? model->axGranted.value() : model->micGranted.value();
        EXPECT_TRUE(granted) << c.name << ": the granted state shows at once";
        EXPECT_FALSE(model->isPolling()) << c.name << ": the pause stops the poll";

        // Stopping 1 ms short and then adding that millisecond pins the pause from both sides: at
        // 0.699 s the step still stands, at 0.7 s it has moved.
        pass(OnboardingModel::grantPause - std::chrono::milliseconds(1));
        EXPECT_EQ(model->step.value(), c.step) << c.name;
        pass(std::chrono::milliseconds(1));
        EXPECT_EQ(model->step.value(), c.lands) << c.name;
        // In the second case the model now sits on accessibility, a polling step, so this also
        // checks that the new poll does not repeat the microphone's hook.
        pass(OnboardingModel::pollInterval * 3);
        EXPECT_EQ(events, c.hooks) << c.name << ": once";
    }
}

// Two models, two answers. After a refusal the denied flag shows and the poll keeps running, so a
// later grant still moves on; an approval asks for speech next and advances by itself after the
// pause.
TEST_F(OnboardingModelTest, RequestingTheMicrophoneAsksThenSpeechAndARefusalShowsSettings) {
    auto model = make(Step::microphone);
    model->requestMicrophone();
    EXPECT_EQ(events, (Events{"requestMic"}));
    micReply(false);
    EXPECT_TRUE(model->micDenied.value());
    EXPECT_FALSE(model->micGranted.value());
    EXPECT_TRUE(model->isPolling()) << "a grant in the settings is still noticed";
    pass(std::chrono::seconds(3));
    EXPECT_EQ(model->step.value(), Step::microphone);

    // Granted later in the desktop's settings: the poll moves on, and the refusal stays recorded.
    microphone = Mic::authorized;
    // Two passes: the first lets the poll see the grant, the second lets the pause it started run
    // out.
    pass(OnboardingModel::pollInterval);
    pass(OnboardingModel::grantPause);
    EXPECT_EQ(model->step.value(), Step::accessibility);
    EXPECT_TRUE(model->micDenied.value());

    events.clear();
    microphone = Mic::notDetermined;
    auto granted = make(Step::microphone);
    granted->requestMicrophone();
    // `microphone` still says notDetermined, so the grant can come from the answer alone.
    micReply(true);
    EXPECT_EQ(events, (Events{"requestMic", "requestSpeech"}));
    EXPECT_TRUE(granted->micGranted.value());
    pass(OnboardingModel::grantPause);
    EXPECT_EQ(granted->step.value(), Step::accessibility);
}

// A grant advances once: a "Continue" pressed during the pause, or the poll and the request both
// seeing the grant, would otherwise carry the user past the step after it.
TEST_F(OnboardingModelTest, AGrantAdvancesOnceWhateverElseAdvancesMeanwhile) {
    // Trust stays false in these cases, so a second advance would leave accessibility and land on
    // hotkey; ending on accessibility therefore proves a single advance.
    enum class Race { continuePressed, pollThenAnswer, answerThenPoll };
    struct Case {
        const char* name;
        Race race;
    };
    const std::vector<Case> cases = {
        {"Continue during the pause", Race::continuePressed},
        {"the poll, then the request's answer", Race::pollThenAnswer},
        {"the request's answer, then the poll", Race::answerThenPoll},
    };
    for (const auto& c : cases) {
        microphone = Mic::notDetermined;
        auto model = make(Step::microphone);
        model->requestMicrophone();
        microphone = Mic::authorized;
        switch (c.race) {
        case Race::continuePressed:
            micReply(true);
            // Moves to accessibility at once, inside the 0.7 s pause that the answer started; the
            // advance planned for its end has to be dropped, or it would leave accessibility too.
            model->advance();
            break;
        case Race::pollThenAnswer:
            pass(OnboardingModel::pollInterval);
            micReply(true);
            break;
        case Race::answerThenPoll:
            micReply(true);
            pass(OnboardingModel::pollInterval);
            break;
        }
        pass(OnboardingModel::grantPause * 3);
        EXPECT_EQ(model->step.value(), Step::accessibility) << c.name;
        EXPECT_TRUE(model->isPolling()) << c.name << ": the accessibility step polls";
        EXPECT_FALSE(model->hasScheduledAdvance()) << c.name;
    }
}

// invalidatePollTimer() stops the poll and also cancels an advance that is already scheduled. The
// second half covers an answer that arrives afterwards: it neither advances nor asks for speech.
TEST_F(OnboardingModelTest, AnEndedModelPollsNoMoreAndDropsItsScheduledAdvance) {
    auto model = make(Step::accessibility);
    trusted = true;
    pass(OnboardingModel::pollInterval);
    // Makes sure there is an advance to drop; without it the checks below would pass for the wrong
    // reason.
    ASSERT_TRUE(model->hasScheduledAdvance());
    model->invalidatePollTimer();
    pass(OnboardingModel::grantPause * 2);
    EXPECT_EQ(model->step.value(), Step::accessibility);
    EXPECT_FALSE(model->isPolling());

    microphone = Mic::notDetermined;
    auto asking = make(Step::microphone);
    asking->requestMicrophone();
    asking->invalidatePollTimer();
    micReply(true); // answered after the window ended
    pass(OnboardingModel::grantPause * 2);
    EXPECT_EQ(asking->step.value(), Step::microphone);
    EXPECT_EQ(std::count(events.begin(), events.end(), "requestSpeech"), 0);
}

// --- The practice take ---------------------------------------------------------------------------

TEST_F(OnboardingModelTest, ThePracticeSinkIsSetOnTheStepAndTheTakeAbandonedBeforeItIsCleared) {
    auto model = make(Step::accessibility);
    EXPECT_FALSE(practice.hasOnboardingSink());
    model->advance();
    EXPECT_EQ(events, (Events{"sink set"}));
    EXPECT_EQ(practice.observers.size(), 1u);
    practice.recording = true;
    // The main queue is not drained in this test, so nothing delayed moves the step; the advance
    // below is the test's own.
    practice.deliver("Meet Zoë at the Café Müller.");
    EXPECT_EQ(model->sandboxText.value(), "Meet Zoë at the Café Müller.");
    model->sandboxText.set("typed by the user");
    practice.sink("The take's text replaces it.");
    EXPECT_EQ(model->sandboxText.value(), "The take's text replaces it.");

    events.clear();
    model->advance();
    // The order is the point: the take ends while its sink is still there, the sink is cleared
    // next, and the tray is pointed at after both.
    EXPECT_EQ(events, (Events{"abandon onboarding-sandbox (recording) (sink set)", "sink cleared", "pointAtStatusItem"}));
    EXPECT_TRUE(practice.observers.empty());
}

// Success needs both the inserted state and a field that is not blank, whoever filled it: typed
// text counts with an insertion, delivered text without one does not. A no-break space is blank
// like a space or a tab, while a lone line break counts as text.
TEST_F(OnboardingModelTest, APracticeTakeSucceedsOnlyWhenInsertedIntoANonBlankField) {
    struct Case {
        const char* name;
        std::string typed;     // what the user typed before (kept unless a take delivers)
        std::optional<std::string> delivered;
        bool inserted;         // the take's state became inserted
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"a take inserted", "", "Grüße aus Köln.", true, true},
        {"a blank take", "", " \t \u00a0", true, false},
        {"a line break is text", "", "\n", true, true},
        {"typed, any insertion", "Typed first", std::nullopt, true, true},
        {"delivered, never inserted", "", "Text without the state", false, false},
        {"nothing at all", "", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        // A new take per case, so no sink or observer carries over; declared ahead of the model,
        // it is destroyed after the model's handle.
        FakePracticeTake take(events);
        auto model = make(Step::hotkey, &take);
        model->sandboxText.set(c.typed);
        // The sink and the announcement are called apart, not through deliver(), so that a case
        // can have one without the other.
        if (c.delivered) take.sink(*c.delivered);
        if (c.inserted) take.announceInserted();
        mainQueue.runUntilIdle();
        EXPECT_EQ(model->practiceSucceeded.value(), c.succeeds) << c.name;
        pass(OnboardingModel::practicePause);
        EXPECT_EQ(model->step.value(), c.succeeds ? Step::done : Step::hotkey) << c.name;
    }
}

// The delivered text and the result's two texts differ here, which shows where each value comes
// from: the field takes "hello world" from the sink, beforeAfter takes the recorded pair. The fake
// records that pair after its announcement, so the model cannot read it during the announcement
// itself.
TEST_F(OnboardingModelTest, TheSuccessKeepsTheTakesTextsAndASecondTakeNoMore) {
    auto model = make(Step::hotkey);
    practice.deliver("hello world", PracticeResult{"hello world um", "Hello world."});
    mainQueue.runUntilIdle();
    ASSERT_TRUE(model->practiceSucceeded.value());
    EXPECT_EQ(model->beforeAfter.value(), (PracticeResult{"hello world um", "Hello world."}))
        << "read once the controller recorded it";

    practice.deliver("second take", PracticeResult{"second", "Second take."});
    mainQueue.runUntilIdle();
    EXPECT_EQ(model->sandboxText.value(), "second take");
    EXPECT_EQ(model->beforeAfter.value(), (PracticeResult{"hello world um", "Hello world."}));

    // Continue inside the pause: the delayed advance then finds the last step and does nothing more.
    model->advance();
    pass(OnboardingModel::practicePause);
    EXPECT_EQ(model->step.value(), Step::done);
    EXPECT_EQ(std::count(events.begin(), events.end(), "pointAtStatusItem"), 1);
}

// With a null take neither sink nor abandon events appear; leaving the step still points at the
// tray.
TEST_F(OnboardingModelTest, WithoutATakeControllerThePracticeInstallsNothing) {
    auto model = OnboardingModel::make(Step::hotkey, hooks, clock, mainQueue, nullptr);
    EXPECT_FALSE(model->hasPracticeTake());
    model->advance();
    EXPECT_EQ(model->step.value(), Step::done);
    EXPECT_EQ(events, (Events{"pointAtStatusItem"}));
}

// Signed in but without a take, the practice step shows the same situation as signed out; with
// both, the last flag decides between waiting and success.
TEST(OnboardingPracticeLook, TheSituationTheCapsAndTheStatusLine) {
    struct Situation {
        bool signedIn;
        bool take;
        bool succeeded;
        PracticeSituation shown;
    };
    for (const auto& c : {Situation{false, true, false, PracticeSituation::signInFirst},
                          Situation{true, false, false, PracticeSituation::signInFirst},
                          Situation{true, true, false, PracticeSituation::waiting},
                          Situation{true, true, true, PracticeSituation::success}})
        EXPECT_EQ(practiceSituation(c.signedIn, c.take, c.succeeded), c.shown) << c.signedIn << c.take << c.succeeded;

    const KeyLabels::LayoutText qwerty;
    ShortcutConfig shortcuts;
    // With a default layout text, key 2 is labelled D and the command modifier is shown as Ctrl,
    // so the chord becomes the caps Ctrl, Shift, D.
    shortcuts.toggle = KeyChord{2, KeyChord::command | KeyChord::shift};
    shortcuts.holdKey = HoldToTalkKey::rightOption;
    EXPECT_EQ(chordCaps(shortcuts.toggle, qwerty),
              (std::vector<KeyCapLook>{{"Ctrl", false}, {"Shift", false}, {"D", false}}));
    EXPECT_EQ(holdKeyLook(HoldToTalkKey::rightOption),
              (HoldKeyLook{{"Right Alt", true}, "hold or tap Right Alt", "Right Alt"}));
    // The first flag picks the hold key over the chord for the wording; the second replaces the
    // instruction altogether.
    EXPECT_EQ(practiceStatusLine(shortcuts, false, false, qwerty),
              "Try it now — press Ctrl+Shift+D and say: testing one two three");
    EXPECT_EQ(practiceStatusLine(shortcuts, true, false, qwerty),
              "Try it now — hold Right Alt and say: testing one two three");
    EXPECT_EQ(practiceStatusLine(shortcuts, true, true, qwerty), "Heard you perfectly");
}

// The two texts are compared without outer blanks and without case, beyond ASCII too: "  ÉCOLE à
// Zürich" and "école À zürich" count as the same and hide the comparison. Added punctuation or a
// dropped "um" is a change and shows it. Without a result there is nothing to compare.
TEST(OnboardingPracticeLook, RawAgainstCleanedOnlyWhenMoreThanCaseOrBlanksChanged) {
    struct Case {
        std::optional<PracticeResult> result;
        bool shown;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false},
        {PracticeResult{"testing one two three", "Testing one two three"}, false},
        {PracticeResult{"  ÉCOLE à Zürich\t", "école À zürich"}, false},
        {PracticeResult{"testing one two three", "Testing, one, two, three."}, true},
        {PracticeResult{"um so the meeting", "So the meeting"}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(showsBeforeAfter(c.result), c.shown) << (c.result ? c.result->raw : "none");
}

// The permission notes onboarding and the settings page share, each place with its own ending.
TEST(PermissionNotes, EachOutcomeSaysWhatCameOfItAndEachPlaceEndsItsOwnWay) {
    // The same ending twice, capitalised for the start of a sentence and in lower case for use
    // after a dash; the note for `on` uses the first, the one for `refused` the second. The note
    // for a missing service uses neither.
    const PermissionNotePlace row{"This row turns on by itself", "this row turns on by itself"};
    const struct {
        AccessibilitySwitchOutcome outcome;
        const PermissionNotePlace& place;
        std::string_view note;
    } cases[] = {
        {AccessibilitySwitchOutcome::on, OnboardingText::notes,
         "Your desktop's accessibility is on. This screen moves on by itself once Velmora can type for you."},
        {AccessibilitySwitchOutcome::on, row,
         "Your desktop's accessibility is on. This row turns on by itself once Velmora can type for you."},
        {AccessibilitySwitchOutcome::refused, OnboardingText::notes,
         "Your desktop kept accessibility off. Turn on assistive technologies in its accessibility settings — this "
         "screen moves on by itself."},
        {AccessibilitySwitchOutcome::refused, row,
         "Your desktop kept accessibility off. Turn on assistive technologies in its accessibility settings — this "
         "row turns on by itself."},
        {AccessibilitySwitchOutcome::noService, row,
         "No accessibility service answers on this desktop. Install at-spi2-core, log in again, and come back."},
    };
    for (const auto& c : cases) EXPECT_EQ(accessibilityNote(c.outcome, c.place), c.note) << toRaw(c.outcome);

    // The flag chooses the advice: true points to the sound settings, false names the sound
    // servers and the plug to check. The ending follows the place in both.
    EXPECT_EQ(microphoneOffNote(true, OnboardingText::notes),
              "Velmora can't reach your microphone. Check that the sound server runs and an input is connected in your "
              "sound settings — this screen moves on by itself the moment it answers.");
    EXPECT_EQ(microphoneOffNote(false, row),
              "Velmora can't reach your microphone. Check that the sound server (PulseAudio or PipeWire) runs and that a "
              "microphone is plugged in and not muted — this row turns on by itself the moment it answers.");
    // The microphone screen: the privacy text until a refusal, then the note; its buttons by the state.
    EXPECT_EQ(microphoneLook(false, false, true),
              (MicrophoneLook{std::string(OnboardingText::microphoneMessage), false, true, false}));
    // After a refusal the last flag of the look follows the third argument, as this line and the
    // next show. In the line after those, the second argument turns the first flag on and the last
    // one off while the note stays.
    EXPECT_EQ(microphoneLook(true, false, true), (MicrophoneLook{microphoneOffNote(true, OnboardingText::notes), false, false, true}));
    EXPECT_EQ(microphoneLook(true, false, false), (MicrophoneLook{microphoneOffNote(false, OnboardingText::notes), false, false, false}));
    EXPECT_EQ(microphoneLook(true, true, true), (MicrophoneLook{microphoneOffNote(true, OnboardingText::notes), true, false, false}));
}

} // namespace
} // namespace scrivet::onboardingtest
