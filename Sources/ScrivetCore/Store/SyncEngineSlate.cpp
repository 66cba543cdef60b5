// The Slate tables: notes, collections and note metadata.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

namespace scrivet {

void SyncEngine::loadSlateState() {
    UserDefaults& defaults = *env_.defaults;
    slatePendingDeletes_ = pendingDeleteSet(defaults, slatePendingDeletesKey);
    slateCollectionsPendingDeletes_ = pendingDeleteSet(defaults, slateCollectionsPendingDeletesKey);
    slatePushFingerprints_ = fingerprints(defaults, slatePushFingerprintsKeyFor(ownerID_));
    slateCollectionsPushFingerprints_ = fingerprints(defaults, slateCollectionsPushFingerprintsKeyFor(ownerID_));
    slateMetaPushFingerprints_ = fingerprints(defaults, slateMetaPushFingerprintsKeyFor(ownerID_));
}

void SyncEngine::cancelSlateTasks() {}

// Steps not built yet: each ends at once without touching the store or the server.
void SyncEngine::flushSlatePendingDeletes(Done done) { done(); }
void SyncEngine::slatePullMerge(Done done) { done(); }
void SyncEngine::slatePushNow(Done done) { done(); }
void SyncEngine::flushSlateCollectionsPendingDeletes(Done done) { done(); }
void SyncEngine::slateOrgPullMerge(Done done) { done(); }
void SyncEngine::slateOrgPushNow(Done done) { done(); }

} // namespace scrivet
