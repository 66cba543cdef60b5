/*
 * Serves the dashboard's requests by two routes. Most calls go straight to the sync engine with
 * their callback, whereas changing a fact's status and inserting a fact go to the backend itself
 * through send(). That route runs the blocking request on the worker, turns its outcome into a
 * bool and delivers it on the main queue. The class keeps no state beyond its collaborators.
 */
#include "ScrivetMac/Dashboard/SyncEngineDashboardEngine.hpp"

#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {

// The engine, backend and worker are shared, but the main queue is only borrowed and must outlive
// this object and the jobs it has posted.
SyncEngineDashboardEngine::SyncEngineDashboardEngine(std::shared_ptr<SyncEngine> engine,
                                                     std::shared_ptr<const SupabaseSync> backend,
                                                     std::shared_ptr<WorkQueue> worker, MainQueue& mainQueue)
    : engine_(std::move(engine)), backend_(std::move(backend)), worker_(std::move(worker)), mainQueue_(mainQueue) {}

bool SyncEngineDashboardEngine::stopped() const { return engine_->stopped(); }

void SyncEngineDashboardEngine::refreshNow(Done done) { engine_->refreshNow(std::move(done)); }

void SyncEngineDashboardEngine::updateProfileText(const std::string& text, Completion done) {
    engine_->updateProfileText(text, std::move(done));
}

void SyncEngineDashboardEngine::editUserFact(const std::string& id, const std::string& fact, Completion done) {
    engine_->editUserFact(id, fact, std::move(done));
}

void SyncEngineDashboardEngine::send(std::function<void(const SupabaseSync&)> request, Completion done) {
    // The job captures this pointer and a share of the backend instead of `this`, so it can still
    // finish if the adapter is destroyed while the job waits.
    MainQueue* mainQueue = &mainQueue_;
    // The lambda is mutable so that the callback can be moved out of it at the end.
    worker_->post([backend = backend_, request = std::move(request), mainQueue, done = std::move(done)]() mutable {
        bool sent = false;
        // A request reports failure by throwing, and sent turns true only once it has returned.
        // Both handlers stop the exception inside the job and let it run on, so the callback is
        // posted after a failure too, with false.
        try {
            request(*backend);
            sent = true;
        } catch (const std::exception& error) {
            // Made at the first failure and kept for later ones.
            static const Log log("com.scrivet.mac", "dashboard");
            log.error(std::string("event=fact_request_failed error=") + error.what());
        } catch (...) {
            static const Log log("com.scrivet.mac", "dashboard");
            log.error("event=fact_request_failed error=unknown");
        }
        // Posted after the request has ended, so the callback runs on the main queue and not on
        // the worker.
        mainQueue->post([sent, done = std::move(done)] { done(sent); });
    });
}

void SyncEngineDashboardEngine::setUserFactStatus(const std::string& id, const std::string& status, Completion done) {
    // The id and status are captured by value, because the caller's strings may be gone by the
    // time the worker runs the request.
    send([id, status](const SupabaseSync& backend) { backend.setUserFactStatus(id, status); }, std::move(done));
}

void SyncEngineDashboardEngine::insertUserFact(const std::string& fact, const std::string& category, Completion done) {
    send([fact, category](const SupabaseSync& backend) { backend.insertUserFact(fact, category); }, std::move(done));
}

// Neither of the two fact requests above calls this, so following up a change with the engine is
// left to the caller.
void SyncEngineDashboardEngine::afterFactMutation(Completion done) { engine_->afterFactMutation(std::move(done)); }

// The two calls below take the owner from their caller and pass it on; they don't read it again
// here. A caller can thus answer a suggestion under the same owner it was listed for, even if this
// value has changed since.
std::optional<DictionaryFixOwner> SyncEngineDashboardEngine::fixSuggestionOwner() const {
    return engine_->fixSuggestionOwner();
}

void SyncEngineDashboardEngine::pendingFixSuggestions(const DictionaryFixOwner& owner, FixSuggestionsCompletion done) {
    engine_->pendingFixSuggestions(owner, std::move(done));
}

void SyncEngineDashboardEngine::answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer,
                                                    const DictionaryFixOwner& owner, FixAnswerCompletion done) {
    engine_->answerFixSuggestion(id, answer, owner, std::move(done));
}

// From here on the calls go to the engine with their arguments unchanged and their callbacks moved
// along. Nothing is caught, logged or retried on this side, so the outcome is whatever the engine
// reports.
void SyncEngineDashboardEngine::commitVocab(const std::string& word, const std::optional<std::string>& replaces,
                                            const std::string& insightId, Completion done) {
    engine_->commitVocab(word, replaces, insightId, std::move(done));
}

void SyncEngineDashboardEngine::commitVocabPicks(const std::string& insightId, const std::vector<std::string>& words,
                                                 RewardCompletion done) {
    engine_->commitVocabPicks(insightId, words, std::move(done));
}

void SyncEngineDashboardEngine::commitCut(const std::string& insightId, const std::string& filler,
                                          RewardCompletion done) {
    engine_->commitCut(insightId, filler, std::move(done));
}

void SyncEngineDashboardEngine::dismissInsight(const std::string& insightId, Completion done) {
    engine_->dismissInsight(insightId, std::move(done));
}

void SyncEngineDashboardEngine::dismissTighten(const std::string& id, Done done) {
    engine_->dismissTighten(id, std::move(done));
}

void SyncEngineDashboardEngine::retireVocab(const std::string& word, const std::string& kind, Done done) {
    engine_->retireVocab(word, kind, std::move(done));
}

void SyncEngineDashboardEngine::markReviewed(const std::string& word, Completion done) {
    engine_->markReviewed(word, std::move(done));
}

} // namespace scrivet
