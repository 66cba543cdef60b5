// A process killed at every file sync of a take's clip work (outbox checkpoints and receipt commits),
// then a relaunch over the same durable root that runs the clip again: it ends linked, never uploads
// again once the upload's response is stored, uploads to a new generation path otherwise, and leaves
// every object it did not link with its receipt.

#include "ScrivetMac/Durability/ClipRig.hpp"

#include "ScrivetCore/Store/ClipStorage.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

namespace scrivet {
namespace {

using testing::ClipRig;

constexpr const char* crashTakeID = "5d1c7a9e-3b2f-4e8d-9a6c-0f1e2d3c4b5a";
constexpr double crashTakeSeconds = 1.2;

// Runs the clip of the crash take to its end; the durable calls it made.
std::uint64_t runCrashClip(ClipRig& rig, std::optional<std::uint64_t> killAt) {
    const auto entry = rig.addTake(testing::toneWAV(crashTakeSeconds), std::chrono::seconds(0), crashTakeID);
    const auto before = rig.fs->fsyncs();
    if (killAt) {
        rig.fs->failAt(*killAt, EIO, FaultInjectingDurableFs::Call::fsync);
        rig.fs->setFaultHook([] { ::raise(SIGKILL); });
    }
    rig.request(*entry);
    EXPECT_TRUE(rig.finish(*entry));
    return rig.fs->fsyncs() - before;
}

TEST(ClipCrashChild, LinksUntilKilled) {
    testsupport::ForkServer::servedRun();
    const char* at = std::getenv("SCRIVET_CLIP_CRASH_AT");
    const char* base = std::getenv("SCRIVET_CLIP_CRASH_BASE");
    if (!at || !base) GTEST_SKIP() << "run by ClipCrash";
    ClipRig rig(std::filesystem::path(base), "device-before");
    runCrashClip(rig, std::strtoull(at, nullptr, 10));
}

TEST(ClipCrash, AKillAtEveryFileSyncResumesToOneLinkedClip) {
    std::uint64_t total = 0;
    {
        ClipRig reference;
        total = runCrashClip(reference, std::nullopt);
    }
    ASSERT_GT(total, 6u);
    testsupport::TemporaryDirectory scratch;
    std::uint64_t resumedWithoutUpload = 0;
    testsupport::ForkServer children("ClipCrashChild.LinksUntilKilled");
    for (std::uint64_t n = 1; n <= total + 1; ++n) {
        const auto base = scratch.path() / std::to_string(n);
        std::filesystem::create_directories(base);
        const int status = children.run({"SCRIVET_CLIP_CRASH_AT=" + std::to_string(n),
                                         "SCRIVET_CLIP_CRASH_BASE=" + base.string()});
        ASSERT_NE(status, -1) << n;
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const std::string context = "killed at file sync " + std::to_string(n);
        EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << context;

        // The relaunch: another device session on a backend of its own, the same durable root.
        ClipRig rig(base, "device-after");
        const auto directory = rig.coordinator->rootURL() / crashTakeID;
        const auto stored = DurableTakeOutboxFileStore::load(directory);
        if (!killed) {
            // The clip was linked and the outbox finalized; the settled take may have been reaped
            // from the root before the process ended.
            EXPECT_TRUE(!stored || stored->finalized) << context;
            continue;
        }
        ASSERT_TRUE(stored) << context;
        std::optional<std::string> storedPath;
        if (const auto upload = stored->operations.find("clip/upload");
            upload != stored->operations.end() && upload->second.state >= DurableOperationState::responseReceived) {
            DurableTakeOutboxFileStore reopened(directory, stored->identity, stored->request,
                                                DurableTakeOutboxFileStore::Environment{rig.fs, &rig.clock});
            storedPath = reopened.loadReceivedResponse("clip/upload");
        }
        const auto link = stored->operations.find("clip/link");
        const bool linkResponded =
            link != stored->operations.end() && link->second.state >= DurableOperationState::responseReceived;
        // Past the link's result the first process attached the clip to its own store's row.
        const bool attachedBefore =
            link != stored->operations.end() && link->second.state >= DurableOperationState::resultCheckpointed;
        const auto plannedBefore =
            durableState(*rig.coordinator).clipReceiptStore->receipts(ClipRig::owner, crashTakeID);

        runCrashClip(rig, std::nullopt);
        const auto entry = rig.coordinator->entry(crashTakeID);
        ASSERT_TRUE(entry) << context;
        // A link whose response was stored committed its record before the kill; otherwise the
        // record is pushed (again) by the relaunch.
        const auto rows = rig.clipRows();
        ASSERT_EQ(rows.size(), linkResponded ? 0u : 1u) << context;
        ASSERT_TRUE(!linkResponded || storedPath) << context;
        const std::string linked = linkResponded ? *storedPath : rows[0].value("storage_path", "");
        if (!linkResponded) {
            EXPECT_EQ(rows[0].value("id", ""), crashTakeID) << context;
        }
        EXPECT_TRUE(ClipStorage::isOwnedPath(linked, ClipRig::owner, crashTakeID)) << context;
        // Committed to disk before it is in memory (the settled take is reaped from the disk next).
        EXPECT_TRUE(std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry->outbox)->snapshot().finalized)
            << context;
        if (!attachedBefore) {
            EXPECT_EQ(rig.row(crashTakeID)->audioClipID, crashTakeID) << context;
        }
        const auto uploads = rig.uploads();
        if (storedPath) {
            ++resumedWithoutUpload;
            EXPECT_TRUE(uploads.empty()) << context << ": the stored response names the object";
            EXPECT_EQ(linked, *storedPath) << context;
        } else {
            ASSERT_EQ(uploads.size(), 1u) << context;
            for (const auto& planned : plannedBefore)
                EXPECT_NE(planned.storagePath, linked) << context << ": a new generation path per upload";
        }
        // Every object the first process planned and the second did not link keeps its receipt.
        std::vector<std::string> expected;
        for (const auto& planned : plannedBefore)
            if (planned.storagePath != linked) expected.push_back(planned.storagePath);
        std::vector<std::string> left;
        for (const auto& receipt :
             durableState(*rig.coordinator).clipReceiptStore->receipts(ClipRig::owner, crashTakeID))
            left.push_back(receipt.storagePath);
        EXPECT_EQ(left, expected) << context;
    }
    EXPECT_GT(resumedWithoutUpload, 0u);
    ::testing::Test::RecordProperty("fileSyncs", std::to_string(total));
}

} // namespace
} // namespace scrivet
