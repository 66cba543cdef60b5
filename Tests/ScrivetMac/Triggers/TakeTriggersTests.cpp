/*
 * Drives TakeTriggers through its ways in (shortcut phases, menu, URLs, slate actions and
 * published take states) and compares what reaches the controller and the application. Both fakes
 * write into one call list, which take() empties, so a comparison covers just the calls since the
 * last one. The shortcut manager is the real one, fed with key events from a fake. Time comes from
 * a manual clock and posted work from a run loop, so delays pass only when a test advances them.
 * Tests that send keys call wireHotkeys() first, and the overlay tests call observeState() first.
 */
#include "ScrivetMac/Triggers/TakeTriggers.hpp"

#include "ScrivetMac/Hotkey/FakeGlobalShortcuts.hpp"
#include "TriggerFakes.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace scrivet::triggers_tests {
namespace {

using Phase = HotkeyManager::TriggerPhase;
using SlateAction = SlateKeyMachine::Action;
using test::CallList;
using namespace std::chrono_literals;

// The hold key as the X11 side reports it: the right Ctrl key, which also carries the Fn flag.
constexpr std::uint32_t holdKeyCode = 54;
constexpr std::uint64_t holdKeyFlags = ModifierFlags::command | ModifierFlags::rightCommandDevice | ModifierFlags::secondaryFn;

// Members are built in the order written and destroyed in reverse. The call list therefore exists
// before the fakes that refer to it, and the triggers go first, while the controller, host,
// manager, clock and loop they were given still exist. Keep that order when adding a member.
class TakeTriggersTest : public ::testing::Test {
protected:
    // Changes the settings the host will hand out and tells nobody. The phase table below relies
    // on onTrigger() asking the host afresh for each call.
    void setHoldToTalk(bool on) { host.current.holdToTalkFn = on; }
    // The calls so far, and a fresh list for the next step.
    CallList take() { return std::exchange(calls, {}); }
    // Moves the clock in one step and then runs the loop, so work that has fallen due is done
    // before the test looks at the calls.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        loop.runUntilIdle();
    }
    // Key events carry their time in seconds. Taking it from the manager's own clock keeps press
    // and release times in step with it: an advance of 50 ms adds 0.05.
    double uptime() const { return double(clock.uptimeNanos()) / 1e9; }
    // The hold key tapped while nothing records: it starts a take and latches it, so the key owns that
    // take until its next press.
    void latchATakeWithTheHoldKey() {
        // The fake still records after an earlier take, so the flag is cleared to let the press
        // start a new one. The press must reach the triggers, so wireHotkeys() has to come first.
        // Afterwards the fake records again and the key holds its claim, although it is no longer
        // down.
        controller.recording = false;
        shortcuts.modifiers(holdKeyCode, holdKeyFlags, uptime());
        advance(50ms);
        shortcuts.modifiers(holdKeyCode, 0, uptime());
        advance(1s);
    }

    CallList calls;
    test::FakeTriggerController controller{calls};
    test::FakeTriggerHost host{calls};
    RunLoop loop;
    ManualClock clock;
    test::FakeGlobalShortcuts shortcuts;
    HotkeyManager manager{shortcuts, clock, loop};
    // Held by a shared pointer that tests can reset early, to see what the manager, the loop and
    // the controller still do with callbacks that outlive the triggers.
    std::shared_ptr<TakeTriggers> triggers = TakeTriggers::make({controller, host, &manager, clock, loop});
};

TEST_F(TakeTriggersTest, ShortcutPhasesFollowTheHoldToTalkSwitchAndTheRecordingFlag) {
    struct Case {
        Phase phase;
        bool recording;
        bool holdToTalk;
        std::string expected;
    };
    // With hold-to-talk on, start and stop pass through as they are, whatever the recording flag
    // says. With it off the flag alone decides: a start while recording becomes a stop, and a stop
    // while idle becomes a start. Cancel is passed on in both settings.
    const std::vector<Case> cases{
        {Phase::cancel, false, true, "cancel hotkey-toggle cancelled"},
        {Phase::cancel, true, false, "cancel hotkey-toggle cancelled"},
        {Phase::stop, true, true, "stop hotkey-toggle"},
        {Phase::stop, true, false, "stop hotkey-toggle"},
        {Phase::stop, false, true, "stop hotkey-toggle"},
        // The manager thought a take ran: with the switch off the stop toggles into a start.
        {Phase::stop, false, false, "start focusedApp hotkey-toggle"},
        {Phase::start, true, true, "start focusedApp hotkey-toggle"},
        {Phase::start, false, true, "start focusedApp hotkey-toggle"},
        {Phase::start, true, false, "stop hotkey-toggle"},
        {Phase::start, false, false, "start focusedApp hotkey-toggle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.phase) << " recording=" << c.recording << " hold=" << c.holdToTalk);
        controller.recording = c.recording;
        setHoldToTalk(c.holdToTalk);
        triggers->onTrigger(c.phase, "hotkey-toggle");
        // Taking the list also empties it, so a row that made a second call would fail here and
        // not spill into the next row.
        EXPECT_EQ(take(), CallList{c.expected});
    }
}

// Signed out, every trigger brings the sign-in window forward saying that dictation needs it (a window
// already on screen would otherwise change nothing the user sees).
TEST_F(TakeTriggersTest, SignedOutTriggersOpenSignInToDictateInsteadOfReachingTheController) {
    enum class Entry { shortcut, menu, urls };
    struct Case {
        Entry entry;
        bool onboardingOpen;
        CallList expected;
    };
    // Open onboarding silences the shortcuts alone. The menu and the URLs still ask for sign-in,
    // since the user chose them outside the shortcut path.
    const std::vector<Case> cases{
        {Entry::shortcut, false, {"openSignInToDictate"}},
        {Entry::shortcut, true, {}}, // onboarding owns the screen: nothing at all
        {Entry::menu, false, {"openSignInToDictate"}},
        {Entry::menu, true, {"openSignInToDictate"}},
        {Entry::urls, false, {"openSignInToDictate"}}, // once for the whole list
        {Entry::urls, true, {"openSignInToDictate"}},
    };
    host.signedIn = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.entry) << " onboarding=" << c.onboardingOpen);
        host.onboardingOpen = c.onboardingOpen;
        // The recording flag must make no difference: signed out, neither a start nor a stop may
        // reach the controller, even if a take seems to run.
        for (bool recording : {false, true}) {
            controller.recording = recording;
            switch (c.entry) {
            case Entry::shortcut:
                for (auto phase : {Phase::start, Phase::stop, Phase::cancel}) {
                    triggers->onTrigger(phase, "hotkey-toggle");
                    EXPECT_EQ(take(), c.expected);
                }
                break;
            case Entry::menu:
                triggers->toggleDictation();
                EXPECT_EQ(take(), c.expected);
                break;
            case Entry::urls:
                triggers->openURLs({"scrivet://start", "scrivet://stop", "scrivet://unknown"});
                EXPECT_EQ(take(), c.expected);
                // Texts that are no URL of this application's never reach it, signed in or not.
                triggers->openURLs({"https://start", "scrivet://st op", "start"});
                // A text that is refused or has another scheme must not even bring up sign-in, so
                // such texts are sorted out before the sign-in question matters.
                EXPECT_EQ(take(), CallList{});
                break;
            }
        }
    }
}

TEST_F(TakeTriggersTest, URLHostsDriveTheControllerWithTheSchemeTrigger) {
    struct Case {
        std::string url;
        bool recording;
        CallList expected;
    };
    // Start and stop go through whatever the recording flag says, and only toggle, "dictate" and a
    // missing host depend on it. An empty expectation means that neither the controller nor the
    // host was called. Hosts are not decoded, so "%74oggle" names no command although %74 is the
    // letter t. The last row is a good start URL made longer than maxLength by slashes.
    const std::vector<Case> cases{
        {"scrivet://start", false, {"start focusedApp url-scheme"}},
        // The controller decides what a start while recording does.
        {"scrivet://start", true, {"start focusedApp url-scheme"}},
        {"scrivet://stop", true, {"stop url-scheme"}},
        {"scrivet://stop", false, {"stop url-scheme"}},
        {"scrivet://toggle", false, {"start focusedApp url-scheme"}},
        {"scrivet://toggle", true, {"stop url-scheme"}},
        {"scrivet://dictate", false, {"start focusedApp url-scheme"}},
        {"scrivet://dictate", true, {"stop url-scheme"}},
        {"scrivet:", false, {"start focusedApp url-scheme"}}, // no host toggles
        {"scrivet://", true, {"stop url-scheme"}},
        {"scrivet://toggle/?from=desktop#x", false, {"start focusedApp url-scheme"}},
        {"scrivet://me@stop:8080", true, {"stop url-scheme"}},
        {"SCRIVET://start", false, {"start focusedApp url-scheme"}}, // schemes ignore case, hosts do not
        {"scrivet://Toggle", false, {}},
        {"scrivet://START", true, {}},
        {"scrivet://open", false, {}},
        {"scrivet://%74oggle", false, {}},
        {"https://toggle", false, {}},
        {"file:///home/me/take.wav", false, {}},
        {"scrivet://toggle\n", false, {}},
        {"scrivet://tog gle", false, {}},
        {"toggle", false, {}},
        {"", false, {}},
        {"scrivet://[toggle", false, {}},
        {"scrivet://toggle:80a", false, {}},
        {"scrivet://start" + std::string(AppURL::maxLength, '/'), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        controller.recording = c.recording;
        triggers->openURLs({c.url});
        EXPECT_EQ(take(), c.expected);
    }
}

// A refused text is logged by its reason and length only: its bytes never reach the log.
TEST_F(TakeTriggersTest, IgnoredURLsAreLoggedWithoutTheirText) {
    // The sink joins a log shared by the whole process, so it is removed again before the checks.
    // Left in place, it would go on collecting what later tests log.
    auto sink = std::make_shared<MemoryLogSink>();
    Log::addSink(sink);
    triggers->openURLs({"scrivet://to\x1b[2Jggle", "https://start", "scrivet://open"});
    Log::removeSink(sink);
    EXPECT_EQ(take(), CallList{});
    EXPECT_EQ(sink->messages("trigger"),
              (std::vector<std::string>{"url ignored reason=not-url-text bytes=20", "url ignored reason=other-scheme scheme=https"}));
}

TEST_F(TakeTriggersTest, URLsOfOneCallReachTheControllerInTheirOrder) {
    triggers->openURLs({"scrivet://start", "scrivet://stop"});
    EXPECT_EQ(take(), (CallList{"start focusedApp url-scheme", "stop url-scheme"}));

    // A second start arrives while the first take records.
    triggers->openURLs({"scrivet://start", "scrivet://unknown", "scrivet://start"});
    // The unknown host is skipped without ending the list, and the second start is passed on
    // although the first already records.
    EXPECT_EQ(take(), (CallList{"start focusedApp url-scheme", "start focusedApp url-scheme"}));

    // Toggles read the recording flag anew for each URL.
    triggers->openURLs({"scrivet://toggle", "scrivet://dictate", "scrivet:"});
    // The take from the call before still records, so the first toggle stops it, "dictate" then
    // finds nothing running and starts one, and the URL without a host stops that. A flag read
    // once for the whole list would give three stops.
    EXPECT_EQ(take(), (CallList{"stop url-scheme", "start focusedApp url-scheme", "stop url-scheme"}));
}

TEST_F(TakeTriggersTest, MenuToggleStartsOrStopsByTheRecordingFlag) {
    triggers->toggleDictation();
    triggers->toggleDictation();
    // The fake sets its recording flag on start, which is why the second, identical call becomes a
    // stop.
    EXPECT_EQ(take(), (CallList{"start focusedApp menu", "stop menu"}));
}

// Without an X server there is no shortcut manager: the wiring does nothing, and the menu and the
// links still start and stop takes.
TEST_F(TakeTriggersTest, TheMenuAndTheLinksWorkWithoutAShortcutManager) {
    // Shares the controller and host with the fixture's own triggers, which are not used here, so
    // the list holds only what this object does.
    const auto alone = TakeTriggers::make({controller, host, nullptr, clock, loop});
    alone->wireHotkeys();
    alone->applyShortcutSettings(host.current);
    alone->toggleDictation();
    alone->toggleDictation();
    alone->openURLs({"scrivet://start", "scrivet://stop", "scrivet://toggle"});
    EXPECT_EQ(take(), (CallList{"start focusedApp menu", "stop menu", "start focusedApp url-scheme", "stop url-scheme",
                                "start focusedApp url-scheme"}));
}

// Every start path but the hold key's releases the key's claim first while nothing records; a path
// that finds a take recording leaves the claim of the key that started it.
TEST_F(TakeTriggersTest, MenuAndURLStartsReleaseTheHoldClaimOnlyWhileIdle) {
    enum class Entry { menu, urlStart, urlToggle, urlStop };
    struct Case {
        Entry entry;
        bool recording;
        bool ownsTakeAfter;
    };
    // The recording column decides for the menu, start and toggle: idle releases the claim,
    // recording keeps it. A stop URL starts nothing and so leaves the claim alone, even while
    // idle.
    const std::vector<Case> cases{
        {Entry::menu, false, false},     {Entry::menu, true, true},     {Entry::urlStart, false, false},
        {Entry::urlStart, true, true},   {Entry::urlToggle, false, false}, {Entry::urlToggle, true, true},
        {Entry::urlStop, false, true},   {Entry::urlStop, true, true},
    };
    triggers->wireHotkeys();
    std::optional<bool> ownsAtStart;
    // Looks at the claim from inside the controller's start, because a check after the call could
    // not tell a release before the start from one after it.
    controller.onStart = [&] { ownsAtStart = manager.holdKeyOwnsTake(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.entry) << " recording=" << c.recording);
        // A row may have released the claim, so each one latches a new take.
        latchATakeWithTheHoldKey();
        ASSERT_TRUE(manager.holdKeyOwnsTake());
        // The latched take records at this point. Setting the flag to false makes the case that
        // matters: the take is over, but the key still claims it.
        controller.recording = c.recording;
        // The latch went through start as well and filled this value. Without the reset, a stop
        // row would be judged by the latch's start.
        ownsAtStart.reset();
        switch (c.entry) {
        case Entry::menu: triggers->toggleDictation(); break;
        case Entry::urlStart: triggers->openURLs({"scrivet://start"}); break;
        case Entry::urlToggle: triggers->openURLs({"scrivet://toggle"}); break;
        case Entry::urlStop: triggers->openURLs({"scrivet://stop"}); break;
        }
        EXPECT_EQ(manager.holdKeyOwnsTake(), c.ownsTakeAfter);
        // A take started from here never starts under the key's claim.
        if (ownsAtStart) {
            // Equal to the flag because of the start URL sent while recording: it reaches the
            // controller with the key's claim still in place. In the idle rows the claim must be
            // gone before the start.
            EXPECT_EQ(*ownsAtStart, c.recording);
        }
    }
}

TEST_F(TakeTriggersTest, SlateActionsOpenThePanelBeginSlateTakesAndStopOnlyASlateTake) {
    const auto slate = ControllerTakeDestination::slate(true, std::nullopt);
    const auto focused = ControllerTakeDestination::focusedApp();
    struct Case {
        SlateAction action;
        bool panelVisible;
        ControllerTakeDestination destination;
        bool recording;
        CallList expected;
    };
    // Both stop actions need a running take and a slate destination. The last row has the
    // destination without the take, which happens because the controller's destination can outlast
    // its take. The panel toggle goes by the panel's visibility.
    const std::vector<Case> cases{
        {SlateAction::none, true, slate, true, {}},
        {SlateAction::togglePanel, true, focused, false, {"orderOutSlate"}},
        {SlateAction::togglePanel, false, focused, false, {"openSlate activate"}},
        {SlateAction::beginHoldDictation, false, focused, false, {"beginSlateDictation hold"}},
        {SlateAction::beginHandsFreeDictation, false, focused, false, {"beginSlateDictation handsFree"}},
        {SlateAction::endHoldDictation, false, slate, true, {"stop slate-key"}},
        {SlateAction::stopDictation, false, slate, true, {"stop slate-key"}},
        {SlateAction::endHoldDictation, false, focused, true, {}},
        {SlateAction::stopDictation, false, focused, true, {}},
        {SlateAction::stopDictation, false, slate, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.action) << " visible=" << c.panelVisible << " slate="
                                        << (c.destination.asSlate() != nullptr) << " recording=" << c.recording);
        host.slateVisible = c.panelVisible;
        controller.destination = c.destination;
        controller.recording = c.recording;
        triggers->onSlateAction(c.action);
        EXPECT_EQ(take(), c.expected);
    }
}

TEST_F(TakeTriggersTest, TheManagersQuestionsAnswerFromTheControllerAndFalseOnceTheTriggersAreGone) {
    triggers->wireHotkeys();
    struct Case {
        ControllerTakeDestination destination;
        bool recording;
        bool active;
        bool slateActive;
    };
    // The slate answer needs both parts: a slate destination with nothing recording still answers
    // false.
    const std::vector<Case> cases{
        {ControllerTakeDestination::focusedApp(), false, false, false},
        {ControllerTakeDestination::focusedApp(), true, true, false},
        {ControllerTakeDestination::slate(false, std::nullopt), false, false, false},
        {ControllerTakeDestination::slate(false, std::nullopt), true, true, true},
    };
    for (const auto& c : cases) {
        controller.destination = c.destination;
        controller.recording = c.recording;
        EXPECT_EQ(manager.dictationActive(), c.active);
        EXPECT_EQ(manager.slateDictationActive(), c.slateActive);
    }

    // The manager lives on with the callbacks that wiring gave it. They are called directly below
    // and must notice that the triggers are gone, answering false or doing nothing, instead of
    // using a destroyed object.
    triggers.reset();
    EXPECT_FALSE(manager.dictationActive());
    EXPECT_FALSE(manager.slateDictationActive());
    manager.onTrigger(Phase::start, "hotkey-toggle");
    manager.onCycleMode();
    manager.onSlateAction(SlateAction::togglePanel);
    EXPECT_EQ(take(), CallList{});
}

TEST_F(TakeTriggersTest, WiringArmsTheManagerWithTheSettingsShortcuts) {
    // The settings are changed before the wiring because wireHotkeys() reads them from the host at
    // that moment. Later changes are handed over through applyShortcutSettings().
    host.current.toggleChord = KeyChord{40, KeyChord::command | KeyChord::shift};
    host.current.cycleChord = KeyChord{31, KeyChord::control | KeyChord::option};
    host.current.holdToTalkFn = false;
    triggers->wireHotkeys();

    EXPECT_EQ(shortcuts.registered.at(HotkeyManager::toggleId), host.current.toggleChord);
    EXPECT_EQ(shortcuts.registered.at(HotkeyManager::cycleId), host.current.cycleChord);
    EXPECT_EQ(shortcuts.registered.at(HotkeyManager::slateId), host.current.slateChord);
    EXPECT_FALSE(manager.fnPushToTalkEnabled());
    EXPECT_TRUE(shortcuts.watching);

    // The toggle chord, pressed twice, starts and stops a take; the cycle chord flashes the new style.
    shortcuts.hotKey(HotkeyManager::toggleId, true);
    shortcuts.hotKey(HotkeyManager::toggleId, false);
    shortcuts.hotKey(HotkeyManager::toggleId, true);
    shortcuts.hotKey(HotkeyManager::toggleId, false);
    shortcuts.hotKey(HotkeyManager::cycleId, true);
    // Of the two press and release pairs only the presses act: the first starts, the second finds
    // the take recording and stops it. The flash shows the mode the host returned from cycling, so
    // the cycle must come before it.
    EXPECT_EQ(take(), (CallList{"start focusedApp hotkey-toggle", "stop hotkey-toggle", "cycleFormattingMode",
                                "flash structured"}));
}

TEST_F(TakeTriggersTest, TurningHoldToTalkOffStopsTheTakeTheHoldKeyOwns) {
    triggers->wireHotkeys();
    shortcuts.modifiers(holdKeyCode, holdKeyFlags, uptime());
    // The press alone starts the take, without waiting for a release, and the key stays down for
    // the rest of this test.
    ASSERT_EQ(take(), CallList{"start focusedApp fn-press"});
    ASSERT_TRUE(manager.holdKeyOwnsTake());

    // A copy: the host's own settings still have hold-to-talk on, so the stop below comes from the
    // settings passed in.
    Settings off = host.current;
    off.holdToTalkFn = false;
    triggers->applyShortcutSettings(off);
    EXPECT_EQ(take(), CallList{"stop fn-ptt-disabled"});
}

TEST_F(TakeTriggersTest, AMenuStartReleasesTheClaimSoTheHoldKeysReleaseStopsNothing) {
    triggers->wireHotkeys();
    // The hold key starts a take it owns; while the key is still down the menu stops that take and
    // starts another.
    shortcuts.modifiers(holdKeyCode, holdKeyFlags, uptime());
    advance(100ms);
    // The first toggle finds the key's take recording and stops it. The second finds nothing
    // recording, so it releases the key's claim and then starts the menu's take.
    triggers->toggleDictation();
    triggers->toggleDictation();
    EXPECT_FALSE(manager.holdKeyOwnsTake());
    // A long hold's release would stop the take the key owned; the menu's take is not the key's.
    advance(1s);
    shortcuts.modifiers(holdKeyCode, 0, uptime());
    EXPECT_EQ(take(), (CallList{"start focusedApp fn-press", "stop menu", "start focusedApp menu"}));
}

class OverlayTimingTest : public TakeTriggersTest {
protected:
    // Runs the loop after publishing, so what the triggers posted to it is done when the call
    // returns. The clock stands still meanwhile, and a delayed hide stays pending.
    void publish(TakeState state, std::optional<ListenNotice> notice = std::nullopt) {
        controller.publish(std::move(state), std::move(notice));
        loop.runUntilIdle();
    }
};

TEST_F(OverlayTimingTest, TheOverlayHidesNineTenthsOfASecondAfterLaunchWhenNothingRuns) {
    triggers->observeState();
    loop.runUntilIdle();
    EXPECT_EQ(take(), (CallList{"ensureLivePreviewPanel", "endCommandInputDictating"}));
    // Stops one millisecond short of the 900 ms delay, so a hide that comes early fails here and
    // one that comes late fails at the next check.
    advance(899ms);
    EXPECT_EQ(take(), CallList{});
    advance(1ms);
    EXPECT_EQ(take(), (CallList{"hideOverlay", "refreshCommandBarVisibility"}));
}

TEST_F(OverlayTimingTest, ATakeShowsTheOverlayAndItsEndHidesItLater) {
    triggers->observeState();
    // Lets the hide that follows launch pass and drops its calls, so only the take's own calls are
    // compared.
    advance(1s);
    take();

    publish(TakeState::preparing());
    EXPECT_EQ(take(), (CallList{"hideCommandBarAtOnce", "showOverlay"}));
    // Every state but idle wants the overlay: no new delivery.
    publish(TakeState::listening("hello"));
    publish(TakeState::transcribing());
    publish(TakeState::inserted("Hello."));
    EXPECT_EQ(take(), CallList{});

    publish(TakeState::idle());
    advance(500ms);
    // The command input is told at the idle state itself. Only the hide waits for the full delay,
    // 500 ms and then 400 ms more.
    EXPECT_EQ(take(), CallList{"endCommandInputDictating"});
    advance(400ms);
    EXPECT_EQ(take(), (CallList{"hideOverlay", "refreshCommandBarVisibility"}));
}

TEST_F(OverlayTimingTest, ATakeStartingWithinTheHideDelayKeepsTheOverlayWithoutAFlicker) {
    triggers->observeState();
    publish(TakeState::listening(""));
    publish(TakeState::idle());
    // The hide is due at 900 ms, and the new take comes 100 ms before that. The two seconds that
    // follow pass the due time, so a hide that was not dropped would show. The list is not emptied
    // first, so it also covers the hide pending from launch.
    advance(800ms);
    publish(TakeState::preparing());
    advance(2s);
    const auto seen = take();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "hideOverlay"), 0) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.back(), "showOverlay");
}

TEST_F(OverlayTimingTest, ASlowEngageNoticeKeepsTheOverlayWhileIdle) {
    triggers->observeState();
    publish(TakeState::idle(), ListenNotice::slowEngage());
    advance(5s);
    // The first delivery (idle, no notice) is followed at once by the notice's.
    EXPECT_EQ(take(), (CallList{"ensureLivePreviewPanel", "endCommandInputDictating", "hideCommandBarAtOnce",
                                "showOverlay"}));

    // Another notice while idle no longer wants it.
    publish(TakeState::idle(), ListenNotice::stillThere(1));
    advance(900ms);
    EXPECT_EQ(take(), (CallList{"endCommandInputDictating", "hideOverlay", "refreshCommandBarVisibility"}));
}

TEST_F(OverlayTimingTest, ACommandBarDictationKeepsItsPanelDictating) {
    triggers->observeState();
    publish(TakeState::listening(""));
    take();
    // With a sink set, the idle state must not send endCommandInputDictating. The overlay still
    // hides after its usual delay.
    controller.commandInputSink = true;
    publish(TakeState::idle());
    advance(900ms);
    EXPECT_EQ(take(), (CallList{"hideOverlay", "refreshCommandBarVisibility"}));
}

TEST_F(OverlayTimingTest, APendingHideDiesWithTheTriggers) {
    triggers->observeState();
    publish(TakeState::listening(""));
    publish(TakeState::idle());
    take();
    // Two things outlive the triggers here: the hide waiting for its time and the observer the
    // fake controller still holds. The advance tries the first and the publish the second, and
    // neither may reach the host.
    triggers.reset();
    advance(2s);
    controller.publish(TakeState::listening(""));
    loop.runUntilIdle();
    EXPECT_EQ(take(), CallList{});
}

} // namespace
} // namespace scrivet::triggers_tests
