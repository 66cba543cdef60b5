#pragma once
// The take triggers: the global shortcuts, the hold-to-talk key, the Slate key, the status menu's
// start/stop item and the URL scheme turned into calls on the take controller, and the recording
// overlay shown while a take runs and hidden 0.9 s after it ends.
//
// A signed-out user never reaches the controller: the menu and the URL scheme bring sign-in forward,
// saying that dictation needs it; a shortcut does so only while no onboarding window is open (whose
// practice page says it). With the hold-to-talk switch off every
// shortcut start or stop toggles by the controller's recording flag; with it on the phase is obeyed.
// The menu and the URL scheme release the hold key's claim before they start a take, so that the
// key's release never stops a take it did not start.
//
// Thread safety: main thread only; the callbacks installed on the shortcut manager hold the
// triggers weakly (they do nothing, and the questions answer false, once the triggers are gone).

#include "ScrivetMac/Hotkey/HotkeyManager.hpp"
#include "ScrivetMac/Triggers/AppURL.hpp"
#include "ScrivetMac/Triggers/TriggerController.hpp"

#include "ScrivetCore/Store/Settings.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class MainQueue;

// What the triggers use of the application: the account, its windows and panels, the settings.
class TriggerHost {
public:
    virtual ~TriggerHost() = default;

    virtual bool isSignedIn() const = 0;
    virtual bool isOnboardingOpen() const = 0;
    // Brings the sign-in window forward with the line that dictation needs a signed-in account.
    virtual void openSignInToDictate() = 0;
    virtual Settings settings() const = 0;
    // Moves the clean-up style on (saved to the settings) and answers the new one.
    virtual FormattingMode cycleFormattingMode() = 0;

    virtual bool isSlatePanelVisible() const = 0;
    virtual void orderOutSlate() = 0;
    virtual void openSlate(bool activate) = 0;
    virtual void beginSlateDictation(bool handsFree) = 0;

    virtual void ensureLivePreviewPanel() = 0;
    virtual void showOverlay() = 0;
    virtual void hideOverlay() = 0;
    // The command bar, when it exists and is shown, hidden without a fade.
    virtual void hideCommandBarAtOnce() = 0;
    // The command input panel, when visible, no longer shows dictation.
    virtual void endCommandInputDictating() = 0;
    virtual void refreshCommandBarVisibility() = 0;
};

class TakeTriggers {
public:
    static constexpr Duration overlayHideDelay = std::chrono::milliseconds(900);

    struct Dependencies {
        TriggerController& controller;
        TriggerHost& host;
        // None when the global shortcuts could not be set up (no X server): the menu, the URL scheme and
        // the overlay work all the same.
        HotkeyManager* hotkeys;
        Clock& clock;
        MainQueue& mainQueue;
    };
    static std::shared_ptr<TakeTriggers> make(Dependencies dependencies);
    TakeTriggers(const TakeTriggers&) = delete;
    TakeTriggers& operator=(const TakeTriggers&) = delete;

    // Installs the shortcut manager's five callbacks, applies the shortcut settings and arms it (logged
    // and nothing else without a shortcut manager).
    void wireHotkeys();
    // The shortcuts and the hold-to-talk switch of `settings` (at launch and when they change).
    void applyShortcutSettings(const Settings& settings);

    // The shortcut manager's callbacks.
    void onTrigger(HotkeyManager::TriggerPhase phase, std::string_view source);
    void onCycleMode();
    void onSlateAction(SlateKeyMachine::Action action);
    bool dictationActive() const;
    bool slateDictationActive() const;

    // The status menu's start/stop item.
    void toggleDictation();
    // URLs handed over by the desktop or a second launch, handled in order. Refused texts and other
    // schemes are logged and dropped first; signed out, any URL of the scheme left opens sign-in
    // once; unknown hosts ask for nothing.
    void openURLs(const std::vector<std::string>& urls);

    // Shows and hides the overlay as the controller's state and listen notice change.
    void observeState();
    // The overlay is wanted while the state is not idle, or while the notice is a slow engage.
    static bool overlayWanted(const TakeState& state, const std::optional<ListenNotice>& notice);

private:
    explicit TakeTriggers(Dependencies dependencies);
    void stateChanged(const TakeState& state, const std::optional<ListenNotice>& notice);
    void deliverOverlayWanted(bool wanted);
    void releaseHoldClaimIfIdle();
    void startFocusedTake(std::string_view trigger);

    Dependencies deps_;
    Log log_{"com.scrivet.mac", "trigger"};
    std::optional<bool> lastOverlayWanted_;
    std::unique_ptr<Clock::Timer> overlayHideTask_;
    SequenceChecker sequence_;
    // Last: the shortcut callbacks, the state observation and the hide timer reach this through it.
    WeakFactory<TakeTriggers> weak_;
};

} // namespace scrivet
