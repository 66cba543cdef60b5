// Settings, dictation languages, insights and profile: the account data the engine pulls and pushes.

#include "ScrivetCore/Store/SyncEngine.hpp"

namespace scrivet {

void SyncEngine::loadAccountState() {
}

void SyncEngine::cancelAccountTasks() {}

// Steps not built yet: each ends at once without touching the store or the server.
void SyncEngine::settingsPullApply(Done done) { done(); }
void SyncEngine::pullDictationLanguages(Done done) { done(); }
void SyncEngine::refreshInsights(Done done) { done(); }
void SyncEngine::refreshUserProfile(Done done) { done(); }

} // namespace scrivet
