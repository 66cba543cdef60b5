#pragma once
// The global shortcut manager: turns the toggle, cycle-style and Slate chords and the hold-to-talk key
// into take triggers, whatever application is in front. It decides nothing about takes: it reports
// phases and sources through the callbacks the application installs and asks whether a take records.
//
// A tap of the hold-to-talk key latches a hands-free take, a longer hold is push-to-talk, and another
// key pressed while a right-hand modifier holds its take cancels it (chord abort). The Slate chord's
// presses and releases drive a SlateKeyMachine. While a shortcut recorder is open the chords are
// unregistered and the hold-to-talk key is ignored. On this desktop the Fn (globe) key is held as the
// right Ctrl key, the same key as the right ⌘, with the Fn rules (no chord abort).
//
// Thread safety: main thread only (asserted); the platform delivers its events on the main queue and
// the Slate hold timer fires there. The seam, the clock and the main queue outlive the manager.

#include "Platform/Hotkeys/GlobalShortcuts.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetMac/Hotkey/FnTriggerGate.hpp"
#include "ScrivetMac/Hotkey/ShortcutConfig.hpp"
#include "ScrivetMac/Hotkey/SlateKeyMachine.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace scrivet {

class MainQueue;

class HotkeyManager {
public:
    enum class TriggerPhase { start, stop, cancel };

    static constexpr std::uint32_t toggleId = 1;
    static constexpr std::uint32_t cycleId = 2;
    static constexpr std::uint32_t slateId = 3;
    // How long a chord counts as still held without a release: a second press within it is a repeat.
    static constexpr double carbonHoldTTL = 5;

    HotkeyManager(GlobalShortcuts& shortcuts, Clock& clock, MainQueue& mainQueue);
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    // Installed by the application; each may be empty, and an empty question answers false.
    std::function<void(TriggerPhase phase, const std::string& source)> onTrigger;
    std::function<void()> onCycleMode;
    std::function<void(SlateKeyMachine::Action)> onSlateAction;
    std::function<bool()> slateDictationActive;
    std::function<bool()> dictationActive;

    // Takes a new configuration: nothing when equal; a new hold key first stops the take the old one owns.
    void apply(const ShortcutConfig& config);
    const ShortcutConfig& config() const { return config_; }

    bool fnPushToTalkEnabled() const { return fnPushToTalkEnabled_; }
    // Turning it off stops the take the hold key owns ("ptt-disabled").
    void setFnPushToTalkEnabled(bool enabled);

    // Starts taking chord events (once); registerHotkeys() then registers the three chords, each on its
    // own: a chord that cannot be registered is logged and the others still work.
    void installCarbonHotkey();
    void registerHotkeys();
    void unregisterHotkeys();

    // Starts watching the hold-to-talk key; false without the trust it needs (call again later).
    bool installFnTap();

    // Each open shortcut recorder; while any is open the chords are unregistered.
    void beginShortcutRecording(const Uuid& id);
    void endShortcutRecording(const Uuid& id);

    // Other start paths release the hold key's claim before they start a take, so that the hold key's
    // release never stops a take it did not start.
    void releaseHoldClaim() { fnGate_.ownsTake = false; }
    // The hold key started the take being recorded, and its release (or next press) stops it.
    bool holdKeyOwnsTake() const { return fnGate_.ownsTake; }

private:
    double now() const;
    void hotKeyEvent(std::uint32_t id, bool pressed);
    void handleToggle();
    void handleSlateKey(bool pressed);
    void sendSlateAction(SlateKeyMachine::Action action);
    void handleFlagsChanged(std::uint32_t keyCode, std::uint64_t flags, double at);
    void fnTransition(bool down, double at);
    void stopOwnedHoldTake(std::string_view reason);
    void syncChordAbortMonitor();
    void holdChordAbort();
    bool recording() const { return dictationActive && dictationActive(); }
    std::string traceSource(std::string_view suffix) const;

    GlobalShortcuts& shortcuts_;
    Clock& clock_;
    MainQueue& mainQueue_;
    SequenceChecker sequence_;
    Log log_{"com.scrivet.mac", "trigger"};

    SlateKeyMachine slateMachine_;
    std::unique_ptr<Clock::Timer> slateHoldTimer_;
    std::set<std::uint32_t> registered_;
    bool carbonHandlerInstalled_ = false;
    bool tapInstalled_ = false;
    bool fnDown_ = false;
    std::map<std::uint32_t, double> carbonDownAt_;
    bool toggledOn_ = false;
    ShortcutConfig config_;
    bool shortcutRecording_ = false;
    bool fnPushToTalkEnabled_ = true;
    bool chordAbortMonitor_ = false;
    std::set<Uuid> recordingSessions_;
    FnTriggerGate fnGate_;
};

} // namespace scrivet
