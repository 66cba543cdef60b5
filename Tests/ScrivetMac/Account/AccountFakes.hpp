/*
 * Plays six roles towards the account transitions with one object, so that a single list shows the
 * order of calls across all of them. The overrides go through call(), which records a name and may
 * throw; those for local data go through local(), which can then hand the call on. A test sets the
 * failing names, the session user and the real local data before it runs a transition, and reads
 * the journal afterwards.
 */
#pragma once
// The neighbours of the account transitions as one fake that writes every call, in order, to a
// journal; any call can be made to throw, and the session's sign-out can run a callback (a neighbour
// that reports the sign-out back).

#include "ScrivetMac/Account/AccountTransitions.hpp"

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet::account_tests {

class FakeAccountNeighbours final : public AccountWindows,
                                    public AccountSession,
                                    public AccountSyncSession,
                                    public AccountTakeControl,
                                    public AccountCaches,
                                    public AccountLocalData {
public:
    // Arguments become part of the text, as in "startSyncSession:rotate". A name put into the
    // failing set has to be spelt the same way, suffix included.
    std::vector<std::string> journal;
    std::set<std::string> failing; // calls that throw after they are written down
    // Empty means that nobody is signed in. Signing out clears it and nothing here fills it, so
    // that is left to the test.
    std::optional<std::string> sessionUser;
    std::function<void()> onSessionSignOut;
    // When set, the local data calls are left to this implementation instead (still written down).
    AccountLocalData* realLocal = nullptr;

    // All six references lead to this one object, so it must outlive whatever is built from them.
    AccountTransitions::Neighbours neighbours() { return {*this, *this, *this, *this, *this, *this}; }

    void dismissLearnedChip() override { call("dismissLearnedChip"); }
    void closeDashboard() override { call("closeDashboard"); }
    void closeSignIn() override { call("closeSignIn"); }
    void openSignIn() override { call("openSignIn"); }
    void rebuildMenu() override { call("rebuildMenu"); }
    void closeNamePrompt() override { call("closeNamePrompt"); }

    std::optional<std::string> currentUserId() const override {
        // Reading the user is journaled too, but the interface makes it const. The cast is legal
        // as long as the fake itself is not declared const.
        const_cast<FakeAccountNeighbours*>(this)->call("currentUserId");
        return sessionUser;
    }
    void signOut() override {
        // Comes first, so a sign-out that is made to fail leaves the user in place and the
        // callback unrun.
        call("signOut");
        // Cleared before the callback, so code that is entered again from there already reads no
        // user.
        sessionUser.reset();
        if (onSessionSignOut) onSessionSignOut();
    }

    void startSyncSession(bool rotate) override { call(rotate ? "startSyncSession:rotate" : "startSyncSession"); }
    void stopSyncEngine() override { call("stopSyncEngine"); }
    void dropSyncEngine() override { call("dropSyncEngine"); }

    void fenceAndPurgeDurability() override { call("fenceAndPurgeDurability"); }
    void cancelRealtimeTake() override { call("cancelRealtimeTake"); }
    void resetPipeline() override { call("resetPipeline"); }

    void wipeRoutingCache() override { call("wipeRoutingCache"); }
    void wipeRealtimeCheckpoints() override { call("wipeRealtimeCheckpoints"); }
    void wipeSlateStore() override { call("wipeSlateStore"); }
    void clearTransforms() override { call("clearTransforms"); }

    void clearAdmitDictionaryRename() override {
        local("clearAdmitDictionaryRename", [](AccountLocalData& l) { l.clearAdmitDictionaryRename(); });
    }
    void clearSlateSyncState(const std::optional<std::string>& user) override {
        // A missing user is written as "-", giving "clearSlateSyncState:-" against
        // "clearSlateSyncState:user-1" for a known one.
        local("clearSlateSyncState:" + user.value_or("-"), [&](AccountLocalData& l) { l.clearSlateSyncState(user); });
    }
    void wipeDictionary() override {
        local("wipeDictionary", [](AccountLocalData& l) { l.wipeDictionary(); });
    }
    void wipeHistoryAndStats() override {
        local("wipeHistoryAndStats", [](AccountLocalData& l) { l.wipeHistoryAndStats(); });
    }
    void invalidateLatencyReport() override {
        local("invalidateLatencyReport", [](AccountLocalData& l) { l.invalidateLatencyReport(); });
    }
    void clearLiveClipIDs() override {
        local("clearLiveClipIDs", [](AccountLocalData& l) { l.clearLiveClipIDs(); });
    }
    void clearHistorySyncState(const std::optional<std::string>& user) override {
        local("clearHistorySyncState:" + user.value_or("-"),
              [&](AccountLocalData& l) { l.clearHistorySyncState(user); });
    }
    void resetAccountViews() override {
        local("resetAccountViews", [](AccountLocalData& l) { l.resetAccountViews(); });
    }
    void clearDictionarySyncState(const std::optional<std::string>& user) override {
        local("clearDictionarySyncState:" + user.value_or("-"),
              [&](AccountLocalData& l) { l.clearDictionarySyncState(user); });
    }
    void removeLegacyFolder() override {
        local("removeLegacyFolder", [](AccountLocalData& l) { l.removeLegacyFolder(); });
    }

private:
    // Writes the call down, then leaves it to the real local data when there is one.
    template <class Forward>
    void local(const std::string& name, Forward forward) {
        // When this throws, the forward below is skipped and the real data stays untouched.
        call(name);
        if (realLocal) forward(*realLocal);
    }
    void call(const std::string& name) {
        // Written before the throw, so a failed attempt shows in the journal as well. The name
        // stays in the failing set, so a repeated call throws again.
        journal.push_back(name);
        if (failing.count(name) != 0) throw std::runtime_error(name + " broke");
    }
};

} // namespace scrivet::account_tests
