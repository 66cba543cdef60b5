// Deleting a durable take and draining the deletion ledger: the back-off table, the refusals that
// write nothing, a retain failure after the ledger line (the local take still goes), the local
// deletion of a live recording, and against the test backend the drain of five takes failing at the
// third, the back-off timeline, and a drain abandoned when the account changes.

#include "CoordinatorBackend.hpp"

#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedRig;
using testing::CoordinatorBackend;
using testing::CoordinatorRig;

// 12:00:00 on a day of the manual clock.
Date noon() { return Date{} + std::chrono::hours(24 * 20'800 + 12); }

// The takes still owed a server delete, read from the ledger under the root and not from the
// coordinator's memory, so the tests see what a relaunch would see.
std::vector<std::string> pending(const MacDurableTakeCoordinator& coordinator) {
    return CaptureRecoveryStore::pendingServerDeleteTakeIDs(coordinator.rootURL(), "owner-1");
}

// The storage paths in the order the receipt store returns them; the tests compare that order too.
std::vector<std::string> receiptPaths(const MacClipStorageReceiptStore& store, const std::string& takeID) {
    std::vector<std::string> paths;
    for (const auto& receipt : store.receipts("owner-1", takeID)) paths.push_back(receipt.storagePath);
    return paths;
}

// The rule is the later of the existing back-off and the failure time plus ten seconds.
TEST(CleanupDrainThrottle, EachFailureMovesTheBackOffToTenSecondsAfterItselfAndNeverShortensIt) {
    struct Case {
        const char* name;
        std::optional<int> before; // seconds after 12:00:00
        int failure;
        int notBefore;
    };
    // With a back-off at 10 and a failure at 5, the candidate is 15 and wins. With a back-off at
    // 15 and a failure at 2, the candidate is 12, so 15 stays. A failure at 300 gives 310, as the
    // old back-off is long past.
    const Case cases[] = {
        {"first failure", std::nullopt, 0, 10},
        {"a second failure pushes it", 10, 5, 15},
        {"a clock set back keeps the later back-off", 15, 2, 15},
        {"a failure long after starts afresh", 10, 300, 310},
    };
    for (const auto& c : cases) {
        MacDurableCleanupDrainThrottle throttle;
        if (c.before) throttle.notBefore = noon() + std::chrono::seconds(*c.before);
        const Date answered = throttle.recordFailure(noon() + std::chrono::seconds(c.failure));
        EXPECT_EQ(answered, noon() + std::chrono::seconds(c.notBefore)) << c.name;
        // The returned time and the stored one must agree, since a caller may schedule its wake by
        // the answer while later triggers are held back by the field.
        EXPECT_EQ(throttle.notBefore, answered) << c.name;
    }
}

TEST(TakeDeletion, ARefusedDeleteWritesNothingAndKeepsTheTake) {
    const std::string takeID = "5b0f2c3e-8d1a-4e6b-9c7d-2a3b4c5d6e7f";
    struct Case {
        const char* name;
        std::string asked;
        std::function<void(CoordinatorRig&)> arrange;
    };
    // The rows cover an identifier that does not parse, the two pieces of state a delete depends
    // on, and a failing write. The last arms the rig's file system, so that the first call after
    // it fails with EIO.
    const Case cases[] = {
        {"not a UUID", "take-5b0f2c3e", [](CoordinatorRig&) {}},
        {"signed out", takeID, [](CoordinatorRig& rig) { durableState(*rig.coordinator).accountSession.reset(); }},
        {"no receipt store", takeID,
         [](CoordinatorRig& rig) { durableState(*rig.coordinator).clipReceiptStore.reset(); }},
        {"the ledger line cannot be written", takeID, [](CoordinatorRig& rig) { rig.fs->failAt(1, EIO); }},
    };
    for (const auto& c : cases) {
        // A new rig for each row, so that a ledger line or a lost session cannot leak into the
        // next one.
        CoordinatorRig rig;
        rig.signIn();
        durableState(*rig.coordinator).clipReceiptStore =
            std::make_shared<MacClipStorageReceiptStore>(rig.coordinator->rootURL());
        // Needs the session from signIn(), whose generation it reads without a check.
        const auto entry = rig.preparedTake(takeID, false);
        std::vector<std::string> cancelled;
        durableState(*rig.coordinator).onCancelTake = [&](const std::string& id) { cancelled.push_back(id); };
        // Runs after the setup is complete: preparedTake needs the session, and its outbox works
        // through the same file system the last row makes fail.
        c.arrange(rig);

        EXPECT_FALSE(rig.coordinator->deleteTake(c.asked)) << c.name;
        // Disarmed before the checks, so that a fault the delete did not use up cannot strike
        // anything that follows.
        rig.fs->clearFault();
        // Reads the whole ledger, not one owner's part, so a line written under a wrong owner
        // would show as well.
        EXPECT_TRUE(CaptureRecoveryStore::deletionLedger(rig.coordinator->rootURL()).empty()) << c.name;
        EXPECT_EQ(rig.coordinator->entry(takeID), entry) << c.name;
        EXPECT_TRUE(std::filesystem::is_directory(entry->takeDirectory)) << c.name;
        // A refused delete must not stop the take's running work either, as the take stays.
        EXPECT_TRUE(cancelled.empty()) << c.name;
        // The row without a receipt store has nothing to ask here.
        if (durableState(*rig.coordinator).clipReceiptStore) {
            EXPECT_TRUE(receiptPaths(*durableState(*rig.coordinator).clipReceiptStore, takeID).empty()) << c.name;
        }
    }
}

// Once the ledger owes the server delete, the drain deletes the remote data and recovery never
// brings the take back: a receipt commit that fails afterwards must not leave the take behind.
TEST(TakeDeletion, AReceiptFailureAfterTheLedgerLineStillDeletesTheTakeLocally) {
    CoordinatorRig rig;
    rig.signIn();
    // The receipts get a fault-injecting file system of their own. The ledger writes through the
    // rig's, which keeps working, so the failure falls after the ledger line and not on it.
    auto receiptFs = std::make_shared<FaultInjectingDurableFs>(PosixDurableFs::shared());
    durableState(*rig.coordinator).clipReceiptStore =
        std::make_shared<MacClipStorageReceiptStore>(rig.coordinator->rootURL(), receiptFs);
    const std::string takeID = "6c1e3d4f-9e2b-4f7c-8d8e-3b4c5d6e7f80";
    const auto entry = rig.preparedTake(takeID, false);
    std::vector<std::string> cancelled;
    durableState(*rig.coordinator).onCancelTake = [&](const std::string& id) { cancelled.push_back(id); };
    // Armed last, so that setting up the store and the take does not use up the fault.
    receiptFs->failAt(1, EIO);

    // Success is reported although the receipt failed: the ledger line is the point of no return.
    EXPECT_TRUE(rig.coordinator->deleteTake(takeID));
    EXPECT_EQ(pending(*rig.coordinator), std::vector<std::string>{takeID});
    EXPECT_EQ(rig.coordinator->entry(takeID), nullptr);
    EXPECT_EQ(cancelled, std::vector<std::string>{takeID});
    // The entry leaves the map at once, but the folder is removed later. The take stays in the
    // retiring set until that is done, so the folder can be checked only after this wait.
    ASSERT_TRUE(rig.runUntil([&] { return durableState(*rig.coordinator).retiringDeletionTakeIDs.empty(); }));
    EXPECT_FALSE(std::filesystem::exists(entry->takeDirectory));
    EXPECT_TRUE(receiptPaths(*durableState(*rig.coordinator).clipReceiptStore, takeID).empty());
}

// Gives the take everything a live recording can own at once, an open writer, a foreground lease,
// a clip task, an active upload path and the active retry slot, and then checks what becomes of
// each.
TEST(TakeDeletion, DeletingALiveRecordingRetiresItsWritersAndLeaseAndKeepsItsClipTaskAsABarrier) {
    CoordinatorRig rig;
    rig.signIn();
    durableState(*rig.coordinator).clipReceiptStore =
        std::make_shared<MacClipStorageReceiptStore>(rig.coordinator->rootURL());
    const std::string takeID = "7d2f4e5a-0f3c-4a8d-9e9f-4c5d6e7f8091";
    // 25 blocks of 20 ms, half a second of audio, with the session left open so that the writer is
    // still live at the delete.
    const auto session = rig.record(takeID, 25);
    ASSERT_TRUE(session);
    const auto entry = rig.coordinator->entry(takeID);
    ASSERT_TRUE(entry);
    auto cancels = std::make_shared<std::atomic<int>>(0);
    entry->clipTask = MacDurableTakeCoordinator::Entry::ClipTask{Uuid::random(), std::make_unique<testing::CountingTask>(cancels)};
    // The path of an upload under way. Its object may reach the server after the delete, so this
    // path needs a receipt besides the legacy one.
    const std::string uploading = ClipStorage::generationPath("owner-1", takeID, "0e7a9c1b-2d3f-4a5b-8c6d-7e8f9a0b1c2d");
    durableState(*rig.coordinator).activeClipStoragePaths[takeID] = uploading;
    durableState(*rig.coordinator).activeRetryTakeID = takeID;
    std::vector<std::string> cancelled;
    durableState(*rig.coordinator).onCancelTake = [&](const std::string& id) { cancelled.push_back(id); };

    // Asks with upper-case hex digits; the ledger, the receipts and the cancellation below must
    // all carry the lower-case form, or later lookups would miss them.
    std::string upper = takeID;
    for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    ASSERT_TRUE(rig.coordinator->deleteTake(upper));

    EXPECT_EQ(pending(*rig.coordinator), std::vector<std::string>{takeID});
    EXPECT_EQ(receiptPaths(*durableState(*rig.coordinator).clipReceiptStore, takeID),
              (std::vector<std::string>{ClipStorage::legacyPath("owner-1", takeID), uploading}));
    EXPECT_EQ(cancelled, std::vector<std::string>{takeID});
    EXPECT_EQ(rig.coordinator->entry(takeID), nullptr);
    EXPECT_EQ(durableState(*rig.coordinator).activeRetryTakeID, std::nullopt);
    // The clip task moves from the entry to the barriers and has not been cancelled, as the zero
    // count shows. Dropping it would lose the handle on an upload that may still be running.
    EXPECT_TRUE(durableState(*rig.coordinator).clipCancellationBarriers.contains(takeID));
    EXPECT_EQ(cancels->load(), 0);
    // deleteTake returns before the writer has ended: up to here the take is gone from the map but
    // is still being retired.
    EXPECT_TRUE(durableState(*rig.coordinator).retiringDeletionTakeIDs.contains(takeID));

    ASSERT_TRUE(rig.runUntil([&] { return durableState(*rig.coordinator).retiringDeletionTakeIDs.empty(); }));
    // The local pointers keep the session and the entry alive after the map has let go of them, so
    // their final state can still be read.
    EXPECT_FALSE(session->accepting.load());
    EXPECT_EQ(session->writer->status().kind, CaptureJournalWriter::Status::Kind::tombstoned);
    EXPECT_FALSE(std::filesystem::exists(entry->takeDirectory));
    EXPECT_TRUE(durableState(*rig.coordinator).foregroundRecoveryLeases.empty());
    EXPECT_EQ(rig.logged("delete: retiring foreground lease take=" + takeID), 1u);
    EXPECT_EQ(rig.logged("delete: lease released take=" + takeID), 1u);
    // The ledger owes the delete still: a relaunch does not bring the take back.
    EXPECT_TRUE(
        MacDurableTakeCoordinator::recover(rig.coordinator->rootURL(), *durableState(*rig.coordinator).accountSession,
                                           {nullptr, &rig.clock})
            .empty());
}

// A silent take is deleted while its writer still drains: what the writer reports afterwards (its
// manifest slot gone, say) is about a take the user no longer has, and is never shown.
TEST(TakeDeletion, AWriterFailureAfterTheDeleteIsNotShown) {
    CoordinatorRig rig;
    rig.signIn();
    durableState(*rig.coordinator).clipReceiptStore =
        std::make_shared<MacClipStorageReceiptStore>(rig.coordinator->rootURL());
    std::vector<std::string> shown;
    durableState(*rig.coordinator).onStorageFailure = [&](const std::string& message) { shown.push_back(message); };
    std::vector<std::string> fallbacks;
    // Replaces the rig's handler, which would claim each failure by returning true. Returning
    // false leaves the failure unclaimed, so a report that slipped through would be free to reach
    // the storage message as well.
    durableState(*rig.coordinator).onCaptureFailure = [&](const std::string& takeID, bool, const std::string&) {
        fallbacks.push_back(takeID);
        return false;
    };
    const std::string takeID = "8e3a5f6b-1a4d-4b9e-8f0a-5d6e7f8091a2";
    const auto session = rig.record(takeID, 25);
    ASSERT_TRUE(session);
    // No wait in between: the report below has to arrive while the take is still retiring.
    ASSERT_TRUE(rig.coordinator->deleteTake(takeID));
    // The writer's late report, through its status handler and through the session's own callback.
    session->writer->installStatusHandler(nullptr);
    // A made-up failure of the kind a removed folder produces, with the open of a manifest slot
    // answering that the file does not exist.
    session->reportStatus(CaptureJournalWriter::Status::failed(
        "invalidAudio(\"manifest not committed: open " + (rig.coordinator->rootURL() / takeID / "manifest.0").string() +
        ": No such file or directory\")"));
    ASSERT_TRUE(rig.runUntil([&] { return durableState(*rig.coordinator).retiringDeletionTakeIDs.empty(); }));
    // Runs whatever is still posted, since the checks that nothing was shown mean little while a
    // report could be waiting in the queue.
    rig.mainQueue->runUntilIdle();
    EXPECT_TRUE(shown.empty()) << ::testing::PrintToString(shown);
    EXPECT_TRUE(fallbacks.empty());
    EXPECT_EQ(rig.coordinator->entry(takeID), nullptr);
    EXPECT_FALSE(std::filesystem::exists(rig.coordinator->rootURL() / takeID));
    // The writer ended with the tombstone, not with a failed commit.
    EXPECT_EQ(session->writer->status().kind, CaptureJournalWriter::Status::Kind::tombstoned);
}

// Five takes owed a server delete; the third one's server delete fails.
class LedgerDrain : public ::testing::Test {
protected:
    // The ledger lines are written straight to disk, so the tests start with deletes owed and
    // without local takes to remove. The clock is set first, as the back-off times are compared
    // with noon.
    LedgerDrain() {
        rig.clock.setDate(noon());
        for (const auto& takeID : takes)
            CaptureRecoveryStore::persistServerDeleteIntent(rig.coordinator->rootURL(), "owner-1", takeID);
        // Only the first two have an object left; a missing one counts as deleted.
        for (int i = 0; i < 2; ++i) server.storage.put("owner-1", ClipStorage::legacyPath("owner-1", takes[i]), "m4a");
    }

    // Declared before the rig, which is built on it, and so destroyed after it.
    CoordinatorBackend server;
    ConnectedRig rig{server};
    const std::vector<std::string> takes = {
        "10000000-0000-4000-8000-00000000000a", "20000000-0000-4000-8000-00000000000b",
        "30000000-0000-4000-8000-00000000000c", "40000000-0000-4000-8000-00000000000d",
        "50000000-0000-4000-8000-00000000000e"};
};

TEST_F(LedgerDrain, AFailureAtTheThirdOfFiveStopsThereAndRetriesTenSecondsLater) {
    // Replies are handed out in request order, so the 500 meets the third take.
    server.functions.scriptActions({test::FunctionReply::status(204), test::FunctionReply::status(204),
                                    test::FunctionReply::status(500)});
    durableState(*rig.coordinator).drainDeletionLedger();
    // The flag is set before the call returns, while the requests themselves run in the
    // background; drainEnded() waits for them.
    EXPECT_TRUE(durableState(*rig.coordinator).deletionDrainRunning);
    ASSERT_TRUE(rig.drainEnded());

    // The third take was asked for and refused, so it appears here and is also still pending
    // below. The fourth and fifth were not asked for.
    EXPECT_EQ(server.deletedTakes(), (std::vector<std::string>{takes[0], takes[1], takes[2]}));
    EXPECT_EQ(pending(*rig.coordinator), (std::vector<std::string>{takes[2], takes[3], takes[4]}));
    EXPECT_FALSE(server.storage.object("owner-1", ClipStorage::legacyPath("owner-1", takes[0])));
    EXPECT_FALSE(server.storage.object("owner-1", ClipStorage::legacyPath("owner-1", takes[1])));
    // One for each take that was tried, including the third, whose tombstone came before its
    // failed delete.
    EXPECT_EQ(server.requests("POST", "/rest/v1/rpc/tombstone_dictation_clip").size(), 3u);
    // The receipts outlive the drain: their retention has not run out.
    EXPECT_EQ(receiptPaths(*durableState(*rig.coordinator).clipReceiptStore, takes[0]),
              std::vector<std::string>{ClipStorage::legacyPath("owner-1", takes[0])});
    EXPECT_EQ(durableState(*rig.coordinator).cleanupDrainThrottle.notBefore, noon() + 10s);
    ASSERT_TRUE(durableState(*rig.coordinator).cleanupDrainWake);

    // The wake runs the sweep at 12:00:10, whose drain finishes the other three.
    server.functions.scriptActions({test::FunctionReply::status(204)});
    // Created after the first drain, so its count covers just the sweeps from here on.
    testing::SweepWitness witness(*rig.coordinator, rig);
    // Moves the clock to exactly the back-off time: the wake has to fire at that moment and the
    // drain must no longer be held back by it.
    rig.clock.advance(10s);
    ASSERT_TRUE(rig.runUntil([&] { return durableState(*rig.coordinator).deletionDrainRunning; }));
    EXPECT_EQ(witness.sweeps(), 1u);
    ASSERT_TRUE(rig.drainEnded());
    EXPECT_TRUE(pending(*rig.coordinator).empty());
    // Three calls from the first drain and three from the second; the third take counts twice.
    EXPECT_EQ(server.deletedTakes().size(), 6u);
    // A drain that succeeds clears both the back-off and the wake, so no further sweep is left
    // scheduled.
    EXPECT_EQ(durableState(*rig.coordinator).cleanupDrainThrottle.notBefore, std::nullopt);
    EXPECT_FALSE(durableState(*rig.coordinator).cleanupDrainWake);
}

TEST_F(LedgerDrain, TheBackOffHoldsTriggersUntilItsLatestFailurePlusTenSeconds) {
    server.functions.scriptActions({test::FunctionReply::status(500)});
    durableState(*rig.coordinator).drainDeletionLedger(); // 12:00:00
    ASSERT_TRUE(rig.drainEnded());
    EXPECT_EQ(durableState(*rig.coordinator).cleanupDrainThrottle.notBefore, noon() + 10s);
    // The number of calls so far, compared at the end to show that the later drain really went to
    // the server.
    const auto actions = server.functions.actionCalls().size();

    rig.clock.advance(5s); // 12:00:05: a failure of the other drain
    // Five seconds in, a failure moves the back-off from 12:00:10 to 12:00:15 and replaces the
    // pending wake.
    rig.coordinator->scheduleCleanupDrainRetry(rig.clock.now());
    EXPECT_EQ(durableState(*rig.coordinator).cleanupDrainThrottle.notBefore, noon() + 15s);

    testing::SweepWitness witness(*rig.coordinator, rig);
    rig.clock.advance(7s); // 12:00:12: past the first back-off, whose wake was replaced
    rig.mainQueue->runUntilIdle();
    EXPECT_EQ(witness.sweeps(), 0u);
    // A direct trigger is held back too, at 12:00:12 against 12:00:15, so the drain does not even
    // start.
    durableState(*rig.coordinator).drainDeletionLedger();
    EXPECT_FALSE(durableState(*rig.coordinator).deletionDrainRunning);

    // 12:00:15: the wake's sweep drains.
    server.functions.scriptActions({test::FunctionReply::status(204)});
    // 12:00:12 plus 3 seconds reaches 12:00:15 exactly.
    rig.clock.advance(3s);
    ASSERT_TRUE(rig.runUntil([&] { return durableState(*rig.coordinator).deletionDrainRunning; }));
    EXPECT_EQ(witness.sweeps(), 1u);
    ASSERT_TRUE(rig.drainEnded());
    EXPECT_GT(server.functions.actionCalls().size(), actions);
    EXPECT_TRUE(pending(*rig.coordinator).empty());
    EXPECT_EQ(durableState(*rig.coordinator).cleanupDrainThrottle.notBefore, std::nullopt);
}

TEST_F(LedgerDrain, ASignInOfAnotherAccountAbandonsTheDrainWithoutAcknowledgementOrRetry) {
    // Holds the delete of the first take open, so the account can change while that delete is in
    // progress.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> entered{false};
    durableState(*rig.coordinator).onDeleteTake = [&](const std::string&, const std::string&,
                                                      const std::shared_ptr<TokenProvider>&, CancelToken) {
        // The hook blocks off the main thread, or the wait below could never return; that is why
        // the flag is atomic.
        entered = true;
        released.wait();
    };
    durableState(*rig.coordinator).drainDeletionLedger();
    ASSERT_TRUE(rig.runUntil([&] { return entered.load(); }));
    // The first delete then completes under an account that is no longer signed in, and its
    // outcome must not be acted upon.
    durableState(*rig.coordinator).accountSession = rig.coordinator->accountGate().rotateForLogin("owner-2");
    // Has to come before the wait for the drain's end, which would otherwise wait on the blocked
    // hook.
    release.set_value();
    ASSERT_TRUE(rig.drainEnded());

    // Even the first take, whose delete returned normally, stays owed to its old owner. An account
    // change is not a failure, so it sets neither a back-off nor a wake.
    EXPECT_EQ(pending(*rig.coordinator), takes);
    EXPECT_EQ(durableState(*rig.coordinator).cleanupDrainThrottle.notBefore, std::nullopt);
    EXPECT_FALSE(durableState(*rig.coordinator).cleanupDrainWake);
}

TEST_F(LedgerDrain, ACoordinatorThatGoesWhileItsDrainWaitsForTheMainThreadEndsTheDrainAndKeepsEveryTakeOwed) {
    // The main queue does not run while the drain asks it about the first take: the coordinator's end
    // releases that wait instead of waiting for the drain forever, and the drain deletes nothing.
    const auto root = rig.coordinator->rootURL();
    // The queue is not run between the start and the reset, so the drain cannot have had its
    // answer about the first take.
    durableState(*rig.coordinator).drainDeletionLedger();
    ASSERT_TRUE(durableState(*rig.coordinator).deletionDrainRunning);
    rig.coordinator.reset();
    rig.mainQueue->runUntilIdle(); // what the drain posted finds no coordinator

    // Asks the store directly with the saved root, because pending() needs a coordinator and there
    // is none left.
    EXPECT_EQ(CaptureRecoveryStore::pendingServerDeleteTakeIDs(root, "owner-1"), takes);
    EXPECT_TRUE(server.deletedTakes().empty());
    EXPECT_TRUE(server.storage.object("owner-1", ClipStorage::legacyPath("owner-1", takes[0])));
}

} // namespace
} // namespace scrivet
