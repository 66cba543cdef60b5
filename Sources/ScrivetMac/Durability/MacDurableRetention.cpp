// Retention and reaping: a finalized take leaves the disk once it is settled with a final history
// row, or at the latest 30 days after its outbox last changed, provided nothing works on it. Its
// directory goes through the quarantine ".reaping" of the root. One retention wake brings the
// coordinator back at the earliest deadline of a take or of a clip-storage receipt.

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"
#include "ScrivetMac/Durability/MacDurableCheckpointing.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <chrono>

namespace scrivet {

namespace {

enum ReapOutcome : int { quarantined = 0, quarantineFailed = 1, deletionOwned = 2 };

// The longest wait of the retention wake: a deadline farther away (a clock set far back, a damaged
// date) would not fit the timer's nanosecond count; waking earlier only reschedules.
constexpr double longestRetentionWakeSeconds = 4'294'967'296; // 2^32 s, about 136 years

std::chrono::seconds retentionWindow() {
    return std::chrono::seconds(static_cast<std::int64_t>(MacDurableTakeCoordinator::retentionSeconds));
}

} // namespace

bool MacDurableTakeCoordinator::reapQuiescent(const Entry& entry) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::reapQuiescent");
    const std::string key = durableTakeKey(entry.identity.takeID);
    if (entry.captureFailure || entry.deferredResult || entry.deferredFailure) return false;
    if (activeRetryTakeID_ == key || foregroundRecoveryLeases_.contains(key)) return false;
    if (entry.retryRunning || entry.acknowledgementRunning || entry.outboxPreparationRunning) return false;
    if (entry.clipRequest || entry.clipTask) return false;
    if (clipWork_.busy(key)) return false;
    return valid(entry);
}

bool MacDurableTakeCoordinator::reapEligible(const Entry& entry, ReapKind kind, Date now) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::reapEligible");
    const auto store = durableFileStore(entry.outbox);
    if (!store) return false;
    const auto manifest = store->snapshot();
    if (!manifest.finalized || !(manifest.identity == entry.identity)) return false;
    switch (kind) {
    case ReapKind::recoveryComplete:
        if (!entry.historyFinalized || !manifest.isRecoveryComplete()) return false;
        break;
    case ReapKind::retentionExpired:
        if (now - manifest.updatedAt < retentionWindow()) return false;
        break;
    }
    return reapQuiescent(entry);
}

void MacDurableTakeCoordinator::removeExpiredFinalizedTakes(Date now) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::removeExpiredFinalizedTakes");
    // A copy: nothing here removes an entry at once, but a reap's own steps run later from the queue.
    std::vector<std::shared_ptr<Entry>> held;
    held.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) held.push_back(entry);
    for (const auto& entry : held) {
        if (!entry->outbox) continue;
        if (reapEligible(*entry, ReapKind::recoveryComplete, now))
            beginReap(*entry, ReapKind::recoveryComplete, "recovery-complete");
        else if (reapEligible(*entry, ReapKind::retentionExpired, now))
            beginReap(*entry, ReapKind::retentionExpired, "retention-expired");
    }
}

void MacDurableTakeCoordinator::beginRecoveryCompleteReap(Entry& entry, const std::string& reason) {
    beginReap(entry, ReapKind::recoveryComplete, reason);
}

void MacDurableTakeCoordinator::beginReap(Entry& entry, ReapKind kind, const std::string& reason) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::beginReap");
    if (entry.reapRunning) return;
    // The time given to the sweep only preselects: the reap itself always asks the clock.
    if (!reapEligible(entry, kind, clock_.now())) return;
    const auto current = held(entry);
    if (!current || !mainQueue_) return;
    entry.reapRunning = true;
    mainPost()([weak = std::weak_ptr<Entry>(current), kind, reason](MacDurableTakeCoordinator& self) {
        if (const auto reaped = weak.lock()) self.runReap(reaped, kind, reason);
    });
}

void MacDurableTakeCoordinator::runReap(const std::shared_ptr<Entry>& entry, ReapKind kind, const std::string& reason) {
    // An entry replaced or gone before the task started keeps its reap mark.
    if (!isCurrent(entry)) return;
    const auto afterCheckpoints = [kind, reason](MacDurableTakeCoordinator& coordinator,
                                                 const std::shared_ptr<Entry>& reaped) {
        if (!coordinator.isCurrent(reaped) || !coordinator.reapEligible(*reaped, kind, coordinator.clock_.now())) {
            reaped->reapRunning = false;
            return;
        }
        coordinator.inBackground(
            [root = coordinator.rootURL_, fs = coordinator.fs_, ownerID = reaped->identity.ownerID,
             key = durableTakeKey(reaped->identity.takeID), directory = reaped->takeDirectory](const CancelToken&) {
                int outcome = quarantined;
                for (const auto& owed : CaptureRecoveryStore::pendingServerDeleteTakeIDs(root, ownerID))
                    if (durableTakeKey(owed) == key) outcome = deletionOwned;
                if (outcome != deletionOwned && !quarantineCompletedTake(directory, root, *fs))
                    outcome = quarantineFailed;
                return outcome;
            },
            [weak = std::weak_ptr<Entry>(reaped), kind, reason](MacDurableTakeCoordinator& self, int outcome) {
                if (const auto held = weak.lock()) self.reapFinished(held, kind, reason, outcome);
            });
    };
    const auto tasks = std::dynamic_pointer_cast<DurableTakeOutboxTaskHandle>(entry->outboxHandle);
    if (!tasks) return afterCheckpoints(*this, entry);
    // Every checkpoint write in flight for the take finishes before its directory moves.
    inBackground([tasks](const CancelToken&) { tasks->waitForPendingCheckpoints(); },
                 [weak = std::weak_ptr<Entry>(entry), afterCheckpoints](MacDurableTakeCoordinator& self) {
                     if (const auto held = weak.lock()) afterCheckpoints(self, held);
                 });
}

void MacDurableTakeCoordinator::reapFinished(const std::shared_ptr<Entry>& entry, ReapKind, const std::string& reason,
                                             int outcome) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::reapFinished");
    if (!isCurrent(entry)) return;
    if (outcome == deletionOwned) {
        // The deletion drain owns the take from now on; its directory stays where it is.
        entry->reapRunning = false;
        drainDeletionLedger();
        return;
    }
    if (outcome == quarantineFailed) {
        entry->reapRunning = false;
        return;
    }
    const std::string key = durableTakeKey(entry->identity.takeID);
    if (store_) store_->markDurabilityFinalized(key);
    entries_.erase(key);
    releaseForegroundLease(key);
    captureDurabilityLog().notice("reap take=" + key + " reason=" + reason);
    invalidateStorageAdmission();
    scheduleStorageAdmissionRefreshIfQuiescent(false);
}

bool MacDurableTakeCoordinator::quarantineCompletedTake(const std::filesystem::path& takeDirectory,
                                                        const std::filesystem::path& rootURL, DurableFs& fs) {
    return CaptureRecoveryStore::quarantineAndRemove(takeDirectory, rootURL, fs);
}

void MacDurableTakeCoordinator::sweepReapedQuarantine(const std::filesystem::path& rootURL, DurableFs& fs) {
    CaptureRecoveryStore::sweepQuarantine(rootURL, fs);
}

double MacDurableTakeCoordinator::retentionWakeDelay(Date deadline, Date now) {
    const double seconds = std::chrono::duration<double>(deadline - now).count();
    if (!(seconds > 0)) return overdueRetentionWakeSeconds;
    return std::clamp(seconds, 1.0, longestRetentionWakeSeconds);
}

void MacDurableTakeCoordinator::scheduleRetentionCleanup(Date now) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::scheduleRetentionCleanup");
    retention_.cancelWake();
    std::optional<Date> earliest;
    const auto consider = [&earliest](Date deadline) {
        if (!earliest || deadline < *earliest) earliest = deadline;
    };
    for (const auto& [key, entry] : entries_) {
        const auto store = durableFileStore(entry->outbox);
        if (!store) continue;
        const auto manifest = store->snapshot();
        if (manifest.finalized) consider(addingSeconds(manifest.updatedAt, retentionSeconds));
    }
    if (const auto& receipts = receiptDrain_.receipts(); accountSession_ && accountSession_->ownerID && receipts)
        if (const auto deadline = receipts->nextRetentionDeadline(Text::lowercased(*accountSession_->ownerID)))
            consider(*deadline);
    if (!earliest) return;
    retention_.armWake(afterDelay(retentionWakeDelay(*earliest, now), [](MacDurableTakeCoordinator& self) {
        self.releaseFiredTimer(self.retention_.firedWake());
        self.removeExpiredFinalizedTakes(self.clock_.now());
        self.drainClipStorageReceipts();
        self.scheduleRetentionCleanup(self.clock_.now());
    }));
}

} // namespace scrivet
