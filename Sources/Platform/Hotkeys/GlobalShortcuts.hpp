#pragma once
// The platform seam of global shortcuts: chords registered for the whole desktop, the state of the
// modifier keys that can be held to talk, a monitor of other key presses, and the keyboard layout's
// text of a key. Key codes and modifier bits are the stored ones (KeyChord); the implementation
// translates them to the keys of this desktop.

#include "ScrivetCore/Store/KeyChord.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace scrivet {

// What the platform reports. Every handler runs on the main queue, in the order the keys were seen.
struct GlobalShortcutHandlers {
    // A registered chord was pressed (again, when the key repeats) or released.
    std::function<void(std::uint32_t id, bool pressed)> hotKey;
    // A modifier key went down or up: its key code (54 right ⌘, 55 ⌘, 58 ⌥, 61 right ⌥, 59 ⌃, 62 right ⌃),
    // the modifier-flag word after the change (ModifierFlags), and the monotonic time in seconds
    // (Clock::uptimeNanos) when the platform saw it.
    std::function<void(std::uint32_t keyCode, std::uint64_t flags, double at)> modifiersChanged;
    // A key that is not a modifier went down, while the key-down monitor is on.
    std::function<void()> keyDown;
};

// Thread safety: every member is called on the main thread.
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;

    // Replaces the handlers; empty handlers stop the deliveries (work already queued is dropped).
    virtual void setHandlers(GlobalShortcutHandlers handlers) = 0;

    // Registers `chord` under `id` (replacing what `id` held): 0 on success, else the platform's status
    // (for example a chord another application holds), and nothing is registered then.
    virtual int registerHotKey(std::uint32_t id, const KeyChord& chord) = 0;
    virtual void unregisterHotKey(std::uint32_t id) = 0;

    // Whether modifier keys and other applications' key presses may be watched (the trust the
    // hold-to-talk key needs).
    virtual bool isTrusted() = 0;
    // Starts reporting modifier keys; true when they are reported (already or from now on).
    virtual bool startModifierWatch() = 0;
    // Turns the key-down monitor on or off.
    virtual void setKeyDownMonitor(bool enabled) = 0;

    // The current layout's text of a key code with no modifier held (dead keys give nothing), or
    // nothing when the layout has none.
    virtual std::optional<std::string> layoutText(std::uint32_t keyCode) = 0;
    // The stored key code of the key at a native key code (on X11 the keycode a key event carries);
    // nothing for a key no stored code names.
    virtual std::optional<std::uint32_t> storedKeyCode(std::uint32_t nativeKeyCode) = 0;
};

} // namespace scrivet
