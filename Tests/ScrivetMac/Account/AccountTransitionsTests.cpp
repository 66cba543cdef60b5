#include "ScrivetMac/Account/AccountTransitions.hpp"

#include "AccountFakes.hpp"
#include "Support/LogLines.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::account_tests {
namespace {

// The teardown as the neighbours see it, with the user id the sync-state clears are given.
std::vector<std::string> teardown(const std::vector<std::string>& noteUser, const std::string& user) {
    std::vector<std::string> steps{"dismissLearnedChip", "closeDashboard"};
    steps.insert(steps.end(), noteUser.begin(), noteUser.end());
    const std::vector<std::string> rest{
        "stopSyncEngine",
        "clearAdmitDictionaryRename",
        "fenceAndPurgeDurability",
        // The wipe's first step while the session still holds, so that the take's release goes out with
        // its token.
        "cancelRealtimeTake",
        "signOut",
        // The rest of the wipe.
        "wipeRoutingCache",
        "wipeRealtimeCheckpoints",
        "wipeSlateStore",
        "clearSlateSyncState:" + user,
        "wipeDictionary",
        "wipeHistoryAndStats",
        "invalidateLatencyReport",
        "clearLiveClipIDs",
        "clearHistorySyncState:" + user,
        "resetAccountViews",
        "clearTransforms",
        "closeNamePrompt",
        "clearDictionarySyncState:" + user,
        "removeLegacyFolder",
        // After the wipe.
        "dropSyncEngine",
        "resetPipeline",
        "rebuildMenu",
        "openSignIn",
    };
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

TEST(AccountTransitionsTest, SignOutAndExpiryTearDownInOrderForTheRightUser) {
    struct Case {
        const char* name;
        std::optional<std::string> sessionUser;
        bool expiry;
        std::optional<std::string> expiredUser;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"sign-out notes the session's user", "user-a", false, std::nullopt, teardown({"currentUserId"}, "user-a")},
        {"sign-out without a session still clears everything", std::nullopt, false, std::nullopt,
         teardown({"currentUserId"}, "-")},
        // The session is already gone when an expiry is reported: the notice's id counts, not the session's.
        {"expiry takes the notice's user", "user-b", true, "user-a", teardown({}, "user-a")},
        {"expiry without a user in the notice", "user-b", true, std::nullopt, teardown({}, "-")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAccountNeighbours fake;
        fake.sessionUser = c.sessionUser;
        AccountTransitions transitions(fake.neighbours());
        if (c.expiry) {
            transitions.handleSessionExpired(c.expiredUser);
        } else {
            transitions.signOut();
        }
        EXPECT_EQ(fake.journal, c.expected);
    }
}

TEST(AccountTransitionsTest, SignedInClosesSignInShowsTheAccountAndStartsSyncWithANewDurabilitySession) {
    FakeAccountNeighbours fake;
    AccountTransitions transitions(fake.neighbours());
    transitions.handleSignedIn();
    EXPECT_EQ(fake.journal, (std::vector<std::string>{"closeSignIn", "rebuildMenu", "startSyncSession:rotate"}));
}

// Whichever step fails, every later step still runs (nothing of the account stays behind, the sign-in
// window still opens) and exactly one error line names the failed step.
TEST(AccountTransitionsTest, AFailingStepIsLoggedAndEveryOtherStepStillRuns) {
    const auto expected = teardown({"currentUserId"}, "user-a");
    for (const auto& broken : expected) {
        SCOPED_TRACE(broken);
        ScopedMemoryLog log;
        FakeAccountNeighbours fake;
        fake.sessionUser = "user-a";
        fake.failing = {broken};
        AccountTransitions transitions(fake.neighbours());
        transitions.signOut();
        // A failed look-up of the user leaves no id: the sync-state clears then get none.
        EXPECT_EQ(fake.journal, broken == "currentUserId" ? teardown({"currentUserId"}, "-") : expected);
        EXPECT_EQ(test::linesWithAll(log.sink(), {"account step failed", broken + " broke"}), 1u);
    }
}

TEST(AccountTransitionsTest, ASignOutReportedBackDuringTheTeardownDoesNotStartASecondOne) {
    FakeAccountNeighbours fake;
    fake.sessionUser = "user-a";
    AccountTransitions transitions(fake.neighbours());
    int reported = 0;
    fake.onSessionSignOut = [&] {
        ++reported;
        transitions.handleSessionExpired(std::string("user-a"));
        transitions.signOut();
    };
    transitions.signOut();
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(fake.journal, teardown({"currentUserId"}, "user-a"));

    // Once it is over, the next transition runs whole again.
    fake.journal.clear();
    fake.onSessionSignOut = nullptr;
    transitions.handleSessionExpired(std::string("user-a"));
    EXPECT_EQ(fake.journal, teardown({}, "user-a"));
}

TEST(AccountTransitionsTest, TheWipeAloneRunsOnlyItsOwnSteps) {
    FakeAccountNeighbours fake;
    AccountTransitions transitions(fake.neighbours());
    transitions.wipeAccountDataOnSignOut(std::string("user-a"));
    const auto all = teardown({"currentUserId"}, "user-a");
    const auto first = std::find(all.begin(), all.end(), "wipeRoutingCache");
    const auto last = std::find(all.begin(), all.end(), "removeLegacyFolder");
    std::vector<std::string> wipe{"cancelRealtimeTake"};
    wipe.insert(wipe.end(), first, last + 1);
    EXPECT_EQ(fake.journal, wipe);
}

} // namespace
} // namespace scrivet::account_tests
