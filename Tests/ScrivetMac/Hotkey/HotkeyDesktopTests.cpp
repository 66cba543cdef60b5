// The shortcut manager on the X server of the desktop session: keys typed with xdotool reach it as
// triggers, and key labels follow the server's layout as xkbcli reads it.
#include "ScrivetMac/Hotkey/HotkeyManager.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"
#include "Platform/Linux/X11/X11GlobalShortcuts.hpp"

#include "TriggerRecord.hpp"

#include "Platform/Linux/X11/X11KeyMap.hpp"

#include "Support/DesktopSession.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace scrivet::desktop_tests {
namespace {

using namespace std::chrono_literals;
using Phase = HotkeyManager::TriggerPhase;

using test::Trigger;

// Connects a real `HotkeyManager` to the X server and records its triggers. The fixture also plays
// the controller: a start sets `recording`, any other phase clears it, and the manager reads it
// back through `dictationActive` to choose between start and stop.
class HotkeyDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves the test as skipped when there is no display, before a connection is tried.
        SCRIVET_SKIP_WITHOUT_DISPLAY();
        shortcuts = X11GlobalShortcuts::connect(clock, loop);
        ASSERT_TRUE(shortcuts) << "no X server answers";
        manager = std::make_unique<HotkeyManager>(*shortcuts, clock, loop);
        // The callbacks are set before the chords are registered and the hold key is watched, so
        // the first key event already finds them.
        manager->onTrigger = [this](Phase phase, const std::string& source) {
            triggers.push_back({phase, source});
            recording = phase == Phase::start;
        };
        manager->dictationActive = [this] { return recording; };
        manager->apply({});
        manager->installCarbonHotkey();
        manager->registerHotkeys();
        ASSERT_TRUE(manager->installFnTap()) << "XInput 2.2 or XTest is missing";
    }
    void TearDown() override {
        // The manager holds a reference to the shortcuts, so it has to go first.
        manager.reset();
        shortcuts.reset();
        // GoogleTest runs this even when the setup skipped the test, hence the check for a
        // display. The key releases matter after a failed test, which could otherwise leave a key
        // down on the server for the next one.
        if (test::hasDisplay()) testsupport::runCommand("xdotool keyup Control_R Control_L Shift_L d");
    }
    // Runs the main queue until `count` triggers arrived, within a bound.
    bool waitForTriggers(std::size_t count) {
        return loop.runUntil([&] { return triggers.size() >= count; }, 10s);
    }

    RunLoop loop;
    ManualClock clock;
    std::unique_ptr<GlobalShortcuts> shortcuts;
    std::unique_ptr<HotkeyManager> manager;
    std::vector<Trigger> triggers;
    bool recording = false;
};

TEST_F(HotkeyDesktopTest, CtrlShiftDFromAnyWindowTogglesATake) {
    test::runDesktopCommand("xdotool key ctrl+shift+d");
    // Waiting here lets the first trigger set `recording`; a second chord sent earlier could be
    // judged while it is still false.
    ASSERT_TRUE(waitForTriggers(1));
    test::runDesktopCommand("xdotool key ctrl+shift+d");
    ASSERT_TRUE(waitForTriggers(2));
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "hotkey-toggle"}, {Phase::stop, "hotkey-toggle"}}));
}

TEST_F(HotkeyDesktopTest, RightCtrlHeldOneSecondIsPushToTalkWithTheDefaultHoldKey) {
    test::runDesktopCommand("xdotool keydown Control_R");
    // The press has to arrive before the clock moves. Otherwise both events could carry the same
    // time, and the hold would look like a tap and latch.
    ASSERT_TRUE(waitForTriggers(1));
    clock.advance(1s); // the press was stamped when the event thread saw it; the release comes 1 s later
    test::runDesktopCommand("xdotool keyup Control_R");
    ASSERT_TRUE(waitForTriggers(2));
    EXPECT_EQ(triggers, (std::vector<Trigger>{{Phase::start, "fn-press"}, {Phase::stop, "fn-release"}}));
}

// The first keysym of a key in xkbcli's keymap of a layout.
std::string xkbcliKeysym(const std::string& keymap, std::string_view keyName) {
    // For a line such as `key <AD01> { [ q, Q ] };` the search goes from the key's name to the
    // next bracket and takes the text up to the comma, giving "q". A key with a single keysym ends
    // at the closing bracket instead. A missing key gives an empty string, which the caller skips.
    const auto at = keymap.find("key <" + std::string(keyName) + ">");
    if (at == std::string::npos) return {};
    const auto open = keymap.find('[', at);
    const auto end = keymap.find_first_of(",]", open);
    if (open == std::string::npos || end == std::string::npos) return {};
    return Text::trimmed(std::string_view(keymap).substr(open + 1, end - open - 1));
}

TEST(HotkeyDesktopLabels, KeyLabelsFollowTheServerLayoutAsXkbcliReadsIt) {
    SCRIVET_SKIP_WITHOUT_DISPLAY();
    RunLoop loop;
    ManualClock clock;
    const auto shortcuts = X11GlobalShortcuts::connect(clock, loop);
    ASSERT_TRUE(shortcuts);
    // The text is asked from the server at each call, so the same function follows the layout
    // changes made below.
    const KeyLabels::LayoutText layout = [&](std::uint32_t code) { return shortcuts->layoutText(code); };
    struct Expected { const char* layout; std::uint32_t code; const char* label; };
    for (const auto* name : {"de", "fr"}) {
        // Bound to the loop body, so each layout applies to one round only.
        const test::ScopedLayout scoped(name);
        const auto keymap = test::runDesktopCommand(std::string("xkbcli compile-keymap --layout ") + name);
        int compared = 0;
        for (std::uint32_t code = 0; code <= 50; ++code) {
            const auto keyName = X11KeyMap::xkbKeyName(code);
            // Not each code from 0 to 50 has an X key name; those without one can't be looked up
            // in the keymap.
            if (!keyName) continue;
            const auto keysym = xkbcliKeysym(keymap, *keyName);
            // Letters and digits have their own keysym names; the others name their characters.
            if (keysym.size() != 1) continue;
            // The first keysym of a letter is its lower-case form while labels use capitals, so it
            // is raised before comparing.
            EXPECT_EQ(KeyLabels::keyLabel(code, layout), Text::uppercased(keysym)) << name << " key code " << code;
            ++compared;
        }
        // Keys are skipped for two reasons above, so this lower bound keeps the test from passing
        // with almost nothing compared.
        EXPECT_GE(compared, 20) << name; // the letters, at least

    }
    // Fixed examples that don't rely on the parsing above: the German layout swaps Y and Z, and
    // the French one moves A, Q and Z.
    for (const Expected e : {Expected{"de", 16, "Z"}, {"de", 6, "Y"}, {"fr", 0, "Q"}, {"fr", 12, "A"}, {"fr", 13, "Z"}}) {
        const test::ScopedLayout scoped(e.layout);
        EXPECT_EQ(KeyLabels::keyLabel(e.code, layout), e.label) << e.layout << " key code " << e.code;
    }
    // No scoped layout is alive here, so the letter comes from the layout of the session itself.
    EXPECT_EQ(KeyLabels::displayText(ShortcutValidator::defaultToggle, layout), "Ctrl+Shift+D");
}

} // namespace
} // namespace scrivet::desktop_tests
