// The sign-out purge: a purge during a recording fences the account, stops every piece of work and
// removes every folder of the root (take folders and the quarantine) while its plain files (ledger,
// account-session slots, receipts) stay; a purge without a root only clears the memory.

#include "CoordinatorRig.hpp"

#include "ScrivetMac/Durability/MacCaptureFailureDiagnosticStore.hpp"
#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testing::CoordinatorRig;

// The root's items: name → whether it is a folder.
std::map<std::string, bool> rootItems(const std::filesystem::path& root) {
    // The iterator does not descend, so the map holds only the root's direct children. A folder
    // counts once under its own name, whatever lies inside it.
    std::map<std::string, bool> items;
    for (const auto& item : std::filesystem::directory_iterator(root))
        items[item.path().filename().string()] = item.is_directory();
    return items;
}

// Seeds one item for each thing the purge has to clear, purges, then checks the callbacks, the
// memory, the disk and the account gate in turn. State that is empty before the purge would prove
// nothing, so a new field to clear needs a seed above the call as well as a check below it.
TEST(SignOutPurge, APurgeDuringARecordingStopsEverythingAndKeepsOnlyTheRootsPlainFiles) {
    CoordinatorRig rig;
    rig.signIn();
    auto& coordinator = *rig.coordinator;
    const auto root = coordinator.rootURL();
    // Two different takes: takeID is the live recording, owed only has a server deletion and a
    // receipt outstanding. The difference lets the checks tell work that is stopped from work that
    // must survive.
    const std::string takeID = "a05c7b8d-3c6f-4d1a-8b2c-7f8091a2b3c4";
    const std::string owed = "b16d8c9e-4d7a-4e2b-9c3d-8091a2b3c4d5";
    const auto session = rig.record(takeID, 25);
    ASSERT_TRUE(session);
    durableState(coordinator).clipReceiptStore = std::make_shared<MacClipStorageReceiptStore>(root);
    durableState(coordinator)
        .clipReceiptStore->plan("owner-1", owed, ClipStorage::legacyPath("owner-1", owed), rig.clock.now());
    CaptureRecoveryStore::persistServerDeleteIntent(root, "owner-1", owed);
    // A file that belongs to no store, to show that plain files stay whatever their name.
    AtomicFile::write(root / "notes.txt", "kept");
    // The exception among the plain files: the capture failure diagnostics must go with the
    // account, as checked below.
    AtomicFile::write(root / MacCaptureFailureDiagnosticStore::fileName, "{}\n");
    // A folder with a folder and a file inside, so removing it has to be recursive.
    std::filesystem::create_directories(root / ".reaping" / (owed + ".0d6f"));
    AtomicFile::write(root / ".reaping" / (owed + ".0d6f") / "capture.vmjr", "journal");

    std::vector<std::string> cancelled;
    durableState(coordinator).onCancelTake = [&](const std::string& id) { cancelled.push_back(id); };
    // The counter is shared because the purge empties the map that owns the task; the count must
    // still be readable afterwards.
    auto cancels = std::make_shared<std::atomic<int>>(0);
    durableState(coordinator).clipCancellationBarriers[owed] = std::make_unique<testing::CountingTask>(cancels);
    durableState(coordinator).activeClipStoragePaths[owed] = ClipStorage::legacyPath("owner-1", owed);
    durableState(coordinator).retiringDeletionTakeIDs.insert(owed);
    durableState(coordinator).captureFailuresHandled.insert(owed);
    durableState(coordinator).activeRetryTakeID = takeID;
    coordinator.scheduleCleanupDrainRetry(rig.clock.now());
    // Makes sure a wake is armed first, or its absence after the purge would mean nothing.
    ASSERT_TRUE(durableState(coordinator).cleanupDrainWake);

    coordinator.invalidateAndPurge();

    // Only the recording take is reported, once. The owed take sits in several of the sets but has
    // no recording to cancel.
    EXPECT_EQ(cancelled, std::vector<std::string>{takeID});
    // The test's own session pointer keeps the writer readable after the entries are cleared.
    EXPECT_EQ(session->writer->status().kind, CaptureJournalWriter::Status::Kind::tombstoned);
    EXPECT_EQ(cancels->load(), 1);
    EXPECT_EQ(durableState(coordinator).accountSession, std::nullopt);
    EXPECT_TRUE(durableState(coordinator).entries.empty());
    EXPECT_TRUE(durableState(coordinator).foregroundRecoveryLeases.empty());
    EXPECT_TRUE(durableState(coordinator).clipCancellationBarriers.empty());
    EXPECT_TRUE(durableState(coordinator).activeClipStoragePaths.empty());
    EXPECT_TRUE(durableState(coordinator).retiringDeletionTakeIDs.empty());
    EXPECT_TRUE(durableState(coordinator).captureFailuresHandled.empty());
    EXPECT_EQ(durableState(coordinator).activeRetryTakeID, std::nullopt);
    EXPECT_EQ(durableState(coordinator).cleanupDrainThrottle.notBefore, std::nullopt);
    EXPECT_FALSE(durableState(coordinator).cleanupDrainWake);

    const auto items = rootItems(root);
    for (const auto& [name, folder] : items) EXPECT_FALSE(folder) << name;
    for (const auto* kept : {"notes.txt", "deletions.log", "clip-storage-receipts.1"}) EXPECT_TRUE(items.contains(kept)) << kept;
    EXPECT_FALSE(items.contains(std::string(MacCaptureFailureDiagnosticStore::fileName)));
    // The owed work survives for the next sign-in of that account.
    const auto stillOwed = CaptureRecoveryStore::pendingServerDeleteTakeIDs(root, "owner-1");
    EXPECT_NE(std::find(stillOwed.begin(), stillOwed.end(), owed), stillOwed.end());
    // A new store on the same root reads the receipt from disk, not from the memory of the store
    // installed above.
    EXPECT_EQ(MacClipStorageReceiptStore(root).receipts("owner-1").size(), 1u);
    // The on-disk fence: the gate no longer holds a valid session for the departed account.
    std::optional<DurableAccountSession> state;
    coordinator.accountGate().withSharedState([&](const std::optional<DurableAccountSession>& current) { state = current; });
    // Passes both when the gate holds no session and when it holds one marked invalid.
    EXPECT_FALSE(state && state->valid);

    // The cancelled back-off wake never sweeps.
    testing::SweepWitness witness(coordinator, rig);
    // The clock moves only when told to, so this jump gives a surviving wake its chance to fire,
    // and the queue then runs whatever it posted.
    rig.clock.advance(30s);
    rig.mainQueue->runUntilIdle();
    EXPECT_EQ(witness.sweeps(), 0u);
}

TEST(SignOutPurge, APurgeWithoutARootClearsTheMemoryAndCreatesNoTakeFolder) {
    CoordinatorRig rig;
    rig.signIn();
    // Removed after the sign-in, so the memory is filled while the disk has nothing to purge.
    std::filesystem::remove_all(rig.coordinator->rootURL());
    durableState(*rig.coordinator).activeRetryTakeID = "c27e9d0f-5e8b-4f3c-8d4e-91a2b3c4d5e6";
    rig.coordinator->invalidateAndPurge();
    EXPECT_EQ(durableState(*rig.coordinator).accountSession, std::nullopt);
    EXPECT_EQ(durableState(*rig.coordinator).activeRetryTakeID, std::nullopt);
    // With an error code the iterator of a missing root is simply empty instead of throwing. The
    // test therefore accepts a root that stays away as well as one recreated with plain files
    // alone.
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(rig.coordinator->rootURL(), error))
        EXPECT_FALSE(item.is_directory()) << item.path();
}

} // namespace
} // namespace scrivet
