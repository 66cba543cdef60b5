// The clip table: record pull-merge and push, clip deletions and the clip actions.

#include "ScrivetCore/Store/SyncEngine.hpp"

namespace scrivet {

// Steps not built yet: each ends at once without touching the store or the server.
void SyncEngine::flushClipsPendingDeletes(Done done) { done(); }
void SyncEngine::clipsPullMerge(Done done) { done(); }
void SyncEngine::clipsPushNow(Done done) { done(); }

} // namespace scrivet
