// Storage admission: the one prewarmed admission a capture start consumes, its background assessment
// while the durable tree is quiet, the parking of stale entries and the storage-mutation bracket.

#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <chrono>

namespace scrivet {

namespace {

// An outbox that is null or not the file store counts as not finalized.
bool isFinalized(const std::shared_ptr<DurableTakeOutboxStore>& outbox) {
    const auto store = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(outbox);
    return store && store->snapshot().finalized;
}

// Outbox preparation is left out on purpose of this test: both callers look at it separately, as a
// parked entry that prepares its outbox does not count as busy.
bool runsWork(const MacDurableTakeCoordinator::Entry& entry) {
    return entry.retryRunning || entry.acknowledgementRunning || entry.reapRunning ||
           entry.captureFailureCleanupRunning || entry.clipTask.has_value();
}

// A capture whose journal writer may still write audio into the tree.
bool isCapturing(const MacDurableTakeCoordinator::Entry& entry) {
    if (!entry.liveCapture || !entry.liveCapture->writer) return false;
    using Kind = CaptureJournalWriter::Status::Kind;
    const auto kind = entry.liveCapture->writer->status().kind;
    // Any status other than these three counts as still capturing.
    return kind != Kind::recordedLocal && kind != Kind::tombstoned && kind != Kind::failed;
}

// An unfinished entry with nothing running (a take waiting for the network, a recovered take kept for
// playback only) changes nothing in the tree until work starts, and every such start drops the
// admission: it does not hold back the assessment that later takes start from.
bool isBusy(const MacDurableTakeCoordinator::Entry& entry) {
    if (runsWork(entry)) return true;
    // Running work counts even for a parked entry, so it is tested first. Past this line a parked
    // entry is ignored, even with its outbox preparation running; storageAdmissionAssessed adds a
    // pad for that case.
    if (entry.parkedAt) return false;
    if (entry.captureFailure || entry.outboxPreparationRunning || isCapturing(entry)) return true;
    return false;
}

std::string counted(std::string_view prefix, std::size_t count) {
    return std::string(prefix) + std::to_string(count);
}

// The background assessment: cancelling it stops the file walk at its next entry.
class AssessmentTask final : public MacDurableCancellable {
public:
    explicit AssessmentTask(std::shared_ptr<CancelSource> cancel) : cancel_(std::move(cancel)) {}
    void cancel() override { cancel_->request_stop(); }

private:
    std::shared_ptr<CancelSource> cancel_;
};

} // namespace

void MacDurableTakeCoordinator::invalidateStorageAdmission() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::invalidateStorageAdmission");
    // Cancelling stops only a walk still under way. The new generation also rejects a result that
    // is finished but not yet delivered: a scan started at 7 finds 8 here and is discarded.
    ++admission_.generation; // unsigned: wraps
    admission_.prewarmed.reset();
    cancelTask(admission_.refreshTask);
}

std::optional<CaptureStorageAdmission> MacDurableTakeCoordinator::consumeStorageAdmission() {
    // An admission serves one capture only: it is taken out before its age is tested, so a stale
    // one is gone as well. The generation moves on even when nothing was held, which keeps a
    // running assessment from storing a result that predates this capture.
    const auto held = admission_.prewarmed;
    admission_.prewarmed.reset();
    ++admission_.generation;
    cancelTask(admission_.refreshTask);
    if (!held || !held->isFresh(clock_.now(), maximumAdmissionAge)) return std::nullopt;
    return held;
}

// Every refusal returns nothing, whatever its cause, and the held admission is spent either way. A
// caller that must tell "none held" from "held but refused" has to look at `prewarmed` before this
// call, as beginCapture does.
std::optional<CaptureStorageAdmission> MacDurableTakeCoordinator::consumeValidatedStorageAdmission() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::consumeValidatedStorageAdmission");
    const auto taken = consumeStorageAdmission();
    if (!taken) {
        captureDurabilityLog().info("admission consume: no fresh prewarm");
        return std::nullopt;
    }
    // Age alone does not show that the space is still there, so the held assessment is checked
    // again with the volume and the reserve.
    const auto revalidated = CaptureStorageBudget::validatedPrewarmed(*taken, *volume_, rootURL_, requiredReserveBytes,
                                                                      clock_.now(), maximumAdmissionAge);
    if (!revalidated) {
        captureDurabilityLog().info("admission consume: revalidation failed");
        return std::nullopt;
    }
    if (!revalidated->admitted()) {
        captureDurabilityLog().info("admission consume: denied budget=" + std::to_string(revalidated->budgetBytes) +
                                    " unresolved=" + std::to_string(revalidated->unresolvedBytes));
        return std::nullopt;
    }
    return revalidated;
}

void MacDurableTakeCoordinator::parkStaleEntries(Date now) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::parkStaleEntries");
    // An entry's progress time is renewed only when a mutation ends, so during one an entry may
    // look stale while it is being worked on.
    if (admission_.activeMutations != 0) return;
    for (auto& [key, entry] : entries_) {
        if (entry->parkedAt || entry->outboxPreparationRunning || runsWork(*entry)) continue;
        if (entry->outbox && isFinalized(entry->outbox)) continue;
        if (foregroundRecoveryLeases_.contains(durableTakeKey(entry->identity.takeID))) continue;
        // The limit itself is not yet stale: an entry is parked only once its age exceeds it.
        if (now - entry->lastProgressAt <= std::chrono::seconds(static_cast<std::int64_t>(staleEntrySeconds))) continue;
        entry->parkedAt = now;
        captureDurabilityLog().info("entry parked: no progress (drain retries continue)");
    }
}

// An empty list means the tree is quiet. The call is more than a query, since it also parks stale
// entries.
std::vector<std::string> MacDurableTakeCoordinator::admissionQuiescenceBlockers() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::admissionQuiescenceBlockers");
    std::vector<std::string> blockers;
    if (!accountSession_ || !accountSession_->valid) blockers.emplace_back("account");
    if (!foregroundRecoveryLeases_.empty()) blockers.push_back(counted("leases=", foregroundRecoveryLeases_.size()));
    if (deletionDrain_.retiringCount() > 0)
        blockers.push_back(counted("retiring=", deletionDrain_.retiringCount()));
    if (clipWork_.uploadCount() > 0) blockers.push_back(counted("clipPaths=", clipWork_.uploadCount()));
    if (clipWork_.barrierCount() > 0) blockers.push_back(counted("clipBarriers=", clipWork_.barrierCount()));
    if (admission_.activeMutations >= 1) blockers.push_back("mutations=" + std::to_string(admission_.activeMutations));
    // Parking comes before the count, so an entry that has just become stale no longer holds the
    // assessment back.
    parkStaleEntries(clock_.now());
    std::size_t busy = 0;
    for (const auto& [key, entry] : entries_)
        if (isBusy(*entry)) ++busy;
    if (busy > 0) blockers.push_back(counted("entries=", busy));
    return blockers;
}

void MacDurableTakeCoordinator::scheduleStorageAdmissionRefreshIfQuiescent(bool replacingAged) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::scheduleStorageAdmissionRefreshIfQuiescent");
    if (!isEnabled_ || admission_.refreshTask) return;
    // With `replacingAged` the held admission stays in place and can be consumed until the new
    // result replaces it.
    if (admission_.prewarmed && !replacingAged) return;
    const auto blockers = admissionQuiescenceBlockers();
    if (!blockers.empty() || !accountSession_ || !accountSession_->valid) {
        std::string joined;
        for (const auto& blocker : blockers) joined += (joined.empty() ? "" : ",") + blocker;
        captureDurabilityLog().info("admission prewarm blocked: " + joined);
        return;
    }
    if (!mainQueue_) {
        captureDurabilityLog().error("admission prewarm skipped: no main queue");
        return;
    }
    // The two counters differ: the generation also moves on with each invalidation or consumption
    // and tells whether a result is still valid, while the token changes only here and tells whose
    // task slot it is.
    const std::uint64_t generation = ++admission_.generation;
    const std::uint64_t token = ++admission_.taskToken;
    auto cancel = std::make_shared<CancelSource>();
    inBackground(
        [fs = fs_, volume = volume_, &clock = clock_, root = rootURL_, cancel](const CancelToken& ending) {
            const auto isCancelled = [&cancel, &ending] { return cancel->stop_requested() || ending.stop_requested(); };
            std::optional<CaptureStorageAdmission> admission;
            try {
                admission = CaptureStorageBudget::assessUnlessCancelled(*fs, *volume, root, requiredReserveBytes,
                                                                       clock.now(), isCancelled);
            } catch (...) {
                // The failure ends here with an empty admission, so the completion still runs and
                // frees the task slot.
                captureDurabilityLog().error("admission prewarm failed: " + Log::describe(std::current_exception()));
            }
            return admission;
        },
        [token, generation, session = *accountSession_, cancel](MacDurableTakeCoordinator& self,
                                                               std::optional<CaptureStorageAdmission> admission) {
            self.storageAdmissionAssessed(token, generation, session, std::move(admission), cancel->stop_requested());
        });
    // The slot is filled after the work is handed over, so the completion must not run inside
    // inBackground: its reset would come first, and the finished task would then block later
    // refreshes.
    admission_.refreshTask = std::make_unique<AssessmentTask>(std::move(cancel));
}

void MacDurableTakeCoordinator::storageAdmissionAssessed(std::uint64_t token, std::uint64_t generation,
                                                         const DurableAccountSession& session,
                                                         std::optional<CaptureStorageAdmission> admission,
                                                         bool cancelled) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::storageAdmissionAssessed");
    // Only this assessment's own slot is cleared: a newer one started after an invalidation stays.
    if (token == admission_.taskToken) admission_.refreshTask.reset();
    const auto discard = [] { captureDurabilityLog().info("admission prewarm discarded post-scan"); };
    if (!admission || !admission->admitted()) return discard();
    if (cancelled || admission_.generation != generation || !accountSession_ || !(*accountSession_ == session))
        return discard();
    // Work may have begun during the scan without moving the generation, so quiescence is tested
    // again.
    if (!admissionQuiescenceBlockers().empty()) return discard();
    std::int64_t parkedWriters = 0;
    for (const auto& [key, entry] : entries_)
        if (entry->parkedAt && entry->outboxPreparationRunning) ++parkedWriters;
    // Parked entries preparing an outbox passed the quiescence test but may still write. Each one
    // adds a pad, so two add twice parkedWriterPadBytes, and the budget must admit the raised
    // total.
    admission->unresolvedBytes += parkedWriters * parkedWriterPadBytes;
    if (!admission->admitted()) {
        captureDurabilityLog().info("admission prewarm discarded: parked-writer pad denies");
        return;
    }
    admission_.prewarmed = admission;
    captureDurabilityLog().info("admission prewarm stored admitted=true parked_writers=" + std::to_string(parkedWriters));
}

void MacDurableTakeCoordinator::beginStorageMutation() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::beginStorageMutation");
    // Counted before the invalidation; while the count is above zero, no assessment starts and no
    // result is stored. Each call needs its endStorageMutation.
    ++admission_.activeMutations;
    invalidateStorageAdmission();
}

void MacDurableTakeCoordinator::endStorageMutation(Entry* progressed) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::endStorageMutation");
    // Set before the refresh below, whose blocker check could otherwise park this entry as stale.
    if (progressed) progressed->lastProgressAt = clock_.now();
    const std::int64_t before = admission_.activeMutations;
    admission_.activeMutations = std::max<std::int64_t>(before - 1, 0);
    // Only the outermost end schedules: going from 2 to 1 does nothing, from 1 to 0 starts a
    // refresh. An end without a begin leaves the count at 0 and schedules too.
    if (before <= 1) scheduleStorageAdmissionRefreshIfQuiescent(false);
}

} // namespace scrivet
