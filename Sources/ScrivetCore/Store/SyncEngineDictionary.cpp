// The dictionary table: coalesced sync, pull-merge, pruning, deletions and their flush.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

namespace scrivet {

void SyncEngine::loadDictionaryState() {
    UserDefaults& defaults = *env_.defaults;
    pendingDeletes_ = loadDictionaryPendingDeletes(ownerID_, defaults, store_.dictionaryDeleteLedgerURL());
    pushFingerprints_ = fingerprints(defaults, pushFingerprintsKeyFor(ownerID_));
}

void SyncEngine::cancelDictionaryTasks() {}

// Steps not built yet: each ends at once without touching the store or the server.
void SyncEngine::flushPendingDeletes(Done done) { done(); }
void SyncEngine::syncDictionaryNow(std::function<void(bool)> done) { done(false); }
void SyncEngine::dictionaryPullMerge(std::function<void(bool)> done) { done(true); }
void SyncEngine::pruneStale(Done done) { done(); }

} // namespace scrivet
