// Key press to onTrigger: the shortcut manager's own work for a chord press and a hold-key press (a
// seam that calls it at once), and the whole road on the X server of the desktop session: an XTest key
// press, the X event thread, the main queue and the manager (skipped without DISPLAY).

#include "ScrivetMac/Hotkey/HotkeyManager.hpp"
#include "Platform/Linux/X11/X11GlobalShortcuts.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace scrivet;

// Hands each key event to the manager at once.
class DirectShortcuts final : public GlobalShortcuts {
public:
    // Kept in a public member, so a benchmark can call the manager's handlers itself, as the
    // system would, with no queue or thread between.
    void setHandlers(GlobalShortcutHandlers h) override { handlers = std::move(h); }
    int registerHotKey(std::uint32_t, const KeyChord&) override { return 0; }
    void unregisterHotKey(std::uint32_t) override {}
    bool isTrusted() override { return true; }
    bool startModifierWatch() override { return true; }
    void setKeyDownMonitor(bool) override {}
    std::optional<std::string> layoutText(std::uint32_t) override { return std::nullopt; }
    // No keyboard stands behind it: no key reads as a stored code.
    std::optional<std::uint32_t> storedKeyCode(std::uint32_t) override { return std::nullopt; }
    GlobalShortcutHandlers handlers;
};

// Passes everything on to the system seam and counts the modifier events it delivers.
class CountingShortcuts final : public GlobalShortcuts {
public:
    explicit CountingShortcuts(GlobalShortcuts& inner) : inner_(inner) {}
    void setHandlers(GlobalShortcutHandlers h) override {
        // The manager's own handler is moved out before the slot is overwritten, so the wrapper
        // below calls it and not itself.
        auto modifiers = std::move(h.modifiersChanged);
        h.modifiersChanged = [this, modifiers](std::uint32_t code, std::uint64_t flags, double at) {
            // Counted before it is passed on, so by the time a trigger follows from an event, that
            // event is already in the count.
            ++modifierEvents;
            if (modifiers) modifiers(code, flags, at);
        };
        inner_.setHandlers(std::move(h));
    }
    int registerHotKey(std::uint32_t id, const KeyChord& chord) override { return inner_.registerHotKey(id, chord); }
    void unregisterHotKey(std::uint32_t id) override { inner_.unregisterHotKey(id); }
    bool isTrusted() override { return inner_.isTrusted(); }
    bool startModifierWatch() override { return inner_.startModifierWatch(); }
    void setKeyDownMonitor(bool enabled) override { inner_.setKeyDownMonitor(enabled); }
    std::optional<std::string> layoutText(std::uint32_t code) override { return inner_.layoutText(code); }
    std::optional<std::uint32_t> storedKeyCode(std::uint32_t native) override { return inner_.storedKeyCode(native); }
    std::size_t modifierEvents = 0;

private:
    // Not owned: the wrapped seam must outlive this object.
    GlobalShortcuts& inner_;
};

// A manager wired up as far as its triggers, with the recorder replaced by a flag. A start phase
// sets the flag and another phase clears it; the manager reads it back through dictationActive, so
// successive presses see the state that the last trigger left.
struct Armed {
    explicit Armed(GlobalShortcuts& shortcuts) : manager(shortcuts, clock, loop) {
        manager.onTrigger = [this](HotkeyManager::TriggerPhase phase, const std::string&) {
            ++triggers;
            recording = phase == HotkeyManager::TriggerPhase::start;
        };
        manager.dictationActive = [this] { return recording; };
        manager.apply({});
        manager.installCarbonHotkey();
        manager.registerHotkeys();
        manager.installFnTap();
    }
    // The loop and the clock stand before the manager because members are built in declaration
    // order and its constructor is given both.
    RunLoop loop;
    ManualClock clock;
    HotkeyManager manager;
    std::size_t triggers = 0;
    bool recording = false;
};

void BM_ToggleChordPressToTrigger(benchmark::State& state) {
    DirectShortcuts shortcuts;
    Armed armed(shortcuts);
    for (auto _ : state) {
        // Press and release make one iteration, since the next press must find the chord up again.
        shortcuts.handlers.hotKey(HotkeyManager::toggleId, true);
        shortcuts.handlers.hotKey(HotkeyManager::toggleId, false);
    }
    // One trigger per iteration is the rule: a lost press or a release that triggers as well would
    // break the equality.
    if (armed.triggers != std::size_t(state.iterations())) state.SkipWithError("a press did not trigger");
}
BENCHMARK(BM_ToggleChordPressToTrigger);

void BM_HoldKeyPressToTrigger(benchmark::State& state) {
    DirectShortcuts shortcuts;
    Armed armed(shortcuts);
    // The flags reported while key code 54 is down; the release reports 0, no modifier held.
    constexpr std::uint64_t rightCtrl = ModifierFlags::command | ModifierFlags::rightCommandDevice | ModifierFlags::secondaryFn;
    double at = 0;
    for (auto _ : state) {
        // Taps 0.1 s long: one latches a take, the next stops it.
        shortcuts.handlers.modifiersChanged(54, rightCtrl, at);
        shortcuts.handlers.modifiersChanged(54, 0, at + 0.1);
        // Moves the next tap clear of this one: the first runs from 0 to 0.1 s, the second from 1
        // to 1.1 s.
        at += 1;
    }
    if (armed.triggers != std::size_t(state.iterations())) state.SkipWithError("a press did not trigger");
}
BENCHMARK(BM_HoldKeyPressToTrigger);

// XTest presses of the right Ctrl key (evdev keycode 105, as on Xvfb) until the manager reports each.
void BM_X11HoldKeyPressToTrigger(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        state.SkipWithError("DISPLAY is not set: run inside Scripts/desktop-session");
        return;
    }
    RunLoop loop;
    ManualClock clock;
    const auto system = X11GlobalShortcuts::connect(clock, loop);
    // A second connection to the same display sends the keys, so they reach the manager's
    // connection through the server as another client's input.
    xcb_connection_t* driver = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through the connection's error state, not a null pointer, so
    // even a failed one must be disconnected.
    if (!system || xcb_connection_has_error(driver)) {
        state.SkipWithError("no X server answers");
        xcb_disconnect(driver);
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(driver)).data->root;
    // A release need not cause a trigger, so the loop below needs this count to know that it has
    // arrived.
    CountingShortcuts shortcuts(*system);
    HotkeyManager manager(shortcuts, clock, loop);
    std::size_t triggers = 0;
    bool recording = false;
    manager.onTrigger = [&](HotkeyManager::TriggerPhase phase, const std::string&) {
        ++triggers;
        recording = phase == HotkeyManager::TriggerPhase::start;
    };
    manager.dictationActive = [&] { return recording; };
    manager.installFnTap();
    constexpr std::uint8_t rightCtrlKeycode = 105;
    for (auto _ : state) {
        const auto before = triggers;
        xcb_test_fake_input(driver, XCB_KEY_PRESS, rightCtrlKeycode, XCB_CURRENT_TIME, root, 0, 0, 0);
        // xcb buffers requests: without the flush the press could stay in this process until the
        // wait times out.
        xcb_flush(driver);
        if (!loop.runUntil([&] { return triggers > before; }, std::chrono::seconds(5))) {
            state.SkipWithError("the press did not reach the manager");
            break;
        }
        state.PauseTiming();
        // Read before the release is sent, so that its event can't slip in ahead of the
        // comparison.
        const auto events = shortcuts.modifierEvents;
        xcb_test_fake_input(driver, XCB_KEY_RELEASE, rightCtrlKeycode, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_flush(driver);
        const bool released = loop.runUntil([&] { return shortcuts.modifierEvents > events; }, std::chrono::seconds(5));
        // Resumed before the result is checked, so both the next iteration and the break leave
        // with the timer running.
        state.ResumeTiming();
        if (!released) {
            state.SkipWithError("the release did not reach the manager");
            break;
        }
    }
    // After a break the key may still be down on the server, which would affect the rest of the
    // session; after a normal end it is already up.
    xcb_test_fake_input(driver, XCB_KEY_RELEASE, rightCtrlKeycode, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(driver);
    xcb_disconnect(driver);
}
BENCHMARK(BM_X11HoldKeyPressToTrigger)->Unit(benchmark::kMicrosecond);

} // namespace
