/*
 * Gives tests a view of the coordinator without copying anything. durableState builds a probe
 * whose fields are references bound to the coordinator's members and to those of its parts, such
 * as the admission, the clip work and the drains. A write through a field therefore changes the
 * coordinator at once, and a read sees its current value. The probe's methods forward to the
 * coordinator's own steps. It owns nothing and must not be used after the coordinator is
 * destroyed.
 */
#pragma once
// The durable take coordinator's private state as tests set up a take's situation and read what the
// coordinator made of it: `durableState(coordinator).entries`. Main thread, like the coordinator.

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

namespace scrivet::testing {

struct DurableCoordinatorProbe {
    using Coordinator = MacDurableTakeCoordinator;

    // Each reference has to be bound here, since a reference member cannot be set later. Some
    // names differ from the member behind them: storageAdmission is admission_.prewarmed, and
    // activeClipStoragePaths is clipWork_.uploads_. Renaming a coordinator member means changing
    // this list, while tests keep the names below.
    explicit DurableCoordinatorProbe(Coordinator& c)
        : coordinator(c), accountSession(c.accountSession_), entries(c.entries_),
          recoveryTask(c.recoveryTask_),
          activeRetryTakeID(c.activeRetryTakeID_), foregroundRecoveryLeases(c.foregroundRecoveryLeases_),
          captureFailuresHandled(c.captureFailuresHandled_), authenticationRetried(c.authenticationRetried_),
          storageAdmission(c.admission_.prewarmed), storageAdmissionRefreshTask(c.admission_.refreshTask),
          storageAdmissionGeneration(c.admission_.generation), activeStorageMutations(c.admission_.activeMutations),
          activeClipStoragePaths(c.clipWork_.uploads_), clipCancellationBarriers(c.clipWork_.barriers_),
          deletionDrainRunning(c.deletionDrain_.running_), retiringDeletionTakeIDs(c.deletionDrain_.retiring_),
          clipReceiptStore(c.receiptDrain_.receipts_), recoveryInstalledSession(c.receiptDrain_.recoveryInstalledSession_),
          clipReceiptDrainRunning(c.receiptDrain_.running_), clipReplayWatermark(c.receiptDrain_.replayWatermark_),
          clipReplayWake(c.receiptDrain_.replayWake_), cleanupDrainThrottle(c.cleanupThrottle_),
          cleanupDrainWake(c.cleanupWake_), retentionWake(c.retention_.wake_),
          completedDirectoryReapRunning(c.retention_.directoryReapRunning_),
          completedDirectoryReapRetryArmed(c.retention_.directoryReapRetryArmed_), syncEngine(c.syncEngine_),
          onRetry(c.handlers_.onRetry), onRecoveredResult(c.handlers_.onRecoveredResult),
          onAcknowledgeOperation(c.handlers_.onAcknowledgeOperation), onDeleteTake(c.handlers_.onDeleteTake),
          onCancelTake(c.handlers_.onCancelTake), onCaptureFailure(c.handlers_.onCaptureFailure),
          onStorageFailure(c.handlers_.onStorageFailure) {}

    // The steps the sweep, the wakes and the capture reports run, as a test starts them by hand.
    void drainDeletionLedger() { coordinator.drainDeletionLedger(); }
    void drainClipStorageReceipts() { coordinator.drainClipStorageReceipts(); }
    // The caller supplies the time here and in the next method, so a test can pick a moment past
    // an expiry without moving the clock.
    void removeExpiredFinalizedTakes(Date now) { coordinator.removeExpiredFinalizedTakes(now); }
    void scheduleRetentionCleanup(Date now) { coordinator.scheduleRetentionCleanup(now); }
    void reapRecoveryCompleteDirectories() { coordinator.reapRecoveryCompleteDirectories(); }
    void scheduleClipReplayWake(const std::string& ownerID) { coordinator.scheduleClipReplayWake(ownerID); }
    // Takes the entry itself and not an id, so a test looks it up in `entries` first and
    // dereferences the pointer.
    void runClipIfReady(Coordinator::Entry& entry, DurableRetryTrigger trigger) {
        coordinator.runClipIfReady(entry, trigger);
    }
    // Both parameters are strings, so swapped arguments would still compile: the take comes first,
    // then the message.
    void captureStorageFailed(const std::string& takeID, const std::string& message) {
        coordinator.captureStorageFailed(takeID, message);
    }
    void captureBecameRecordedLocal(const std::string& takeID) { coordinator.captureBecameRecordedLocal(takeID); }

    Coordinator& coordinator;
    std::optional<DurableAccountSession>& accountSession;
    // The values are shared pointers: a copied pointer keeps its entry alive after the coordinator
    // erases it, whereas a reference into the map is left dangling.
    std::map<std::string, std::shared_ptr<Coordinator::Entry>>& entries;
    MacDurableTaskHandle& recoveryTask;
    std::optional<std::string>& activeRetryTakeID;
    // The map owns its leases. One put in by a test must be moved in, and erasing its key destroys
    // it.
    std::map<std::string, std::unique_ptr<CaptureRecoveryExclusionFence::Lease>>& foregroundRecoveryLeases;
    std::set<std::string>& captureFailuresHandled;
    std::set<std::string>& authenticationRetried;
    // MacWeakConnectivityDurability::storageAdmissionAssessedAt() answers from this value: empty
    // gives no time, and a planted admission gives its assessedAt.
    std::optional<CaptureStorageAdmission>& storageAdmission;
    MacDurableTaskHandle& storageAdmissionRefreshTask;
    std::uint64_t& storageAdmissionGeneration;
    std::int64_t& activeStorageMutations;
    std::map<std::string, std::string>& activeClipStoragePaths;
    std::map<std::string, MacDurableTaskHandle>& clipCancellationBarriers;
    // ConnectedRig::drainEnded() polls this until it is false, which is also how it reads when no
    // drain was started.
    bool& deletionDrainRunning;
    std::set<std::string>& retiringDeletionTakeIDs;
    // Can be swapped for another store, as ConnectedRig does to put receipts on a file system
    // whose commits can be made to fail. The coordinator shares ownership of whatever is assigned.
    std::shared_ptr<MacClipStorageReceiptStore>& clipReceiptStore;
    std::optional<DurableAccountSession>& recoveryInstalledSession;
    bool& clipReceiptDrainRunning;
    ClipReplayWatermark& clipReplayWatermark;
    MacDurableTaskHandle& clipReplayWake;
    MacDurableCleanupDrainThrottle& cleanupDrainThrottle;
    MacDurableTaskHandle& cleanupDrainWake;
    MacDurableTaskHandle& retentionWake;
    bool& completedDirectoryReapRunning;
    bool& completedDirectoryReapRetryArmed;
    // Does not keep the engine alive, so a test that assigns one must hold its own shared pointer
    // for as long as the coordinator needs it.
    std::weak_ptr<SyncEngine>& syncEngine;
    // The handler types are taken from MacDurabilityHandlers, so a changed signature there carries
    // over without an edit here. Assigning to one of these replaces that handler alone, whereas
    // installHandlers replaces the set.
    decltype(MacDurabilityHandlers::onRetry)& onRetry;
    decltype(MacDurabilityHandlers::onRecoveredResult)& onRecoveredResult;
    decltype(MacDurabilityHandlers::onAcknowledgeOperation)& onAcknowledgeOperation;
    decltype(MacDurabilityHandlers::onDeleteTake)& onDeleteTake;
    decltype(MacDurabilityHandlers::onCancelTake)& onCancelTake;
    decltype(MacDurabilityHandlers::onCaptureFailure)& onCaptureFailure;
    decltype(MacDurabilityHandlers::onStorageFailure)& onStorageFailure;
};

} // namespace scrivet::testing

namespace scrivet {

// The returned probe is usually a temporary that ends with the statement, but its references point
// into the coordinator. `auto& entries = durableState(c).entries;` therefore stays valid as long
// as `c` does. The function is inline because several test sources include this header.
inline testing::DurableCoordinatorProbe durableState(MacDurableTakeCoordinator& coordinator) {
    return testing::DurableCoordinatorProbe(coordinator);
}

} // namespace scrivet
