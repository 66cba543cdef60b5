#pragma once
// What the application does when other parts announce a change: the settings changed (shortcuts,
// sounds, live preview, login item, sync push, command bar, menu, in that order), a term deletion
// requested (through the sync engine, a toast when the term was kept), a term edit committed (the
// engine's debounced push), terms learned (the learned-term chip, whose tap opens the dictionary page
// and whose Undo removes what the observation created), and the closing of the onboarding and
// name-prompt windows.
//
// A notice whose object or user info is not what its name promises, or whose learning belongs to an
// account session that has ended, does nothing but write one log line.
//
// Thread safety: main thread only. The observers installed on the notification center and the chip's
// actions hold the handlers weakly and do nothing once they are gone.

#include "ScrivetMac/Dashboard/DashboardSection.hpp"

#include "ScrivetCore/Model/EntryID.hpp"
#include "ScrivetCore/Store/Settings.hpp"
#include "ScrivetCore/Store/TermNotices.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <any>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

class AppStore;
class LearnedChipPanel;
class SyncEngine;
class ToastPanel;

// The account's sync engine, as far as these notices use it.
class NoticesSyncEngine {
public:
    virtual ~NoticesSyncEngine() = default;
    // A background push of the settings row and the dictation languages.
    virtual void pushSettings() = 0;
    // Removes the entries, records their tombstones, saves the dictionary and schedules a push; false
    // when the deletions could not be persisted (the entries are kept).
    virtual bool removeTerms(const std::vector<EntryID>& ids) = 0;
    // Schedules the debounced dictionary push after an edit.
    virtual void commitEdit(const EntryID& oldId, const EntryID& newId) = 0;
};

// The notices' face over a real engine; held weakly, it does nothing (and a removal answers false)
// once the engine is gone.
std::shared_ptr<NoticesSyncEngine> makeNoticesSyncEngine(std::shared_ptr<SyncEngine> engine);

// What undoing a learning observation's entries came to.
struct LearnedUndoRemoved {
    std::vector<std::string> canonicals; // the removed terms' canonical forms, in order
};
struct LearnedUndoFailed {};
struct LearnedUndoAlreadyAbsent {};
// Nothing to undo here (no engine, nothing created, entries no longer eligible).
struct LearnedUndoSkipped {};
using LearnedUndoResult = std::variant<LearnedUndoRemoved, LearnedUndoFailed, LearnedUndoAlreadyAbsent, LearnedUndoSkipped>;

// The take controller, as far as these notices use it.
class NoticesTakeControl {
public:
    virtual ~NoticesTakeControl() = default;
    virtual void setSoundsEnabled(bool enabled) = 0;
    // The running take's live preview.
    virtual bool hasLivePreview() const = 0;
    // Ends it with the reason the log writes as "disabled".
    virtual void endLivePreviewDisabled() = 0;
    // Cancels an onboarding practice take that records or is still being worked on, so that its text
    // reaches no other application once the onboarding sink is gone.
    virtual void abandonOnboardingTake(std::string_view trigger) = 0;
    virtual void clearOnboardingSink() = 0;
    // Whether `lease` is the account session that correction learning runs under.
    virtual bool correctionLearningSessionMatches(const OwnerBoundTokenProvider& lease) const = 0;
    // Removes what the observation created, under the lease and through the engine (none when gone),
    // and writes the undo's one "undo: outcome=" line.
    virtual LearnedUndoResult undoLearnedEntries(const std::vector<DictionaryEntry>& entries, const Uuid& observationID,
                                                 const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
                                                 const std::shared_ptr<SyncEngine>& engine) = 0;
};

// The rest of the application: the sign-in state, windows, menus and panels these notices touch.
class NoticesHost {
public:
    virtual ~NoticesHost() = default;
    virtual bool isSignedIn() const = 0;
    virtual void openSignIn() = 0;
    // The account's sync engine; none without a session.
    virtual std::shared_ptr<NoticesSyncEngine> syncEngine() = 0;

    // The shortcut manager's chords, hold-to-talk key and hold-to-talk switch from the settings.
    virtual void applyShortcutSettings(const Settings& settings) = 0;
    // When the Slate panel exists and hosts the Slate view, a new view in its place.
    virtual void refreshSlateView() = 0;
    virtual void reconcileLaunchAtLogin() = 0;
    virtual void refreshCommandBarVisibility() = 0;
    virtual void rebuildMenu() = 0;

    virtual void openDashboard(DashboardSection section, const std::string& highlightTerm) = 0;

    virtual void forgetNamePromptWindow() = 0;
    virtual void forgetOnboardingWindow() = 0;
    // The onboarding model's permission poll stopped, then the model forgotten; nothing without one.
    virtual void forgetOnboardingModel() = 0;
};

// The windows whose closing the handlers hear (each window's close report names which it is).
enum class ClosingWindow { onboarding, namePrompt, other };

class AppNotificationHandlers {
public:
    struct Dependencies {
        AppStore& store;
        NoticesHost& host;
        NoticesTakeControl& takes;
        LearnedChipPanel& chip;
        ToastPanel& toasts;
    };
    static std::shared_ptr<AppNotificationHandlers> make(Dependencies dependencies);
    ~AppNotificationHandlers();
    AppNotificationHandlers(const AppNotificationHandlers&) = delete;
    AppNotificationHandlers& operator=(const AppNotificationHandlers&) = delete;

    // Observes the four notices on `center` until uninstalled or gone; a second install moves them.
    // The center must outlive the handlers.
    void install(NotificationCenter& center);
    void uninstall();

    void handleSettingsChanged();
    void handleTermDelete(const std::any& object);
    void handleTermEdit(const NotificationCenter::UserInfo& userInfo);
    void handleTermsLearned(const std::any& object);
    // The name prompt: forgotten. Onboarding: its practice take cancelled ("onboarding-close"), its
    // sink, window and model dropped, onboarding marked completed (saved, which announces the settings
    // change), the menu rebuilt, sign-in opened when nobody is signed in. Another window: nothing.
    void windowWillClose(ClosingWindow window);

    static constexpr std::string_view deleteFailedMessage = "Couldn\u2019t delete \u2014 the term was kept. Try again.";
    static constexpr std::string_view warningSymbol = "exclamationmark.triangle";
    static constexpr std::string_view undoSymbol = "arrow.uturn.backward";
    // The toast after an undo: none for an empty list.
    static std::optional<std::string> removedMessage(const std::vector<std::string>& canonicals);
    static std::string undoFailedMessage(const std::vector<DictionaryEntry>& entries);

private:
    explicit AppNotificationHandlers(Dependencies dependencies);
    void undoLearned(const TermsLearned& learned);

    Dependencies deps_;
    Log log_{"com.scrivet.mac", "notices"};
    NotificationCenter* center_ = nullptr;
    std::vector<std::size_t> observers_;
    SequenceChecker sequence_;
    // Last: the observers and the learned chip's actions reach the handlers through it.
    WeakFactory<AppNotificationHandlers> weak_{this};
};

} // namespace scrivet
