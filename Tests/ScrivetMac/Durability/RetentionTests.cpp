// Retention and reaping of finished durable takes: the wake's delay table, the 30-day boundary and
// the two kinds of eligibility, what keeps a take from being quiescent, a reap that quarantines the
// take and clears its history row's protection, one the deletion ledger owns, and the retention wake.

#include "CoordinatorBackend.hpp"
#include "CoordinatorRig.hpp"

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testing::CoordinatorRig;
using Kind = MacDurableTakeCoordinator::ReapKind;
using Entry = MacDurableTakeCoordinator::Entry;

const std::string takeID = "8e3a5f6b-1a4d-4b9e-8f0a-5d6e7f8091a2";

// Distinguishes a missing row (no value) from a row without protection (false, also when the mark
// was never set), so comparing the result with false proves that the row still exists.
std::optional<bool> protectedMark(const AppStore& store, const std::string& id) {
    for (const auto& row : store.history.value())
        if (row.durabilityTakeID == id) return row.durabilityProtected.value_or(false);
    return std::nullopt;
}

// Inheriting from the rig lets the tests use its clock, store and coordinator directly. Signing in
// up front matters because a take is not quiescent without an account session.
class Retention : public ::testing::Test, protected CoordinatorRig {
protected:
    Retention() { signIn(); }
};

// A deadline ahead is waited for exactly, but for no less than a second: 0.3 s becomes 1 s and
// 86,400.5 s stays as it is. One that is due or past gives 21,600 s, so the wake cannot spin on a
// take that has to be kept.
TEST(RetentionWake, WaitsAtLeastOneSecondForADeadlineAheadAndSixHoursForOneThatHasPassed) {
    const Date now = Date{} + std::chrono::hours(24 * 20'800);
    struct Case {
        const char* name;
        double ahead;
        double wait;
    };
    const Case cases[] = {
        {"0.3 s ahead", 0.3, 1},
        {"exactly 1 s ahead", 1, 1},
        {"a day and a half second ahead", 86'400.5, 86'400.5},
        {"due now", 0, 21'600},
        {"passed", -30, 21'600},
    };
    for (const auto& c : cases) {
        const Date deadline = now + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(c.ahead));
        EXPECT_DOUBLE_EQ(MacDurableTakeCoordinator::retentionWakeDelay(deadline, now), c.wait) << c.name;
    }
    // A damaged date far in the future: the wait is clamped to what a timer can count.
    EXPECT_DOUBLE_EQ(MacDurableTakeCoordinator::retentionWakeDelay(Date::max(), now), 4'294'967'296);
}

// Both kinds need a finalized outbox. Recovery-complete also needs the final history row and then
// applies at any age; retention-expired needs no final row but an age of at least 30 × 86,400 =
// 2,592,000 s, so the boundary itself already counts.
TEST_F(Retention, EligibilityTableOfTheTwoKindsAtTheThirtyDayBoundary) {
    struct Case {
        const char* name;
        bool finalized;
        bool historyFinalized;
        std::int64_t age; // seconds since the outbox last changed
        bool recoveryComplete;
        bool retentionExpired;
    };
    const Case cases[] = {
        {"open outbox", false, true, 2'592'000, false, false},
        {"settled, history final", true, true, 0, true, false},
        {"settled, history not final", true, false, 2'591'999, false, false},
        {"one second short of 30 days", true, false, 2'591'999, false, false},
        {"exactly 30 days", true, false, 2'592'000, false, true},
    };
    for (const auto& c : cases) {
        const Date start = clock.now();
        const auto entry = preparedTake(takeID, c.finalized);
        entry->historyFinalized = c.historyFinalized;
        // The age is passed in as the time of the question and the clock stays put, so the take's
        // last change remains at the start of the round.
        const Date at = start + std::chrono::seconds(c.age);
        EXPECT_EQ(coordinator->reapEligible(*entry, Kind::recoveryComplete, at), c.recoveryComplete) << c.name;
        EXPECT_EQ(coordinator->reapEligible(*entry, Kind::retentionExpired, at), c.retentionExpired) << c.name;
        // The next round prepares the same identifier again, so the entry and its folder both have
        // to go first.
        durableState(*coordinator).entries.clear();
        std::filesystem::remove_all(entry->takeDirectory);
    }
}

TEST_F(Retention, AnythingAtWorkOnTheTakeKeepsItFromBeingReaped) {
    struct Case {
        const char* name;
        std::function<void(MacDurableTakeCoordinator&, Entry&)> arrange;
    };
    // Several cases set a bare placeholder, such as an empty result or a null barrier: it is the
    // presence of the value or key that holds the take, not its content.
    const Case cases[] = {
        {"capture failure",
         [](auto&, Entry& e) {
             e.captureFailure = Entry::CaptureFailure{"journal", true};
         }},
        {"result waiting", [](auto&, Entry& e) { e.deferredResult = MacDurableResult{}; }},
        {"failure waiting",
         [](auto&, Entry& e) { e.deferredFailure = std::make_exception_ptr(std::runtime_error("x")); }},
        {"its retry runs", [](MacDurableTakeCoordinator& c, Entry&) { durableState(c).activeRetryTakeID = takeID; }},
        {"retry flag", [](auto&, Entry& e) { e.retryRunning = true; }},
        {"acknowledging", [](auto&, Entry& e) { e.acknowledgementRunning = true; }},
        {"preparing", [](auto&, Entry& e) { e.outboxPreparationRunning = true; }},
        {"clip asked for",
         [](auto&, Entry& e) {
             e.clipRequest = Entry::ClipRequest{Uuid::random(), "wav"};
         }},
        {"clip uploading",
         [](MacDurableTakeCoordinator& c, Entry&) { durableState(c).activeClipStoragePaths[takeID] = "p"; }},
        {"clip barrier",
         [](MacDurableTakeCoordinator& c, Entry&) { durableState(c).clipCancellationBarriers[takeID] = nullptr; }},
        {"signed out", [](MacDurableTakeCoordinator& c, Entry&) { durableState(c).accountSession.reset(); }},
        {"another session", [](MacDurableTakeCoordinator&, Entry& e) { e.commitSessionGeneration = "older"; }},
    };
    // Kept aside because the signed-out case resets the session; each round puts it back before
    // preparing its take.
    const auto session = durableState(*coordinator).accountSession;
    for (const auto& c : cases) {
        durableState(*coordinator).accountSession = session;
        const auto entry = preparedTake(takeID, true);
        entry->historyFinalized = true;
        // The control: the take is quiescent before the case is arranged, so the refusal below is
        // due to that one change. It also catches state left over from the round before.
        ASSERT_TRUE(coordinator->reapQuiescent(*entry)) << c.name;
        c.arrange(*coordinator, *entry);
        EXPECT_FALSE(coordinator->reapQuiescent(*entry)) << c.name;
        // The take is finalized with a final row, so it would qualify by its records; eligibility
        // must still fail because it includes quiescence.
        EXPECT_FALSE(coordinator->reapEligible(*entry, Kind::recoveryComplete, clock.now())) << c.name;
        durableState(*coordinator).entries.clear();
        std::filesystem::remove_all(entry->takeDirectory);
        // These fields belong to the coordinator and not to the entry, so clearing the entries
        // does not reset them, and they would hold back the next round's take.
        durableState(*coordinator).activeRetryTakeID.reset();
        durableState(*coordinator).activeClipStoragePaths.clear();
        durableState(*coordinator).clipCancellationBarriers.clear();
    }
}

TEST_F(Retention, TheSweepReapsAnExpiredTakeThroughTheQuarantineAndClearsItsRowsProtection) {
    const auto entry = preparedTake(takeID, true);
    // Just as old but never finalized: it shows that age alone does not let the sweep remove a
    // take.
    const auto other = preparedTake("9f4b6a7c-2b5e-4c0f-9a1b-6e7f8091a2b3", false);
    ASSERT_EQ(protectedMark(*store, takeID), true);
    clock.advance(std::chrono::seconds(2'592'000));

    durableState(*coordinator).removeExpiredFinalizedTakes(clock.now());
    // The flag is already set when the sweep returns, while the removal finishes in the
    // background; the entry disappears only when that is done.
    EXPECT_TRUE(entry->reapRunning);
    ASSERT_TRUE(runUntil([&] { return !coordinator->entry(takeID); }));

    EXPECT_FALSE(std::filesystem::exists(entry->takeDirectory));
    const auto quarantine = coordinator->rootURL() / ".reaping";
    // The quarantine folder itself remains, but nothing may be left in it: the take was moved
    // there and then deleted.
    EXPECT_TRUE(std::filesystem::is_empty(quarantine));
    EXPECT_EQ(protectedMark(*store, takeID), false);
    EXPECT_EQ(logged("reap take=" + takeID + " reason=retention-expired"), 1u);
    EXPECT_EQ(coordinator->entry(other->identity.takeID), other);
    EXPECT_TRUE(std::filesystem::is_directory(other->takeDirectory));
}

// Signed in on the loopback backend, so that the deletion drain the reap hands the take to runs.
TEST(RetentionOwedDelete, ASettledTakeWithAFinalRowIsReapedAtOnceUnlessTheLedgerOwesItsServerDelete) {
    testing::CoordinatorBackend server;
    testing::ConnectedRig rig(server);
    auto& coordinator = rig.coordinator;
    const auto entry = rig.preparedTake(takeID, true);
    entry->historyFinalized = true;
    CaptureRecoveryStore::persistServerDeleteIntent(coordinator->rootURL(), "owner-1", takeID);

    coordinator->beginReap(*entry, Kind::recoveryComplete, "ack-complete");
    ASSERT_TRUE(rig.runUntil([&] { return !entry->reapRunning; }));
    // The attempt ended without removing anything: the same entry and its folder are still there,
    // because the server delete recorded above had not been carried out yet.
    EXPECT_EQ(coordinator->entry(takeID), entry);
    EXPECT_TRUE(std::filesystem::is_directory(entry->takeDirectory));
    // The reap handed the take to the deletion drain, which carried the delete to the server.
    ASSERT_TRUE(rig.runUntil([&] { return !server.deletedTakes().empty(); }));
    ASSERT_TRUE(rig.drainEnded());
    EXPECT_EQ(server.deletedTakes(), std::vector<std::string>{takeID});
    EXPECT_TRUE(CaptureRecoveryStore::pendingServerDeleteTakeIDs(coordinator->rootURL(), "owner-1").empty());

    // Owed no more, the take goes with the sweep that follows the drain.
    ASSERT_TRUE(rig.runUntil([&] { return !coordinator->entry(takeID); }));
    EXPECT_FALSE(std::filesystem::exists(entry->takeDirectory));
    // The reason differs from the `ack-complete` given to the refused attempt, so this line comes
    // from the later sweep. The clock was never moved on: a final row makes the 30 days
    // unnecessary.
    EXPECT_EQ(rig.logged("reap take=" + takeID + " reason=recovery-complete"), 1u);
}

TEST_F(Retention, TheWakeComesBackAtTheEarliestDeadlineOfATakeOrAReceipt) {
    // With neither a take nor a receipt there is no deadline, and no wake is armed.
    durableState(*coordinator).scheduleRetentionCleanup(clock.now());
    EXPECT_FALSE(durableState(*coordinator).retentionWake);

    // A receipt planned now is due in 32 days; a take finalized a day later is due in 31.
    durableState(*coordinator).clipReceiptStore = std::make_shared<MacClipStorageReceiptStore>(coordinator->rootURL());
    durableState(*coordinator)
        .clipReceiptStore->plan("owner-1", takeID, ClipStorage::legacyPath("owner-1", takeID), clock.now());
    clock.advance(24h);
    const auto entry = preparedTake(takeID, true);
    durableState(*coordinator).scheduleRetentionCleanup(clock.now());
    ASSERT_TRUE(durableState(*coordinator).retentionWake);

    // Kept only to compare addresses: the same object a second before the deadline means that the
    // wake has neither fired nor been replaced.
    const auto* wake = durableState(*coordinator).retentionWake.get();
    // The take was prepared a day after the receipt, so this stops 2,591,999 s after its last
    // change, one second short of its 30 days.
    clock.advance(std::chrono::seconds(2'592'000) - 1s);
    mainQueue->runUntilIdle();
    EXPECT_EQ(durableState(*coordinator).retentionWake.get(), wake) << "not fired a second early";
    EXPECT_EQ(coordinator->entry(takeID), entry);
    clock.advance(1s);
    ASSERT_TRUE(runUntil([&] { return !coordinator->entry(takeID); }));
    EXPECT_EQ(logged("reap take=" + takeID + " reason=retention-expired"), 1u);
    // The next wake waits for the receipt.
    EXPECT_TRUE(durableState(*coordinator).retentionWake);
}

} // namespace
} // namespace scrivet
