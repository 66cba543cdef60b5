// The receipt clean-up drain against the loopback backend: which receipts it works on (uploads in
// progress and live takes' uploaded paths are protected), retention at the acknowledgement, a
// missing object, a failure at the third of five deletions, an account switch during a pass, the
// hand-over to the deletion drain, and no pass before the session's recovered takes are installed.

#include "CoordinatorBackend.hpp"

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

#include "ScrivetCore/AccountData/DictationClipRecord.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace scrivet::receipt_drain_tests {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedRig;
using testing::CoordinatorBackend;

constexpr const char* drainOwner = "owner-1";

std::string takeID(int i) { return "00000000-0000-4000-8000-00000000000" + std::to_string(i); }
std::string objectPath(int i) {
    return ClipStorage::generationPath(drainOwner, takeID(i), "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f" + std::to_string(i));
}

// The rig with receipts planned for the takes given and their objects stored (but for those
// `missing`), its recovered takes installed for the session.
struct DrainRig : ConnectedRig {
    DrainRig(CoordinatorBackend& server, const std::vector<int>& takes, const std::vector<int>& missing = {})
        : ConnectedRig(server) {
        for (const int i : takes) {
            durableState(*coordinator).clipReceiptStore->plan(drainOwner, takeID(i), objectPath(i), clock.now());
            if (std::find(missing.begin(), missing.end(), i) == missing.end())
                server.storage.put(drainOwner, objectPath(i), "m4a");
        }
        durableState(*coordinator).recoveryInstalledSession = durableState(*coordinator).accountSession;
    }
    // Starts a pass; true when one started and then ended.
    bool drainOnce() {
        durableState(*coordinator).drainClipStorageReceipts();
        if (!durableState(*coordinator).clipReceiptDrainRunning) return false;
        return runUntil([this] { return !durableState(*coordinator).clipReceiptDrainRunning; });
    }
    std::vector<std::string> receiptPaths() const {
        std::vector<std::string> paths;
        for (const auto& receipt : durableState(*coordinator).clipReceiptStore->receipts(drainOwner))
            paths.push_back(receipt.storagePath);
        return paths;
    }
    std::size_t deletes() const { return server_.requests("DELETE", "/storage/v1/object/").size(); }
};

TEST(ReceiptDrain, DeletesUnprotectedObjectsAndDropsReceiptsOnlyOnceRetentionHasRunOut) {
    CoordinatorBackend server;
    DrainRig rig(server, {1, 2, 3, 4}, {4});
    // 1: an upload in progress; 2: a live take whose upload response names its path; 3 and 4 are
    // owed a clean-up, 4's object already gone.
    durableState(*rig.coordinator).activeClipStoragePaths[takeID(1)] = objectPath(1);
    auto live = rig.preparedTake(takeID(2), false);
    auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(live->outbox);
    ASSERT_TRUE(file);
    file->begin("clip/upload", std::string(64, 'a'), DurableRetryTrigger::automatic, rig.clock.now());
    file->checkpointResponse("clip/upload", objectPath(2));

    ASSERT_TRUE(rig.drainOnce());
    EXPECT_TRUE(server.storage.object(drainOwner, objectPath(1)));
    EXPECT_TRUE(server.storage.object(drainOwner, objectPath(2)));
    EXPECT_FALSE(server.storage.object(drainOwner, objectPath(3)));
    EXPECT_EQ(rig.deletes(), 2u);
    // Younger than 32 days: deleted, yet every receipt stays for the next replay.
    EXPECT_EQ(rig.receiptPaths().size(), 4u);
    EXPECT_FALSE(durableState(*rig.coordinator).cleanupDrainThrottle.notBefore);

    // Past retainUntil the next pass drops the two it deletes (a missing object counts as deleted).
    rig.clock.advance(std::chrono::seconds(2'764'800));
    server.storage.put(drainOwner, objectPath(3), "m4a again");
    ASSERT_TRUE(rig.drainOnce());
    EXPECT_FALSE(server.storage.object(drainOwner, objectPath(3)));
    EXPECT_EQ(rig.receiptPaths(), (std::vector<std::string>{objectPath(1), objectPath(2)}));
    // Nothing unprotected is left: no pass starts.
    const auto before = rig.deletes();
    EXPECT_FALSE(rig.drainOnce());
    EXPECT_EQ(rig.deletes(), before);
}

TEST(ReceiptDrain, AReceiptWhosePathAPushedClipRowOwnsIsAdoptedAndItsObjectKept) {
    CoordinatorBackend server;
    DrainRig rig(server, {1, 2});
    DictationClipRecord record;
    record.id = takeID(1);
    record.historyID = "1e1e1e1e-0000-4000-8000-000000000001";
    record.storagePath = objectPath(1);
    record.codec = "aac";
    record.bitrate = ClipStorage::bitRate;
    record.bytes = 4096;
    record.durationSec = 2.5;
    record.createdAt = record.modifiedAt = rig.clock.now();
    std::optional<bool> committed;
    rig.engine->recordClipAndPushNow(record, nullptr, [&](bool result) { committed = result; });
    ASSERT_TRUE(rig.runUntil([&] { return committed.has_value(); }));
    ASSERT_TRUE(*committed);

    ASSERT_TRUE(rig.drainOnce());
    EXPECT_TRUE(server.storage.object(drainOwner, objectPath(1)));
    EXPECT_FALSE(server.storage.object(drainOwner, objectPath(2)));
    EXPECT_EQ(rig.deletes(), 1u);
    // Adopted at once, whatever its deadline; the other receipt waits for its retention to run out.
    EXPECT_EQ(rig.receiptPaths(), (std::vector<std::string>{objectPath(2)}));
}

TEST(ReceiptDrain, ACompletedPassHandsOverToTheDeletionDrain) {
    CoordinatorBackend server;
    DrainRig rig(server, {1});
    const std::string owed = takeID(9);
    CaptureRecoveryStore::persistServerDeleteIntent(rig.coordinator->rootURL(), drainOwner, owed);
    ASSERT_TRUE(rig.drainOnce());
    // The retention wake is armed for the receipt that stays; the deletion drain has not run beside it.
    EXPECT_TRUE(durableState(*rig.coordinator).retentionWake);
    EXPECT_TRUE(server.deletedTakes().empty());
    ASSERT_TRUE(rig.runUntil([&] { return durableState(*rig.coordinator).deletionDrainRunning; }));
    ASSERT_TRUE(rig.drainEnded());
    EXPECT_EQ(server.deletedTakes(), std::vector<std::string>{owed});
}

TEST(ReceiptDrain, AFailureAtTheThirdOfFiveDeletionsLeavesTheRestAndBacksOffTenSeconds) {
    CoordinatorBackend server;
    DrainRig rig(server, {1, 2, 3, 4, 5});
    const std::string owed = takeID(9);
    CaptureRecoveryStore::persistServerDeleteIntent(rig.coordinator->rootURL(), drainOwner, owed);
    rig.clock.advance(std::chrono::seconds(2'764'800)); // all past retention
    server.backend.route("DELETE", "/storage/v1/object/" + objectPath(3),
                         test::ScriptedResponse{500, {}, R"({"message":"boom"})"});
    const Date failedAt = rig.clock.now();
    ASSERT_TRUE(rig.drainOnce());
    EXPECT_EQ(rig.receiptPaths(), (std::vector<std::string>{objectPath(3), objectPath(4), objectPath(5)}));
    EXPECT_TRUE(server.storage.object(drainOwner, objectPath(4)));
    EXPECT_EQ(durableState(*rig.coordinator).cleanupDrainThrottle.notBefore, failedAt + 10s);
    EXPECT_TRUE(durableState(*rig.coordinator).cleanupDrainWake);
    rig.mainQueue->runUntilIdle();
    EXPECT_FALSE(durableState(*rig.coordinator).deletionDrainRunning) << "a failed pass hands nothing over";
    EXPECT_TRUE(server.deletedTakes().empty());
    // Owed no more: the drains' receipts below are the receipt drain's alone.
    CaptureRecoveryStore::acknowledgeServerDelete(rig.coordinator->rootURL(), drainOwner, owed);

    // Within the back-off nothing starts; after it the rest goes.
    rig.clock.advance(9s);
    EXPECT_FALSE(rig.drainOnce());
    server.backend.route("DELETE", "/storage/v1/object/" + objectPath(3), test::ScriptedResponse{200, {}, "{}"});
    rig.clock.advance(1s);
    ASSERT_TRUE(rig.drainOnce());
    EXPECT_TRUE(rig.receiptPaths().empty());
    EXPECT_FALSE(durableState(*rig.coordinator).cleanupDrainThrottle.notBefore);
}

TEST(ReceiptDrain, AnAccountSwitchDuringAPassAbandonsItWithoutRetry) {
    CoordinatorBackend server;
    DrainRig rig(server, {1, 2, 3});
    rig.clock.advance(std::chrono::seconds(2'764'800));
    // The second deletion switches the session as it is answered.
    server.backend.route("DELETE", "/storage/v1/object/" + objectPath(2), [&](const test::RecordedRequest&) {
        rig.mainQueue->post([&] { durableState(*rig.coordinator).accountSession->sessionGeneration = "another"; });
        return test::ScriptedResponse{200, {}, "{}"};
    });
    ASSERT_TRUE(rig.drainOnce());
    // The first receipt went; the second's object is gone but its receipt stays; the third untouched.
    EXPECT_EQ(rig.receiptPaths(), (std::vector<std::string>{objectPath(2), objectPath(3)}));
    EXPECT_TRUE(server.storage.object(drainOwner, objectPath(3)));
    EXPECT_FALSE(durableState(*rig.coordinator).cleanupDrainThrottle.notBefore);
    EXPECT_FALSE(durableState(*rig.coordinator).cleanupDrainWake);
}

TEST(ReceiptDrain, NoPassRunsBeforeTheSessionsRecoveredTakesAreInstalled) {
    CoordinatorBackend server;
    DrainRig rig(server, {1});
    durableState(*rig.coordinator).recoveryInstalledSession.reset();
    rig.coordinator->activate(drainOwner, false);
    // The scan is under way: the take it will bring back may own the uploaded object.
    EXPECT_FALSE(rig.drainOnce());
    EXPECT_EQ(rig.deletes(), 0u);
    ASSERT_TRUE(rig.runUntil([&] { return durableState(*rig.coordinator).recoveryInstalledSession.has_value(); }));
    ASSERT_TRUE(rig.drainOnce());
    EXPECT_EQ(rig.deletes(), 1u);
    EXPECT_FALSE(server.storage.object(drainOwner, objectPath(1)));
}

TEST(ReceiptDrain, ProtectedPathsAreUploadsInProgressAndTheOwnersLiveUploadedPaths) {
    testing::CoordinatorRig rig;
    rig.signIn();
    durableState(*rig.coordinator).activeClipStoragePaths["elsewhere"] = "clips/owner-2/take/x.m4a"; // any owner counts
    struct Case {
        const char* response; // the take's stored "clip/upload" response; null: none
        bool protects;
    };
    const std::vector<Case> cases{
        {"uploaded", true},                    // the single-object path of the owner and take
        {nullptr, false},                      // not uploaded yet
        {"clips/owner-2/", false},             // not the owner's path
        {"\xff\xfe", false},                   // not UTF-8
        {"UPLOADED", false},
    };
    std::set<std::string> expected{"clips/owner-2/take/x.m4a"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto take = takeID(static_cast<int>(i));
        auto entry = rig.preparedTake(take, false);
        auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry->outbox);
        ASSERT_TRUE(file);
        if (!cases[i].response) continue;
        file->begin("clip/upload", std::string(64, 'b'), DurableRetryTrigger::automatic, rig.clock.now());
        file->checkpointResponse("clip/upload", cases[i].response);
        if (cases[i].protects) expected.insert(ClipStorage::legacyPath(drainOwner, take));
    }
    // A take whose outbox is closed protects nothing, whatever it stored.
    const auto closed = rig.preparedTake(takeID(7), false);
    std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(closed->outbox)
        ->begin("clip/upload", std::string(64, 'c'), DurableRetryTrigger::automatic, rig.clock.now());
    std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(closed->outbox)->checkpointResponse("clip/upload", "uploaded");
    closed->outbox.reset();
    EXPECT_EQ(rig.coordinator->protectedClipStoragePaths(drainOwner), expected);
    EXPECT_EQ(rig.coordinator->protectedClipStoragePaths("owner-2"), std::set<std::string>{"clips/owner-2/take/x.m4a"});
}

TEST(ReceiptStoreActivation, AStoreThatCannotOpenFailsTheActivationAndTheNextOneOpensAndKeepsIt) {
    testing::CoordinatorRig rig;
    std::vector<std::string> failures;
    durableState(*rig.coordinator).onStorageFailure = [&](const std::string& message) { failures.push_back(message); };
    rig.fs->failAt(1, EIO, FaultInjectingDurableFs::Call::chmod); // the root's mode, as the store opens
    rig.coordinator->activate(drainOwner, false);
    EXPECT_EQ(failures, std::vector<std::string>{"Could not open protected recording storage."});
    EXPECT_FALSE(durableState(*rig.coordinator).clipReceiptStore);
    EXPECT_FALSE(durableState(*rig.coordinator).accountSession);

    rig.fs->clearFault();
    rig.coordinator->activate(drainOwner, false);
    ASSERT_TRUE(durableState(*rig.coordinator).clipReceiptStore);
    EXPECT_TRUE(durableState(*rig.coordinator).accountSession);
    EXPECT_TRUE(std::filesystem::exists(rig.coordinator->rootURL() / "clip-storage-receipts.1"));
    const auto opened = durableState(*rig.coordinator).clipReceiptStore;
    rig.coordinator->activate(drainOwner, true);
    EXPECT_EQ(durableState(*rig.coordinator).clipReceiptStore, opened);
    ASSERT_TRUE(rig.runUntil([&] {
        return durableState(*rig.coordinator).recoveryInstalledSession == durableState(*rig.coordinator).accountSession;
    }));
}

} // namespace
} // namespace scrivet::receipt_drain_tests
