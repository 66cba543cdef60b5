#pragma once
// The dashboard's face of a running sync session: the sync engine's account-data actions, and the
// two fact requests sent through the session's backend client on the worker queue (their answer
// comes back on the main queue; a request that throws answers false, and is logged).
//
// Thread safety: made and called on the main queue, like the engine.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"

#include <memory>

namespace scrivet {

class SupabaseSync;
class SyncEngine;

class SyncEngineDashboardEngine final : public DashboardEngine {
public:
    // `backend` is the session's backend client (the same configuration and token source as the
    // engine's); `worker` runs its requests, `mainQueue` brings their answers back.
    SyncEngineDashboardEngine(std::shared_ptr<SyncEngine> engine, std::shared_ptr<const SupabaseSync> backend,
                              std::shared_ptr<WorkQueue> worker, MainQueue& mainQueue);

    bool stopped() const override;
    void refreshNow(Done done) override;
    void updateProfileText(const std::string& text, Completion done) override;
    void editUserFact(const std::string& id, const std::string& fact, Completion done) override;
    void setUserFactStatus(const std::string& id, const std::string& status, Completion done) override;
    void insertUserFact(const std::string& fact, const std::string& category, Completion done) override;
    void afterFactMutation(Completion done) override;
    std::optional<DictionaryFixOwner> fixSuggestionOwner() const override;
    void pendingFixSuggestions(const DictionaryFixOwner& owner, FixSuggestionsCompletion done) override;
    void answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer, const DictionaryFixOwner& owner,
                             FixAnswerCompletion done) override;
    void commitVocab(const std::string& word, const std::optional<std::string>& replaces, const std::string& insightId,
                     Completion done) override;
    void commitVocabPicks(const std::string& insightId, const std::vector<std::string>& words,
                          RewardCompletion done) override;
    void commitCut(const std::string& insightId, const std::string& filler, RewardCompletion done) override;
    void dismissInsight(const std::string& insightId, Completion done) override;
    void dismissTighten(const std::string& id, Done done) override;
    void retireVocab(const std::string& word, const std::string& kind, Done done) override;
    void markReviewed(const std::string& word, Completion done) override;

private:
    // Runs `request` on the worker; `done` hears on the main queue whether it returned.
    void send(std::function<void(const SupabaseSync&)> request, Completion done);

    std::shared_ptr<SyncEngine> engine_;
    std::shared_ptr<const SupabaseSync> backend_;
    std::shared_ptr<WorkQueue> worker_;
    MainQueue& mainQueue_;
};

} // namespace scrivet
