// The history table: pull-merge from the watermark, push and deletions.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/AccountData/HistoryRecord.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SyncEngineWork.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

namespace scrivet {

// Reads what the last run left in the defaults back into memory. Pending deletes sit under one
// fixed key, while the fingerprints sit under a key built from ownerID_, so the owner must be set
// before this runs or the map of another key is loaded.
void SyncEngine::loadHistoryState() {
    UserDefaults& defaults = *env_.defaults;
    historyPendingDeletes_ = pendingDeleteSet(defaults, historyPendingDeletesKey);
    historyPushFingerprints_ = fingerprints(defaults, historyPushFingerprintsKeyFor(ownerID_));
}

void SyncEngine::cancelHistoryTasks() { historyPushTask_.cancel(); }

// --- History ----------------------------------------------------------------------------------

std::optional<std::string> SyncEngine::historyPullSince() const {
    // With no local history the watermark is ignored and the pull asks for everything. An
    // incremental pull into an empty store would bring only recent rows and leave the older ones
    // missing.
    if (store_.history.value().empty()) return std::nullopt;
    return env_.defaults->string(historyWatermarkKeyFor(ownerID_));
}

void SyncEngine::historyPullMerge(Done done) {
    sequence_.assertOnSequence("SyncEngine::historyPullMerge");
    if (stopped_) return done();
    // Fixed before the pull and captured, because the callback has to know what was asked for.
    // Calling historyPullSince again after the merge could give another answer.
    const auto since = historyPullSince();
    auto sync = sync_;
    // The first lambda runs on the worker and touches only its captures. The second runs on the
    // main queue, where onWorker calls it only if the engine still exists.
    onWorker<HistoryDelta>([sync, since](const CancelToken& token) { return sync->pullHistoryDelta(since, token); },
                           [this, since, done](std::optional<HistoryDelta> delta) {
                               // Stopped while the pull was on the wire: the delta is dropped.
                               if (stopped_) return;
                               // An empty delta means the call threw. Store, watermark and
                               // fingerprints stay as they were, so the next pull asks for the
                               // same range again.
                               if (!delta) return done();
                               auto merged = store_.historySyncRecords();
                               HistoryMerge::mergeInto(merged, delta->records, delta->deletedIDs,
                                                       historyPendingDeletes_);
                               // Has to come before the store takes the records, since the next
                               // call moves merged away.
                               auto seeded = SupabaseSync::seededHistoryFingerprints(delta->records, merged);
                               store_.applyHistorySyncMerge(std::move(merged));
                               // Saved only after the merge has reached the store. A watermark
                               // stored earlier could skip rows that were never merged.
                               if (delta->watermark) {
                                   env_.defaults->setString(historyWatermarkKeyFor(ownerID_), *delta->watermark);
                               }
                               // The last argument is true for a full pull, that is, when no
                               // watermark was sent.
                               SupabaseSync::keepSeededFingerprints(historyPushFingerprints_, std::move(seeded),
                                                                    !since.has_value());
                               env_.defaults->setStringMap(historyPushFingerprintsKeyFor(ownerID_),
                                                           historyPushFingerprints_);
                               done();
                           });
}

void SyncEngine::historyPushNow(Done done) {
    sequence_.assertOnSequence("SyncEngine::historyPushNow");
    if (stopped_) return done();
    auto sync = sync_;
    // Rows and fingerprints are copied here, on the engine's sequence, so edits made during the
    // push do not reach the worker. They are left for a later push.
    onWorker<SupabaseSync::Fingerprints>(
        [sync, rows = store_.historySyncRecords(), lastPushed = historyPushFingerprints_](const CancelToken& token) {
            return sync->pushHistoryDelta(rows, lastPushed, token);
        },
        [this, done](std::optional<SupabaseSync::Fingerprints> pushed) {
            if (stopped_) return;
            // A failed push keeps the map, so the same rows go out again next time.
            if (!pushed) return done();
            historyPushFingerprints_ = std::move(*pushed);
            env_.defaults->setStringMap(historyPushFingerprintsKeyFor(ownerID_), historyPushFingerprints_);
            done();
        });
}

// --- Deletions --------------------------------------------------------------------------------

void SyncEngine::tombstoneHistory(const Uuid& id) {
    sequence_.assertOnSequence("SyncEngine::tombstoneHistory");
    // The member pointers tell the shared helper which set, which defaults key and which flush
    // belong to history. The same set is handed to the merge in historyPullMerge.
    tombstoneRow(&SyncEngine::historyPendingDeletes_, historyPendingDeletesKey, id.lowercaseString(),
                 &SyncEngine::flushHistoryPendingDeletes);
}

void SyncEngine::flushHistoryPendingDeletes(Done done) {
    sequence_.assertOnSequence("SyncEngine::flushHistoryPendingDeletes");
    flushTable(&SyncEngine::historyPendingDeletes_, historyPendingDeletesKey,
               [](const SupabaseSync& sync, const std::string& id, const CancelToken& token) {
                   sync.deleteHistory(id, token);
               },
               std::move(done));
}

// --- Debounced push ---------------------------------------------------------------------------

void SyncEngine::pushHistorySoon() {
    sequence_.assertOnSequence("SyncEngine::pushHistorySoon");
    // historyPushTask_ is history's own task, so a note edit does not delay this push, and
    // cancelHistoryTasks can drop it.
    debounce(historyPushTask_, historyPushDelay, [](const auto& self) {
        // Pending deletions go to the helper first, then the pull, then the push, which reads the
        // store again and so sends rows as the merge left them.
        self->flushPullPush(&SyncEngine::flushHistoryPendingDeletes, &SyncEngine::historyPullMerge,
                            &SyncEngine::historyPushNow);
    });
}

} // namespace scrivet
