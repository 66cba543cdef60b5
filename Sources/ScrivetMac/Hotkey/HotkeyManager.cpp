/*
 * Two event streams from the platform seam end in the application's callbacks. Chord events go
 * through hotKeyEvent, which drops repeats and then branches to the toggle, the style cycle or the
 * Slate machine; modifier changes go through handleFlagsChanged, which passes changes of the
 * configured key to fnGate_. The streams meet in fnGate_.ownsTake: a toggle start clears it, and a
 * stop or cancel on behalf of the hold key requires it. Chord events count only after
 * installCarbonHotkey, modifier events only after installFnTap has succeeded.
 */
#include "ScrivetMac/Hotkey/HotkeyManager.hpp"

#include "ScrivetMac/Hotkey/KeyLabels.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {
namespace {

// The key code of the hold key's modifier events on this desktop: Fn is held as the right Ctrl key,
// which is the right ⌘ (⌘ is Ctrl here).
std::uint32_t eventKeyCode(HoldToTalkKey key) {
    return key == HoldToTalkKey::globe ? keyCode(HoldToTalkKey::rightCommand) : keyCode(key);
}

} // namespace

HotkeyManager::HotkeyManager(GlobalShortcuts& shortcuts, Clock& clock, MainQueue& mainQueue)
    : shortcuts_(shortcuts), clock_(clock), mainQueue_(mainQueue), sequence_(mainQueue) {
    shortcuts_.setHandlers({
        .hotKey = [this](std::uint32_t id, bool pressed) { hotKeyEvent(id, pressed); },
        .modifiersChanged = [this](std::uint32_t code, std::uint64_t flags,
                                   double at) { handleFlagsChanged(code, flags, at); },
        .keyDown = [this] {
            if (chordAbortMonitor_ && fnDown_) holdChordAbort();
        },
    });
}

HotkeyManager::~HotkeyManager() {
    // The handlers capture this, so they are replaced before anything else is taken down.
    shortcuts_.setHandlers({});
    for (const auto id : registered_) shortcuts_.unregisterHotKey(id);
    if (chordAbortMonitor_) shortcuts_.setKeyDownMonitor(false);
}

double HotkeyManager::now() const { return double(clock_.uptimeNanos()) / 1e9; }

std::string HotkeyManager::traceSource(std::string_view suffix) const {
    return std::string(traceName(config_.holdKey)) + "-" + std::string(suffix);
}

void HotkeyManager::apply(const ShortcutConfig& config) {
    sequence_.assertOnSequence("HotkeyManager::apply");
    if (config == config_) return;
    if (config.holdKey == config_.holdKey) {
        config_ = config;
    } else {
        // Must run before config_ is replaced: traceSource names the key from config_, so the stop
        // is reported under the old key.
        stopOwnedHoldTake("remapped");
        log_.notice("hold-to-talk key changed to " + std::string(toRaw(config.holdKey)));
        config_ = config;
        syncChordAbortMonitor();
    }
    // While a recorder is open only config_ changes; endShortcutRecording registers the new chords
    // when the last recorder closes.
    if (carbonHandlerInstalled_ && !shortcutRecording_) registerHotkeys();
}

void HotkeyManager::setFnPushToTalkEnabled(bool enabled) {
    sequence_.assertOnSequence("HotkeyManager::setFnPushToTalkEnabled");
    if (enabled == fnPushToTalkEnabled_) return;
    fnPushToTalkEnabled_ = enabled;
    if (!enabled) stopOwnedHoldTake("ptt-disabled");
    syncChordAbortMonitor();
}

void HotkeyManager::installCarbonHotkey() {
    sequence_.assertOnSequence("HotkeyManager::installCarbonHotkey");
    carbonHandlerInstalled_ = true;
}

void HotkeyManager::registerHotkeys() {
    sequence_.assertOnSequence("HotkeyManager::registerHotkeys");
    unregisterHotkeys();
    const struct {
        std::uint32_t id;
        const KeyChord& chord;
        std::string_view name;
    } chords[] = {{toggleId, config_.toggle, "toggle"}, {cycleId, config_.cycle, "cycle-style"},
                  {slateId, config_.slate, "slate"}};
    // registered_ takes only the ids that succeeded (status 0), so unregisterHotkeys never
    // releases a chord that was refused.
    for (const auto& entry : chords) {
        const int status = shortcuts_.registerHotKey(entry.id, entry.chord);
        if (status == 0) {
            registered_.insert(entry.id);
            continue;
        }
        const auto text = KeyLabels::displayText(entry.chord, [this](std::uint32_t code) {
            return shortcuts_.layoutText(code);
        });
        log_.notice("hotkey register failed for " + std::string(entry.name) + " (" + text + ", status " +
                    std::to_string(status) + ")");
    }
}

void HotkeyManager::unregisterHotkeys() {
    sequence_.assertOnSequence("HotkeyManager::unregisterHotkeys");
    for (const auto id : registered_) shortcuts_.unregisterHotKey(id);
    registered_.clear();
    // A stamp left behind would make a first press after registering again look like a repeat if
    // it came within carbonHoldTTL.
    carbonDownAt_.clear();
    slateHoldTimer_.reset();
    // Read before the machine is replaced, which discards it. The chord is unregistered by now, so
    // a running hold is ended here instead of waiting for its release.
    const bool holdWasActive = slateMachine_.holdActive;
    slateMachine_ = SlateKeyMachine{};
    if (holdWasActive) sendSlateAction(SlateKeyMachine::Action::endHoldDictation);
}

bool HotkeyManager::installFnTap() {
    sequence_.assertOnSequence("HotkeyManager::installFnTap");
    if (!shortcuts_.isTrusted()) return false;
    if (tapInstalled_) return true;
    if (!shortcuts_.startModifierWatch()) return false;
    tapInstalled_ = true;
    // A monitor turned on before the watch started is turned off, and syncChordAbortMonitor turns
    // it on again if the hold key still wants it.
    if (chordAbortMonitor_) {
        shortcuts_.setKeyDownMonitor(false);
        chordAbortMonitor_ = false;
    }
    syncChordAbortMonitor();
    return true;
}

void HotkeyManager::beginShortcutRecording(const Uuid& id) {
    sequence_.assertOnSequence("HotkeyManager::beginShortcutRecording");
    recordingSessions_.insert(id);
    const bool was = shortcutRecording_;
    shortcutRecording_ = true;
    if (!was && carbonHandlerInstalled_) unregisterHotkeys();
}

void HotkeyManager::endShortcutRecording(const Uuid& id) {
    sequence_.assertOnSequence("HotkeyManager::endShortcutRecording");
    recordingSessions_.erase(id);
    // The old value keeps an end without a matching begin from registering the chords again.
    const bool was = shortcutRecording_;
    shortcutRecording_ = !recordingSessions_.empty();
    if (was && !shortcutRecording_ && carbonHandlerInstalled_) registerHotkeys();
}

void HotkeyManager::hotKeyEvent(std::uint32_t id, bool pressed) {
    sequence_.assertOnSequence("HotkeyManager hot-key event");
    if (!carbonHandlerInstalled_) return;
    if (pressed) {
        const double at = now();
        // Each repeat moves the stamp, so the limit runs from the latest press: presses at 10.0 s
        // and 10.4 s are one hold, 15.3 s would still be a repeat (4.9 s later), but 15.5 s would
        // be a fresh press.
        if (const auto it = carbonDownAt_.find(id); it != carbonDownAt_.end() && at - it->second < carbonHoldTTL) {
            it->second = at; // a second press without a release: the key repeats
            return;
        }
        carbonDownAt_[id] = at;
        // A chord typed while a right-hand modifier holds its take does not reach the shortcuts.
        if (fnDown_ && config_.holdKey != HoldToTalkKey::globe && fnGate_.ownsTake) return;
    } else {
        // With the stamp gone, the next press counts as fresh however soon it comes.
        carbonDownAt_.erase(id);
    }
    if (id == cycleId) {
        if (pressed && onCycleMode) onCycleMode();
    } else if (id == slateId) {
        handleSlateKey(pressed);
    } else if (pressed) {
        handleToggle();
    }
}

void HotkeyManager::handleToggle() {
    TriggerPhase phase;
    // The phase follows the reported recording state, so a take that ended elsewhere cannot leave
    // the toggle inverted. toggledOn_ decides only when no dictationActive is installed.
    if (dictationActive) {
        phase = dictationActive() ? TriggerPhase::stop : TriggerPhase::start;
        toggledOn_ = phase == TriggerPhase::start;
    } else {
        phase = toggledOn_ ? TriggerPhase::stop : TriggerPhase::start;
        toggledOn_ = !toggledOn_;
    }
    // The claim is dropped before the trigger goes out; otherwise the hold key's next release or
    // press could stop a take that the chord started.
    if (phase == TriggerPhase::start) fnGate_.ownsTake = false;
    if (onTrigger) onTrigger(phase, "hotkey-toggle");
}

void HotkeyManager::handleSlateKey(bool pressed) {
    const double at = now();
    if (pressed) {
        const bool dictating = slateDictationActive && slateDictationActive();
        const auto action = slateMachine_.pressed(at, dictating);
        slateHoldTimer_.reset();
        if (const auto deadline = slateMachine_.pendingHoldDeadline) {
            // A deadline of 12.4 s seen at 12.1 s leaves 0.3 s; one already past gives 0 rather
            // than a negative delay.
            const double left = std::max(0.0, *deadline - at);
            slateHoldTimer_ = clock_.schedule(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(left)),
                                              std::nullopt, mainQueue_, [this] {
                                                  sendSlateAction(slateMachine_.holdTimerFired(now()));
                                              });
        }
        sendSlateAction(action);
    } else {
        // Cancelled before the release is handled, so the hold timer does not fire for a key that
        // is already up.
        slateHoldTimer_.reset();
        sendSlateAction(slateMachine_.released(at));
    }
}

void HotkeyManager::sendSlateAction(SlateKeyMachine::Action action) {
    if (action != SlateKeyMachine::Action::none && onSlateAction) onSlateAction(action);
}

void HotkeyManager::handleFlagsChanged(std::uint32_t keyCode, std::uint64_t flags, double at) {
    sequence_.assertOnSequence("HotkeyManager modifier event");
    if (!tapInstalled_ || keyCode != eventKeyCode(config_.holdKey) || !fnPushToTalkEnabled_ || shortcutRecording_)
        return;
    const bool down = isDown(config_.holdKey, flags);
    // Repeated reports of the same state end here. After stopOwnedHoldTake has cleared fnDown_,
    // the release of a key still held is also dropped here.
    if (down == fnDown_) return;
    fnDown_ = down;
    fnTransition(down, at);
}

void HotkeyManager::fnTransition(bool down, double at) {
    // Sampled once, so the gate and the log line see the same state. With no take running, a press
    // at 20.0 s starts one; a release at 20.2 s returns none and latches it, while a release at
    // 20.5 s passes the 0.35 s threshold and stops it.
    const bool active = recording();
    switch (fnGate_.event(down, at, active)) {
    case FnTriggerGate::Action::start:
        if (onTrigger) onTrigger(TriggerPhase::start, traceSource("press"));
        break;
    case FnTriggerGate::Action::stop:
        if (onTrigger) onTrigger(TriggerPhase::stop, traceSource(down ? "tap-stop" : "release"));
        break;
    case FnTriggerGate::Action::none:
        log_.notice(traceSource(down ? "press" : "release") +
                    " ignored (graze, latch, or take already ended; recording=" + (active ? "true" : "false") + ")");
        break;
    }
}

void HotkeyManager::stopOwnedHoldTake(std::string_view reason) {
    // The claim is tested before it is cleared below. The gate's own fnDown stays as it was; if it
    // is still true, the gate treats the next press as a fresh one.
    if (fnGate_.ownsTake && recording() && onTrigger) onTrigger(TriggerPhase::stop, traceSource(reason));
    fnDown_ = false;
    fnGate_.ownsTake = false;
}

void HotkeyManager::syncChordAbortMonitor() {
    // Only right-hand modifiers need the monitor. Comparing with chordAbortMonitor_ means the seam
    // is called on a change only, so this may be run after any setting changes.
    const bool wanted = fnPushToTalkEnabled_ && config_.holdKey != HoldToTalkKey::globe;
    if (wanted && !chordAbortMonitor_) {
        shortcuts_.setKeyDownMonitor(true);
        chordAbortMonitor_ = true;
    } else if (!wanted && chordAbortMonitor_) {
        shortcuts_.setKeyDownMonitor(false);
        chordAbortMonitor_ = false;
    }
}

void HotkeyManager::holdChordAbort() {
    // The claim is left in place: once dictationActive answers false, further key presses cancel
    // nothing, and the hold key's release makes the gate drop the claim without a stop.
    if (fnDown_ && fnGate_.ownsTake && recording() && onTrigger)
        onTrigger(TriggerPhase::cancel, traceSource("chord-abort"));
}

} // namespace scrivet
