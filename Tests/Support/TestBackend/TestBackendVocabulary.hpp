#pragma once
// The vocabulary coaching's remote procedures on the test backend, over the account tables of a
// TestRestBackend ("user_insights", "user_vocabulary", "user_vocab_progress") and the due reviews it
// keeps per user: "ensure_insights_refresh" (true; with seeding, a new account first gets a small set
// of suggestions, words, progress and due reviews), "commit_vocab_picks" (the words committed with the
// cluster's weak word, the cluster gone, the progress and its reward object: 10 points a word, 5 more
// for two or more, the weekly streak), "dismiss_insight" and "retire_vocab" (true when there was
// something to change), "mark_reviewed" (the review leaves the due list; its object, or null) and
// "due_reviews" (the list). A call without a valid access token answers 401. Each procedure can be
// scripted to fail once, and every call is recorded with its user and body.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace scrivet::test {

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestVocabularyBackend {
public:
    static constexpr const char* procedures[] = {"ensure_insights_refresh", "commit_vocab_picks", "dismiss_insight",
                                                 "retire_vocab", "mark_reviewed", "due_reviews"};

    // Installs the procedures' routes on `backend` (exact paths, before any "rpc/*" route); all three
    // must outlive this object's routes, which keep its state alive.
    TestVocabularyBackend(TestBackend& backend, TestAuthBackend& auth, TestRestBackend& rest, bool seedNewAccounts = false);

    // Gives the user the seeded suggestions, words, progress and due reviews.
    void seed(const std::string& userId);
    void setDueReviews(const std::string& userId, nlohmann::json reviews);
    nlohmann::json dueReviews(const std::string& userId) const;
    // The next call of `procedure` answers `reply` and changes nothing; once.
    void failNext(const std::string& procedure, ScriptedResponse reply);

    struct Call {
        std::string procedure;
        std::string userId;
        nlohmann::json body;
    };
    std::vector<Call> calls() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
