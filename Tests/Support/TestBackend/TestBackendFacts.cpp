/*
 * Answers the profile rebuild call on the test backend and, once seeding is on, gives an account
 * without facts the seeded ones just before its first read of them. The rebuild route and the read
 * hook share one State, held strongly by the route and weakly by the hook. State reaches the
 * tables through a plain pointer, so the REST backend must outlive the serving of requests.
 */
#include "Support/TestBackend/TestBackendFacts.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

namespace scrivet::test {

struct TestFactsBackend::State {
    TestRestBackend* rest = nullptr;
    // Atomic because the route raises it and rebuilds() reads it without taking the mutex, which
    // covers only `seeding` and `seen`.
    std::atomic<int> rebuilds{0};
    std::mutex mutex;
    bool seeding = false;
    std::set<std::string> seen; // the accounts whose facts were read once

    // The profile text the facts make, keeping the profile's "Name: " line.
    void rebuild(const std::string& user) {
        const auto facts = rest->rows("user_facts", user);
        const auto profiles = rest->rows("user_profile", user);
        std::string text;
        if (!profiles.empty()) {
            const std::string old = profiles.front().value("profile", std::string());
            // Without a line break `end` is npos and the whole text is the first line; "Name:
            // Ada\nold fact" gives "Name: Ada".
            const auto end = old.find('\n');
            const std::string first = old.substr(0, end);
            if (first.starts_with("Name: ")) text = first;
        }
        // One pass per status puts pinned facts first and keeps the row order within each group;
        // other statuses, such as "proposed", match neither pass.
        for (const char* status : {"pinned", "active"})
            for (const auto& row : facts)
                if (row.value("status", std::string()) == status && row.contains("fact") && row["fact"].is_string())
                    text += (text.empty() ? "" : "\n") + row["fact"].get<std::string>();
        rest->write("user_profile", user, {{"user_id", user}, {"profile", text}});
    }
};

TestFactsBackend::TestFactsBackend(TestBackend& backend, TestAuthBackend& auth, TestRestBackend& rest)
    : state_(std::make_shared<State>()) {
    state_->rest = &rest;
    auto resolve = auth.resolver();
    backend.route("POST", "/rest/v1/rpc/rebuild_own_profile", [state = state_, resolve](const RecordedRequest& request) {
        const auto user = resolve(request);
        if (!user) return ScriptedResponse::json(401, R"({"code":"PGRST301","message":"JWT expired"})");
        // Counted after the token check, so refused calls do not count, and before the rebuild, so
        // the count can rise before the new profile is stored.
        ++state->rebuilds;
        state->rebuild(*user);
        return ScriptedResponse::json(200, "null");
    });
    rest.beforeRead([weak = std::weak_ptr<State>(state_)](const std::string& table, const std::string& user) {
        auto state = weak.lock();
        if (!state || table != "user_facts") return;
        {
            std::lock_guard guard(state->mutex);
            // While seeding is off the account is not marked, so one that read earlier can still
            // be seeded. Once marked it is not seeded again, even if its facts are deleted later.
            if (!state->seeding || !state->seen.insert(user).second) return;
        }
        if (!state->rest->rows("user_facts", user).empty()) return;
        for (auto row : seededFacts()) state->rest->write("user_facts", user, std::move(row));
    });
}

void TestFactsBackend::seedNewAccounts() {
    std::lock_guard guard(state_->mutex);
    state_->seeding = true;
}

std::vector<nlohmann::json> TestFactsBackend::seededFacts() {
    const auto fact = [](const char* id, const char* text, const char* category, const char* status, int confidence) {
        return nlohmann::json{{"id", id},         {"fact", text},           {"category", category},
                              {"status", status}, {"confidence", confidence}, {"evidence", nlohmann::json::array()}};
    };
    return {fact("seed-fact-1", "Prefers British spelling", "preference", "pinned", 1),
            fact("seed-fact-2", "Works on Project Kestrel", "project", "active", 4),
            fact("seed-fact-3", "Léa Moreau is a colleague", "person", "active", 1),
            fact("seed-fact-4", "Manager is Tomasz Wójcik (spelling unconfirmed)", "person", "proposed", 1)};
}

int TestFactsBackend::rebuilds() const { return state_->rebuilds.load(); }

} // namespace scrivet::test
