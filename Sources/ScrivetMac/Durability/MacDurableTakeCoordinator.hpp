#pragma once
// The durable take coordinator: the one main-thread owner of every durable take of the signed-in
// account. It keeps one `Entry` per take, keyed by the lower-case take identifier, the orchestration
// around them and the coordinator-wide state of storage admission, retries and wakes; clip work, the
// two clean-up drains and retention are parts it owns, each with its own state. This header
// holds the state, the entries, the retry work item, the commit checks (`valid`, `canCommit`) and
// the history projection of a checkpoint; the take operations build on them.
//
// The take controller sees it through its `MacWeakConnectivityDurability` interface
// (Controller/TakeServices.hpp).
//
// Thread safety: main thread only (asserted), except `projectionState`, which is pure.

#include "ScrivetMac/Controller/TakeServices.hpp"
#include "ScrivetMac/Durability/MacDurableClipReceiptDrain.hpp"
#include "ScrivetMac/Durability/MacDurableClipWork.hpp"
#include "ScrivetMac/Durability/MacDurableDeletionLedgerDrain.hpp"
#include "ScrivetMac/Durability/MacDurableRetentionCleanup.hpp"
#include "ScrivetMac/Durability/MacDurableTasks.hpp"

#include "ScrivetCore/Durability/AccountDataGate.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Durability/CaptureStorageBudget.hpp"
#include "ScrivetCore/Durability/DurableTakeIdentity.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxManifest.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Store/HistoryItem.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/PostAndReply.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class AppStore;
class AuthStore;
class Clock;
class HttpClient;
class SyncEngine;
namespace testing {
struct DurableCoordinatorProbe;
}
class MacClipStorageReceiptStore;
struct MacClipStorageReceipt;

// The two loggers of the coordinator (subsystem "com.scrivet.mac"): capture, checkpoints, retries,
// storage and reaping; and destination validation. Made on first use.
const Log& captureDurabilityLog();
const Log& destinationLeaseLog();

// Earliest time the clean-up drains may run again.
struct MacDurableCleanupDrainThrottle {
    static constexpr double backoffSeconds = 10;
    std::optional<Date> notBefore;
    // Moves the back-off to 10 s after `now` unless it already ends later (a failure never shortens
    // it, and it never grows beyond 10 s after the latest failure); returns where it ends.
    Date recordFailure(Date now);
    bool operator==(const MacDurableCleanupDrainThrottle&) const = default;
};

// What a retry or a recovered result hands to the controller: `MacDurableWork` (Controller/TakeServices.hpp).

// The durability columns a history row shows for a checkpoint.
struct MacDurableProjection {
    HistoryItem::DurabilityState state = HistoryItem::DurabilityState::queued;
    std::int64_t attempts = 0;
    std::optional<Date> nextAttempt;
    std::optional<std::string> error;
    bool operator==(const MacDurableProjection&) const = default;
};

class MacDurableTakeCoordinator final : public MacWeakConnectivityDurability, public SyncDurableTakes {
public:
    static constexpr std::string_view rootFolderName = "durable-takes-v1";
    static constexpr std::string_view interruptedMessage = "Processing was interrupted; retrying safely.";

    struct Options {
        AppStore* store = nullptr;
        std::shared_ptr<AuthStore> auth;
        // The folder that holds the durable root; the data folder when none.
        std::optional<std::filesystem::path> baseURL;
        bool enabled = true;
        // Whether background work runs; follows `enabled` when not given.
        std::optional<bool> drainEnabled;
        // Required; outlives the coordinator.
        Clock* clock = nullptr;
        // The account gate's file system and clock (fault injection in tests).
        AccountDataGate::Environment gateEnvironment;
        // Storage admission and capture: the file system and volume of the durable tree (POSIX and
        // statvfs when absent), and the main queue that background results come back on (without
        // one no admission is assessed, so every take is ephemeral); the queue outlives the coordinator.
        std::shared_ptr<DurableFs> fs;
        std::shared_ptr<VolumeInfo> volume;
        MainQueue* mainQueue = nullptr;
        // Clip uploads: the shared HTTP client that object storage is reached with (no clip work
        // without one).
        std::shared_ptr<HttpClient> http;
        // Draws the jitter share of a background delay, in 0...1; uniform when absent.
        std::function<double()> randomUnit;
    };

    // One durable take in memory. Its identity and directory never change.
    class Entry {
    public:
        Entry(DurableTakeIdentity identity, std::filesystem::path directory, Date now);

        const DurableTakeIdentity identity;
        const std::filesystem::path takeDirectory;
        std::string commitSessionGeneration;
        std::shared_ptr<MacDurableCaptureSession> liveCapture;
        std::optional<RecoveredCapture> recoveredCapture;
        std::optional<MacDurableRecipe> recipe;
        std::optional<DurableTakeRequestSnapshot> request;
        std::optional<std::string> dictionaryData;
        std::optional<std::string> wav;
        std::shared_ptr<DurableTakeOutboxStore> outbox;
        std::shared_ptr<DurableTakeOutboxHandle> outboxHandle;
        std::optional<DurableASRPartialCheckpoint> partialCheckpoint;
        std::optional<MacDurableResult> deferredResult;
        std::exception_ptr deferredFailure;
        bool historyFinalized = false;
        bool recoveredResultDelivered = false;
        bool retryRunning = false;
        // The take's next attempt is a back-off of ours (no time given by the server): a network that
        // comes back makes it due at once.
        bool backedOffOnItsOwn = false;
        bool acknowledgementRunning = false;
        MacDurableTaskHandle retryWake;
        struct ClipRequest {
            Uuid historyID;
            std::string wav;
        };
        std::optional<ClipRequest> clipRequest;
        struct ClipTask {
            Uuid token;
            MacDurableTaskHandle task;
        };
        std::optional<ClipTask> clipTask;
        bool outboxPreparationRunning = false;
        std::optional<Uuid> preparationAttemptToken;
        MacDurableTaskHandle preparationDeadline;
        std::optional<Date> parkedAt;
        Date lastProgressAt;
        struct CaptureFailure {
            std::string message;
            bool committedManifest = false;
        };
        std::optional<CaptureFailure> captureFailure;
        bool awaitingForegroundFallback = false;
        bool foregroundFallbackPreservedResult = false;
        bool reapRunning = false;
        std::optional<bool> captureFailureDeleteIntentForced;
        bool captureFailureCleanupRunning = false;
    };

    // Touches no disk.
    explicit MacDurableTakeCoordinator(Options options);
    ~MacDurableTakeCoordinator() override;
    MacDurableTakeCoordinator(const MacDurableTakeCoordinator&) = delete;
    MacDurableTakeCoordinator& operator=(const MacDurableTakeCoordinator&) = delete;

    bool isEnabled() const override { return isEnabled_; }
    bool isDrainEnabled() const override { return isDrainEnabled_; }
    std::filesystem::path rootURL() const override { return rootURL_; }
    AppStore* store() const { return store_; }
    const std::shared_ptr<AuthStore>& auth() const { return auth_; }
    Clock& clock() const { return clock_; }
    // The account-session gate of the root, made the first time it is asked for.
    AccountDataGate& accountGate();

    // --- The controller's handlers and the sync engine ---------------------------------------------
    // Sets the controller's callbacks, replacing every earlier one.
    void installHandlers(MacDurabilityHandlers handlers) override;
    std::optional<Date> storageAdmissionAssessedAt() const override;
    // The sync engine of the account whose session started (clip rows), and its end.
    void attachSyncEngine(std::weak_ptr<SyncEngine> engine) override { syncEngine_ = std::move(engine); }
    void detachSyncEngine() override { syncEngine_.reset(); }

    // --- Lookups and commit checks -----------------------------------------------------------------
    // The entry of a take identifier in any case, or null.
    std::shared_ptr<Entry> entry(std::string_view takeID) const;
    // Whether a change of this entry may still be committed: the account session is valid for the
    // entry's owner and commit generation, and the on-disk gate agrees while the take directory
    // exists. Any failure of the gate answers false.
    bool valid(const Entry& entry);
    // Whether the controller may still commit the outcome of the work it was handed: the very take
    // is still here with the same identity, generation, directory, request and recipe, and valid.
    bool canCommit(const MacDurableWork& work) override;
    // The history row's durability columns for a checkpoint, at `now`.
    static MacDurableProjection projectionState(const std::optional<DurableOperationCheckpoint>& checkpoint, Date now);

    // --- Clip storage receipts and their clean-up drain (MacClipStorageReceiptStore,
    //     MacDurableReceiptDrain.cpp) ------------------------------------------------------------
    // The storage paths the owner's live takes still use: uploads in progress (of any owner) and the
    // stored upload response of every entry of the owner with an open outbox.
    std::set<std::string> protectedClipStoragePaths(const std::string& ownerID);

    // --- Deletion, its ledger drain, retention, reaping and the sign-out purge (MacDurableDeletion.cpp,
    //     MacDurableRetention.cpp, MacDurablePurge.cpp) ----------------------------------------------
    enum class ReapKind { recoveryComplete, retentionExpired };
    // A finalized take whose outbox has not changed for this long is reaped even if unsettled.
    static constexpr double retentionSeconds = 2'592'000;
    // The retention wake's wait when the earliest deadline has passed (or is not a number).
    static constexpr double overdueRetentionWakeSeconds = 21'600;
    // The user's deletion of a take. True once the server delete is owed durably and the local
    // deletion has begun (the caller may then drop its own record of the take); false, with nothing
    // written, for an ID that is not a UUID, no account owner or no receipt store, and when the
    // ledger line cannot be written.
    bool deleteTake(const std::string& takeID) override;
    // A failed clean-up drain: pushes the back-off and arms the one wake that sweeps after it.
    void scheduleCleanupDrainRetry(Date now);
    // A clean-up drain succeeded: no back-off, no wake.
    void cleanupDrainSucceeded();
    // The owner's takes still owed a server delete, ascending, without those being retired.
    std::vector<std::string> deletionDrainCandidates(const std::string& ownerID);
    // Whether nothing of the coordinator works on the take and it may still commit.
    bool reapQuiescent(const Entry& entry);
    // Whether the take may be reaped for `kind` at `now`: its outbox finalized for this very identity,
    // then settled with a final history row, or unchanged for 30 days; and quiescent.
    bool reapEligible(const Entry& entry, ReapKind kind, Date now);
    // Starts the reap of one entry unless one runs or it is not eligible now; returns at once.
    void beginReap(Entry& entry, ReapKind kind, const std::string& reason);
    // Moves a take directory into "<root>/.reaping" and deletes it there; true when it is gone from
    // the root (also when it was already), false when the quarantine could not take it.
    static bool quarantineCompletedTake(const std::filesystem::path& takeDirectory, const std::filesystem::path& rootURL,
                                        DurableFs& fs);
    // Removes the quarantine folder and whatever it holds; failures are ignored.
    static void sweepReapedQuarantine(const std::filesystem::path& rootURL, DurableFs& fs);
    // The retention wake's wait in seconds for the earliest deadline: at least 1 s ahead, 21,600 s
    // once the deadline has passed.
    static double retentionWakeDelay(Date deadline, Date now);
    // Sign-out: fences the root against the departing account, stops and forgets every take and
    // removes the local take data (every folder under the root); the ledger, the account-session
    // slots and the receipts stay for the next sign-in of that account.
    void invalidateAndPurge() override;

    // --- Clip encode, upload and link; clip replay pacing (MacDurableClips.cpp,
    //     MacDurableClipReplay.cpp) -------------------------------------------------------------------
    static constexpr double clipSampleRate = 16'000;
    static constexpr std::string_view clipRetryWindowMessage =
        "Automatic clip retry window ended; local audio is still saved.";
    static constexpr std::string_view playbackFileName = "playback.wav";
    // The running clip task of a take: cancelling it asks the task to stop at its next check; it
    // has ended once its ending steps ran, or once it was dropped with the coordinator.
    class ClipTask {
    public:
        void cancel() { cancel_.request_stop(); }
        bool cancelled() const { return cancel_.stop_requested(); }
        CancelToken token() const { return cancel_.get_token(); }
        bool hasEnded() const;
        // Runs `then` on the main thread once the task has ended by its ending steps (at once when
        // it has). Main thread only.
        void whenEnded(std::function<void()> then);
        // Blocks until the task has ended; off the main thread only.
        void wait() const;
        // The same, returning early once `token` stops.
        void wait(const CancelToken& token) const;

    private:
        friend class MacDurableTakeCoordinator;
        // The ending steps ran (main thread).
        void end();
        // The task will never run again (any thread).
        void abandon();
        std::stop_source cancel_;
        mutable std::mutex mutex_;
        mutable std::condition_variable_any changed_;
        bool ended_ = false;
        std::vector<std::function<void()>> waiting_;
    };
    // What an entry's `clipTask` holds: cancels the shared task, which a deletion barrier may keep
    // (and wait for) after the entry let go of the handle.
    class ClipTaskHandle final : public MacDurableCancellable {
    public:
        explicit ClipTaskHandle(std::shared_ptr<ClipTask> task) : task_(std::move(task)) {}
        void cancel() override { task_->cancel(); }
        void wait(const CancelToken& token) override { task_->wait(token); }
        const std::shared_ptr<ClipTask>& task() const { return task_; }

    private:
        std::shared_ptr<ClipTask> task_;
    };

    // The controller committed the take's history row: encode, upload and link its clip. Nothing
    // unless `historyID` is the take identifier (in any case) of a known take.
    void requestClip(const std::string& takeID, const Uuid& historyID, const std::string& wav) override;
    // The take's "playback.wav", written from its audio first when missing; none for an unknown
    // take, one without audio, or a failed write.
    std::optional<std::filesystem::path> materializeAudio(const std::string& takeID) override;
    // The clip's duration in seconds for a canonical 16 kHz mono 16-bit WAV of `wavBytes` bytes.
    static double clipDurationSeconds(std::size_t wavBytes);
    // The text a clip link checkpoint is made for: take, history, path, "aac", "32000", the AAC
    // byte count and the duration ("%.6f"), joined by U+001F.
    static std::string clipLinkText(std::string_view takeID, const Uuid& historyID, std::string_view storagePath,
                                    std::size_t aacBytes, double durationSeconds);

    // --- Storage admission (MacDurableAdmission.cpp) -------------------------------------------------
    static constexpr std::int64_t requiredReserveBytes = 384'000'000;
    static constexpr double maximumAdmissionAge = 1800;
    static constexpr std::int64_t parkedWriterPadBytes = 4'000'000;
    static constexpr double staleEntrySeconds = 900;

    // Takes the prewarmed admission out (it serves at most one take) and revalidates it against the
    // volume now; none when missing, older than 1800 s or from the future, no longer valid or denied.
    std::optional<CaptureStorageAdmission> consumeValidatedStorageAdmission();
    // Drops the prewarmed admission and cancels the assessment in flight.
    void invalidateStorageAdmission();
    // Starts one background assessment when enabled, none is running, none is held (or `replacingAged`)
    // and nothing is changing the durable tree; otherwise logs what blocks it. Returns at once.
    void scheduleStorageAdmissionRefreshIfQuiescent(bool replacingAged) override;
    // Why no assessment may start now, in a fixed order; empty when quiescent. Parks stale entries.
    std::vector<std::string> admissionQuiescenceBlockers();
    // Parks idle entries without progress for more than 900 s, unless a mutation is in flight.
    void parkStaleEntries(Date now);
    // The bracket around every write into the durable tree outside a live capture: `begin` counts the
    // mutation and drops the admission; `end` marks the take's progress (when the work was one take's),
    // uncounts it and asks for a new admission once none is left.
    void beginStorageMutation();
    void endStorageMutation(Entry* progressed = nullptr);

    // --- Capture start and the live capture (MacDurableCapture.cpp) ---------------------------------
    // The take's durable capture, or null for an ephemeral take (durability off, a purpose that does
    // not survive a relaunch, no valid account session, no storage admission). Throws ScrivetError
    // invalidAudio "durable capture recipe is invalid" for a recipe it must not journal, and what the
    // journal writer throws; nothing of the take is left behind then.
    std::shared_ptr<MacDurableCaptureSession> beginCapture(const MacDurableRecipe& recipe,
                                                           const std::string& dictionaryData,
                                                           const std::string& takeID,
                                                           std::shared_ptr<TakeLatencyClock> latencyClock) override;
    // Recording ended normally: keeps the canonical WAV and seals the journal, unless the capture failed.
    void stopped(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& wav) override;
    // Drops the take: waits for its outbox and writer to stop, tombstones it, forgets its entry and lease.
    void discard(const std::shared_ptr<MacDurableCaptureSession>& session, const std::string& reason) override;
    // The take's text came from a provisional transcript: it is recorded as a failure to retry.
    void recordProvisionalFallback(const std::string& takeID) override;
    // The queue the capture thread posts refusal reports to.
    WorkQueue& captureReports() { return *captureReports_; }

    // --- Activation, crash recovery and failed captures (MacDurableRecovery.cpp,
    //     MacDurableFailedCapture.cpp) -------------------------------------------------------------
    static constexpr std::string_view storageOpenFailedMessage = "Could not open protected recording storage.";
    static constexpr std::string_view unprocessableRecoveryMessage =
        "The recoverable audio prefix is available, but it cannot be processed automatically.";
    static constexpr std::string_view failedCaptureRowMessage =
        "The protected recording journal stopped unexpectedly; the audio is playback only.";
    static constexpr double failedCaptureRetrySeconds = 10;

    // One take the recovery scan found, carried from the background to the main thread.
    struct RecoveryMaterial {
        RecoveredCapture capture;
        std::string wav; // canonical 16 kHz mono 16-bit WAV
        std::optional<MacDurableRecipe> recipe;
        DurableTakeRequestSnapshot request;
        std::optional<std::string> dictionaryData;
        std::shared_ptr<DurableTakeOutboxStore> outbox;
        std::shared_ptr<DurableTakeOutboxHandle> outboxHandle; // present exactly when `outbox` is
        std::optional<DurableASRPartialCheckpoint> partialCheckpoint;
    };
    // The file system and clock the scan reads and reopens outboxes with.
    struct RecoveryEnvironment {
        std::shared_ptr<DurableFs> fs;
        Clock* clock = nullptr; // required
    };

    // Binds the coordinator to the account (a new session generation when `rotate`) and scans the
    // durable tree in the background for takes to reinstall. Returns at once; failures reach only
    // `onStorageFailure`.
    void activate(const std::string& ownerID, bool rotate) override;
    // The session's recoverable takes with their audio, recipe, dictionary and reopened outbox.
    // Runs off the main thread; never throws.
    static std::vector<RecoveryMaterial> recover(const std::filesystem::path& rootURL,
                                                 const DurableAccountSession& session,
                                                 const RecoveryEnvironment& environment);
    // The owner's takes whose outbox says recovery is complete, in listing order. Never throws.
    static std::vector<std::string> recoveryCompleteTakeIDs(const std::filesystem::path& rootURL,
                                                            const std::string& ownerID);
    // The gain a recovered take is encoded with: quiet takes (peak in [0.02, 0.3)) are lifted
    // towards 0.3, by at most 4.
    static float recoveryGain(const std::vector<float>& samples);
    // Turns scan results into entries and history rows.
    void installRecovered(std::vector<RecoveryMaterial> materials);
    // The controller's foreground run of a failed durable take ended.
    void foregroundFallbackFinished(const std::string& takeID, const std::string& wav, bool preservedResult) override;

    // --- Checkpoints, retries and wakes (MacDurableCheckpoints.cpp, MacDurableRetries.cpp) ---------
    static constexpr std::size_t maximumErrorCharacters = 512;
    static constexpr double outboxPreparationDeadlineSeconds = 60;
    // The pause before a checkpoint or a preparation that failed is tried again.
    static constexpr double storageRetrySeconds = 10;
    static constexpr std::string_view resultOperation = "pipeline/result";
    static constexpr std::string_view historyOperation = "history/finalize";

    // The pipeline's result of a take: checkpointed in its outbox once the outbox is prepared.
    void recordResult(const std::string& takeID, const MacDurableResult& result) override;
    // The controller committed the take's history row: checkpoints it and acknowledges the take's
    // recognition operations.
    void markHistoryFinalized(const std::string& takeID);
    void historyFinalized(const std::string& takeID) override { markHistoryFinalized(takeID); }
    // The pipeline failed: records the retry state in the outbox and the history row.
    void recordFailure(const std::string& takeID, std::exception_ptr error) override;
    // The user's retry: the clip when the text is done, else a forced pipeline run.
    void retryNow(const std::string& takeID) override;
    // The sweep: housekeeping, then the one next step of the oldest entry that needs one.
    void resume(DurableRetryTrigger trigger);
    // The network is usable again: every take waiting out a back-off of ours is due now, so the takes
    // kept while it was gone are retried at once, oldest first; then the sweep.
    void networkReturned();
private:
    // Tests set up a take's situation and read what the coordinator made of it through this view of
    // the state (Tests/ScrivetMac/Durability/CoordinatorProbe.hpp).
    friend struct testing::DurableCoordinatorProbe;

    // Arms the one replay wake for the owner's next due replay (nothing without a mark): it runs
    // the sweep once the day is over.
    void scheduleClipReplayWake(const std::string& ownerID);
    // Quarantines the directories of recovery-complete takes in the background (one pass at a time).
    void reapRecoveryCompleteDirectories();
    // The steps the checkpoints, the sweep and capture call into: clip work, reaping, retention and the
    // clean-up drains (MacDurableClips.cpp, MacDurableRetention.cpp, MacDurableDeletion.cpp,
    // MacDurableReceiptDrain.cpp), the failure record (MacDurableRetries.cpp) and failed-capture
    // handling (MacDurableFailedCapture.cpp).
    void scheduleFailureIfReady(Entry& entry, std::exception_ptr error);
    void runClipIfReady(Entry& entry, DurableRetryTrigger trigger);
    void beginRecoveryCompleteReap(Entry& entry, const std::string& reason);
    void removeExpiredFinalizedTakes(Date now);
    void scheduleRetentionCleanup(Date now);
    void drainDeletionLedger();
    void drainClipStorageReceipts();
    void captureStorageFailed(const std::string& takeID, const std::string& message);
    void captureBecameRecordedLocal(const std::string& takeID);
    void projectFailedCaptureEvidenceIfReady(Entry& entry);
    void finishFailedCaptureIfReady(Entry& entry);

    // --- Settings and seams ---
    const bool isEnabled_;
    const bool isDrainEnabled_;
    const std::filesystem::path rootURL_;
    AppStore* const store_;
    const std::shared_ptr<AuthStore> auth_;
    Clock& clock_;
    AccountDataGate::Environment gateEnvironment_;
    std::unique_ptr<AccountDataGate> accountGate_;
    std::shared_ptr<DurableFs> fs_;
    std::shared_ptr<VolumeInfo> volume_;
    MainQueue* const mainQueue_;
    std::shared_ptr<SerialQueue> captureReports_;
    // The HTTP client of `Options`: clips are uploaded and storage objects deleted with it (no clip
    // work and no deletion drain without one).
    std::shared_ptr<HttpClient> http_;
    std::function<double()> randomUnit_;
    std::mt19937_64 randomEngine_{std::random_device{}()};
    SequenceChecker mainThread_;
    // The controller's callbacks (`installHandlers`).
    MacDurabilityHandlers handlers_;
    // The sync engine of the signed-in account (clip rows), set by the sync session while it lives.
    std::weak_ptr<SyncEngine> syncEngine_;

    // --- The takes (main thread) ---
    std::optional<DurableAccountSession> accountSession_;
    // Keyed by the lower-case take identifier.
    std::map<std::string, std::shared_ptr<Entry>> entries_;
    MacDurableTaskHandle recoveryTask_;
    std::optional<std::string> activeRetryTakeID_;
    std::map<std::string, std::unique_ptr<CaptureRecoveryExclusionFence::Lease>> foregroundRecoveryLeases_;
    std::set<std::string> captureFailuresHandled_;
    // Takes whose last failure asked for a refreshed authentication and was retried at once: until
    // the take's next result, a further such failure waits for the background delay instead.
    std::set<std::string> authenticationRetried_;
    // Takes whose result is being written (no sweep retries them meanwhile), and whose history
    // checkpoint is: one write of each kind per take at a time.
    std::set<std::string> resultWrites_;
    std::set<std::string> historyWrites_;

    // --- Storage admission (MacDurableAdmission.cpp) ---
    struct Admission {
        std::optional<CaptureStorageAdmission> prewarmed;
        MacDurableTaskHandle refreshTask;
        std::uint64_t generation = 0;
        std::uint64_t taskToken = 0;
        std::int64_t activeMutations = 0;
    };
    Admission admission_;

    // --- The parts: clip work, the two clean-up drains and their shared back-off, retention ---
    MacDurableClipWork clipWork_;
    MacDurableDeletionLedgerDrain deletionDrain_;
    MacDurableClipReceiptDrain receiptDrain_;
    // The back-off both drains share, and its one wake (MacDurableDeletion.cpp).
    MacDurableCleanupDrainThrottle cleanupThrottle_;
    MacDurableTaskHandle cleanupWake_;
    MacDurableRetentionCleanup retention_;

    // --- Clip storage receipts ---
    struct ClipReceiptDrain;
    void clipReceiptsPulled(const std::shared_ptr<ClipReceiptDrain>& drain, bool merged);
    void clipReceiptDrainEnded(const std::shared_ptr<ClipReceiptDrain>& drain, int outcome);

    // --- Deletion, retention, reaping and purge ---
    void retireDeletedTake(const std::string& id, std::shared_ptr<MacDurableCaptureSession> capture,
                           std::shared_ptr<DurableTakeOutboxHandle> outboxHandle, const std::filesystem::path& directory);
    void finishDeletedTakeRetirement(const std::string& id);
    void deletionDrainEnded(const DurableAccountSession& session, int outcome);
    void reapFinished(const std::shared_ptr<Entry>& entry, ReapKind kind, const std::string& reason, int outcome);
    void runReap(const std::shared_ptr<Entry>& entry, ReapKind kind, const std::string& reason);

    // --- Clip encode, upload and link ---
    struct ClipRun;
    void startClipRun(const std::shared_ptr<ClipRun>& run);
    void clipEncoded(const std::shared_ptr<ClipRun>& run, std::optional<std::string> aac);
    void clipEncodeCheckpoints(const std::shared_ptr<ClipRun>& run);
    void clipUploadStage(const std::shared_ptr<ClipRun>& run);
    void clipUploaded(const std::shared_ptr<ClipRun>& run, std::exception_ptr error);
    void clipUploadCheckpoints(const std::shared_ptr<ClipRun>& run);
    void clipLinkStage(const std::shared_ptr<ClipRun>& run);
    void clipPushed(const std::shared_ptr<ClipRun>& run, bool committed);
    void clipLinkCheckpoints(const std::shared_ptr<ClipRun>& run);
    // Runs one step of the clip task; an error ends it through the stage's back-off.
    void clipStep(const std::shared_ptr<ClipRun>& run, const std::function<void()>& step);
    void clipFailed(const std::shared_ptr<ClipRun>& run, const std::exception_ptr& error);
    void endClipRun(const std::shared_ptr<ClipRun>& run);
    // Releases a fired timer once the main queue runs next, so a wake never destroys its own timer.
    void releaseFiredTimer(MacDurableTaskHandle fired);

    // --- Activation, crash recovery and failed captures ---
    struct RecoveryScan {
        std::vector<RecoveryMaterial> materials;
        std::vector<std::string> completed;
    };
    void recoveryScanned(const DurableAccountSession& session, RecoveryScan scan);
    void forceCaptureFailureDeleteIntent(const std::shared_ptr<Entry>& entry);
    void failedCaptureCleanedUp(const std::shared_ptr<Entry>& entry, bool removed);
    // The queued or playback-only row of a take, with its audio; a completed row stays as it is.
    void projectRow(const Entry& entry, std::string_view wav, const MacDurableProjection& projection);

    // --- Storage admission and the main queue ---
    std::optional<CaptureStorageAdmission> consumeStorageAdmission();
    void storageAdmissionAssessed(std::uint64_t token, std::uint64_t generation, const DurableAccountSession& session,
                                  std::optional<CaptureStorageAdmission> admission, bool cancelled);
    // Posts work to the main queue from any thread, even after the coordinator is gone; the work is
    // dropped when the coordinator is gone by the time it runs (or there is no main queue).
    struct MainPost {
        MainQueue* queue;
        WeakRef<MacDurableTakeCoordinator> owner;
        void operator()(std::function<void(MacDurableTakeCoordinator&)> work) const;
    };
    MainPost mainPost() const { return {mainQueue_, weak_.weak()}; }
    // Runs `work(token)` as a task of the coordinator, then `reply(self, result)` on the main queue
    // while the coordinator lives; without a main queue the work runs and nothing replies.
    template <class Work, class Reply>
    void inBackground(Work work, Reply reply) {
        if (mainQueue_)
            postAndReply(tasks_, *mainQueue_, weak_.weak(), std::move(work), std::move(reply));
        else
            tasks_.spawn([held = std::make_shared<Work>(std::move(work))](CancelToken token) { (void)(*held)(token); });
    }

    // --- Checkpoints, retries and wakes ---
    using WakeAction = std::function<void(MacDurableTakeCoordinator&, const std::shared_ptr<Entry>&)>;
    // Whether the coordinator still holds this very entry under its take identifier.
    bool isCurrent(const std::shared_ptr<Entry>& entry) const;
    std::shared_ptr<Entry> held(const Entry& entry) const;
    void releaseForegroundLease(const std::string& takeID);
    double drawRandomUnit();
    void persistResultIfReady(const std::shared_ptr<Entry>& entry, std::optional<MacDurableResult> result);
    void resultPersisted(const std::shared_ptr<Entry>& entry, bool written, const MacDurableResult& result);
    void persistHistoryCheckpointIfReady(const std::shared_ptr<Entry>& entry);
    void finalizeAndAcknowledgeASRIfReady(const std::shared_ptr<Entry>& entry);
    void acknowledgementFailed(const std::shared_ptr<Entry>& entry, const std::shared_ptr<DurableTakeOutboxStore>& store,
                               const std::string& kind, const std::string& description);
    // Runs `check` on the main queue and waits for its answer; false when the coordinator is gone.
    // False as well once `token` stops: the coordinator's end waits for its tasks on the main thread.
    static bool askMain(const MainPost& post, const CancelToken& token,
                        std::function<bool(MacDurableTakeCoordinator&)> check);
    // From a worker: runs `body` between the two halves of the storage-mutation bracket on the main
    // queue; false when it threw (logged under `what`), the coordinator is gone or `token` stopped.
    static bool mutateStorage(const MainPost& post, const CancelToken& token, std::string_view what,
                              const std::function<void()>& body);
    // A main-queue timer that runs `work` after `seconds` while the coordinator lives; none without
    // a main queue.
    MacDurableTaskHandle afterDelay(double seconds, std::function<void(MacDurableTakeCoordinator&)> work);
    bool prepareOutbox(const std::shared_ptr<Entry>& entry);
    void outboxPrepared(const std::shared_ptr<Entry>& entry, const Uuid& attempt,
                        std::shared_ptr<DurableTakeOutboxStore> store);
    void startRetry(const std::shared_ptr<Entry>& entry, bool force);
    std::optional<MacDurableWork> work(const Entry& entry, DurableRetryTrigger trigger) const;
    // Replaces the entry's one wake; a null action sweeps.
    void scheduleWake(const std::shared_ptr<Entry>& entry, Date at, WakeAction action = nullptr);

    // Every background job of the coordinator; shut down first by the destructor, so that no task
    // outlives the state it uses.
    TaskScope tasks_{"durable takes"};
    WeakFactory<MacDurableTakeCoordinator> weak_{this}; // last: every handle is null before the rest goes
};

// Lower-cases the ASCII letters of a take identifier: entries, leases and sets are keyed so.
std::string durableTakeKey(std::string_view takeID);

} // namespace scrivet
