// The sign-in and onboarding windows' rules over fakes: one sign-in window re-fronted, onboarding
// replaced without its close handling, the launch-at-login choice's start and its saving by finish but
// never by skip, the end of onboarding (dashboard or sign-in), the user's close, the practice take
// abandoned before its sink is let go, and the hooks (their platform defaults, and nothing once the
// windows are gone).

#include "ScrivetMac/Onboarding/OnboardingFakes.hpp"
#include "ScrivetMac/Onboarding/OnboardingLooks.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace scrivet::onboardingtest {
namespace {

// Drives the windows object with fakes and reads back the shared `events` log, in which the host,
// the windows, the practice and the permission fakes record what they were asked, in order. Most
// tests open onboarding at a chosen step, clear the log, perform one action and compare what was
// recorded. Work posted to the main queue waits until `runUntilIdle`, so a test can check the
// state both before and after that turn. Tables whose rows end onboarding build a fresh
// `OnboardingWorld` per row, which keeps window numbers, save counts and stored settings from
// leaking between rows.
class OnboardingWindowsTest : public ::testing::Test, protected OnboardingWorld {};

TEST_F(OnboardingWindowsTest, TheSignInWindowIsMadeOnceAndFrontedOnEveryOpening) {
    EXPECT_FALSE(windows->isSignInWindowVisible());
    windows->closeSignIn(); // nothing to close yet, nothing made
    EXPECT_EQ(signInWindowsMade, 0);

    windows->openSignIn();
    windows->openSignIn();
    EXPECT_EQ(signInWindowsMade, 1);
    EXPECT_EQ(events, (Events{"signIn present", "signIn present"}));
    EXPECT_TRUE(windows->isSignInWindowVisible());

    // Closing only hides this window: the later opening shows it again while the count of windows
    // made stays at 1.
    windows->closeSignIn();
    EXPECT_FALSE(windows->isSignInWindowVisible());
    windows->openSignIn();
    EXPECT_EQ(signInWindowsMade, 1);
    EXPECT_TRUE(windows->isSignInWindowVisible());
}

// The starting choice is the stored setting or'ed with "not completed yet". Stored off gives on
// before the first completion (false, false, true) and off after it (true, false, false).
TEST_F(OnboardingWindowsTest, TheLaunchAtLoginChoiceStartsOnUntilOnboardingWasOnceCompleted) {
    struct Case {
        bool completed;
        bool stored;
        bool choice;
    };
    const std::vector<Case> cases = {
        {false, false, true},
        {false, true, true},
        {true, false, false},
        {true, true, true},
    };
    for (const auto& c : cases) {
        host.stored.onboardingCompleted = c.completed;
        host.stored.launchAtLogin = c.stored;
        // Each opening replaces the previous window and model, so the choice is worked out afresh
        // from the settings just stored, and `model()` has to be asked again for every row.
        windows->openOnboarding(OnboardingStep::welcome);
        EXPECT_EQ(model()->launchAtLogin.value(), c.choice) << c.completed << c.stored;
    }
}

TEST_F(OnboardingWindowsTest, TheViewIsBuiltWithTheSettingsShortcutsAndTheSignInState) {
    host.stored.toggleChord = KeyChord{2, KeyChord::command | KeyChord::option};
    host.stored.holdToTalkKey = HoldToTalkKey::rightOption;
    host.stored.holdToTalkFn = false;
    windows->openOnboarding(OnboardingStep::hotkey);
    ASSERT_NE(window, nullptr);
    const OnboardingViewInputs& inputs = window->inputs;
    EXPECT_EQ(inputs.model, model());
    EXPECT_EQ(inputs.shortcuts.toggle, host.stored.toggleChord);
    EXPECT_EQ(inputs.shortcuts.holdKey, HoldToTalkKey::rightOption);
    EXPECT_FALSE(inputs.holdEnabled);
    EXPECT_TRUE(inputs.signedIn());
    // `signedIn` is a function that asks at call time, not a value taken when the view was built,
    // so the same inputs now answer differently.
    host.signedIn = false;
    EXPECT_FALSE(inputs.signedIn());

    // Copied out because `inputs` refers into the window, which must not be touched once the
    // windows are reset.
    const auto signedIn = inputs.signedIn;
    // Signed in again first, so the false expected below can only come from the windows being gone
    // and not from the host's answer.
    host.signedIn = true;
    windows.reset();
    mainQueue.runUntilIdle();
    EXPECT_FALSE(signedIn()) << "the windows are gone";
}

TEST_F(OnboardingWindowsTest, OpeningAgainReplacesTheWindowAndModelWithoutTheCloseHandling) {
    windows->openOnboarding(OnboardingStep::microphone);
    // Holding the first model lets it be questioned after its replacement, and keeps its address
    // from being reused, so the inequality check below is meaningful.
    const auto first = model();
    const auto firstClose = window->inputs.onClose;
    EXPECT_TRUE(first->isPolling());
    events.clear();

    // The old window closes before the new one is presented; the number in each event tells the
    // two apart.
    windows->openOnboarding(OnboardingStep::welcome);
    EXPECT_EQ(events, (Events{"onboarding 1 close", "onboarding 2 present"}));
    EXPECT_NE(model(), first);
    EXPECT_EQ(model()->step.value(), OnboardingStep::welcome);
    EXPECT_FALSE(first->isPolling()) << "the old model's poll is stopped";
    EXPECT_TRUE(windows->isOnboardingOpen());

    // The old window's closing reports nothing: no close handling, no sign-in, no take cancelled.
    firstClose();
    EXPECT_EQ(events, (Events{"onboarding 1 close", "onboarding 2 present"}));
    EXPECT_TRUE(windows->isOnboardingOpen());
    // It stays alive until the current turn of the main queue ends (its own button may be running).
    EXPECT_EQ(windowsAlive, 2);
    mainQueue.runUntilIdle();
    EXPECT_EQ(windowsAlive, 1);
}

// Settings are saved only when the completed flag really changes, so the row completed before has
// no `saveSettings`. The menu is rebuilt and the window closed in every row, and only then does
// the dashboard or the sign-in window open.
TEST_F(OnboardingWindowsTest, EndingOnboardingMarksItCompletedAndOpensTheDashboardOrSignIn) {
    struct Case {
        const char* name;
        bool signedIn;
        bool completedBefore;
        Events expected;
    };
    const std::vector<Case> cases = {
        {"signed in, first run", true, false,
         {"saveSettings", "rebuildMenu", "onboarding 1 close", "openDashboard"}},
        {"signed out, first run", false, false,
         {"saveSettings", "rebuildMenu", "onboarding 1 close", "signIn present"}},
        {"signed in, completed before", true, true, {"rebuildMenu", "onboarding 1 close", "openDashboard"}},
    };
    for (const auto& c : cases) {
        // Window numbers start at 1 in a new world, which is why every row can expect "onboarding
        // 1 close".
        OnboardingWorld world;
        world.host.signedIn = c.signedIn;
        world.host.stored.onboardingCompleted = c.completedBefore;
        world.host.stored.launchAtLogin = c.completedBefore; // the choice starts equal to the setting
        world.windows->openOnboarding(OnboardingStep::done);
        // Kept because the windows let go of their model on completion, and its polling is checked
        // after that.
        const auto model = world.model();
        world.events.clear();

        // Called directly rather than through the finish hook, so the launch-at-login choice takes
        // no part: a first run records a single save, for the completed flag.
        world.windows->completeOnboarding();
        EXPECT_EQ(world.events, c.expected) << c.name;
        EXPECT_TRUE(world.host.stored.onboardingCompleted) << c.name;
        EXPECT_FALSE(world.windows->isOnboardingOpen()) << c.name;
        EXPECT_EQ(world.windows->onboardingModel(), nullptr) << c.name;
        EXPECT_FALSE(model->isPolling()) << c.name;
        world.mainQueue.runUntilIdle();
        EXPECT_EQ(world.windowsAlive, 0) << c.name;
    }
}

// Two separate saves are counted: one when the completed flag turns on, one when finish finds the
// choice different from the stored setting. A first run finished with the choice left on has
// stored false and choice true, hence 2; skipping the same run saves the flag alone, hence 1, and
// the setting stays false.
TEST_F(OnboardingWindowsTest, FinishSavesAChangedLaunchAtLoginChoiceAndSkipNeverDoes) {
    struct Case {
        const char* name;
        bool skip;
        bool completedBefore;
        bool stored;
        bool choice;
        bool expectedSetting;
        int expectedSaves;
    };
    const std::vector<Case> cases = {
        {"finish, unchanged", false, true, true, true, true, 0},
        {"finish, switched off", false, true, true, false, false, 1},
        {"finish, first run, left on", false, false, false, true, true, 2},
        {"skip, switched off", true, true, true, false, true, 0},
        {"skip, first run, left on", true, false, false, true, false, 1},
    };
    for (const auto& c : cases) {
        OnboardingWorld world;
        world.host.stored.onboardingCompleted = c.completedBefore;
        world.host.stored.launchAtLogin = c.stored;
        world.windows->openOnboarding(OnboardingStep::done);
        // Set after opening, since opening gives the model its own starting choice.
        world.model()->launchAtLogin.set(c.choice);
        const auto& hooks = world.model()->hooks();
        if (c.skip) {
            hooks.skip();
        } else {
            hooks.finish();
        }
        EXPECT_EQ(world.host.stored.launchAtLogin, c.expectedSetting) << c.name;
        EXPECT_EQ(world.host.saves, c.expectedSaves) << c.name;
        EXPECT_TRUE(world.host.stored.onboardingCompleted) << c.name;
        EXPECT_FALSE(world.windows->isOnboardingOpen()) << c.name;
    }
}

TEST_F(OnboardingWindowsTest, TheUsersCloseReachesTheCloseHandlingWhichReleasesTheWindow) {
    windows->openOnboarding(OnboardingStep::accessibility);
    // `this->` is needed: inside its own initializer the plain name `model` already means the new
    // local variable, not the fixture's method.
    const auto model = this->model();
    // A copy, so that it can still be called a second time after the window has been destroyed.
    const auto close = window->inputs.onClose;
    events.clear();

    close();
    // The single event shows that a close by the user saves no settings and opens neither the
    // dashboard nor sign-in, unlike completing.
    EXPECT_EQ(events, (Events{"windowWillClose"}));
    EXPECT_FALSE(windows->isOnboardingOpen());
    EXPECT_EQ(windows->onboardingModel(), nullptr);
    EXPECT_FALSE(model->isPolling());
    EXPECT_EQ(windowsAlive, 1) << "still closing";
    // The window's own callback is still on the stack when the close is handled, so its release
    // waits for the next turn of the queue.
    mainQueue.runUntilIdle();
    EXPECT_EQ(windowsAlive, 0);

    close(); // a second report of the same window
    EXPECT_EQ(events, (Events{"windowWillClose"}));
}

// Each way of ending onboarding lets go of the practice take's sink; a take still recording or being
// worked on then would type its text into another application, so it is abandoned first, while the
// sink is still set.
TEST_F(OnboardingWindowsTest, EveryEndingAbandonsThePracticeTakeBeforeClearingItsSink) {
    enum class Ending { replace, complete, finish, skip, userClose };
    struct Case {
        const char* name;
        Ending ending;
        bool practiceSink;
        Events expected; // the practice take's events
    };
    // The abandon event carries the state the practice was in at that moment, so the text itself
    // proves that the take was still recording and the sink still set; the order of the two
    // entries proves the rest.
    const Events abandoned = {"abandon onboarding-close (recording) (sink set)", "sink cleared"};
    const std::vector<Case> cases = {
        {"replaced", Ending::replace, true, abandoned},
        {"completed", Ending::complete, true, abandoned},
        {"finished", Ending::finish, true, abandoned},
        {"skipped", Ending::skip, true, abandoned},
        {"closed by the user", Ending::userClose, true, abandoned},
        {"replaced before the practice page", Ending::replace, false, {}},
        {"completed before the practice page", Ending::complete, false, {}},
        {"closed before the practice page", Ending::userClose, false, {}},
    };
    for (const auto& c : cases) {
        OnboardingWorld world;
        // Opening at the hotkey step sets the practice sink and opening at welcome does not, which
        // gives the rows with nothing to abandon.
        world.windows->openOnboarding(c.practiceSink ? OnboardingStep::hotkey : OnboardingStep::welcome);
        ASSERT_EQ(world.practice.hasOnboardingSink(), c.practiceSink) << c.name;
        world.practice.recording = c.practiceSink;
        // Copied because every ending drops the model that owns these hooks, in some rows while
        // one of them is running.
        const auto hooks = world.model()->hooks();
        world.events.clear();
        switch (c.ending) {
        // The replacement opens at welcome so that it sets no sink of its own; the check after the
        // switch would otherwise see the new window's sink.
        case Ending::replace: world.windows->openOnboarding(OnboardingStep::welcome); break;
        case Ending::complete: world.windows->completeOnboarding(); break;
        case Ending::finish: hooks.finish(); break;
        case Ending::skip: hooks.skip(); break;
        case Ending::userClose: world.window->inputs.onClose(); break;
        }
        Events practiceEvents;
        // Only the practice's entries are compared, since the endings differ in their window, menu
        // and settings events.
        for (const auto& event : world.events)
            if (event.starts_with("abandon") || event.starts_with("sink")) practiceEvents.push_back(event);
        EXPECT_EQ(practiceEvents, c.expected) << c.name;
        EXPECT_FALSE(world.practice.hasOnboardingSink()) << c.name;
        EXPECT_FALSE(world.practice.recording) << c.name;
    }
}

TEST_F(OnboardingWindowsTest, TheApplicationsHooksAndThePermissionDefaults) {
    permissions.trusted = false;
    permissions.microphone = false;
    windows->openOnboarding(OnboardingStep::welcome);
    const auto hooks = model()->hooks();
    events.clear();

    EXPECT_EQ(hooks.micStatus(), MicrophoneStatus::notDetermined);
    EXPECT_FALSE(hooks.axTrusted());
    permissions.microphone = true;
    EXPECT_EQ(hooks.micStatus(), MicrophoneStatus::authorized);
    // Back to not authorized, so that the requests further down really ask instead of answering at
    // once.
    permissions.microphone = false;
    // This call accounts for the first two expected events, the tap being installed before the
    // menu is rebuilt; each of the next four calls adds one.
    hooks.axGranted();
    hooks.pointAtStatusItem();
    hooks.promptAX();
    hooks.openMicSettings();
    hooks.openAXSettings();
    EXPECT_EQ(events, (Events{"installFnTap", "rebuildMenu", "flashPointer", "turnOnAccessibility",
                              "openSettings sound", "openSettings accessibility"}));
    // Whether the microphone settings can be opened depends on the sound settings alone; the
    // accessibility answer stays true.
    permissions.soundSettings = false;
    EXPECT_FALSE(hooks.canOpenMicSettings());
    EXPECT_TRUE(hooks.canOpenAXSettings());
    // The switch's answer lands on the main queue, as the open model's note.
    ASSERT_TRUE(permissions.pendingSwitch);
    permissions.pendingSwitch(AccessibilitySwitchOutcome::refused);
    EXPECT_EQ(model()->accessibilityNote.value(), "");
    mainQueue.runUntilIdle();
    EXPECT_EQ(model()->accessibilityNote.value(), accessibilityNote(AccessibilitySwitchOutcome::refused, OnboardingText::notes));
    // The recording overlay keeps clear of the open window.
    EXPECT_EQ(windows->onboardingWindowFrame(), (WindowFrame{380, 65, 522, 670}));

    // The microphone: asked when not authorized; the request's own answer is given on the main queue,
    // whatever the cached reading says meanwhile (a microphone that just became reachable is granted).
    std::optional<bool> answer;
    for (const bool granted : {true, false}) {
        // Cleared on each pass so that an answer left from the one before cannot satisfy the
        // checks.
        answer.reset();
        hooks.requestMic([&](bool given) { answer = given; });
        ASSERT_TRUE(permissions.pendingMic);
        permissions.pendingMic(granted);
        EXPECT_FALSE(answer.has_value());
        mainQueue.runUntilIdle();
        EXPECT_EQ(answer, granted);
    }
    permissions.microphone = true;
    // Already authorized: true at once, nothing asked.
    events.clear();
    answer.reset();
    hooks.requestMic([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, true);
    EXPECT_TRUE(events.empty());

    bool speechDone = false;
    hooks.requestSpeech([&] { speechDone = true; });
    ASSERT_TRUE(permissions.pendingSpeech);
    permissions.pendingSpeech();
    mainQueue.runUntilIdle();
    EXPECT_TRUE(speechDone);
}

TEST_F(OnboardingWindowsTest, HooksDoNothingOnceTheWindowsAreGone) {
    permissions.microphone = false;
    windows->openOnboarding(OnboardingStep::welcome);
    const auto hooks = model()->hooks();
    const auto close = window->inputs.onClose;
    bool answered = false;
    hooks.requestMic([&](bool) { answered = true; }); // still asking when the windows go
    ASSERT_TRUE(permissions.pendingMic);
    // Destroyed while the microphone question is pending; its late answer must be dropped rather
    // than reach a callback or the missing windows.
    windows.reset();
    mainQueue.runUntilIdle();
    events.clear();

    permissions.pendingMic(true);
    mainQueue.runUntilIdle();
    hooks.requestMic([&](bool) { answered = true; });
    hooks.axGranted();
    hooks.pointAtStatusItem();
    hooks.finish();
    hooks.skip();
    close();
    EXPECT_EQ(hooks.micStatus(), MicrophoneStatus::notDetermined);
    // The fake trusts the application unless told otherwise, so false here comes from the hook
    // finding no windows.
    EXPECT_FALSE(hooks.axTrusted());
    EXPECT_FALSE(answered);
    EXPECT_EQ(events, Events{});
}

// A replaced window's model keeps its hooks: they must not finish, skip or point for the window that
// replaced it, nor answer its questions.
TEST_F(OnboardingWindowsTest, AReplacedWindowsModelPollsNoMoreAndItsHooksDoNothing) {
    permissions.trusted = false;
    windows->openOnboarding(OnboardingStep::accessibility);
    const auto old = model();
    const auto oldHooks = old->hooks();
    permissions.trusted = true;
    // One poll interval lets the old model notice the grant and schedule its advance, so that the
    // replacement has something to cancel.
    clock.advance(OnboardingModel::pollInterval);
    mainQueue.runUntilIdle();
    ASSERT_TRUE(old->hasScheduledAdvance());

    windows->openOnboarding(OnboardingStep::welcome);
    EXPECT_FALSE(old->isPolling());
    EXPECT_FALSE(old->hasScheduledAdvance());
    // The full pause passes, after which an advance still scheduled would have moved the old model
    // off the accessibility step.
    clock.advance(OnboardingModel::grantPause);
    mainQueue.runUntilIdle();
    EXPECT_EQ(old->step.value(), OnboardingStep::accessibility);
    events.clear();

    bool answered = false;
    // The microphone is authorized here, so a current window's hook would answer at once; silence
    // shows that the hook knows its window was replaced.
    oldHooks.requestMic([&](bool) { answered = true; });
    oldHooks.finish();
    oldHooks.skip();
    oldHooks.pointAtStatusItem();
    oldHooks.axGranted();
    EXPECT_FALSE(oldHooks.axTrusted());
    EXPECT_FALSE(answered);
    EXPECT_EQ(events, Events{});
    EXPECT_TRUE(windows->isOnboardingOpen());
    EXPECT_EQ(model()->step.value(), OnboardingStep::welcome);
}

// The log follows the window's steps and the practice's landing; the take's words never reach it.
TEST_F(OnboardingWindowsTest, TheStepsAndThePracticesLandingAreLoggedWithoutItsText) {
    auto sink = std::make_shared<MemoryLogSink>();
    // Added before opening, so the first step is captured, and removed before the checks so that
    // later tests do not write into it.
    Log::addSink(sink);
    windows->openOnboarding(OnboardingStep::welcome);
    model()->advance(); // both permissions granted: straight to the practice
    // The two texts differ in length, 14 characters against 12, so the logged count of 12
    // identifies the second. It counts characters, not bytes: in UTF-8 the three accented or
    // special letters take two bytes each, which would give 15.
    practice.deliver("Grüße an Zoë", PracticeResult{"gruesse an zoe", "Grüße an Zoë"});
    mainQueue.runUntilIdle();
    // The move to the last step waits for this pause after the landing, so the clock has to pass
    // it before the final log line appears.
    clock.advance(OnboardingModel::practicePause);
    mainQueue.runUntilIdle();
    Log::removeSink(sink);
    EXPECT_EQ(sink->messages("onboarding"),
              (std::vector<std::string>{"event=onboarding_opened window=1 step=welcome",
                                        "event=onboarding_step window=1 step=hotkey",
                                        "event=onboarding_practice_landed window=1 characters=12",
                                        "event=onboarding_step window=1 step=done"}));
}

// The microphone is looked at before accessibility, so with both missing the microphone step wins;
// with nothing missing, setup resumes at welcome.
TEST_F(OnboardingWindowsTest, ResumingSetupStartsAtTheFirstMissingPermission) {
    struct Case {
        bool microphone;
        bool trusted;
        OnboardingStep step;
    };
    const std::vector<Case> cases = {
        {false, false, OnboardingStep::microphone},
        {false, true, OnboardingStep::microphone},
        {true, false, OnboardingStep::accessibility},
        {true, true, OnboardingStep::welcome},
    };
    for (const auto& c : cases) {
        permissions.microphone = c.microphone;
        permissions.trusted = c.trusted;
        // The permissions are read on each call and no window is opened, so one windows object can
        // serve all the rows.
        EXPECT_EQ(windows->resumeStep(), c.step) << c.microphone << c.trusted;
    }
}

} // namespace
} // namespace scrivet::onboardingtest
