// Failures that nobody receives still leave a trace: where a checkpoint, a cleanup or a reap is lost
// to a file-system fault, one error line says what failed and why.

#include "ScrivetCore/Durability/AccountDataGate.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include "OutboxTesting.hpp"
#include "RecoveryTesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using testing::OutboxRig;
using testing::TakeOnDisk;
using Call = FaultInjectingDurableFs::Call;

// Given both to the request builder and to beginASR, so the two descriptions of the upload come
// from the same bytes.
const std::string upload = "RIFF-trace-upload";

// A finished take laid out under the rig's root, as the reap lists it.
std::filesystem::path finishedTake(const OutboxRig& rig, CaptureManifestState state) {
    TakeOnDisk take;
    take.state = state;
    take.durable = TakeOnDisk::startAndAudio(take.identity, 1);
    // The outbox is written second because it goes into the directory that this call returns.
    const auto directory = take.write(rig.root.path());
    testing::writeOutbox(directory, testing::recoveryCompleteOutbox(take, take.identity.createdAt));
    return directory;
}

// Recovery runs on the rig's file system and clock, so a fault armed with failAt strikes inside
// recovery itself.
std::vector<RecoveredCapture> recoverThrough(OutboxRig& rig) {
    return CaptureRecoveryStore::recover(rig.root.path(), "user-1", "session-7", {rig.fs.get(), rig.clock.get(), nullptr});
}

using ReapOutcome = CaptureRecoveryStore::RecoveryCompleteReapOutcome;

// Reaps a recovery-complete take of a valid session while the next call of kind `call` fails;
// expects `expected` with the take left in place. Returns the take's directory.
std::filesystem::path reapFailing(OutboxRig& rig, Call call, int error, ReapOutcome expected) {
    // The take, the gate and the session are all set up before the fault is armed. Otherwise one
    // of their own locks or renames could use up the fault, and the reap would run undisturbed.
    const auto directory = finishedTake(rig, CaptureManifestState::recordedLocal);
    AccountDataGate gate(rig.root.path(), {rig.fs, rig.clock.get()});
    const auto state = gate.resumeOrCreate("user-1");
    const auto take = CaptureRecoveryStore::reapableRecoveryCompleteTake(directory, rig.root.path(), "user-1");
    // Throws instead of using ASSERT_TRUE, because gtest's fatal assertions only compile in
    // functions that return void.
    if (!take) throw std::runtime_error("not reapable: " + directory.string());
    rig.fs->failAt(1, error, call);
    EXPECT_EQ(CaptureRecoveryStore::reapRecoveryCompleteTake(*take, rig.root.path(), "user-1", state.sessionGeneration,
                                                             gate, {}, *rig.fs),
              expected);
    EXPECT_TRUE(std::filesystem::exists(directory));
    return directory;
}

// Each case loses one failure on purpose and returns the start of the line it should leave in the
// log. A prefix is enough because the tail may hold text the case does not fix, such as a
// generated file name. The loop at the end then demands exactly one matching error line.
TEST(LostErrorTrace, AFailureNobodyReceivesIsLoggedOnceWithWhatFailedAndWhy) {
    struct Case {
        std::string name;
        // Injects the fault and runs the code that loses it; returns the start of the line it owes.
        std::function<std::string(OutboxRig&)> provoke;
    };
    const std::vector<Case> cases = {
        {"the result checkpoint of a recognition",
         [](OutboxRig& rig) {
             // The begin task below captures this handle and the request by reference, so it must
             // not run after the case has returned.
             DurableTakeOutboxTaskHandle handle(rig.takeDirectory(), rig.identity, rig.request, rig.environment());
             const auto request = testing::asrRequest(rig.identity, "short/biased", upload);
             auto begin = std::make_shared<DurableASRBeginTask>(
                 [&] { return handle.beginASR(request, upload, DurableRetryTrigger::automatic); });
             handle.retainBeginTask(begin);
             // The begin has to be finished before the fault is armed, or its renames would be
             // counted and the second one would no longer be the result's blob.
             handle.waitForPendingCheckpoints();
             rig.fs->failAt(2, EIO, Call::rename); // the response's blob goes in, the result's does not
             handle.checkpointResponse(begin, "short/biased", R"({"text":"hi"})", "result");
             handle.waitForPendingCheckpoints();
             // The response was recorded before the result failed, so the operation stays at
             // responseReceived instead of losing both steps.
             EXPECT_EQ(handle.preparedStore()->snapshot().operations.at("short/biased").state,
                       DurableOperationState::responseReceived);
             return std::string("could not checkpoint the result of short/biased: rename durable blob");
         }},
        {"the removal of a tombstoned take's directory",
         [](OutboxRig& rig) {
             const auto directory = finishedTake(rig, CaptureManifestState::tombstoned);
             rig.fs->failAt(2, EIO, Call::remove); // the first is the quarantine's sweep
             EXPECT_TRUE(recoverThrough(rig).empty());
             // The ledger entry exists although the removal failed, which shows that the deletion
             // is recorded before the directory is touched.
             EXPECT_EQ(CaptureRecoveryStore::deletionLedger(rig.root.path()).size(), 1u);
             return "could not remove the take directory " + directory.string() + ": injected";
         }},
        {"the start of a recognition that cannot be recorded",
         [](OutboxRig& rig) {
             DurableTakeOutboxTaskHandle handle(rig.takeDirectory(), rig.identity, rig.request, rig.environment());
             // Asking for the store first gets its preparation out of the way. The fault below
             // names no kind of call, so preparation could otherwise be what fails.
             EXPECT_NE(handle.preparedStore(), nullptr);
             rig.fs->failAt(1, EIO);
             const auto request = testing::asrRequest(rig.identity, "short/biased", upload);
             // The caller only gets a null pointer here, so the log line is the one place where
             // the reason survives.
             EXPECT_EQ(handle.beginASR(request, upload, DurableRetryTrigger::automatic), nullptr);
             // The upload is the first thing written.
             return std::string("could not record the start of the recognition short/biased: "
                                "invalidAudio(\"could not persist durable blob\")");
         }},
        {"the ledger entry of a tombstoned take",
         [](OutboxRig& rig) {
             const auto directory = finishedTake(rig, CaptureManifestState::tombstoned);
             // The ledger entry is the first write of this recovery. When it fails, the ledger
             // stays empty and the directory is kept.
             rig.fs->failAt(1, EIO, Call::write);
             EXPECT_TRUE(recoverThrough(rig).empty());
             EXPECT_TRUE(CaptureRecoveryStore::deletionLedger(rig.root.path()).empty());
             EXPECT_TRUE(std::filesystem::exists(directory)) << "kept until its deletion is recorded";
             return "could not record the deletion of " + directory.string() + ": injected";
         }},
        {"the quarantine's sweep",
         [](OutboxRig& rig) {
             // No take is laid out here, so the first removal belongs to the sweep and not to a
             // take's directory.
             rig.fs->failAt(1, EIO, Call::remove);
             recoverThrough(rig);
             return "could not sweep the quarantine " + (rig.root.path() / ".reaping").string() + ": injected";
         }},
        {"a reap whose account gate cannot be locked",
         [](OutboxRig& rig) {
             // A lock that cannot be had is reported as stale, the same outcome whatever the
             // errno, so only the log tells it apart.
             const auto directory = reapFailing(rig, Call::lock, ENOLCK, ReapOutcome::stale);
             return "could not take the account data gate to reap " + directory.string() + ": lock ";
         }},
        {"a reap whose take cannot be moved into the quarantine",
         [](OutboxRig& rig) {
             const auto directory = reapFailing(rig, Call::rename, EXDEV, ReapOutcome::renameFailed);
             return "could not move " + directory.string() + " into the quarantine: injected";
         }},
        {"the temporary file of a blob that could not be written",
         [](OutboxRig& rig) {
             // persistBlob is called directly, without a handle, so the case creates the directory
             // itself.
             std::filesystem::create_directories(rig.takeDirectory());
             const std::string data = "blob";
             const auto hash = DurableTakeOutboxStore::contentHash(data);
             rig.fs->failAt(1, EIO, Call::write, /*crash=*/true); // the removal after it fails too
             EXPECT_ANY_THROW(DurableTakeOutboxFileStore::persistBlob(*rig.fs, data, hash, rig.takeDirectory() / "blob",
                                                                      rig.takeDirectory()));
             // The prefix stops at ".tmp-" because the rest of the temporary name is not known to
             // the test.
             return "could not remove the temporary blob " + (rig.takeDirectory() / ".tmp-").string();
         }},
    };
    for (const auto& c : cases) {
        // A new rig and a new log for each case keep armed faults and logged lines from reaching
        // the next one.
        OutboxRig rig;
        ScopedMemoryLog log;
        const auto expected = c.provoke(rig);
        std::vector<LogRecord> lines;
        // Calling rfind with position 0 only matches at the start of the message. Other lines may
        // be logged too; they are not counted.
        for (const auto& record : log.sink().records())
            if (record.message.rfind(expected, 0) == 0) lines.push_back(record);
        // Must be fatal, since lines[0] is read next and would not exist if nothing matched. The
        // first case that misses its line therefore ends the whole test.
        ASSERT_EQ(lines.size(), 1u) << c.name << ": " << expected << "\n"
                                    << ::testing::PrintToString(log.sink().messages());
        EXPECT_EQ(lines[0].level, LogLevel::error) << c.name;
        EXPECT_EQ(lines[0].subsystem, "durability") << c.name;
    }
}

} // namespace
} // namespace scrivet
