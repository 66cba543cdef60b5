// The clip table: record pull-merge and push, clip deletions and the clip actions.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

namespace scrivet {

void SyncEngine::loadClipState() {
    UserDefaults& defaults = *env_.defaults;
    clipsPendingDeletes_ = pendingDeleteSet(defaults, clipsPendingDeletesKey);
    recentlyDeletedClipIDs_ = clipsPendingDeletes_;
    clipsPushFingerprints_ = fingerprints(defaults, clipsPushFingerprintsKeyFor(clipOwnerID_));
}

void SyncEngine::cancelClipTasks() {}

// Steps not built yet: each ends at once without touching the store or the server.
void SyncEngine::flushClipsPendingDeletes(Done done) { done(); }
void SyncEngine::clipsPullMerge(Done done) { done(); }
void SyncEngine::clipsPushNow(Done done) { done(); }

} // namespace scrivet
