#pragma once
// What the dashboard's pages are built with: the application's objects and narrow seams where the real
// object is big (the take controller's state, the permissions, the shortcut manager's recorder pause, the
// custom transforms' list), and each page's own actions. Every object outlives the dashboard window; the
// delegate owns them.
//
// Thread safety: main thread only.

#include "ScrivetMac/Audio/AudioDevices.hpp"
#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/DashboardRouter.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"

#include "Platform/Accessibility/AccessibilitySwitch.hpp"
#include "Platform/Workspace/DesktopSettings.hpp"

#include "ScrivetCore/Support/Observable.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Transforms/CustomTransform.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace scrivet {

class AppStore;
class Appearance;
class AudioFilePlayer;
class Clock;
class MainQueue;
class NotificationCenter;
class SlateNotesStore;
class UserDefaults;
class WorkQueue;

// The take controller's state as the pages read it.
class DashboardTakeState {
public:
    virtual ~DashboardTakeState() = default;
    // A take records into the Slate now, whatever note it names.
    virtual bool recordingIntoSlate() const = 0;
    // Whether a take records; announced at each change.
    virtual Observable<bool>& isRecording() = 0;
};

// The permissions as the pages show them: the last answers, read at once, never asking the user.
class DashboardPermissions {
public:
    virtual ~DashboardPermissions() = default;
    virtual bool microphoneAuthorized() const = 0;
    virtual bool accessibilityTrusted() const = 0;
    // On-device speech recognition (optional): its model is installed.
    virtual bool speechRecognitionAuthorized() const = 0;
    // Reads the three again off the main thread; the observers hear on the main queue when one changed.
    virtual void resample() = 0;
    virtual std::size_t addObserver(std::function<void()> changed) = 0;
    virtual void removeObserver(std::size_t id) = 0;
    // The actions the settings page's rows offer, as onboarding's screens offer them: turning the
    // desktop's accessibility switch on and reading it back (`done` runs once, on any thread, with the
    // outcome), and whether a tool that shows one of the desktop's settings pages is installed, and
    // starting it.
    virtual void turnOnAccessibility(std::function<void(AccessibilitySwitchOutcome)> done) = 0;
    virtual bool canOpenSettings(DesktopSettingsPage page) const = 0;
    virtual void openSettings(DesktopSettingsPage page) = 0;
};

// The shortcut manager's pause while a shortcut recorder of the settings page is open: the global
// chords are released from the first begin to the last end.
class ShortcutRecording {
public:
    virtual ~ShortcutRecording() = default;
    virtual void beginShortcutRecording(const Uuid& recorder) = 0;
    virtual void endShortcutRecording(const Uuid& recorder) = 0;
};

// What the history page needs of the desktop beyond the store: the player of recorded files, the worker
// it opens them on, and the clipboard.
class HistoryDesktop {
public:
    virtual ~HistoryDesktop() = default;
    virtual AudioFilePlayer& recordings() = 0;
    // A worker for the page's player, which opens recordings there one at a time, off the main thread;
    // the player keeps it for its life.
    virtual std::shared_ptr<WorkQueue> recordingsWorker() = 0;
    // Puts plain text on the clipboard.
    virtual void copyText(const std::string& text) = 0;
};

struct DashboardPageInputs {
    AppStore& store; // the published fields the pages follow, and the store's operations
    DashboardRouter& router;
    NotificationCenter& notifications;
    SlateNotesStore& slate;
    DashboardTakeState& takeState;
    UserDefaults& defaults;
    Clock& clock;
    MainQueue& mainQueue;
    const Appearance& appearance;
    DashboardPermissions& permissions;
    ShortcutRecording& shortcutRecording;
    HistoryDesktop& historyDesktop;
    std::function<std::vector<InputDevice>()> inputDevices; // read anew at each call
    KeyLabels::LayoutText keyLayout;                         // the key labels of the current layout
    // The stored key code of the key at a native key code (an X keycode, what a Qt key event carries as
    // its native scan code); nothing for a key no stored code names, or without an X server.
    std::function<std::optional<std::uint32_t>(std::uint32_t nativeKeyCode)> storedKeyCode;
};

// The settings page's sets of actions: the account and memory sections', the facts', and the custom
// transforms' (none where the application keeps none: the page leaves their section out).
struct SettingsPageActions {
    SettingsActions& account;
    FactActions& facts;
    TransformActions* transforms = nullptr;
};

// Each page's actions.
struct DashboardPageActions {
    OverviewActions& overview;
    SlatePageActions& slate;
    FixSuggestionActions& dictionary;
    VocabularyActions& vocabulary;
    HistoryActions& history;
    SettingsPageActions settings;

    // Every page's actions answered by the application's one set.
    static DashboardPageActions of(DashboardActions& actions) {
        return {actions, actions, actions, actions, actions, {actions, actions, &actions}};
    }
};

} // namespace scrivet
