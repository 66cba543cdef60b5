/*
 * Tests the translation between stored key codes, XKB key names and X modifier masks, then the
 * global shortcuts built on it. The key map tests are plain table checks and need no display. The
 * fixture tests connect to the X server, let xdotool press real keys, and run the loop until the
 * handlers have recorded the expected events. What is held down or locked on the server outlives a
 * test, so the tests and the teardown have to let go of it again.
 */
#include "Platform/Linux/X11/X11GlobalShortcuts.hpp"
#include "Platform/Linux/X11/X11KeyMap.hpp"

#include "Support/DesktopSession.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace scrivet::x11_tests {
namespace {

using namespace std::chrono_literals;

TEST(X11KeyMap, EveryModifierSetHasItsOwnMaskAndEveryTableKeyAPosition) {
    std::set<std::uint16_t> masks;
    // The low four bits of the counter each switch one modifier, so 0 to 15 covers every
    // combination: 5 is binary 0101 and gives command with option. Sixteen different masks at the
    // end mean that no two combinations would grab the same chord.
    for (std::uint32_t bits = 0; bits < 16; ++bits) {
        const std::uint32_t carbon = ((bits & 1) ? KeyChord::command : 0) | ((bits & 2) ? KeyChord::shift : 0) |
                                     ((bits & 4) ? KeyChord::option : 0) | ((bits & 8) ? KeyChord::control : 0);
        masks.insert(X11KeyMap::modifierMask(carbon));
    }
    EXPECT_EQ(masks.size(), 16u);
    EXPECT_EQ(X11KeyMap::modifierMask(ShortcutValidator::defaultToggle.modifiers), X11KeyMap::controlMask | X11KeyMap::shiftMask);
    EXPECT_EQ(X11KeyMap::modifierMask(ShortcutValidator::defaultSlate.modifiers), X11KeyMap::mod1Mask | X11KeyMap::mod4Mask);

    std::set<std::string_view> names;
    for (std::uint32_t code = 0; code < 128; ++code) {
        // Codes 54 to 63 must have no name here, since a modifier key cannot be the main key of a
        // chord.
        if (code >= 54 && code <= 63) {
            EXPECT_FALSE(X11KeyMap::xkbKeyName(code)) << code << " is a modifier key";
            continue;
        }
        if (const auto name = X11KeyMap::xkbKeyName(code)) {
            // insert reports false for a name already in the set, so two codes that share one key
            // position fail here.
            EXPECT_TRUE(names.insert(*name).second) << *name;
        }
    }
    for (const std::uint32_t code : {0u, 16u, 6u, 29u, 50u, 36u, 49u, 122u, 90u, 123u})
        EXPECT_TRUE(X11KeyMap::xkbKeyName(code)) << code;
    // XKB names tell a position, not a letter: AD06 is the sixth key of the upper letter row,
    // whatever the layout prints on it.
    EXPECT_EQ(X11KeyMap::xkbKeyName(16), "AD06");
}

TEST(X11KeyMap, AKeyPositionReadsBackAsTheStoredKeyCodeThatNamesIt) {
    std::size_t named = 0;
    for (std::uint32_t code = 0; code < 256; ++code) {
        if (const auto name = X11KeyMap::xkbKeyName(code)) {
            EXPECT_EQ(X11KeyMap::keyCodeOfXkbName(*name), code) << *name;
            ++named;
        }
    }
    // Guards against an empty pass: if the table named nothing, the loop above would check nothing
    // and still succeed.
    EXPECT_GT(named, 100u);
    for (const auto& key : X11KeyMap::modifierKeys())
        EXPECT_EQ(X11KeyMap::keyCodeOfXkbName(key.xkbName), std::nullopt) << key.xkbName << " is held, never stored";
    EXPECT_EQ(X11KeyMap::keyCodeOfXkbName("ac03"), std::nullopt) << "names are exact";
    EXPECT_EQ(X11KeyMap::keyCodeOfXkbName(""), std::nullopt);
}

TEST(X11KeyMap, HeldModifierKeysGiveTheFlagsTheHoldKeysRead) {
    const auto keys = X11KeyMap::modifierKeys();
    // Bit i of the held set stands for entry i of modifierKeys(), so the third entry is 1 << 2 =
    // 4. A name that is not in the list gives 0 and counts as no key held; a typing error in a
    // case that expects false would therefore go unnoticed.
    const auto bitOf = [&](std::string_view name) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i].xkbName == name) return 1u << i;
        return 0u;
    };
    struct Case { std::vector<std::string_view> held; HoldToTalkKey key; bool down; };
    // Right Ctrl serves both globe and rightCommand, and the right Windows key serves
    // rightControl. The left keys on their own trigger nothing, and holding left Ctrl as well does
    // not hide the right one.
    const std::vector<Case> cases{
        {{"RCTL"}, HoldToTalkKey::globe, true},         {{"RCTL"}, HoldToTalkKey::rightCommand, true},
        {{"LCTL"}, HoldToTalkKey::globe, false},        {{"LCTL"}, HoldToTalkKey::rightCommand, false},
        {{"LCTL", "RCTL"}, HoldToTalkKey::rightCommand, true}, {{"RALT"}, HoldToTalkKey::rightOption, true},
        {{"LALT"}, HoldToTalkKey::rightOption, false},  {{"RALT"}, HoldToTalkKey::rightCommand, false},
        {{"RWIN"}, HoldToTalkKey::rightControl, true},  {{"LWIN"}, HoldToTalkKey::rightControl, false},
        {{"RWIN"}, HoldToTalkKey::globe, false},        {{}, HoldToTalkKey::globe, false},
    };
    for (const auto& c : cases) {
        std::uint32_t bits = 0;
        for (const auto name : c.held) bits |= bitOf(name);
        EXPECT_EQ(isDown(c.key, X11KeyMap::flagsOfHeld(bits)), c.down) << toRaw(c.key) << " with " << c.held.size() << " keys";
    }
}

// The handlers only append to the vectors and the counter, so a test compares whole event
// sequences after waiting. The loop and the clock are declared before the shortcuts object that is
// connected with them, and so outlive it.
class X11GlobalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SCRIVET_SKIP_WITHOUT_DISPLAY();
        shortcuts = X11GlobalShortcuts::connect(clock, loop);
        ASSERT_TRUE(shortcuts);
        shortcuts->setHandlers({
            .hotKey = [this](std::uint32_t id, bool pressed) { hotKeys.push_back({id, pressed}); },
            .modifiersChanged = [this](std::uint32_t code, std::uint64_t flags, double) { modifiers.push_back({code, flags}); },
            .keyDown = [this] { ++keyDowns; },
        });
    }
    void TearDown() override {
        // The handlers write into members declared after this one, which would be destroyed first,
        // so the shortcuts object has to go before them.
        shortcuts.reset();
        // Lets go of keys a test left down, such as Super_R, which would otherwise change the
        // chords of the next test. GoogleTest runs the teardown after a skipped setup too, hence
        // the question about the display.
        if (test::hasDisplay()) testsupport::runCommand("xdotool keyup Alt_R Super_R Control_L Control_R");
    }
    // Ten seconds is only the limit; the wait ends as soon as the condition holds.
    bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done, 10s); }

    RunLoop loop;
    ManualClock clock;
    std::unique_ptr<X11GlobalShortcuts> shortcuts;
    std::vector<std::pair<std::uint32_t, bool>> hotKeys;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> modifiers;
    int keyDowns = 0;
};

TEST_F(X11GlobalShortcutsTest, AChordAnotherClientHoldsIsRefusedWithBadAccess) {
    const KeyChord chord{40, KeyChord::command | KeyChord::option | KeyChord::control}; // Ctrl+Alt+Super+K
    ASSERT_EQ(shortcuts->registerHotKey(7, chord), 0);
    const auto other = X11GlobalShortcuts::connect(clock, loop);
    ASSERT_TRUE(other);
    // 10 is the X protocol's BadAccess error, the answer to a grab of a key and modifier
    // combination that another client already holds. Both objects use the id 7, so the refusal
    // comes from the chord and not from the id.
    EXPECT_EQ(other->registerHotKey(7, chord), 10);
    shortcuts->unregisterHotKey(7);
    EXPECT_EQ(other->registerHotKey(7, chord), 0) << "the released grab is free again";
}

TEST_F(X11GlobalShortcutsTest, AGrabbedChordReportsItsPressAndReleaseWithCapsLockOn) {
    ASSERT_EQ(shortcuts->registerHotKey(1, {2, KeyChord::command | KeyChord::shift}), 0);
    // Caps Lock is part of the modifier state that X compares with a grab, so a grab for
    // Ctrl+Shift alone would miss this press. The second Caps_Lock switches the lock off again for
    // the tests that follow.
    test::runDesktopCommand("xdotool key Caps_Lock key ctrl+shift+d key Caps_Lock");
    ASSERT_TRUE(waitFor([&] { return hotKeys.size() >= 2; }));
    EXPECT_EQ(hotKeys, (std::vector<std::pair<std::uint32_t, bool>>{{1, true}, {1, false}}));
    shortcuts->unregisterHotKey(1);
    ASSERT_EQ(shortcuts->registerHotKey(2, {46, KeyChord::command | KeyChord::shift}), 0);
    // The old chord is pressed before the new one, so a report from it would stand in the list
    // ahead of the events with id 2.
    test::runDesktopCommand("xdotool key ctrl+shift+d key ctrl+shift+m");
    ASSERT_TRUE(waitFor([&] { return hotKeys.size() >= 4; }));
    EXPECT_EQ(hotKeys, (std::vector<std::pair<std::uint32_t, bool>>{{1, true}, {1, false}, {2, true}, {2, false}}))
        << "the unregistered chord reports nothing";
}

// While the chord is down the keyboard is not held: the focused window keeps the focus (a GTK field
// would otherwise report none), and the release still arrives.
TEST_F(X11GlobalShortcutsTest, AHeldChordLeavesTheKeyboardFreeAndStillReportsItsRelease) {
    ASSERT_EQ(shortcuts->registerHotKey(1, {2, KeyChord::command | KeyChord::shift}), 0);
    test::runDesktopCommand("xdotool keydown ctrl+shift+d");
    ASSERT_TRUE(waitFor([&] { return hotKeys.size() >= 1; }));
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // Another client's grab of the whole keyboard succeeds only while no grab holds it.
    const auto grabbed = [&] {
        auto* reply = xcb_grab_keyboard_reply(
            other, xcb_grab_keyboard(other, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool success = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        return success;
    };
    bool keyboardFree = false;
    // Up to 50 attempts with 20 ms between them give the chord's grab about a second to go away.
    // The assignment inside the condition keeps the last result for the check below.
    for (int attempt = 0; attempt < 50 && !(keyboardFree = grabbed()); ++attempt) std::this_thread::sleep_for(20ms);
    // The successful attempt left this client holding the keyboard, so it is given back before the
    // keys are released.
    xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
    xcb_disconnect(other);
    test::runDesktopCommand("xdotool keyup d keyup ctrl+shift");
    EXPECT_TRUE(keyboardFree) << "the chord's grab still held the keyboard a second after its press";
    ASSERT_TRUE(waitFor([&] { return hotKeys.size() >= 2; }));
    EXPECT_EQ(hotKeys, (std::vector<std::pair<std::uint32_t, bool>>{{1, true}, {1, false}}));
}

TEST_F(X11GlobalShortcutsTest, ModifierKeysReportTheirFlagsAndOtherKeysReachTheMonitor) {
    ASSERT_TRUE(shortcuts->isTrusted());
    ASSERT_TRUE(shortcuts->startModifierWatch());
    shortcuts->setKeyDownMonitor(true);
    // xdotool may press the left key of a modifier too: the events are read as key states.
    const auto eventsOf = [&](std::uint32_t code) {
        std::vector<std::uint64_t> flags;
        for (const auto& [key, word] : modifiers)
            if (key == code) flags.push_back(word);
        return flags;
    };
    test::runDesktopCommand("xdotool keydown Alt_R key x keyup Alt_R");
    // Waits for two events of the right Alt key, its press and release, and for the x typed in
    // between, since they may arrive over several turns of the loop.
    ASSERT_TRUE(waitFor([&] { return eventsOf(61).size() >= 2 && keyDowns >= 1; }));
    EXPECT_TRUE(isDown(HoldToTalkKey::rightOption, eventsOf(61).front()));
    EXPECT_FALSE(isDown(HoldToTalkKey::rightOption, eventsOf(61).back()));
    EXPECT_EQ(keyDowns, 1) << "modifier keys are not key-downs";
    shortcuts->setKeyDownMonitor(false);
    // The y goes first: once the Super_R event has arrived, a key-down from y would have been
    // counted too. Super_R stays down until the teardown.
    test::runDesktopCommand("xdotool key y keydown Super_R");
    ASSERT_TRUE(waitFor([&] { return !eventsOf(62).empty(); }));
    EXPECT_EQ(keyDowns, 1) << "the monitor is off";
    EXPECT_TRUE(isDown(HoldToTalkKey::rightControl, eventsOf(62).back()));
}

// The stored code belongs to the key's position: keycode 40 gives 2, the code with which the tests
// above register D. X keycodes lie between 8 and 255, so 0 and 100000 test both sides of that
// range.
TEST_F(X11GlobalShortcutsTest, AnXKeycodeReadsAsTheStoredKeyCodeOfItsPosition) {
    // The server's evdev keycodes: Esc 9, Backspace 22, D 40, F1 67, left Ctrl 37.
    EXPECT_EQ(shortcuts->storedKeyCode(9), 53u);
    EXPECT_EQ(shortcuts->storedKeyCode(22), 51u);
    EXPECT_EQ(shortcuts->storedKeyCode(40), 2u);
    EXPECT_EQ(shortcuts->storedKeyCode(67), 122u);
    EXPECT_EQ(shortcuts->storedKeyCode(37), std::nullopt) << "a modifier key is no shortcut key";
    EXPECT_EQ(shortcuts->storedKeyCode(0), std::nullopt);
    EXPECT_EQ(shortcuts->storedKeyCode(100000), std::nullopt);
}

// The text comes from the server's current layout, so these values need one with "a" and "-" at
// those positions, as on a US keyboard.
TEST_F(X11GlobalShortcutsTest, LayoutTextIsTheUnshiftedCharacterOfTheKeyPosition) {
    EXPECT_EQ(shortcuts->layoutText(0), "a");
    EXPECT_EQ(shortcuts->layoutText(27), "-");
    EXPECT_EQ(shortcuts->layoutText(122), std::nullopt) << "F1 has no text";
    EXPECT_EQ(shortcuts->layoutText(200), std::nullopt);
}

} // namespace
} // namespace scrivet::x11_tests
