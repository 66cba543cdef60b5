/*
 * Runs the sign-in, sign-out and session-expiry sequences as ordered lists of named steps over the
 * neighbour interfaces. Sign-out and expiry meet in one teardown, which differs only in where the
 * user id comes from: it stops the sync engine, cancels the realtime take, ends the session, wipes
 * the account's data and then opens the sign-in window. Each step catches its own exception, so a
 * failure does not stop the ones after it. The order matters, because several steps need state
 * that a later one removes.
 */
#include "ScrivetMac/Account/AccountTransitions.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <exception>
#include <utility>

namespace scrivet {

namespace {

const Log& accountLog() {
    static const Log log("shell", "account");
    return log;
}

class AuthAccountSession final : public AccountSession {
public:
    explicit AuthAccountSession(std::shared_ptr<AuthStore> auth) : auth_(std::move(auth)) {}
    std::optional<std::string> currentUserId() const override {
        // The session is looked up on each call, so the answer follows sign-ins and sign-outs;
        // after a sign-out there is no id to read.
        const auto session = auth_->sessionManager()->current();
        if (!session) return std::nullopt;
        return session->userId;
    }
    void signOut() override { auth_->signOut(); }

private:
    std::shared_ptr<AuthStore> auth_;
};

} // namespace

std::unique_ptr<AccountSession> makeAccountSession(std::shared_ptr<AuthStore> auth) {
    return std::make_unique<AuthAccountSession>(std::move(auth));
}

AccountTransitions::AccountTransitions(Neighbours neighbours) : n_(neighbours) {}

void AccountTransitions::step(std::string_view name, const std::function<void()>& work) {
    // One failed step must not keep the rest of the account's data, or the sign-in window, away.
    try {
        // The work runs before step() returns, which is why the callers' lambdas may capture
        // locals by reference.
        work();
    } catch (...) {
        accountLog().error("account step failed " + Log::kv("step", name) + " " +
                           Log::kv("error", Log::describe(std::current_exception())));
    }
}

void AccountTransitions::handleSignedIn() {
    sequence_.assertOnSequence("AccountTransitions::handleSignedIn");
    step("close-sign-in", [&] { n_.windows.closeSignIn(); });
    step("rebuild-menu", [&] { n_.windows.rebuildMenu(); });
    // Sync starts even if closing the window or rebuilding the menu failed.
    step("start-sync", [&] { n_.sync.startSyncSession(true); });
}

void AccountTransitions::signOut() {
    sequence_.assertOnSequence("AccountTransitions::signOut");
    // The id is passed as a function, not a value, so that it is read inside a step: an exception
    // from the session is then logged like any other failure instead of ending the sign-out.
    tearDown("sign-out", [&] { return n_.session.currentUserId(); });
}

void AccountTransitions::handleSessionExpired(const std::optional<std::string>& signedOutUserId) {
    sequence_.assertOnSequence("AccountTransitions::handleSessionExpired");
    // Uses the id that came with the notice and does not ask the session for one.
    tearDown("session-expired", [&] { return signedOutUserId; });
}

void AccountTransitions::tearDown(std::string_view reason,
                                  const std::function<std::optional<std::string>()>& userId) {
    // A neighbour that reports the sign-out back (the session's phase, an expiry notice) while the
    // teardown runs would start a second one half-way through the first: the running one covers it.
    if (tearingDown_) {
        accountLog().notice("account teardown already running " + Log::kv("reason", reason));
        return;
    }
    tearingDown_ = true;
    accountLog().notice("account teardown " + Log::kv("reason", reason));

    step("dismiss-learned-chip", [&] { n_.windows.dismissLearnedChip(); });
    step("close-dashboard", [&] { n_.windows.closeDashboard(); });
    std::optional<std::string> user;
    // Has to come before the session signs out, after which the id can no longer be read. If
    // reading it fails, `user` stays empty and the sync-state clears below run without an owner.
    step("note-user", [&] { user = userId(); });
    // The engine is stopped ahead of the wipe, so it is not working on the stores while they are
    // cleared, and is dropped only afterwards.
    step("stop-sync", [&] { n_.sync.stopSyncEngine(); });
    step("clear-rename-admission", [&] { n_.local.clearAdmitDictionaryRename(); });
    step("fence-durability", [&] { n_.takes.fenceAndPurgeDurability(); });
    // The realtime take is cancelled while its session still holds: its release, which goes on in the
    // background, takes that session's token with it.
    cancelRealtimeTake();
    step("session-sign-out", [&] { n_.session.signOut(); });
    wipeStores(user);
    step("drop-sync", [&] { n_.sync.dropSyncEngine(); });
    step("reset-pipeline", [&] { n_.takes.resetPipeline(); });
    // Comes after the session has ended, so the menu is rebuilt for the signed-out state.
    step("rebuild-menu", [&] { n_.windows.rebuildMenu(); });
    step("open-sign-in", [&] { n_.windows.openSignIn(); });

    // Exceptions from the steps are caught in step(), so this line is reached after a failed one
    // too. If the flag stayed set, each later sign-out would be turned away as already running.
    tearingDown_ = false;
}

// Only the data part of the teardown: it does not end the session, stop the sync engine or open
// the sign-in window, and it does not consult tearingDown_.
void AccountTransitions::wipeAccountDataOnSignOut(const std::optional<std::string>& userId) {
    sequence_.assertOnSequence("AccountTransitions::wipeAccountDataOnSignOut");
    cancelRealtimeTake();
    wipeStores(userId);
}

void AccountTransitions::cancelRealtimeTake() {
    // Before any store is cleared, so that nothing the take still delivers lands in one.
    step("cancel-realtime-take", [&] { n_.takes.cancelRealtimeTake(); });
}

// The user id matters to three steps, the Slate, history and dictionary sync-state clears, and
// each of them follows the wipe of the data it belongs to. The other steps clear whatever is
// there, whoever owned it.
void AccountTransitions::wipeStores(const std::optional<std::string>& userId) {
    step("wipe-routing-cache", [&] { n_.caches.wipeRoutingCache(); });
    step("wipe-checkpoints", [&] { n_.caches.wipeRealtimeCheckpoints(); });
    step("wipe-slate", [&] { n_.caches.wipeSlateStore(); });
    step("clear-slate-sync", [&] { n_.local.clearSlateSyncState(userId); });
    step("wipe-dictionary", [&] { n_.local.wipeDictionary(); });
    step("wipe-history", [&] { n_.local.wipeHistoryAndStats(); });
    step("invalidate-latency-report", [&] { n_.local.invalidateLatencyReport(); });
    step("clear-live-clips", [&] { n_.local.clearLiveClipIDs(); });
    step("clear-history-sync", [&] { n_.local.clearHistorySyncState(userId); });
    step("reset-account-views", [&] { n_.local.resetAccountViews(); });
    step("clear-transforms", [&] { n_.caches.clearTransforms(); });
    step("close-name-prompt", [&] { n_.windows.closeNamePrompt(); });
    step("clear-dictionary-sync", [&] { n_.local.clearDictionarySyncState(userId); });
    step("remove-legacy-folder", [&] { n_.local.removeLegacyFolder(); });
}

} // namespace scrivet
