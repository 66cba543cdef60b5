#pragma once
// The application's account transitions: a code sign-in, a sign-out chosen by the user and the expiry
// of a session that can no longer be refreshed. The last two share one ordered teardown whose core,
// wipeAccountDataOnSignOut, removes what the previous account left in memory, in the user defaults and
// on disk before the sign-in window appears again.
//
// Each neighbour the transitions touch is a narrow interface the application implements (windows and
// menu, the sign-in state, the sync session, the take controller, the account caches, the local data);
// LocalAccountData implements the local data over the store, the user defaults and the data folder.

#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class AuthStore;

// The application's windows and status menu. Each close skips a window that is not open.
class AccountWindows {
public:
    virtual ~AccountWindows() = default;
    virtual void dismissLearnedChip() = 0;
    virtual void closeDashboard() = 0;
    virtual void closeSignIn() = 0;
    virtual void openSignIn() = 0;
    virtual void rebuildMenu() = 0;
    // The name prompt: its delegate link cut, forgotten, closed; the profile subscription that would
    // reopen it dropped.
    virtual void closeNamePrompt() = 0;
};

// The sign-in state.
class AccountSession {
public:
    virtual ~AccountSession() = default;
    // The current session's user id; none without a session.
    virtual std::optional<std::string> currentUserId() const = 0;
    // The local session and its file go at once; the remote logout runs in the background.
    virtual void signOut() = 0;
};

// The sign-in state over the account store: the user id of its session manager's session.
std::unique_ptr<AccountSession> makeAccountSession(std::shared_ptr<AuthStore> auth);

// The account's sync session.
class AccountSyncSession {
public:
    virtual ~AccountSyncSession() = default;
    virtual void startSyncSession(bool rotateDurabilitySession) = 0;
    // Stops the sync engine, when there is one.
    virtual void stopSyncEngine() = 0;
    // Forgets the sync engine (clearing the dashboard's fix-suggestion owner) and the engine references
    // of the controller and the durable-take coordinator.
    virtual void dropSyncEngine() = 0;
};

// The take controller.
class AccountTakeControl {
public:
    virtual ~AccountTakeControl() = default;
    // Cancels in-flight take work, then invalidates and deletes every durable take of the account.
    virtual void fenceAndPurgeDurability() = 0;
    // A running realtime take is cancelled with its server release started (which goes on in the
    // background with the token of the session as it is now), then the controller forgets it; nothing
    // without one.
    virtual void cancelRealtimeTake() = 0;
    virtual void resetPipeline() = 0;
};

// Account state held beside the store: the routing cache, the realtime checkpoints, the notes and the
// custom transforms.
class AccountCaches {
public:
    virtual ~AccountCaches() = default;
    // The cached routing hint and the provider-degradation breaker.
    virtual void wipeRoutingCache() = 0;
    // The whole checkpoint folder of realtime takes.
    virtual void wipeRealtimeCheckpoints() = 0;
    // Every note, collection and note organisation, pending saves and title tasks, and their files.
    virtual void wipeSlateStore() = 0;
    virtual void clearTransforms() = 0;
};

// The account's data in the local store, the user defaults and the data folder. A sync-state clear
// given no user id clears the keys the sync engine keeps for no owner.
class AccountLocalData {
public:
    virtual ~AccountLocalData() = default;
    virtual void clearAdmitDictionaryRename() = 0;
    // The Slate's and the Slate organisation's watermarks, push fingerprints and pending deletions.
    virtual void clearSlateSyncState(const std::optional<std::string>& userId) = 0;
    // The dictionary, its delete ledger and the realtime-context suppression, in memory and on disk.
    virtual void wipeDictionary() = 0;
    // The history, its recordings and the statistics, in memory and on disk.
    virtual void wipeHistoryAndStats() = 0;
    virtual void invalidateLatencyReport() = 0;
    virtual void clearLiveClipIDs() = 0;
    // The history's and the clips' sync state.
    virtual void clearHistorySyncState(const std::optional<std::string>& userId) = 0;
    // The profile, facts and insights to none; vocabulary, vocabulary progress and tighten to empty.
    virtual void resetAccountViews() = 0;
    virtual void clearDictionarySyncState(const std::optional<std::string>& userId) = 0;
    // The legacy data folder, removed whole; a failure is ignored.
    virtual void removeLegacyFolder() = 0;
};

// Thread safety: main thread only, like every neighbour it calls.
class AccountTransitions {
public:
    struct Neighbours {
        AccountWindows& windows;
        AccountSession& session;
        AccountSyncSession& sync;
        AccountTakeControl& takes;
        AccountCaches& caches;
        AccountLocalData& local;
    };

    explicit AccountTransitions(Neighbours neighbours);

    // The signed-in notice: the sign-in window closes, the menu shows the account, sync starts.
    void handleSignedIn();
    // The status menu's "Sign out".
    void signOut();
    // A session that could not be refreshed; `signedOutUserId` is the notice's user id when it had one.
    void handleSessionExpired(const std::optional<std::string>& signedOutUserId);
    // Every step runs even when an earlier one failed; a failure is logged, never reported.
    void wipeAccountDataOnSignOut(const std::optional<std::string>& userId);

private:
    // The steps shared by sign-out and expiry; `userId` is read at the third. The realtime take is
    // cancelled before the session signs out, the rest of the wipe after.
    void tearDown(std::string_view reason, const std::function<std::optional<std::string>()>& userId);
    // The wipe's first step, then the rest of it.
    void cancelRealtimeTake();
    void wipeStores(const std::optional<std::string>& userId);
    // Runs one step; an exception is logged under the step's name and the sequence goes on.
    void step(std::string_view name, const std::function<void()>& work);

    Neighbours n_;
    bool tearingDown_ = false;
    SequenceChecker sequence_;
};

} // namespace scrivet
