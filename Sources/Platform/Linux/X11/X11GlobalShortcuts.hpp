#pragma once
// Global shortcuts on an X11 desktop. Chords are passive key grabs on the root window (one per Caps
// Lock and Num Lock state) with detectable auto-repeat, so a held chord repeats as presses without
// releases. The grab a chord's press makes active is let go at once, so that the focused window keeps
// the focus while the keys are down; the chord's release is read from the raw key events. The
// hold-to-talk keys and the key-down monitor read XInput 2 raw key events, which take nothing from the
// focused application and arrive whatever window has the focus. Key positions and layout text come
// from xkbcommon. The X connection runs on a thread of its own (an event loop woken through a pipe);
// events are handed to the main queue; the destructor stops and joins the thread.
//
// Thread safety: every member on the main thread; the event thread touches only the connection, the
// grab table (under a lock) and the main queue.

#include "Platform/Hotkeys/GlobalShortcuts.hpp"

#include <memory>
#include <string>

namespace scrivet {

class Clock;
class MainQueue;

class X11GlobalShortcuts final : public GlobalShortcuts {
public:
    // Connects to `display` (the DISPLAY variable when empty); nothing when no X server answers or it
    // lacks the XKB extension.
    static std::unique_ptr<X11GlobalShortcuts> connect(Clock& clock, MainQueue& mainQueue, const std::string& display = {});
    ~X11GlobalShortcuts() override;
    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    void setHandlers(GlobalShortcutHandlers handlers) override;
    // 0, or the X error code (10, BadAccess, when another client holds the chord); -1 when the layout
    // has no such key.
    int registerHotKey(std::uint32_t id, const KeyChord& chord) override;
    void unregisterHotKey(std::uint32_t id) override;
    // XInput 2.2 and XTest present. There is no prompt to ask for more.
    bool isTrusted() override;
    bool startModifierWatch() override;
    void setKeyDownMonitor(bool enabled) override;
    std::optional<std::string> layoutText(std::uint32_t keyCode) override;
    // By the key's XKB name (X11KeyMap::keyCodeOfXkbName), whatever the layout types on it.
    std::optional<std::uint32_t> storedKeyCode(std::uint32_t nativeKeyCode) override;

    struct Impl;

private:
    explicit X11GlobalShortcuts(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace scrivet
