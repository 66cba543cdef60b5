// Failed captures: reported once with one log line and one diagnostics record, handed to the
// controller's fallback, retired only once the server delete intent is on disk and no fallback runs,
// shown as playback-only audio when the manifest was committed, and retried after 10 s when the intent
// or the directory removal fails. Also the queued row of a take recorded locally.

#include "CoordinatorRig.hpp"

#include "ScrivetMac/Durability/MacCaptureFailureDiagnosticStore.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

namespace scrivet {
namespace {

using testing::CoordinatorRig;
using State = HistoryItem::DurabilityState;
using namespace std::chrono_literals;

const std::string failedKey = "2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f";

class FailedCapture : public ::testing::Test {
protected:
    FailedCapture() {
        rig_.signIn();
        witness_.emplace(coordinator(), rig_);
        durableState(coordinator()).onStorageFailure = [this](const std::string& message) {
            storageFailures_.push_back(message);
        };
    }
    MacDurableTakeCoordinator& coordinator() { return *rig_.coordinator; }
    // The capture thread's report of a failed journal, as it reaches the main thread.
    void reportFailure(const std::string& takeID, const std::string& message) {
        durableState(coordinator()).captureStorageFailed(takeID, message);
    }
    std::shared_ptr<MacDurableTakeCoordinator::Entry> entry() { return coordinator().entry(failedKey); }
    // A recording take whose manifest is committed.
    std::shared_ptr<MacDurableCaptureSession> recording() {
        auto session = rig_.record(failedKey, 10);
        EXPECT_NE(session, nullptr);
        EXPECT_TRUE(session->writer->hasCommittedManifest());
        return session;
    }
    void answerFallback(bool runs) {
        durableState(coordinator()).onCaptureFailure = [this, runs](const std::string& takeID, bool committed,
                                                      const std::string& message) {
            fallbacks_.push_back(takeID + " " + (committed ? "committed " : "uncommitted ") + message);
            return runs;
        };
    }
    bool intentPersisted() { return entry() && entry()->captureFailureDeleteIntentForced == true; }
    bool pendingDelete() {
        const auto ids = CaptureRecoveryStore::pendingServerDeleteTakeIDs(coordinator().rootURL(), "owner-1");
        return std::find(ids.begin(), ids.end(), failedKey) != ids.end();
    }
    const HistoryItem* row() {
        for (const auto& item : rig_.store->history.value())
            if (item.durabilityTakeID == failedKey) return &item;
        return nullptr;
    }
    void expectRetired() {
        EXPECT_EQ(entry(), nullptr);
        EXPECT_FALSE(std::filesystem::exists(coordinator().rootURL() / failedKey));
        EXPECT_FALSE(durableState(coordinator()).captureFailuresHandled.contains(failedKey));
        EXPECT_FALSE(durableState(coordinator()).foregroundRecoveryLeases.contains(failedKey));
        EXPECT_FALSE(CaptureRecoveryExclusionFence::shared().isExcluded(coordinator().rootURL(), failedKey));
        EXPECT_TRUE(pendingDelete()); // the deletion-ledger drain carries it to the server
        EXPECT_GT(witness_->sweeps(), sweepsBeforeFailure_) << "the retirement sweeps";
    }

    CoordinatorRig rig_;
    // Shows the sweeps since the failure: each hands the witness's due retry over.
    std::optional<testing::SweepWitness> witness_;
    std::size_t sweepsBeforeFailure_ = 0;
    std::vector<std::string> storageFailures_;
    std::vector<std::string> fallbacks_;
};

TEST_F(FailedCapture, AFailureIsHandledOnceWithOneLogLineAndOneDiagnosticsRecord) {
    answerFallback(true);
    const auto session = recording();
    reportFailure(failedKey, "journal sync failed");
    reportFailure(failedKey, "journal sync failed");
    session->reportStatus(CaptureJournalWriter::Status::failed("late")); // the status handler is gone
    rig_.mainQueue->runUntilIdle();
    EXPECT_EQ(fallbacks_, std::vector<std::string>{failedKey + " committed journal sync failed"});
    EXPECT_TRUE(storageFailures_.empty());
    ASSERT_TRUE(entry()->captureFailure);
    EXPECT_EQ(entry()->captureFailure->message, "journal sync failed");
    EXPECT_TRUE(entry()->awaitingForegroundFallback);

    const std::regex line("take=" + failedKey +
                          " admission=writerFailure capacity=\\d+ depth=\\d+ high_water=\\d+ accepted_records=\\d+ "
                          "accepted_audio_records=10 accepted_samples=3200 accepted_audio_span_ms=\\d+\\.\\d{6} "
                          "observed_records_per_second=\\d+\\.\\d{6} prepare_stage=\\w+ prepare_total_ms=\\d+\\.\\d{6}");
    std::size_t lines = 0;
    for (const auto& message : rig_.log->messages("capture-durability")) lines += std::regex_match(message, line);
    EXPECT_EQ(lines, 1u);

    MacCaptureFailureDiagnosticStore::flush();
    const auto file = coordinator().rootURL() / MacCaptureFailureDiagnosticStore::fileName;
    const auto script = rig_.folder.write("check.py", R"(import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert lines[-1] == "" and len(lines) == 2, lines
pairs = json.loads(lines[0], object_pairs_hook=list)
keys = [k for k, _ in pairs]
assert keys == sorted(keys), keys
record = dict(pairs)
assert record["takeID"] == sys.argv[2], record
assert record["admissionFailure"] == "writerFailure", record
assert record["handoffCapacity"] > 0 and record["acceptedAudioRecords"] == 10, record
)");
    const std::string command =
        std::string(SCRIVET_PYTHON) + " " + script.string() + " " + file.string() + " " + failedKey;
    EXPECT_EQ(std::system(command.c_str()), 0);

    // A take without an entry (deleted or discarded while its writer ran): one log line, nothing shown.
    reportFailure("0F0F0F0F-0000-4000-8000-000000000000", "disk full");
    reportFailure("0f0f0f0f-0000-4000-8000-000000000000", "disk full");
    EXPECT_TRUE(storageFailures_.empty());
    EXPECT_EQ(rig_.logged("capture failure of a take no longer kept take=0f0f0f0f-0000-4000-8000-000000000000 "
                          "error=disk full"),
              1u);
    EXPECT_EQ(fallbacks_.size(), 1u);
    coordinator().discard(session, "user_cancel");
}

TEST_F(FailedCapture, TheTakeIsRetiredOnceTheIntentIsOnDiskAndTheFallbackEnded) {
    struct Case {
        const char* name;
        std::optional<bool> fallbackRuns; // none: no fallback callback
        bool preservedResult;
        bool playbackRow;
    };
    const Case cases[] = {
        {"fallback lost the result", true, false, true},
        {"fallback preserved the result", true, true, false},
        {"no fallback callback", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fallbackRuns) answerFallback(*c.fallbackRuns);
        else durableState(coordinator()).onCaptureFailure = nullptr;
        storageFailures_.clear();
        const auto session = recording();
        sweepsBeforeFailure_ = witness_->sweeps();
        reportFailure(failedKey, "journal sync failed");
        ASSERT_TRUE(rig_.runUntil([&] { return intentPersisted() || !entry(); }));
        EXPECT_TRUE(pendingDelete());
        if (c.fallbackRuns) {
            EXPECT_TRUE(storageFailures_.empty());
            // Stopping keeps the audio and shows it, but the running fallback holds the take.
            coordinator().stopped(session, "RIFF-stopped-take");
            const auto* shown = row();
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->durabilityState, State::playbackOnly);
            EXPECT_EQ(shown->durabilityLastError,
                      "The protected recording journal stopped unexpectedly; the audio is playback only.");
            EXPECT_EQ(shown->appName, "Éditeur de texte");
            EXPECT_EQ(shown->durabilityProtected, true);
            rig_.mainQueue->runUntilIdle();
            ASSERT_NE(entry(), nullptr);
            EXPECT_FALSE(entry()->captureFailureCleanupRunning);
            coordinator().foregroundFallbackFinished(failedKey, "RIFF-fallback", c.preservedResult);
            EXPECT_EQ(entry()->wav, "RIFF-stopped-take"); // the stop's audio is kept
        } else {
            EXPECT_EQ(storageFailures_, std::vector<std::string>{"journal sync failed"});
            coordinator().stopped(session, "RIFF-stopped-take");
        }
        ASSERT_TRUE(rig_.runUntil([&] { return !entry(); }));
        expectRetired();
        const auto* shown = row();
        EXPECT_EQ(shown != nullptr, c.playbackRow);
        if (shown) {
            EXPECT_EQ(shown->durabilityState, State::playbackOnly);
            EXPECT_TRUE(rig_.store->audio().exists(shown->wavRelPath));
            rig_.store->discardPendingDurabilityProjection(failedKey);
        }
    }
}

TEST_F(FailedCapture, AFailedIntentOrRemovalIsRetriedAfterTenSeconds) {
    answerFallback(false);
    // The journal fails at its first write: nothing was committed, and every later durable call
    // fails too until the fault is cleared, the delete intent included.
    rig_.fs->failAt(1, EIO, std::nullopt, true);
    durableState(coordinator()).storageAdmission = rig_.admission();
    sweepsBeforeFailure_ = witness_->sweeps();
    const auto session = coordinator().beginCapture(testing::recipeFor(UserDictionary().encoded()),
                                                    UserDictionary().encoded(), failedKey, nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(rig_.runUntil([&] { return entry() && entry()->captureFailure && entry()->retryWake; }));
    EXPECT_EQ(fallbacks_.size(), 1u);
    EXPECT_NE(fallbacks_.at(0).find(" uncommitted "), std::string::npos);
    EXPECT_FALSE(entry()->captureFailureDeleteIntentForced);
    rig_.fs->clearFault();
    rig_.clock.advance(9s);
    rig_.mainQueue->runUntilIdle();
    EXPECT_FALSE(entry()->captureFailureDeleteIntentForced);
    rig_.clock.advance(1s);
    ASSERT_TRUE(rig_.runUntil([&] { return !entry(); }));
    expectRetired();
    coordinator().stopped(session, "RIFF-late");
    EXPECT_EQ(row(), nullptr); // nothing was committed: no playback-only row

    // A take whose directory cannot be quarantined stays until a later try. (A live writer removes
    // the directory itself when it is invalidated; here the session is already gone.)
    answerFallback(true);
    const auto second = recording();
    sweepsBeforeFailure_ = witness_->sweeps();
    reportFailure(failedKey, "journal sync failed");
    ASSERT_TRUE(rig_.runUntil([&] { return intentPersisted(); }));
    entry()->liveCapture = nullptr;
    // A file where the quarantine folder belongs.
    const auto quarantine = coordinator().rootURL() / CaptureRecoveryStore::quarantineDirectoryName;
    std::filesystem::remove_all(quarantine);
    rig_.folder.write(quarantine.lexically_relative(rig_.folder.path()), "in the way");
    coordinator().foregroundFallbackFinished(failedKey, "RIFF-fallback", false);
    ASSERT_TRUE(rig_.runUntil([&] { return !entry() || !entry()->captureFailureCleanupRunning; }));
    ASSERT_NE(entry(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(coordinator().rootURL() / failedKey));
    std::filesystem::remove(quarantine);
    rig_.clock.advance(9s);
    rig_.mainQueue->runUntilIdle();
    ASSERT_NE(entry(), nullptr);
    rig_.clock.advance(1s);
    ASSERT_TRUE(rig_.runUntil([&] { return !entry(); }));
    expectRetired();
    second->writer->invalidateAndWait("test_end");
}

TEST_F(FailedCapture, ATakeRecordedLocallyGetsAQueuedRowAndItsOutboxPrepared) {
    const auto session = recording();
    coordinator().stopped(session, "RIFF-recorded");
    // The queued row, then the prepared outbox.
    ASSERT_TRUE(rig_.runUntil([&] { return entry() && entry()->outbox; }));
    const auto* shown = row();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->durabilityState, State::queued);
    EXPECT_FALSE(shown->durabilityLastError);
    EXPECT_EQ(shown->mode, "clean");
    EXPECT_TRUE(rig_.store->audio().exists(shown->wavRelPath));

    // After a capture failure the report changes nothing.
    rig_.store->discardPendingDurabilityProjection(failedKey);
    entry()->captureFailure = MacDurableTakeCoordinator::Entry::CaptureFailure{"broken", true};
    const auto outbox = entry()->outbox;
    durableState(coordinator()).captureBecameRecordedLocal(failedKey);
    EXPECT_EQ(row(), nullptr);
    EXPECT_EQ(entry()->outbox, outbox);
    EXPECT_FALSE(entry()->outboxPreparationRunning);
    coordinator().discard(session, "user_cancel");
}

} // namespace
} // namespace scrivet
