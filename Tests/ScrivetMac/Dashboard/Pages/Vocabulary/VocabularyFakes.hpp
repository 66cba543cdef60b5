/*
 * Builds plain values for the tests and stands in for the page's actions without any store behind
 * it. Each action first writes one line into a shared log and then takes one of two ways. Commits
 * of picks, dismissals, retirements and review marks put their completion aside, so a test can
 * look at the page while the request is pending and then call it. The other actions answer before
 * they return, so their callers must cope with a completion that runs inside the call.
 */
#pragma once
// What the vocabulary page's tests share: coaching records built in one line, and vocabulary actions
// that keep each request's completion for the test to answer.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"

#include "ScrivetCore/AccountData/DashboardValues.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {

inline ReviewItem dueReview(std::string word, std::optional<std::string> replaces, std::string sentence = "",
                            std::optional<std::string> span = std::nullopt, std::int64_t stage = 0) {
    // Filled by position, so the arguments have to follow the order of ReviewItem's members; the
    // last one stays empty.
    return {std::move(word), std::move(replaces), std::move(sentence), std::move(span), stage, std::nullopt};
}

// The status does not bring a date with it: an item that should carry an adoption time needs
// adoptedAt passed as well.
inline VocabItem vocabItem(std::string word, std::optional<std::string> replaces, VocabStatus status = VocabStatus::committed,
                           std::string committedAt = "2026-12-01T10:00:00Z", std::optional<std::string> adoptedAt = std::nullopt) {
    VocabItem item;
    item.word = std::move(word);
    item.replaces = std::move(replaces);
    item.status = status;
    item.committedAt = std::move(committedAt);
    item.adoptedAt = std::move(adoptedAt);
    return item;
}

// The occurrences are not derived from the examples: with the defaults a cluster has no example
// and still counts 3.
inline InsightCluster insightCluster(std::string id, std::string weak, std::vector<std::string> suggested,
                                     std::vector<InsightExample> examples = {}, std::int64_t occurrences = 3) {
    InsightCluster cluster;
    cluster.id = std::move(id);
    cluster.weak = std::move(weak);
    cluster.suggested = std::move(suggested);
    cluster.examples = std::move(examples);
    cluster.occurrences = occurrences;
    cluster.clusterKind = "vague";
    return cluster;
}

// Vocabulary actions whose answers the test gives; every call is recorded in order.
struct FakeVocabularyActions final : VocabularyActions {
    // Keeps the order across all kinds of request, while the vectors below keep it only within
    // their own kind.
    std::vector<std::string> calls;
    std::vector<RewardCompletion> commits;
    std::vector<Completion> dismissals;
    std::vector<Completion> marks;
    std::vector<Done> retirements;

    void onCommitVocab(const std::string& word, const std::optional<std::string>&, const std::string& insightId,
                       Completion done) override {
        calls.push_back("commitVocab " + insightId + " " + word);
        // Answers false at once; the replaced word is left out of the log.
        done(false);
    }
    void onCommitPicks(const std::string& insightId, const std::vector<std::string>& words, RewardCompletion done) override {
        // Words are joined by spaces: picks "crisp" and "brief" for "c1" log as "commit c1 crisp
        // brief".
        std::string call = "commit " + insightId;
        for (const auto& word : words) call += " " + word;
        calls.push_back(call);
        commits.push_back(std::move(done));
    }
    void onCommitCut(const std::string& insightId, const std::string& filler, RewardCompletion done) override {
        calls.push_back("cut " + insightId + " " + filler);
        done(std::nullopt);
    }
    void onDismissInsight(const std::string& insightId, Completion done) override {
        calls.push_back("dismiss " + insightId);
        dismissals.push_back(std::move(done));
    }
    void onDismissTighten(const std::string& id, Done done) override {
        calls.push_back("dismissTighten " + id);
        done();
    }
    void onRetireVocab(const std::string& word, const std::string& kind, Done done) override {
        calls.push_back("retire " + word + " " + kind);
        // Done carries no result, so a test can delay a retirement but not make it fail.
        retirements.push_back(std::move(done));
    }
    void onMarkReviewed(const std::string& word, Completion done) override {
        calls.push_back("mark " + word);
        marks.push_back(std::move(done));
    }
};

inline VocabProgress::Reward reward(std::int64_t awarded, bool variety = false) {
    // The amount goes in twice: reward(5) puts 5 into the progress and into the reward itself.
    return {VocabProgress{awarded, 1, 1, "2026-12-14"}, awarded, variety};
}

} // namespace scrivet
