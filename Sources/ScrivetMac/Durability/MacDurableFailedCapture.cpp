// Failed captures: a take whose journal broke while it was recorded is reported once, handed to the
// controller's foreground fallback, given a server delete intent, shown as playback-only audio when
// its manifest was committed, and retired with its directory. Also the queued row of a healthy take
// once its journal is recorded locally.

#include "ScrivetMac/Durability/MacCaptureFailureDiagnosticStore.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <algorithm>
#include <cstdio>

namespace scrivet {

namespace {

std::string refusalLabel(const std::optional<CaptureHandoffAdmission>& refusal) {
    return refusal ? std::string(toRaw(*refusal)) : "writerFailure";
}

// Text beyond 63 characters is cut, not overflowed: "%f" of a double near 1e300 would need over
// 300.
std::string printedDouble(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The take's UUID when its identifier is one in canonical lower-case text.
std::optional<Uuid> canonicalUuid(const std::string& takeID) {
    const auto id = Uuid::parse(takeID);
    // An identifier that parses but whose canonical text differs from the take's key is refused.
    if (!id || id->lowercaseString() != durableTakeKey(takeID)) return std::nullopt;
    return id;
}

// The pointer leads into the history rows, so look the row up again after anything that may change
// them.
const HistoryItem* historyRowWithID(const AppStore& store, const Uuid& id) {
    const auto& rows = store.history.value();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const HistoryItem& r) { return r.id == id; });
    return row == rows.end() ? nullptr : &*row;
}

} // namespace

// Handles the first failure report of a take: it records the failure in the entry, logs the
// writer's figures, offers the take to the foreground fallback and starts recording the delete
// intent. Removing the take is left to finishFailedCaptureIfReady, once the intent is recorded and
// no fallback is awaited.
void MacDurableTakeCoordinator::captureStorageFailed(const std::string& takeID, const std::string& message) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::captureStorageFailed");
    const std::string key = durableTakeKey(takeID);
    // A repeated report stops here, and so does one about a take whose live capture deleteTake has
    // already dealt with.
    if (!captureFailuresHandled_.insert(key).second) return;
    const auto held = entry(key);
    if (!held || !held->liveCapture) {
        // The take was deleted or discarded while its writer still ran: nothing of it is kept, so its
        // writer's failure is no news for the user.
        captureDurabilityLog().info("capture failure of a take no longer kept take=" + key + " error=" + message);
        return;
    }
    const auto& session = *held->liveCapture;
    // Read once, so that the entry and the failure handler work with the same answer.
    const bool committed = session.writer && session.writer->hasCommittedManifest();
    held->captureFailure = Entry::CaptureFailure{message, committed};
    const auto handoff = session.writer ? session.writer->handoffSnapshot() : CaptureHandoffSnapshot{};
    const auto preparation = session.writer ? session.writer->capturePreparationSnapshot() : CapturePreparationSnapshot{};
    const auto refusal = session.admissionFailure();
    captureDurabilityLog().error(
        "take=" + key + " admission=" + refusalLabel(refusal) + " capacity=" + std::to_string(handoff.capacity) +
        " depth=" + std::to_string(handoff.depth) + " high_water=" + std::to_string(handoff.highWaterMark) +
        " accepted_records=" + std::to_string(handoff.acceptedRecords) +
        " accepted_audio_records=" + std::to_string(handoff.acceptedAudioRecords) +
        " accepted_samples=" + std::to_string(handoff.acceptedAudioSamples) +
        " accepted_audio_span_ms=" + printedDouble("%f", handoff.acceptedAudioSpanMilliseconds.value_or(0)) +
        " observed_records_per_second=" + printedDouble("%f", handoff.observedAudioRecordsPerSecond.value_or(0)) +
        " prepare_stage=" + preparation.stage + " prepare_total_ms=" + printedDouble("%f", preparation.totalMilliseconds));
    MacCaptureFailureDiagnosticStore::appendAsync(rootURL_, key, refusal, handoff, preparation, clock_);
    if (held->retryWake) held->retryWake->cancel();
    if (session.writer) session.writer->installStatusHandler(nullptr);
    if (handlers_.onCaptureFailure) {
        // The handler's answer says whether a fallback is under way. While it is true the cleanup
        // holds back, until foregroundFallbackFinished clears it. Without a handler there is
        // nothing to wait for, and the message goes to onStorageFailure.
        held->awaitingForegroundFallback = handlers_.onCaptureFailure(key, committed, message);
    } else {
        held->awaitingForegroundFallback = false;
        if (handlers_.onStorageFailure) handlers_.onStorageFailure(message);
    }
    forceCaptureFailureDeleteIntent(held);
}

// Tries again after failedCaptureRetrySeconds until the intent is recorded, because the cleanup
// may not remove the local take before that. The background job and the timer hold the entry
// weakly, so a deletion or sign-out meanwhile ends the retries.
void MacDurableTakeCoordinator::forceCaptureFailureDeleteIntent(const std::shared_ptr<Entry>& target) {
    const std::string key = durableTakeKey(target->identity.takeID);
    const std::weak_ptr<Entry> weak = target;
    inBackground(
        [root = rootURL_, owner = target->identity.ownerID, key, fs = fs_](const CancelToken&) {
            try {
                CaptureRecoveryStore::persistServerDeleteIntent(root, owner, key, *fs);
                return true;
            } catch (...) {
                captureDurabilityLog().error("delete intent failed take=" + key +
                                             " error=" + Log::describe(std::current_exception()));
                return false;
            }
        },
        [key, weak](MacDurableTakeCoordinator& self, bool persisted) {
            const auto held = weak.lock();
            // Comparing the pointer as well as the key keeps an old completion away from a newer
            // entry of the same take.
            if (!held || self.entry(key) != held) return;
            if (persisted) {
                held->captureFailureDeleteIntentForced = true;
                // The row is projected first, because the cleanup started next ends by erasing the
                // entry it is built from.
                self.projectFailedCaptureEvidenceIfReady(*held);
                self.finishFailedCaptureIfReady(*held);
                return;
            }
            replaceTask(held->retryWake, self.afterDelay(failedCaptureRetrySeconds, [key, weak](MacDurableTakeCoordinator& again) {
                            const auto still = weak.lock();
                            if (still && again.entry(key) == still) again.forceCaptureFailureDeleteIntent(still);
                        }));
        });
}

// Reached both when the intent is recorded and when the fallback ends without a preserved result.
// It needs a committed manifest and a WAV path, so a call that comes too early does nothing and
// the other can still show the row.
void MacDurableTakeCoordinator::projectFailedCaptureEvidenceIfReady(Entry& e) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::projectFailedCaptureEvidenceIfReady");
    if (!e.captureFailure || !e.captureFailure->committedManifest || e.foregroundFallbackPreservedResult || !e.wav)
        return;
    const auto id = Uuid::parse(e.identity.takeID);
    if (!id || !store_) return;
    // A completed row is not turned back into playback-only; it is just marked as finalized.
    if (const auto* row = historyRowWithID(*store_, *id); row && row->durabilityState == HistoryItem::DurabilityState::completed) {
        store_->markDurabilityFinalized(e.identity.takeID);
        return;
    }
    if (canonicalUuid(e.identity.takeID))
        projectRow(e, *e.wav, {HistoryItem::DurabilityState::playbackOnly, 0, std::nullopt,
                               std::string(failedCaptureRowMessage)});
    // A playback-only row without any playable audio is removed again.
    const auto* row = historyRowWithID(*store_, *id);
    // The row is looked up afresh because the projection may have changed the history. It is
    // dropped when both the WAV and the M4A are missing; a completed row or one without a
    // durability state stays.
    if (row && row->durabilityState && *row->durabilityState != HistoryItem::DurabilityState::completed &&
        !store_->audio().exists(row->wavRelPath) && !store_->audio().exists(row->m4aRelPath))
        store_->discardPendingDurabilityProjection(e.identity.takeID);
}

void MacDurableTakeCoordinator::finishFailedCaptureIfReady(Entry& e) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::finishFailedCaptureIfReady");
    // The intent and the fallback can finish in either order, and each calls this method. If the
    // intent comes first, the awaited fallback stops the call here, and foregroundFallbackFinished
    // makes the one that passes.
    if (!e.captureFailure || e.captureFailureDeleteIntentForced != true || e.awaitingForegroundFallback) return;
    if (e.captureFailureCleanupRunning) return;
    const auto held = entry(e.identity.takeID);
    if (held.get() != &e) return;
    e.captureFailureCleanupRunning = true;
    const std::string key = durableTakeKey(e.identity.takeID);
    const std::weak_ptr<Entry> weak = held;
    // The job receives copies of what it needs, since the entry itself belongs to the main thread.
    // It stops the outbox tasks and the writer before removing the directory they work in.
    inBackground(
        [root = rootURL_, directory = e.takeDirectory, writer = e.liveCapture ? e.liveCapture->writer : nullptr,
         handle = e.outboxHandle, fs = fs_, key](const CancelToken&) {
            bool removed = false;
            try {
                if (const auto tasks = std::dynamic_pointer_cast<DurableTakeOutboxTaskHandle>(handle))
                    tasks->invalidateAndWait();
                if (writer) writer->invalidateAndWait("capture_storage_failure");
                std::error_code error;
                // A directory that no longer exists counts as removed, so a repeated attempt can
                // finish. An exception leaves the result false, which leads to a retry.
                removed = std::filesystem::exists(std::filesystem::symlink_status(directory, error))
                              ? CaptureRecoveryStore::quarantineAndRemove(directory, root, *fs)
                              : true;
            } catch (...) {
                captureDurabilityLog().error("failed capture cleanup take=" + key +
                                             " error=" + Log::describe(std::current_exception()));
            }
            return removed;
        },
        [weak](MacDurableTakeCoordinator& self, bool removed) {
            if (const auto still = weak.lock()) self.failedCaptureCleanedUp(still, removed);
        });
}

void MacDurableTakeCoordinator::failedCaptureCleanedUp(const std::shared_ptr<Entry>& e, bool removed) {
    const std::string key = durableTakeKey(e->identity.takeID);
    if (entry(key) != e) return;
    if (!removed) {
        // Reset before the timer is set, or the retry would return at the running check in
        // finishFailedCaptureIfReady.
        e->captureFailureCleanupRunning = false;
        const std::weak_ptr<Entry> weak = e;
        replaceTask(e->retryWake, afterDelay(failedCaptureRetrySeconds, [key, weak](MacDurableTakeCoordinator& self) {
                        const auto still = weak.lock();
                        if (still && self.entry(key) == still) self.finishFailedCaptureIfReady(*still);
                    }));
        return;
    }
    cancelTask(e->retryWake);
    entries_.erase(key);
    // The key is forgotten only here, after the writer was stopped, so that no late report of this
    // capture passes for a first failure.
    captureFailuresHandled_.erase(key);
    releaseForegroundLease(key);
    if (activeRetryTakeID_ == key) activeRetryTakeID_.reset();
    drainDeletionLedger();
    resume(DurableRetryTrigger::automatic);
    invalidateStorageAdmission();
    scheduleStorageAdmissionRefreshIfQuiescent(false);
}

// Ends the wait for the controller's fallback. With a preserved result the pending row is
// discarded and the take marked as finalized; otherwise the recorded audio may be shown as
// playback-only. A WAV path the entry already has takes precedence over the one passed in.
void MacDurableTakeCoordinator::foregroundFallbackFinished(const std::string& takeID, const std::string& wav,
                                                           bool preservedResult) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::foregroundFallbackFinished");
    const std::string key = durableTakeKey(takeID);
    const auto held = entry(key);
    if (!held || !held->captureFailure) return;
    if (!held->wav) held->wav = wav;
    held->awaitingForegroundFallback = false;
    held->foregroundFallbackPreservedResult = preservedResult;
    if (!preservedResult) {
        projectFailedCaptureEvidenceIfReady(*held);
    } else if (store_) {
        store_->discardPendingDurabilityProjection(key);
        store_->markDurabilityFinalized(key);
    }
    finishFailedCaptureIfReady(*held);
}

// Ignores takes that failed, lack a WAV path or recipe, or have an identifier that does not parse.
// An identifier that parses but is not canonical gets no queued row, yet its outbox is still
// prepared.
void MacDurableTakeCoordinator::captureBecameRecordedLocal(const std::string& takeID) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::captureBecameRecordedLocal");
    const auto held = entry(takeID);
    if (!held || held->captureFailure || !held->wav || !held->recipe || !Uuid::parse(held->identity.takeID)) return;
    if (canonicalUuid(held->identity.takeID))
        projectRow(*held, *held->wav, {HistoryItem::DurabilityState::queued, 0, std::nullopt, std::nullopt});
    prepareOutbox(held);
}


} // namespace scrivet
