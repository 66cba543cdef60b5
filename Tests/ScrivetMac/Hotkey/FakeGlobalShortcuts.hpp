#pragma once
// A GlobalShortcuts seam driven by the test: it records registrations and the monitor, fails chosen
// registrations, and delivers key events to the handlers at once (the test runs on the main thread).

#include "Platform/Hotkeys/GlobalShortcuts.hpp"

#include <map>
#include <vector>

namespace scrivet::test {

class FakeGlobalShortcuts final : public GlobalShortcuts {
public:
    void setHandlers(GlobalShortcutHandlers h) override { handlers = std::move(h); }
    int registerHotKey(std::uint32_t id, const KeyChord& chord) override {
        ++registerCalls;
        if (const auto it = failWith.find(id); it != failWith.end()) return it->second;
        registered[id] = chord;
        return 0;
    }
    void unregisterHotKey(std::uint32_t id) override { registered.erase(id); }
    bool isTrusted() override { return trusted; }
    bool startModifierWatch() override { return watching = true; }
    void setKeyDownMonitor(bool enabled) override { monitor = enabled; }
    std::optional<std::string> layoutText(std::uint32_t keyCode) override {
        if (const auto it = layout.find(keyCode); it != layout.end()) return it->second;
        return std::nullopt;
    }
    std::optional<std::uint32_t> storedKeyCode(std::uint32_t nativeKeyCode) override {
        if (const auto it = keyCodes.find(nativeKeyCode); it != keyCodes.end()) return it->second;
        return std::nullopt;
    }

    // Key events as the platform delivers them (only while watched, as the X11 side does).
    void hotKey(std::uint32_t id, bool pressed) {
        if (registered.contains(id) && handlers.hotKey) handlers.hotKey(id, pressed);
    }
    void modifiers(std::uint32_t code, std::uint64_t flags, double at) {
        if (watching && handlers.modifiersChanged) handlers.modifiersChanged(code, flags, at);
    }
    void keyDown() {
        if (monitor && handlers.keyDown) handlers.keyDown();
    }

    GlobalShortcutHandlers handlers;
    std::map<std::uint32_t, KeyChord> registered;
    std::map<std::uint32_t, int> failWith;
    std::map<std::uint32_t, std::string> layout;
    std::map<std::uint32_t, std::uint32_t> keyCodes; // native key code → stored key code
    int registerCalls = 0;
    bool trusted = true;
    bool watching = false;
    bool monitor = false;
};

} // namespace scrivet::test
