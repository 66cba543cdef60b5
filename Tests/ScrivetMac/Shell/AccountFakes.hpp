/*
 * One object plays every neighbour that the account transitions talk to, so the journal holds
 * their calls in a single sequence that a test can compare as a whole. Each override passes its
 * name to call(), which writes it down and then throws if the test listed that name in failing.
 * The journal, the failing set and the session user are plain public state that a test sets up
 * before running a transition and reads afterwards. The local data calls go on to realLocal when
 * it is set, so the same journal also works around a real implementation.
 */
#pragma once
// The neighbours of the account transitions as one fake that writes every call, in order, to a
// journal; any call can be made to throw, and the session's sign-out can run a callback (a neighbour
// that reports the sign-out back).

#include "ScrivetMac/Shell/AccountTransitions.hpp"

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
    std::vector<std::string> journal;
    // Names are matched against the full journal entry, suffix included: "startSyncSession:rotate"
    // fails only the rotating start, and "clearSlateSyncState:-" only the call made without a
    // user.
    std::set<std::string> failing; // calls that throw after they are written down
    std::optional<std::string> sessionUser;
    std::function<void()> onSessionSignOut;
    // When set, the local data calls are left to this implementation instead (still written down).
    AccountLocalData* realLocal = nullptr;

    // The same object is bound to all six interfaces, which is what lets the journal show the
    // order of calls across different neighbours.
    AccountTransitions::Neighbours neighbours() { return {*this, *this, *this, *this, *this, *this}; }

    void dismissLearnedChip() override { call("dismissLearnedChip"); }
    void closeDashboard() override { call("closeDashboard"); }
    void closeSignIn() override { call("closeSignIn"); }
    void openSignIn() override { call("openSignIn"); }
    void rebuildMenu() override { call("rebuildMenu"); }
    void closeNamePrompt() override { call("closeNamePrompt"); }

    // The interface method is const but the call still has to be journalled, hence the cast. It
    // relies on the fake not being declared const itself. Listing "currentUserId" in failing makes
    // even this read throw.
    std::optional<std::string> currentUserId() const override {
        const_cast<FakeAccountNeighbours*>(this)->call("currentUserId");
        return sessionUser;
    }
    void signOut() override {
        // When "signOut" is listed as failing, this throws before the next two steps: the user
        // stays signed in and the callback does not run.
        call("signOut");
        sessionUser.reset();
        // The user is already cleared here, so a callback that asks for currentUserId() sees
        // nobody signed in.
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
        call("clearAdmitDictionaryRename");
        if (realLocal) realLocal->clearAdmitDictionaryRename();
    }
    void clearSlateSyncState(const std::optional<std::string>& user) override {
        // A missing user is written as "-", so clearing for user "u1" gives
        // "clearSlateSyncState:u1" and clearing without one gives "clearSlateSyncState:-".
        call("clearSlateSyncState:" + user.value_or("-"));
        // Reached only if call() did not throw, so a failing entry leaves the real data untouched.
        if (realLocal) realLocal->clearSlateSyncState(user);
    }
    void wipeDictionary() override {
        call("wipeDictionary");
        if (realLocal) realLocal->wipeDictionary();
    }
    void wipeHistoryAndStats() override {
        call("wipeHistoryAndStats");
        if (realLocal) realLocal->wipeHistoryAndStats();
    }
    void invalidateLatencyReport() override {
        call("invalidateLatencyReport");
        if (realLocal) realLocal->invalidateLatencyReport();
    }
    void clearLiveClipIDs() override {
        call("clearLiveClipIDs");
        if (realLocal) realLocal->clearLiveClipIDs();
    }
    void clearHistorySyncState(const std::optional<std::string>& user) override {
        call("clearHistorySyncState:" + user.value_or("-"));
        if (realLocal) realLocal->clearHistorySyncState(user);
    }
    void resetAccountViews() override {
        call("resetAccountViews");
        if (realLocal) realLocal->resetAccountViews();
    }
    void clearDictionarySyncState(const std::optional<std::string>& user) override {
        call("clearDictionarySyncState:" + user.value_or("-"));
        if (realLocal) realLocal->clearDictionarySyncState(user);
    }
    void removeLegacyFolder() override {
        call("removeLegacyFolder");
        if (realLocal) realLocal->removeLegacyFolder();
    }

private:
    void call(const std::string& name) {
        // Written before the throw, so a failed call still shows in the journal at its place in
        // the order.
        journal.push_back(name);
        if (failing.count(name) != 0) throw std::runtime_error(name + " broke");
    }
};

} // namespace scrivet::account_tests
