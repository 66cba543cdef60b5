// A take recorded, stopped and sealed while its process dies at every durable call in turn: killed
// outright in a child process, and cut off with a power failure (files back to their last synced
// bytes) in this one. Afterwards every manifest must agree with the journal prefix it names.

#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"

#include "WriterTesting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace scrivet {
namespace {

using namespace JournalRecords;
using testing::audioRecord;
using testing::durableCallsOfATake;
using testing::recordTake;
using testing::takeRecords;
using testing::WriterRig;

// The manifest (when any) names a prefix of whole records whose audio is the composition's start,
// and a sealed take's seal matches its composition.
void expectConsistent(const WriterRig& rig, const std::string& context) {
    const auto manifest = rig.manifest();
    if (!manifest) return;
    const auto dir = rig.takeDirectory();
    std::vector<float> described;
    std::optional<Seal> seal;
    const auto summary = CaptureJournalCodec::visit(dir / "capture.vmjr", manifest->durableJournalOffset, [&](const auto& r) {
        if (const auto* a = std::get_if<Audio>(&r.record))
            described.insert(described.end(), a->frame.floatSamples.begin(), a->frame.floatSamples.end());
        if (const auto* s = std::get_if<Seal>(&r.record)) seal = *s;
    });
    ASSERT_EQ(summary.nextOffset, manifest->durableJournalOffset) << context;
    ASSERT_TRUE(manifest->durableComposedFrameCount) << context;
    EXPECT_LE(described.size(), *manifest->durableComposedFrameCount) << context;
    const auto fingerprint = CaptureRecoveryStore::compositionFingerprint(dir / "composition.f32", described.size());
    EXPECT_EQ(fingerprint.hash, CaptureRecoveryStore::composedHash(described)) << context;
    if (manifest->state == CaptureManifestState::recordedLocal) {
        ASSERT_TRUE(seal) << context;
        EXPECT_EQ(seal->finalComposedFrameCount, takeRecords * 160) << context;
        EXPECT_EQ(seal->composedHash, fingerprint.hash) << context;
    }
}

TEST(CaptureCrash, APowerCutAtEveryDurableCallLeavesManifestsThatAgreeWithTheirPrefix) {
    std::uint64_t total = 0;
    {
        WriterRig rig;
        ASSERT_EQ(recordTake(rig).kind, CaptureJournalWriter::Status::Kind::recordedLocal);
        total = rig.fs.durableCalls();
        expectConsistent(rig, "no crash");
    }
    ASSERT_GT(total, 20u);
    for (std::uint64_t n = 1; n <= total; ++n) {
        WriterRig rig;
        rig.fs.failAt(n, EIO, std::nullopt, /*crash=*/true);
        const auto status = recordTake(rig);
        // The writer thread writes what is queued when it runs, so a loaded run can make fewer durable
        // calls than the first one: a take that never reached call n simply ends recorded.
        if (rig.fs.crashed()) {
            EXPECT_NE(status.kind, CaptureJournalWriter::Status::Kind::recordedLocal) << n;
        }
        rig.fs.clearFault();
        rig.fs.simulatePowerCut();
        expectConsistent(rig, "power cut at durable call " + std::to_string(n));
    }
}

// A take cut off early in its speech comes back with what was spoken up to a fifth of a second (and
// a capture block) before the cut, once the speech passed half a second; also when the microphone
// delivered its first audio long after the writer's first manifest. Later the cadence is the force
// interval's. The cut is a power failure (files back to their last synced bytes), stricter than a kill.
TEST(CaptureCrash, ATakeCutOffEarlyInItsSpeechKeepsItsAudioUpToAFifthOfASecondBeforeTheCut) {
    struct Case {
        int microphoneDelayMs;
        int cutMs;     // audio spoken (delivered in 20 ms blocks) when the power goes
        int maxLostMs; // audio that may be missing from the recovered take
    };
    const std::vector<Case> cases = {{0, 500, 300},     {0, 900, 300},     {0, 2000, 300},   {1400, 500, 300},
                                     {1400, 700, 300},  {1400, 1300, 300}, {1400, 2000, 300}, {1400, 2900, 300},
                                     {2500, 1100, 300}, {0, 3500, 1020},   {1400, 4500, 1020}};
    for (const auto& c : cases) {
        const std::string context = "delay " + std::to_string(c.microphoneDelayMs) + " ms, cut at " +
                                    std::to_string(c.cutMs) + " ms";
        WriterRig rig;
        {
            auto writer = rig.make();
            WriterRig::flush(*writer); // prepared, its first manifest committed
            rig.clock.advance(std::chrono::milliseconds(c.microphoneDelayMs));
            for (int i = 0; i * 20 < c.cutMs; ++i) {
                writer->admit(audioRecord(std::uint64_t(i), 320));
                WriterRig::flush(*writer); // the capture's blocks wake the writer one by one
                rig.clock.advance(std::chrono::milliseconds(20));
            }
        }
        rig.fs.simulatePowerCut();
        const auto recovered = CaptureRecoveryStore::recover(rig.root.path(), rig.identity.ownerID,
                                                             rig.identity.sessionGeneration, {nullptr, &rig.clock, nullptr});
        ASSERT_EQ(recovered.size(), 1u) << context;
        const auto frames = recovered[0].manifest.durableComposedFrameCount.value_or(0);
        EXPECT_EQ(recovered[0].manifest.state, CaptureManifestState::recordedLocal) << context;
        EXPECT_LE(frames, std::uint64_t(c.cutMs) * 16) << context;
        EXPECT_GE(frames, std::uint64_t(c.cutMs - c.maxLostMs) * 16) << context << ": kept " << frames / 16 << " ms";
    }
}

TEST(CaptureCrash, ENOSPCAtAnyDurableCallLeavesConsistentFiles) {
    const std::uint64_t total = durableCallsOfATake();
    int failedTakes = 0;
    for (std::uint64_t n = 1; n <= total; ++n) {
        WriterRig rig;
        rig.fs.failAt(n, ENOSPC);
        const auto status = recordTake(rig);
        // A writer that failed goes on: a stop and seal that match what was written still seal it.
        EXPECT_TRUE(status.kind == CaptureJournalWriter::Status::Kind::failed ||
                    status.kind == CaptureJournalWriter::Status::Kind::recordedLocal)
            << n;
        if (status.kind == CaptureJournalWriter::Status::Kind::failed) ++failedTakes;
        expectConsistent(rig, "ENOSPC at durable call " + std::to_string(n));
    }
    EXPECT_GT(failedTakes, 0);
}

// The stop is written before the seal's last syncs, and a take's upload may start from there: from
// that moment a process killed at any durable call leaves a manifest that names every audio record.
// The kill leaves the files as written (no power cut); the fault hook reads the writer at the call.
TEST(CaptureCrash, OnceTheStopIsWrittenAKillAtAnyLaterCallLeavesTheWholeTakeNamed) {
    const std::uint64_t total = durableCallsOfATake();
    int killedWritten = 0;
    int killedBeforeTheSealEnded = 0;
    for (std::uint64_t n = 1; n <= total; ++n) {
        WriterRig rig;
        std::atomic<CaptureJournalWriter*> writer{nullptr};
        std::atomic<bool> writtenAtKill{false};
        rig.fs.failAt(n, EIO, std::nullopt, /*crash=*/true);
        rig.fs.setFaultHook([&] {
            const auto* made = writer.load();
            writtenAtKill = made && made->stopWritten();
        });
        recordTake(rig, [&](CaptureJournalWriter& made) { writer = &made; });
        if (!writtenAtKill) continue;
        ++killedWritten;
        const auto context = "killed at durable call " + std::to_string(n);
        const auto manifest = rig.manifest();
        ASSERT_TRUE(manifest) << context;
        EXPECT_TRUE(manifest->state == CaptureManifestState::stopping ||
                    manifest->state == CaptureManifestState::recordedLocal)
            << context;
        std::size_t named = 0;
        CaptureJournalCodec::visit(rig.takeDirectory() / "capture.vmjr", manifest->durableJournalOffset, [&](const auto& r) {
            if (const auto* audio = std::get_if<Audio>(&r.record)) named += audio->frame.floatSamples.size();
        });
        EXPECT_EQ(named, takeRecords * 160) << context;
        EXPECT_EQ(manifest->durableComposedFrameCount, std::optional<std::uint64_t>(takeRecords * 160)) << context;
        if (manifest->state == CaptureManifestState::stopping) ++killedBeforeTheSealEnded;
        expectConsistent(rig, context);
    }
    // The stop's own manifest sync, the seal's journal and manifest syncs come after it.
    EXPECT_GE(killedWritten, 3);
    EXPECT_GE(killedBeforeTheSealEnded, 2);
}

// The child half: runs only when the parent test starts this program with the variables set.
TEST(CaptureCrashChild, RecordsUntilKilled) {
    testsupport::ForkServer::servedRun();
    const char* at = std::getenv("SCRIVET_CRASH_AT");
    const char* root = std::getenv("SCRIVET_CRASH_ROOT");
    if (!at || !root) GTEST_SKIP() << "run by CaptureCrash.AKilledProcess...";
    WriterRig rig;
    rig.fs.failAt(std::strtoull(at, nullptr, 10), EIO);
    rig.fs.setFaultHook([] { ::raise(SIGKILL); });
    ASSERT_EQ(recordTake(rig).kind, CaptureJournalWriter::Status::Kind::recordedLocal);
}

TEST(CaptureCrash, AProcessKilledAtEveryDurableCallLeavesManifestsThatAgreeWithTheirPrefix) {
    const std::uint64_t total = durableCallsOfATake();
    std::uint64_t checkedManifests = 0;
    testsupport::ForkServer children("CaptureCrashChild.RecordsUntilKilled");
    for (std::uint64_t n = 1; n <= total + 1; ++n) {
        WriterRig rig; // the child writes into its own root; the copy below is what it leaves
        const int status = children.run({"SCRIVET_CRASH_AT=" + std::to_string(n),
                                         "SCRIVET_CRASH_ROOT=" + rig.root.path().string(),
                                         // the child's own temporary root lives inside ours
                                         "TMPDIR=" + rig.root.path().string()});
        ASSERT_NE(status, -1) << n;
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        EXPECT_TRUE(killed || n > total) << n;
        if (!killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << n;
        }
        // The child's temporary root is the only folder in ours named like one.
        for (const auto& entry : std::filesystem::directory_iterator(rig.root.path())) {
            if (entry.path().filename().string().rfind("scrivet-durability-", 0) != 0) continue;
            WriterRig view;
            const auto dir = entry.path() / view.identity.takeID;
            if (!std::filesystem::exists(dir)) continue;
            std::filesystem::copy(dir, view.takeDirectory(), std::filesystem::copy_options::recursive);
            expectConsistent(view, "killed at durable call " + std::to_string(n));
            if (view.manifest()) ++checkedManifests;
        }
    }
    // Most deaths come after the first manifest: those left one to check.
    EXPECT_GT(checkedManifests, total / 2);
}

} // namespace
} // namespace scrivet
