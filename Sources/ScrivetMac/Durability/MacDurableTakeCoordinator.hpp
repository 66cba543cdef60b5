#pragma once
// The durable take coordinator: the one main-thread owner of every durable take of the signed-in
// account. It keeps one `Entry` per take, keyed by the lower-case take identifier, and around them
// the coordinator-wide state of storage admission, retries, wakes, drains and reaping. This header
// holds the state, the entries, the retry work item, the commit checks (`valid`, `canCommit`) and
// the history projection of a checkpoint; the take operations build on them.
//
// The take controller sees it through its `MacWeakConnectivityDurability` interface
// (Controller/TakeServices.hpp).
//
// Thread safety: main thread only (asserted), except `projectionState`, which is pure.

#include "ScrivetMac/Controller/TakeServices.hpp"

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
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace scrivet {

class AppStore;
class AuthStore;
class Clock;

// The two loggers of the coordinator (subsystem "com.scrivet.mac"): capture, checkpoints, retries,
// storage and reaping; and destination validation. Made on first use.
const Log& captureDurabilityLog();
const Log& destinationLeaseLog();

// A cancellable background task or timer of the coordinator.
class MacDurableCancellable {
public:
    virtual ~MacDurableCancellable() = default;
    virtual void cancel() = 0;
};
using MacDurableTaskHandle = std::unique_ptr<MacDurableCancellable>;
// Stores `next` in `field`, cancelling what the field held first.
void replaceTask(MacDurableTaskHandle& field, MacDurableTaskHandle next);
// Cancels and clears the field.
void cancelTask(MacDurableTaskHandle& field);

// Earliest time the clean-up drains may run again.
struct MacDurableCleanupDrainThrottle {
    std::optional<Date> notBefore;
    bool operator==(const MacDurableCleanupDrainThrottle&) const = default;
};

// What a retry or a recovered result hands to the controller.
struct MacDurableWork {
    DurableTakeIdentity identity;
    std::string commitSessionGeneration;
    MacDurableRecipe recipe;
    DurableTakeRequestSnapshot request;
    std::string dictionaryData;
    std::shared_ptr<DurableTakeOutboxHandle> outboxHandle;
    DurableRetryTrigger retryTrigger = DurableRetryTrigger::automatic;
    std::string wav;
    std::optional<DurableASRPartialCheckpoint> partialCheckpoint;
    std::filesystem::path takeDirectory;
};

// The durability columns a history row shows for a checkpoint.
struct MacDurableProjection {
    HistoryItem::DurabilityState state = HistoryItem::DurabilityState::queued;
    std::int64_t attempts = 0;
    std::optional<Date> nextAttempt;
    std::optional<std::string> error;
    bool operator==(const MacDurableProjection&) const = default;
};

class MacDurableTakeCoordinator {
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
        std::shared_ptr<Clock> clock;
        // The account gate's file system and clock (fault injection in tests).
        AccountDataGate::Environment gateEnvironment;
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
    virtual ~MacDurableTakeCoordinator();
    MacDurableTakeCoordinator(const MacDurableTakeCoordinator&) = delete;
    MacDurableTakeCoordinator& operator=(const MacDurableTakeCoordinator&) = delete;

    bool isEnabled() const { return isEnabled_; }
    bool isDrainEnabled() const { return isDrainEnabled_; }
    const std::filesystem::path& rootURL() const { return rootURL_; }
    AppStore* store() const { return store_; }
    const std::shared_ptr<AuthStore>& auth() const { return auth_; }
    Clock& clock() const { return *clock_; }
    // The account-session gate of the root, made the first time it is asked for.
    AccountDataGate& accountGate();

    // --- State (main thread) ---------------------------------------------------------------------
    std::optional<DurableAccountSession> accountSession;
    // Keyed by the lower-case take identifier.
    std::map<std::string, std::shared_ptr<Entry>> entries;
    MacDurableTaskHandle recoveryTask;
    MacDurableTaskHandle retentionWake;
    MacDurableTaskHandle cleanupDrainWake;
    MacDurableCleanupDrainThrottle cleanupDrainThrottle;
    std::optional<CaptureStorageAdmission> storageAdmission;
    MacDurableTaskHandle storageAdmissionRefreshTask;
    std::uint64_t storageAdmissionGeneration = 0;
    std::int64_t activeStorageMutations = 0;
    std::optional<std::string> activeRetryTakeID;
    std::map<std::string, std::unique_ptr<CaptureRecoveryExclusionFence::Lease>> foregroundRecoveryLeases;
    std::set<std::string> captureFailuresHandled;
    bool deletionDrainRunning = false;
    std::set<std::string> retiringDeletionTakeIDs;
    bool clipReceiptDrainRunning = false;
    MacDurableTaskHandle clipReplayWake;
    bool completedDirectoryReapRunning = false;
    bool completedDirectoryReapRetryArmed = false;
    std::map<std::string, std::string> activeClipStoragePaths;
    std::map<std::string, MacDurableTaskHandle> clipCancellationBarriers;

    // --- Callbacks, set once by the controller after construction --------------------------------
    std::function<void(const MacDurableWork&)> onRetry;
    std::function<bool(const MacDurableWork&, const MacDurableResult&)> onRecoveredResult;
    std::function<void(const std::shared_ptr<TokenProvider>&, const ASRRequestIdentityHeaders&, CancelToken)>
        onAcknowledgeOperation;
    std::function<void(const std::string& ownerID, const std::string& takeID, const std::shared_ptr<TokenProvider>&,
                       CancelToken)>
        onDeleteTake;
    std::function<void(const std::string& takeID)> onCancelTake;
    std::function<bool(const std::string& takeID, bool committedManifest, const std::string& message)> onCaptureFailure;
    std::function<void(const std::string& message)> onStorageFailure;

    // --- Lookups and commit checks -----------------------------------------------------------------
    // The entry of a take identifier in any case, or null.
    std::shared_ptr<Entry> entry(std::string_view takeID) const;
    // Whether a change of this entry may still be committed: the account session is valid for the
    // entry's owner and commit generation, and the on-disk gate agrees while the take directory
    // exists. Any failure of the gate answers false.
    bool valid(const Entry& entry);
    // Whether the controller may still commit the outcome of the work it was handed: the very take
    // is still here with the same identity, generation, directory, request and recipe, and valid.
    bool canCommit(const MacDurableWork& work);
    // The history row's durability columns for a checkpoint, at `now`.
    static MacDurableProjection projectionState(const std::optional<DurableOperationCheckpoint>& checkpoint, Date now);

private:
    const bool isEnabled_;
    const bool isDrainEnabled_;
    const std::filesystem::path rootURL_;
    AppStore* const store_;
    const std::shared_ptr<AuthStore> auth_;
    const std::shared_ptr<Clock> clock_;
    AccountDataGate::Environment gateEnvironment_;
    std::unique_ptr<AccountDataGate> accountGate_;
    SequenceChecker mainThread_;
};

// Lower-cases the ASCII letters of a take identifier: entries, leases and sets are keyed so.
std::string durableTakeKey(std::string_view takeID);

} // namespace scrivet
