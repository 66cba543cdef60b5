// Deleting a take: the local part at once (the entry, its writers and directory), the remote part
// owed through the deletion ledger and carried out by the drain (the clip row, the clip objects, the
// take's server state, and only then the ledger's acknowledgement). Also the back-off that both
// clean-up drains share.

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"
#include "ScrivetCore/Support/MainAnswer.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace scrivet {

namespace {

// A pass ends in one of these, carried as an int to deletionDrainEnded. Completed clears the
// back-off, retry schedules another pass, and abandoned does neither. Stopped means that a step
// failed in the background, where the current account is not known; deletionDrainEnded turns it
// into retry or abandoned.
enum DrainOutcome : int { drainCompleted, drainRetry, drainAbandoned, drainStopped };

// The storage paths a take's clip may occupy: always the legacy path; the sync engine's path of the
// clip when it is this owner's path of this clip; and the path of an upload in progress when given.
std::set<std::string> candidateClipPaths(const std::string& ownerID, const std::string& takeKey, const SyncEngine* engine,
                                         const std::string* uploading = nullptr) {
    std::set<std::string> paths{ClipStorage::legacyPath(ownerID, takeKey)};
    if (engine)
        if (const auto known = engine->knownClipStoragePath(takeKey);
            known && ClipStorage::isOwnedPath(*known, durableTakeKey(ownerID), takeKey))
            paths.insert(*known);
    // The set folds equal paths into one, so an upload heading for the path the engine already
    // knows adds nothing.
    if (uploading) paths.insert(*uploading);
    return paths;
}

} // namespace

// The deadline moves later but not earlier. If backoffSeconds were 30 and notBefore stood at 100,
// a failure at 60 would give the candidate 90 and return 100, while a failure at 80 would move the
// deadline to 110.
Date MacDurableCleanupDrainThrottle::recordFailure(Date now) {
    const Date candidate = addingSeconds(now, backoffSeconds);
    if (notBefore && *notBefore > candidate) return *notBefore;
    notBefore = candidate;
    return candidate;
}

// Returns false when a precondition fails or the intent cannot be recorded, and the local take is
// then left as it was. Once the intent is recorded the answer is true, whatever fails later: local
// failures are logged, and the ledger line keeps the remote part owed.
bool MacDurableTakeCoordinator::deleteTake(const std::string& takeID) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::deleteTake");
    const std::string key = durableTakeKey(takeID);
    if (!Uuid::parse(key)) return false;
    if (!accountSession_ || !accountSession_->ownerID) return false;
    // Every precondition is checked before the ledger line: once that line is written, the drain
    // deletes the take's remote data and recovery never brings the take back, so the local take must go.
    if (!receiptDrain_.receipts()) return false;
    const std::string ownerID = *accountSession_->ownerID;
    try {
        CaptureRecoveryStore::persistServerDeleteIntent(rootURL_, ownerID, key, *fs_);
    } catch (...) {
        captureDurabilityLog().error("delete: intent not recorded take=" + key +
                                     " error=" + Log::describe(std::current_exception()));
        return false;
    }
    // Looked up before the clip task is moved away and the entry erased, so that the destination
    // of a running upload is among the retained paths. The drain computes its own candidates
    // without this path.
    const std::string* uploading = clipWork_.uploadingPath(key);
    try {
        receiptDrain_.receipts()->retainForDelete(ownerID, key,
                                          candidateClipPaths(ownerID, key, syncEngine_.lock().get(), uploading),
                                          clock_.now());
    } catch (...) {
        // The drain retains the same paths itself before it deletes anything, and an upload in
        // progress already holds its planned receipt.
        captureDurabilityLog().error("delete: receipts not retained take=" + key +
                                     " error=" + Log::describe(std::current_exception()));
    }
    // The entry is looked up after this handler returns, so no iterator into entries_ is held
    // while the handler runs.
    if (handlers_.onCancelTake) handlers_.onCancelTake(key);
    if (const auto found = entries_.find(key); found != entries_.end()) {
        // This shared pointer keeps the entry alive past the erase below, because the retirement
        // still needs its capture, outbox handle and directory.
        const auto held = found->second;
        // The clip task is moved out instead of ending with the entry. clipWork_ keeps it under
        // the take's key, the same key under which the drain asks for a barrier before it touches
        // the clip.
        if (held->clipTask && held->clipTask->task) clipWork_.keepUntilEnded(key, std::move(held->clipTask->task));
        cancelTask(held->retryWake);
        // The writer may still be draining: what it reports from now on is about a take the user
        // deleted, and its directory goes only once it stopped (the retirement below), so that no
        // manifest commit of it meets a missing slot.
        if (held->liveCapture) {
            // With the key already in this set, captureStorageFailed returns at its first check if
            // the writer still reports a failure.
            captureFailuresHandled_.insert(key);
            if (held->liveCapture->writer) held->liveCapture->writer->installStatusHandler(nullptr);
            held->liveCapture->tombstone("user_delete", clock_.now());
        }
        entries_.erase(found);
        retireDeletedTake(key, held->liveCapture, held->outboxHandle, held->takeDirectory);
    } else {
        try {
            fs_->removeAll(rootURL_ / key);
        } catch (...) {
            DurableFiles::logIgnoredFailure("capture-durability", "remove the deleted take " + key);
        }
        // A second delete of the same take also arrives here, because the first one erased the
        // entry. While the writers are still being retired the lease has to stay, and
        // finishDeletedTakeRetirement releases it.
        if (!deletionDrain_.isRetiring(key) && foregroundRecoveryLeases_.contains(key)) {
            releaseForegroundLease(key);
            captureDurabilityLog().info("delete: lease released take=" + key);
        }
    }
    if (activeRetryTakeID_ == key) activeRetryTakeID_.reset();
    // A take that has just begun retiring is filtered out of this pass, which serves the other
    // owed deletes. Its own turn comes with the drain call in finishDeletedTakeRetirement.
    drainDeletionLedger();
    resume(DurableRetryTrigger::automatic);
    invalidateStorageAdmission();
    scheduleStorageAdmissionRefreshIfQuiescent(false);
    return true;
}

// Marks the take as retiring on the main thread before any background work is queued, so that no
// drain pass can pick it up in between. The background job then stops the writers, removes the
// directory and reports back to finishDeletedTakeRetirement. The waits block, which is why they do
// not run on the main thread.
void MacDurableTakeCoordinator::retireDeletedTake(const std::string& id,
                                                  std::shared_ptr<MacDurableCaptureSession> capture,
                                                  std::shared_ptr<DurableTakeOutboxHandle> outboxHandle,
                                                  const std::filesystem::path& directory) {
    deletionDrain_.retiring(id);
    captureDurabilityLog().info((foregroundRecoveryLeases_.contains(id) ? "delete: retiring foreground lease take="
                                                                        : "delete: retiring writers take=") +
                                id);
    inBackground(
        [capture = std::move(capture), handle = std::move(outboxHandle), directory, root = rootURL_, fs = fs_,
         id](const CancelToken&) {
            try {
                if (const auto tasks = std::dynamic_pointer_cast<DurableTakeOutboxTaskHandle>(handle))
                    tasks->invalidateAndWait();
                if (capture) {
                    // Cleared before the waits, so that the capture is already marked as not
                    // accepting while its writer is being stopped. The capture may hold an outbox
                    // handle of its own, which is stopped as well as the entry's.
                    capture->accepting.store(false);
                    const auto captured = std::dynamic_pointer_cast<DurableTakeOutboxTaskHandle>(capture->outboxHandle);
                    if (captured) captured->invalidateAndWait();
                    if (capture->writer) capture->writer->invalidateAndWait("user_delete");
                }
            } catch (...) {
                captureDurabilityLog().error("delete: writers not retired take=" + id +
                                             " error=" + Log::describe(std::current_exception()));
            }
            // A separate try block, so the directory is still removed when stopping the writers
            // threw.
            try {
                fs->removeAll(directory);
                DurableFiles::forceDirectory(*fs, root);
            } catch (...) {
                DurableFiles::logIgnoredFailure("capture-durability", "remove the retired take " + id);
            }
        },
        [id](MacDurableTakeCoordinator& self) { self.finishDeletedTakeRetirement(id); });
}

void MacDurableTakeCoordinator::finishDeletedTakeRetirement(const std::string& id) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::finishDeletedTakeRetirement");
    // The sign-out empties the retiring set while this job may still be running. The late
    // completion then finds nothing to erase and must not touch leases or start a drain for
    // whoever is signed in by then.
    if (!deletionDrain_.retired(id)) return;
    if (foregroundRecoveryLeases_.contains(durableTakeKey(id))) {
        releaseForegroundLease(id);
        captureDurabilityLog().info("delete: lease released take=" + id);
    } else {
        captureDurabilityLog().info("delete: writers retired take=" + id);
    }
    drainDeletionLedger();
    invalidateStorageAdmission();
    scheduleStorageAdmissionRefreshIfQuiescent(false);
}

std::vector<std::string> MacDurableTakeCoordinator::deletionDrainCandidates(const std::string& ownerID) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::deletionDrainCandidates");
    return deletionDrain_.candidates(rootURL_, ownerID);
}

// Starts at most one pass, and simply returns when something it needs is absent, leaving the
// ledger for a later call. The pass works on values captured here and goes back to the main thread
// through askMain, post and mutate for the coordinator's state and the engine.
void MacDurableTakeCoordinator::drainDeletionLedger() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::drainDeletionLedger");
    if (deletionDrain_.running() || receiptDrain_.running()) return;
    // Shared with the receipt drain. With notBefore at 100, a call at 99 returns and a call at 100
    // goes ahead.
    if (cleanupThrottle_.notBefore && clock_.now() < *cleanupThrottle_.notBefore) return;
    if (!accountSession_ || !accountSession_->valid || !accountSession_->ownerID) return;
    const std::string ownerID = *accountSession_->ownerID;
    const auto provider =
        auth_ && auth_->sessionManager() ? auth_->sessionManager()->ownerBoundTokenProvider(ownerID) : nullptr;
    if (!provider) return;
    if (!handlers_.onDeleteTake || !syncEngine_.lock() || !receiptDrain_.receipts() || !http_) return;
    auto candidates = deletionDrainCandidates(ownerID);
    if (candidates.empty()) return;
    // Set after the last early return. deletionDrainEnded clears the flag, so returning with it
    // set would block later passes of both drains that check it.
    deletionDrain_.started();

    inBackground(
        [post = mainPost(), candidates = std::move(candidates), session = *accountSession_, ownerID,
         engine = syncEngine_, receipts = receiptDrain_.receipts(), provider, deleteTake = handlers_.onDeleteTake,
         storage = std::make_shared<SupabaseSync>(auth_->config(), provider, http_, clock_), &clock = clock_,
         root = rootURL_, fs = fs_](const CancelToken& token) {
            const auto mutate = [&post, &token](const std::function<void()>& body) {
                return mutateStorage(post, token, "deletion drain", body);
            };
            // Takes are handled one after another, and the first one that does not complete ends
            // the pass. With A, B and C owed and B failing, A is acknowledged while B and C keep
            // their ledger lines for a later pass.
            const auto drain = [&]() -> int {
                for (const auto& takeID : candidates) {
                    const std::string key = durableTakeKey(takeID);
                    bool retiring = false;
                    std::shared_ptr<MacDurableCancellable> barrier;
                    std::set<std::string> paths;
                    // Asked again although the candidates were filtered at the start: a failed
                    // capture can have a ledger line while its entry still lives, and the user may
                    // delete it during the pass, which starts a retirement.
                    if (!askMain(post, token, [&](MacDurableTakeCoordinator& self) {
                            retiring = self.deletionDrain_.isRetiring(key);
                            if (!retiring) barrier = self.clipWork_.takeBarrier(key);
                            return true;
                        }))
                        return drainAbandoned;
                    if (retiring) return drainStopped;
                    // Waits on this background thread before the paths are read, so that a path
                    // the clip work settles on while ending can still be seen.
                    if (barrier) barrier->wait(token);
                    if (!askMain(post, token, [&](MacDurableTakeCoordinator&) {
                            paths = candidateClipPaths(ownerID, key, engine.lock().get());
                            return true;
                        }))
                        return drainAbandoned;
                    // The paths are written down before anything remote is deleted. If the pass
                    // breaks off after the clip row is gone, the receipts still name the objects
                    // left to remove.
                    if (!mutate([&] { receipts->retainForDelete(ownerID, key, paths, clock.now()); }))
                        return drainStopped;

                    MainAnswer<SyncEngine::ClipDeletion> deleted;
                    post([setter = deleted.setter(), engine, key, provider](MacDurableTakeCoordinator&) {
                        const auto live = engine.lock();
                        // A vanished engine is answered with a failure, so that the waiting
                        // background thread receives a result.
                        if (!live)
                            return setter.set(
                                SyncEngine::ClipDeletion::failure(std::make_exception_ptr(CancellationError())));
                        live->deleteClipNow(key, provider, [setter](SyncEngine::ClipDeletion result) {
                            setter.set(std::move(result));
                        });
                    });
                    std::string resolvedPath;
                    try {
                        auto resolved = deleted.wait(token);
                        // No answer has two meanings. With a stop requested the coordinator is
                        // ending, and nothing is to be rescheduled; otherwise it counts as a
                        // failure, is logged below and stops the pass, which can lead to a retry.
                        if (!resolved && token.stop_requested()) return drainAbandoned; // the coordinator is ending
                        if (!resolved) throw std::runtime_error("the clip deletion was dropped unanswered");
                        resolvedPath = resolved->take();
                    } catch (...) {
                        captureDurabilityLog().error("deletion drain: clip row not deleted take=" + key +
                                                     " error=" + Log::describe(std::current_exception()));
                        return drainStopped;
                    }
                    // The path the row deletion resolved may differ from the candidates. It is
                    // retained before the receipts are read, so the loop below deletes that object
                    // too.
                    if (!mutate([&] {
                            receipts->retainForDelete(ownerID, key, std::vector<std::string>{resolvedPath},
                                                      clock.now());
                        }))
                        return drainStopped;
                    // Goes through the stored receipts rather than the local set, so paths
                    // retained by deleteTake or by an earlier pass are covered. Each object is
                    // acknowledged right after its own deletion: if the third of three fails, the
                    // first two are already acknowledged.
                    for (const auto& receipt : receipts->receipts(ownerID, key)) {
                        try {
                            ClipStorage::deleteObject(receipt.storagePath, *storage);
                        } catch (...) {
                            captureDurabilityLog().error("deletion drain: object not deleted take=" + key +
                                                         " error=" + Log::describe(std::current_exception()));
                            return drainStopped;
                        }
                        if (!mutate([&] {
                                receipts->acknowledgeCleanup(ownerID, key, receipt.storagePath, clock.now());
                            }))
                            return drainStopped;
                    }
                    try {
                        // This is the captured onDeleteTake handler, not the coordinator's method
                        // of the same name. It reports failure by throwing.
                        deleteTake(ownerID, takeID, provider, token);
                    } catch (...) {
                        captureDurabilityLog().error("deletion drain: server state not deleted take=" + key +
                                                     " error=" + Log::describe(std::current_exception()));
                        return drainStopped;
                    }
                    // The remote calls took time, so the account and the retirement are checked
                    // once more before the ledger line goes. A changed session abandons the pass,
                    // and a retirement begun meanwhile asks for a retry; in both cases the line
                    // stays.
                    int verdict = drainAbandoned;
                    if (!askMain(post, token, [&](MacDurableTakeCoordinator& self) {
                            if (!self.accountSession_ || !(*self.accountSession_ == session))
                                verdict = drainAbandoned;
                            else if (self.deletionDrain_.isRetiring(key))
                                verdict = drainRetry;
                            else
                                verdict = drainCompleted;
                            return true;
                        }))
                        return drainAbandoned;
                    if (verdict != drainCompleted) return verdict;
                    // Until this succeeds, a later pass repeats the steps for the take from the
                    // beginning, so each of them has to cope with data that is already gone.
                    if (!mutate([&] { CaptureRecoveryStore::acknowledgeServerDelete(root, ownerID, takeID, *fs); }))
                        return drainStopped;
                }
                return drainCompleted;
            };
            return drain();
        },
        [session = *accountSession_](MacDurableTakeCoordinator& self, int outcome) {
            self.deletionDrainEnded(session, outcome);
        });
}

void MacDurableTakeCoordinator::deletionDrainEnded(const DurableAccountSession& session, int outcome) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::deletionDrainEnded");
    // Cleared before the outcome is handled, because the resume posted below may want to start the
    // next pass.
    deletionDrain_.ended();
    // A failure under the same account is worth a retry. After a sign-out or a change of account
    // it is not, and the old account's ledger lines wait for its return.
    if (outcome == drainStopped) outcome = accountSession_ && *accountSession_ == session ? drainRetry : drainAbandoned;
    if (outcome == drainCompleted) {
        cleanupDrainSucceeded();
        mainPost()([](MacDurableTakeCoordinator& self) { self.resume(DurableRetryTrigger::automatic); });
    } else if (outcome == drainRetry) {
        scheduleCleanupDrainRetry(clock_.now());
    }
}

void MacDurableTakeCoordinator::scheduleCleanupDrainRetry(Date now) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::scheduleCleanupDrainRetry");
    const Date deadline = cleanupThrottle_.recordFailure(now);
    cancelTask(cleanupWake_);
    // The clock is read again, and a deadline already passed gives zero. With a deadline of 130, a
    // reading of 101 waits 29 seconds and a reading of 135 fires without delay.
    const double delay = std::max(0.0, std::chrono::duration<double>(deadline - clock_.now()).count());
    cleanupWake_ = afterDelay(delay, [](MacDurableTakeCoordinator& self) {
        // The fired timer is moved out first, so that a new wake stored in cleanupWake_ during
        // resume does not replace the timer whose callback is running.
        self.releaseFiredTimer(std::move(self.cleanupWake_));
        self.resume(DurableRetryTrigger::automatic);
    });
}

// The throttle is shared, so one drain's success lifts the back-off for both.
void MacDurableTakeCoordinator::cleanupDrainSucceeded() {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::cleanupDrainSucceeded");
    cleanupThrottle_.notBefore.reset();
    cancelTask(cleanupWake_);
}

} // namespace scrivet
