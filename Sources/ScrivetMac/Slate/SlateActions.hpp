#pragma once
// The Slate's floating window and what connects it to the rest of the application: opening it (built
// once, then only ordered in and out), inserting a note's text into the application the user came
// from, refining a note through the backend, dictating into a note from the window's microphone
// button ("slate-mic") or from the Slate shortcut ("slate-key"), and the take controller's two notices:
// a take caught in the Slate and a take dictated into it.
//
// Insertion returns to the application that was in front when the Slate was last opened (remembered
// only when it was another process): with this application active, that application is activated and
// the text inserted 0.25 s later (unless this application is still active then: the switch was
// refused, and a paste would land in the Slate itself); with this application inactive the text is
// inserted at once; with nowhere to return to, the text goes to the clipboard with a toast saying so.
//
// The methods the take triggers call (isSlatePanelVisible, orderOutSlate, openSlate, beginSlateDictation)
// and the dashboard's Slate page calls (insertFromSlate, refineSlateNote, toggleSlateDictation) have
// their signatures, so the application forwards them one to one.
//
// Thread safety: main thread only. The refinement runs on the worker queue and hands its answer back
// on the main queue; delayed work (the 0.25 s insert, the refinement's answer) does nothing once the
// actions are gone, and the refinement's `done` then hears none.

#include "ScrivetMac/Insertion/TextInserter.hpp"
#include "ScrivetMac/Slate/SlateNotebook.hpp"

#include "Platform/Workspace/Workspace.hpp"

#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class MainQueue;
class NoteRefiner;
class TriggerController;
class WorkQueue;

// What the Slate's view is built with; rebuilt when the settings change, so that the shortcut label
// follows them. The closures hold the actions weakly: they do nothing (the refinement answers none)
// once the actions are gone.
struct SlateView {
    SlateNotebook* slate = nullptr;
    bool embedded = false; // the stand-alone window, not the dashboard's page
    std::function<void(const std::string& text)> onInsert;
    std::function<void(const std::string& text, const std::string& instruction,
                       std::function<void(std::optional<std::string>)> done)>
        onRefine;
    std::string hotkeyLabel; // the Slate shortcut's label
    std::function<void(const Uuid& noteID)> onDictate;
};

// The floating Slate window. Closing it only hides it. Main thread.
class SlateWindow {
public:
    virtual ~SlateWindow() = default;
    virtual bool isVisible() const = 0;
    // Shows the window in front; with `activate` it also takes the focus (the application becomes
    // active), without it the focus stays where it is.
    virtual void present(bool activate) = 0;
    virtual void orderOut() = 0;
    virtual void replaceView(SlateView view) = 0;
    // Whether a take into the Slate is recording (the microphone button shows stop).
    virtual void setDictating(bool dictating) = 0;
};

// What the Slate's actions use of the application.
class SlateHost {
public:
    virtual ~SlateHost() = default;

    virtual bool isSignedIn() const = 0;
    virtual bool isOnboardingOpen() const = 0;
    virtual void openSignIn() = 0;
    // Clears the hold-to-talk key's claim on the take, so that its release never stops a Slate take.
    virtual void releaseHoldClaim() = 0;
    // The Slate shortcut's label (modifier glyphs then the key label).
    virtual std::string slateHotkeyLabel() const = 0;

    virtual std::unique_ptr<SlateWindow> makeSlateWindow(SlateView view) = 0;

    // Whether one of this application's windows has the focus.
    virtual bool isApplicationActive() const = 0;
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    virtual std::int32_t ownProcessID() const = 0;
    // Whether the application is still running (it may have quit since it was remembered).
    virtual bool isRunning(const RunningApplication& application) const = 0;
    // Brings one of the application's windows forward.
    virtual void activateApplication(const RunningApplication& application) = 0;

    // Pastes into the focused application (TextInserter::insert).
    virtual TextInserter::Result insertText(const std::string& text) = 0;
    // Replaces the clipboard's content with the text.
    virtual void copyToClipboard(const std::string& text) = 0;
    virtual void showToast(const std::string& message, const std::string& symbol) = 0;

    // The note-refinement client over the signed-in account's backend and session.
    virtual std::shared_ptr<NoteRefiner> makeRefiner() = 0;
};

// The symbols of the Slate's toasts.
namespace SlateToastSymbols {
inline constexpr std::string_view copied = "doc.on.clipboard";
inline constexpr std::string_view saved = "tray.and.arrow.down";
} // namespace SlateToastSymbols

class SlateActions {
public:
    static constexpr Duration returnInsertDelay = std::chrono::milliseconds(250);

    struct Dependencies {
        SlateHost& host;
        TriggerController& controller;
        SlateNotebook& slate;
        Clock& clock;
        MainQueue& mainQueue; // outlives the actions and their refinements
        // Where the refinement waits for the backend (a serial queue of the executor).
        std::shared_ptr<WorkQueue> worker;
    };
    static std::shared_ptr<SlateActions> make(Dependencies dependencies);
    // Stops the observers and a refinement in flight.
    ~SlateActions();
    SlateActions(const SlateActions&) = delete;
    SlateActions& operator=(const SlateActions&) = delete;

    // The window.
    void openSlate(bool activate);
    bool isSlatePanelVisible() const;
    void orderOutSlate();
    SlateView makeSlateView();
    // The settings changed: the window's view is rebuilt (the shortcut label).
    void settingsChanged();

    // The window's and the dashboard page's actions.
    void insertFromSlate(const std::string& text);
    void refineSlateNote(const std::string& text, const std::string& instruction,
                         std::function<void(std::optional<std::string>)> done);
    void toggleSlateDictation(const Uuid& noteID);
    // The Slate shortcut's dictation.
    void beginSlateDictation(bool handsFree);

    // The take controller's notices (AppNotification::scrivetSlateCaught / scrivetSlateDictated).
    void handleSlateCaught(const NotificationCenter::UserInfo& info);
    void handleSlateDictated();
    // Observes both notices on `center` until these actions are gone; the center must outlive them.
    void observeNotifications(NotificationCenter& center);

    // Whether a take into the Slate is recording.
    bool slateDictationActive() const;
    // The application insertion returns to, if any.
    const std::optional<RunningApplication>& returnApplication() const { return returnApp_; }

private:
    explicit SlateActions(Dependencies dependencies);
    void insertNow(const std::string& text);
    // The text on the clipboard, for the user to paste where they go.
    void copyForSwitching(const std::string& text);
    void startSlateDictation(bool handsFree, std::string_view trigger);

    Dependencies deps_;
    Log log_{"com.scrivet.mac", "slate"};
    std::unique_ptr<SlateWindow> window_;
    std::optional<RunningApplication> returnApp_;
    std::shared_ptr<NoteRefiner> refiner_;
    CancelSource refinements_;
    struct PendingInsert {
        std::unique_ptr<Clock::Timer> timer;
        bool fired = false;
    };
    std::list<PendingInsert> pendingInserts_;
    NotificationCenter* center_ = nullptr;
    std::vector<std::size_t> observers_;
    SequenceChecker sequence_;
    // Last: the view's actions, the controller's state, notices, timers and refinements reach this through it.
    WeakFactory<SlateActions> weak_;
};

} // namespace scrivet
