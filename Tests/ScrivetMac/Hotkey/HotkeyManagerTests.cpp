/*
 * Runs `HotkeyManager` against a fake shortcut source, a manual clock and a run loop, so presses,
 * holds and timeouts happen at exact times. Key events enter through the fake's handlers and come
 * out as triggers, mode cycles or slate actions, which the fixture records. The fixture also feeds
 * `recording` back to the manager, as a controller would, so the same chord can start a take and
 * later stop it. Tests arm the manager first, since the fake delivers chords only while registered
 * and modifier changes only while watched.
 */
#include "ScrivetMac/Hotkey/HotkeyManager.hpp"

#include "FakeGlobalShortcuts.hpp"
#include "TriggerRecord.hpp"
#include "Support/LogLines.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace scrivet::manager_tests {
namespace {

using Phase = HotkeyManager::TriggerPhase;
using Slate = SlateKeyMachine::Action;
using namespace std::chrono_literals;

// The flag words the X11 side reports: the right Ctrl key also carries the Fn flag (it is the Fn key).
constexpr std::uint64_t rightCtrlFlags = ModifierFlags::command | ModifierFlags::rightCommandDevice | ModifierFlags::secondaryFn;
// Without the Fn flag and the right-hand device bit, this key must not count as the hold key,
// although it sets the same general modifier.
constexpr std::uint64_t leftCtrlFlags = ModifierFlags::command | ModifierFlags::leftCommandDevice;
constexpr std::uint64_t rightAltFlags = ModifierFlags::alternate | ModifierFlags::rightAlternateDevice;

using test::Trigger;

class HotkeyManagerTest : public ::testing::Test {
protected:
    // The callbacks are set before a test arms the manager. `recording` and `slateRecording` are
    // read at the moment of each event, so a test can change them between two key presses.
    HotkeyManagerTest() {
        manager.onTrigger = [this](Phase phase, const std::string& source) {
            triggers.push_back({phase, source});
            // The controller's view: a start begins a take, a stop or cancel ends it.
            recording = phase == Phase::start;
        };
        manager.onCycleMode = [this] { ++cycles; };
        manager.onSlateAction = [this](Slate action) { slate.push_back(action); };
        manager.dictationActive = [this] { return recording; };
        manager.slateDictationActive = [this] { return slateRecording; };
    }

    // The configuration is applied before the chords are registered, so that they are registered
    // once with the wanted keys. The assertion leaves only this helper when it fails, not the
    // calling test.
    void arm(ShortcutConfig config = {}) {
        manager.apply(config);
        manager.installCarbonHotkey();
        manager.registerHotkeys();
        ASSERT_TRUE(manager.installFnTap());
    }
    // Modifier events carry their time in seconds, while the clock counts nanoseconds.
    double uptime() const { return double(clock.uptimeNanos()) / 1e9; }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        // Moving the clock alone runs nothing; the loop has to run for a timer that has become
        // due, such as the slate hold check, to fire.
        loop.runUntilIdle();
    }
    // The hold key (code 54, right Ctrl) pressed, held for `held`, released.
    void holdKey(std::uint32_t code, std::uint64_t flags, std::chrono::milliseconds held) {
        // The press sends the key's full flags and the release sends none, both with the same key
        // code. The time between them decides between a tap and a hold.
        shortcuts.modifiers(code, flags, uptime());
        advance(held);
        shortcuts.modifiers(code, 0, uptime());
    }
    void tapChord(std::uint32_t id) {
        shortcuts.hotKey(id, true);
        shortcuts.hotKey(id, false);
    }

    RunLoop loop;
    ManualClock clock;
    test::FakeGlobalShortcuts shortcuts;
    // Declared after the shortcuts, clock and loop it refers to, so it is built after them and
    // destroyed before them.
    HotkeyManager manager{shortcuts, clock, loop};
    std::vector<Trigger> triggers;
    std::vector<Slate> slate;
    int cycles = 0;
    bool recording = false;
    bool slateRecording = false;
};

TEST_F(HotkeyManagerTest, ArmingRegistersTheThreeChordsUnderTheirIdentifiers) {
    arm();
    // The fake stores a chord under its id, so this pins the numbers and the chords together: 1
    // toggles, 2 cycles the mode and 3 is the slate.
    EXPECT_EQ(shortcuts.registered, (std::map<std::uint32_t, KeyChord>{
                                        {1, ShortcutValidator::defaultToggle},
                                        {2, ShortcutValidator::defaultCycle},
                                        {3, ShortcutValidator::defaultSlate}}));
    tapChord(HotkeyManager::toggleId);
    tapChord(HotkeyManager::cycleId);
    tapChord(HotkeyManager::toggleId);
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "hotkey-toggle"}, {Phase::stop, "hotkey-toggle"}}));
    EXPECT_EQ(cycles, 1);
}

TEST_F(HotkeyManagerTest, ToggleWithoutTheRecordingQuestionKeepsItsOwnMemory) {
    // With no callback to ask, the manager has to remember by itself whether its last toggle was a
    // start, so three taps alternate.
    manager.dictationActive = nullptr;
    arm();
    for (int i = 0; i < 3; ++i) tapChord(HotkeyManager::toggleId);
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "hotkey-toggle"}, {Phase::stop, "hotkey-toggle"},
                                              {Phase::start, "hotkey-toggle"}}));
}

TEST_F(HotkeyManagerTest, ASecondPressWithoutReleaseIsARepeatForFiveSeconds) {
    arm();
    // The presses fall at 0, 4.9, 9.8 and 14.8 s. The third is a repeat only because the second
    // renewed the press time; counted from 0 it would already be past five seconds. The fourth
    // comes exactly 5 s after the third, which is enough to count.
    shortcuts.hotKey(HotkeyManager::toggleId, true);
    advance(4900ms);
    shortcuts.hotKey(HotkeyManager::toggleId, true); // a repeat; it also renews the press time
    advance(4900ms);
    shortcuts.hotKey(HotkeyManager::toggleId, true); // 4.9 s after the last press: still a repeat
    EXPECT_EQ(triggers.size(), 1u);
    advance(5000ms);
    shortcuts.hotKey(HotkeyManager::toggleId, true); // 5 s on: counts again
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "hotkey-toggle"}, {Phase::stop, "hotkey-toggle"}}));
    shortcuts.hotKey(HotkeyManager::toggleId, false);
    shortcuts.hotKey(HotkeyManager::toggleId, true); // after a release: a fresh press
    EXPECT_EQ(triggers.size(), 3u);
}

TEST_F(HotkeyManagerTest, GlobeTapLatchesAndTheNextPressStopsIt) {
    arm();
    // 200 ms is under the 0.35 s limit, so the release leaves the take running.
    holdKey(54, rightCtrlFlags, 200ms);
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "fn-press"}}));
    EXPECT_TRUE(recording);
    advance(3000ms);
    // The stop comes from the press itself, and its release 100 ms later must add no trigger.
    holdKey(54, rightCtrlFlags, 100ms);
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "fn-press"}, {Phase::stop, "fn-tap-stop"}}));
}

TEST_F(HotkeyManagerTest, GlobeHeldOneSecondIsPushToTalk) {
    arm();
    holdKey(54, rightCtrlFlags, 1000ms);
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "fn-press"}, {Phase::stop, "fn-release"}}));
}

TEST_F(HotkeyManagerTest, GlobeIgnoresTheLeftCtrlAndRepeatedFlags) {
    arm();
    // The left key is held for a full second and must leave no trace in the list checked at the
    // end.
    holdKey(55, leftCtrlFlags, 1000ms);
    shortcuts.modifiers(54, rightCtrlFlags, uptime());
    shortcuts.modifiers(54, rightCtrlFlags, uptime()); // no change: no event
    advance(1000ms);
    shortcuts.modifiers(54, 0, uptime());
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "fn-press"}, {Phase::stop, "fn-release"}}));
}

TEST_F(HotkeyManagerTest, GlobeDuringATakeStartedElsewhereDoesNothingAndSaysSo) {
    ScopedMemoryLog log;
    arm();
    // Set directly and not through a trigger, so the manager knows that a take records but has no
    // claim to it.
    recording = true; // a take from the menu
    holdKey(54, rightCtrlFlags, 1000ms);
    EXPECT_TRUE(triggers.empty());
    // The press and the release are each logged once with the reason, so an ignored key can still
    // be explained from the log.
    EXPECT_EQ(test::linesWithAll(log.sink(), {"fn-press ignored (graze, latch, or take already ended; recording=true)"}), 1u);
    EXPECT_EQ(test::linesWithAll(log.sink(), {"fn-release ignored"}), 1u);
}

TEST_F(HotkeyManagerTest, ChordAbortCancelsARightHandTakeButNotAGlobeTake) {
    arm({.holdKey = HoldToTalkKey::rightOption});
    // Typed keys are watched only for right-hand hold keys, because there a key typed during the
    // hold means a shortcut and not speech.
    EXPECT_TRUE(shortcuts.monitor);
    shortcuts.modifiers(61, rightAltFlags, uptime());
    // A key typed while the hold key is down cancels the take, which is a different phase from a
    // stop.
    shortcuts.keyDown();
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "rightoption-press"}, {Phase::cancel, "rightoption-chord-abort"}}));
    advance(1000ms);
    shortcuts.modifiers(61, 0, uptime()); // the take has ended: the release only clears the claim
    EXPECT_EQ(triggers.size(), 2u);
    EXPECT_FALSE(manager.holdKeyOwnsTake());

    manager.apply({.holdKey = HoldToTalkKey::globe});
    // The monitor goes off with the new hold key, so the key typed below does not reach the
    // manager and the take that starts there goes on.
    EXPECT_FALSE(shortcuts.monitor);
    shortcuts.modifiers(54, rightCtrlFlags, uptime());
    shortcuts.keyDown();
    EXPECT_EQ(triggers.back(), (Trigger{Phase::start, "fn-press"}));
}

TEST_F(HotkeyManagerTest, ChordsTypedWhileARightHandKeyHoldsItsTakeAreDropped) {
    arm({.holdKey = HoldToTalkKey::rightCommand});
    shortcuts.modifiers(54, ModifierFlags::command | ModifierFlags::rightCommandDevice, uptime());
    // The chord would normally stop the running take. It is dropped because the held key is itself
    // a modifier that could complete the chord.
    tapChord(HotkeyManager::toggleId);
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "rightcommand-press"}}));
    // With globe (the same key) the chord reaches the shortcuts.
    manager.apply({.holdKey = HoldToTalkKey::globe});
    // Changing the hold key while it owns a take stops that take, and the trigger still names the
    // old key.
    EXPECT_EQ(triggers.back(), (Trigger{Phase::stop, "rightcommand-remapped"}));
    shortcuts.modifiers(54, rightCtrlFlags, uptime());
    tapChord(HotkeyManager::toggleId);
    // The last stop comes from the toggle chord although the take was started by the hold key,
    // since the chord goes by whether a take records and not by who began it.
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "rightcommand-press"}, {Phase::stop, "rightcommand-remapped"},
                                              {Phase::start, "fn-press"}, {Phase::stop, "hotkey-toggle"}}));
}

TEST_F(HotkeyManagerTest, RecordersUnregisterTheChordsAndSilenceTheHoldKeyUntilTheLastCloses) {
    arm();
    const auto first = Uuid::random(), second = Uuid::random();
    // Each recorder has its own id and the manager tracks which are open, so closing the first
    // must not bring the chords back while the second is open.
    manager.beginShortcutRecording(first);
    manager.beginShortcutRecording(second);
    EXPECT_TRUE(shortcuts.registered.empty());
    // The hold key is still watched at this point, so the event does reach the manager, which has
    // to ignore it.
    holdKey(54, rightCtrlFlags, 1000ms);
    manager.endShortcutRecording(first);
    EXPECT_TRUE(shortcuts.registered.empty());
    holdKey(54, rightCtrlFlags, 1000ms);
    // A new configuration while a recorder is open is kept but not registered.
    manager.apply({.toggle = {40, KeyChord::command | KeyChord::option}});
    EXPECT_TRUE(shortcuts.registered.empty());
    EXPECT_TRUE(triggers.empty());
    manager.endShortcutRecording(second);
    EXPECT_EQ(shortcuts.registered.size(), 3u);
    // The chords that return are those of the configuration applied in the meantime, not the ones
    // registered before.
    EXPECT_EQ(shortcuts.registered.at(1), (KeyChord{40, KeyChord::command | KeyChord::option}));
    holdKey(54, rightCtrlFlags, 1000ms);
    EXPECT_EQ(triggers.size(), 2u);
}

TEST_F(HotkeyManagerTest, ApplyingTheSameConfigurationTwiceRegistersOnce) {
    arm();
    const ShortcutConfig next{.cycle = {46, KeyChord::command | KeyChord::option}};
    // This first call changes the cycle chord and so registers again; the count taken after it
    // must not move when the same configuration comes a second time.
    manager.apply(next);
    const int calls = shortcuts.registerCalls;
    manager.apply(next);
    EXPECT_EQ(shortcuts.registerCalls, calls);
}

TEST_F(HotkeyManagerTest, TurningHoldToTalkOffStopsItsTakeAndIgnoresTheKey) {
    arm({.holdKey = HoldToTalkKey::rightControl});
    shortcuts.modifiers(62, ModifierFlags::control | ModifierFlags::rightControlDevice, uptime());
    // The key is still down, so its take must be stopped here: its later release is ignored and
    // could no longer end it.
    manager.setFnPushToTalkEnabled(false);
    EXPECT_FALSE(shortcuts.monitor);
    shortcuts.modifiers(62, 0, uptime());
    holdKey(62, ModifierFlags::control | ModifierFlags::rightControlDevice, 1000ms);
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "rightcontrol-press"}, {Phase::stop, "rightcontrol-ptt-disabled"}}));
    manager.setFnPushToTalkEnabled(true);
    EXPECT_TRUE(shortcuts.monitor);
}

TEST_F(HotkeyManagerTest, AFailedRegistrationIsLoggedAndTheOthersStillWork) {
    ScopedMemoryLog log;
    shortcuts.failWith[HotkeyManager::slateId] = 10;
    // The log text contains the chord's label, and the letter in it comes from the layout, so key
    // code 1 has to be given its "s".
    shortcuts.layout = {{1, "s"}};
    arm();
    EXPECT_EQ(test::linesWithAll(log.sink(), {"hotkey register failed for slate (Alt+Super+S, status 10)"}), 1u);
    // The failed chord is absent while the toggle and cycle chords stay registered.
    EXPECT_EQ(shortcuts.registered.size(), 2u);
    tapChord(HotkeyManager::cycleId);
    EXPECT_EQ(cycles, 1);
}

TEST_F(HotkeyManagerTest, WithoutTrustTheHoldKeyIsNotWatchedUntilALaterCall) {
    shortcuts.trusted = false;
    manager.installCarbonHotkey();
    manager.registerHotkeys();
    // The refusal starts no watch and is not final: the same call succeeds once trust is given,
    // with no need to register the chords again.
    EXPECT_FALSE(manager.installFnTap());
    EXPECT_FALSE(shortcuts.watching);
    shortcuts.trusted = true;
    EXPECT_TRUE(manager.installFnTap());
    holdKey(54, rightCtrlFlags, 1000ms);
    EXPECT_EQ(triggers.size(), 2u);
}

TEST_F(HotkeyManagerTest, SlateChordHoldsOnTheClockAndTapsToggleThePanel) {
    arm();
    shortcuts.hotKey(HotkeyManager::slateId, true);
    // The hold begins at 350 ms exactly. One millisecond earlier nothing has happened yet, and the
    // action then comes from the clock while the key is still down.
    advance(349ms);
    EXPECT_TRUE(slate.empty());
    advance(1ms);
    EXPECT_EQ(slate, (std::vector<Slate>{Slate::beginHoldDictation}));
    shortcuts.hotKey(HotkeyManager::slateId, false);
    advance(10ms);
    // Released before the limit, the chord toggles the panel. The second that follows would be
    // long enough for its hold check, so the release must have cancelled it.
    tapChord(HotkeyManager::slateId);
    advance(1000ms); // the released key's hold check never fires
    EXPECT_EQ(slate, (std::vector<Slate>{Slate::beginHoldDictation, Slate::endHoldDictation, Slate::togglePanel}));

    // While a slate dictation runs, a tap stops it and leaves the panel alone.
    slateRecording = true;
    tapChord(HotkeyManager::slateId);
    EXPECT_EQ(slate.back(), Slate::stopDictation);
}

TEST_F(HotkeyManagerTest, UnregisteringDuringASlateHoldEndsTheHold) {
    arm();
    shortcuts.hotKey(HotkeyManager::slateId, true);
    advance(400ms);
    // The hold began at 350 ms and is still open at 400 ms. Once the chord is unregistered its
    // release is no longer delivered, so the hold has to be ended here or it would stay open.
    manager.unregisterHotkeys();
    EXPECT_EQ(slate, (std::vector<Slate>{Slate::beginHoldDictation, Slate::endHoldDictation}));
    EXPECT_TRUE(shortcuts.registered.empty());
    manager.registerHotkeys();
    tapChord(HotkeyManager::slateId); // the machine was reset: a plain tap
    EXPECT_EQ(slate.back(), Slate::togglePanel);
}

} // namespace
} // namespace scrivet::manager_tests
