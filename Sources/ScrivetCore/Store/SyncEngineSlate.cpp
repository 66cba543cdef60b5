// The Slate tables: notes, collections and note metadata.

#include "ScrivetCore/Store/SyncEngine.hpp"

namespace scrivet {

// Steps not built yet: each ends at once without touching the store or the server.
void SyncEngine::flushSlatePendingDeletes(Done done) { done(); }
void SyncEngine::slatePullMerge(Done done) { done(); }
void SyncEngine::slatePushNow(Done done) { done(); }
void SyncEngine::flushSlateCollectionsPendingDeletes(Done done) { done(); }
void SyncEngine::slateOrgPullMerge(Done done) { done(); }
void SyncEngine::slateOrgPushNow(Done done) { done(); }

} // namespace scrivet
