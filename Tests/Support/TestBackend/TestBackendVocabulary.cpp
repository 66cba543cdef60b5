/*
 * Imitates the vocabulary procedures over the stateful REST tables. One handler is registered per
 * procedure name; it resolves the user, logs the call, gives out a planned failure if there is
 * one, and otherwise runs the procedure. Insights, vocabulary and progress live in the REST
 * tables, while due reviews, failures and the call log live in the shared state. The state's mutex
 * guards those three and is released before the table procedures run, because seeding an account
 * locks it again.
 */
#include "Support/TestBackend/TestBackendVocabulary.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

namespace scrivet::test {

// Holds the REST tables by reference, so they must outlive every handler that shares this state.
// The mutex covers the members declared after it, not the tables.
struct TestVocabularyBackend::State {
    TestRestBackend& rest;
    bool seedNewAccounts = false;
    mutable std::mutex mutex;
    std::map<std::string, nlohmann::json> dueReviews; // per user: the list "due_reviews" answers
    std::map<std::string, ScriptedResponse> failures;  // per procedure, once
    std::vector<Call> calls;
};

namespace {

ScriptedResponse answer(const nlohmann::json& body) { return ScriptedResponse::json(200, body.dump()); }

// The Monday of the ISO week holding `now` (UTC), moved by `weeks`, as "yyyy-MM-dd".
std::string weekKey(Date now, int weeks = 0) {
    using namespace std::chrono;
    const sys_days day = floor<days>(now);
    // Weekday subtraction wraps modulo 7 and gives 0 to 6 days, so a Sunday goes back six days.
    // Sunday 2026-12-06 yields "2026-11-30", and with `weeks` -1 "2026-11-23".
    const year_month_day monday(day - (weekday(day) - Monday) + days(7 * weeks));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(monday.year()), unsigned(monday.month()), unsigned(monday.day()));
    return text;
}

nlohmann::json seededSuggestions() {
    // The clusters differ in shape: one example has no "span", one "rationale" is empty, and only
    // the second cluster has a "claim_scope". Evening them out would drop the cases with absent or
    // empty members.
    return nlohmann::json::array({
        {{"id", "stand-in-good"},
         {"weak", "good"},
         {"suggested", {"apt", "fitting", "sound"}},
         {"levels", {"everyday", "everyday", "everyday"}},
         {"rationale", "\u201CGood\u201D says little; these name what was good about it."},
         {"occurrences", 12},
         {"examples", {{{"before", "That was a good plan for the launch."}}, {{"before", "A good call from Zoë, as always."}, {"span", "good"}}}},
         {"cluster_kind", "vague"},
         {"removable", false}},
        {{"id", "stand-in-nice"},
         {"weak", "nice"},
         {"suggested", {"vivid", "pleasant"}},
         {"levels", {"elevated", "everyday"}},
         {"rationale", ""},
         {"occurrences", 1},
         {"examples", {{{"before", "The view over Łódź was nice."}, {"span", "nice"}}}},
         {"cluster_kind", "vague"},
         {"removable", false},
         {"claim_scope", "example_only"}},
    });
}

// The user's insights row, or an empty object.
nlohmann::json insightsRow(const TestRestBackend& rest, const std::string& userId) {
    const auto rows = rest.rows("user_insights", userId);
    return rows.empty() ? nlohmann::json::object() : rows.front();
}

// Takes the cluster out of the user's suggestions; its object, or nothing when it is not there.
std::optional<nlohmann::json> takeCluster(TestRestBackend& rest, const std::string& userId, const std::string& id) {
    // This is a copy of the row, so the removal below takes effect only through the write.
    auto row = insightsRow(rest, userId);
    if (!row.contains("suggestions") || !row["suggestions"].is_array()) return std::nullopt;
    auto& suggestions = row["suggestions"];
    for (auto it = suggestions.begin(); it != suggestions.end(); ++it) {
        if (!it->is_object() || it->value("id", "") != id) continue;
        // Copied before the erase, which destroys the element and invalidates the iterator.
        auto cluster = *it;
        suggestions.erase(it);
        row["user_id"] = userId;
        rest.write("user_insights", userId, row);
        return cluster;
    }
    return std::nullopt;
}

nlohmann::json progressRow(const TestRestBackend& rest, const std::string& userId) {
    const auto rows = rest.rows("user_vocab_progress", userId);
    if (!rows.empty()) return rows.front();
    // A user without a row starts from zeros and no last week. Nothing is stored here; commitPicks
    // writes the row once points are awarded.
    return {{"user_id", userId}, {"points", 0}, {"streak_weeks", 0}, {"best_streak", 0}, {"last_action_week", nullptr}};
}

// Turns the chosen words of one cluster into committed vocabulary rows, then updates points and
// streak and answers the new totals. The cluster is consumed, so repeating the same commit finds
// nothing and answers null, awarding no points twice.
ScriptedResponse commitPicks(TestRestBackend& rest, const std::string& userId, const nlohmann::json& body) {
    const auto id = body.value("p_insight_id", "");
    const auto words = body.contains("p_words") && body["p_words"].is_array() ? body["p_words"] : nlohmann::json::array();
    // Checked before takeCluster, so a commit without words leaves the suggestion in place.
    if (words.empty()) return answer(nullptr);
    const auto cluster = takeCluster(rest, userId, id);
    if (!cluster) return answer(nullptr);
    const Date now = SystemClock().now();
    for (const auto& word : words) {
        if (!word.is_string()) continue;
        rest.write("user_vocabulary", userId,
                   {{"word", word}, {"replaces", cluster->value("weak", "")}, {"status", "committed"}, {"kind", "word"},
                    {"committed_at", Iso8601::format(now)}, {"adopted_at", nullptr}, {"last_seen_at", nullptr}});
    }
    const bool variety = words.size() >= 2;
    // Ten points a word, plus five once for two or more: one word gives 10, three give 35.
    const std::int64_t awarded = 10 * std::int64_t(words.size()) + (variety ? 5 : 0);
    auto progress = progressRow(rest, userId);
    const auto thisWeek = weekKey(now);
    // Indexing a missing key adds null, so a row without this column is treated like one that
    // never had an action.
    const auto last = progress["last_action_week"].is_string() ? progress["last_action_week"].get<std::string>() : "";
    std::int64_t streak = progress.value("streak_weeks", std::int64_t(0));
    // A second commit in the same week leaves the streak alone, one in the week after adds 1, and
    // a longer gap or no earlier action restarts it at 1. With a streak of 3, that means 3, 4 or
    // 1.
    if (last != thisWeek) streak = last == weekKey(now, -1) ? streak + 1 : 1;
    progress["points"] = progress.value("points", std::int64_t(0)) + awarded;
    progress["streak_weeks"] = streak;
    // Computed after the streak is updated, so a new record counts at once.
    progress["best_streak"] = std::max(progress.value("best_streak", std::int64_t(0)), streak);
    progress["last_action_week"] = thisWeek;
    rest.write("user_vocab_progress", userId, progress);
    // The reply is a copy, so dropping the table's own columns and adding the award does not touch
    // the stored progress. Erasing an absent key does nothing.
    auto reward = progress;
    reward.erase("user_id");
    reward.erase("updated_at");
    reward["awarded"] = awarded;
    reward["variety_bonus"] = variety;
    return answer(reward);
}

// Marks the first row matching both word and kind as retired and keeps the row. The word must
// match exactly, including case, and a missing kind counts as "word" on both sides.
ScriptedResponse retire(TestRestBackend& rest, const std::string& userId, const nlohmann::json& body) {
    const auto word = body.value("p_word", "");
    for (auto row : rest.rows("user_vocabulary", userId)) {
        if (row.value("word", "") != word || row.value("kind", "word") != body.value("p_kind", "word")) continue;
        row["status"] = "retired";
        rest.write("user_vocabulary", userId, row);
        return answer(true);
    }
    return answer(false);
}

// Fills the three tables and the due reviews for one user. It locks the state's mutex itself, so
// callers must not hold it.
void seedAccount(TestVocabularyBackend::State& state, const std::string& userId) {
    auto& rest = state.rest;
    rest.write("user_insights", userId,
               {{"user_id", userId},
                {"suggestions", seededSuggestions()},
                {"generated_at", Iso8601::format(SystemClock().now())},
                {"source_through", nullptr},
                {"tighten", nlohmann::json::array()}});
    rest.write("user_vocabulary", userId,
               {{"word", "striking"}, {"replaces", "really nice"}, {"status", "committed"}, {"kind", "word"},
                {"committed_at", "2026-12-01T09:00:00Z"}, {"adopted_at", nullptr}, {"last_seen_at", nullptr}});
    rest.write("user_vocabulary", userId,
               {{"word", "lucid"}, {"replaces", "clear"}, {"status", "adopted"}, {"kind", "word"},
                {"committed_at", "2026-11-02T09:00:00Z"}, {"adopted_at", "2026-11-20T09:00:00Z"}, {"last_seen_at", nullptr}});
    // The last action is in the current week, so a commit made that same week adds points but
    // keeps the streak at 1. Two words then bring 35 points to 60.
    rest.write("user_vocab_progress", userId,
               {{"user_id", userId}, {"points", 35}, {"streak_weeks", 1}, {"best_streak", 2}, {"last_action_week", weekKey(SystemClock().now())}});
    std::lock_guard guard(state.mutex);
    // Replaces the user's whole list, dropping reviews set earlier. The second review has no
    // "example_span" and an empty sentence.
    state.dueReviews[userId] = nlohmann::json::array({
                              {{"word", "striking"},
                               {"replaces", "really nice"},
                               {"example_sentence", "The sunset was really nice tonight."},
                               {"example_span", "really nice"},
                               {"review_stage", 0}},
                              {{"word", "lucid"}, {"replaces", "clear"}, {"example_sentence", ""}, {"review_stage", 2}},
                          });
}

} // namespace

TestVocabularyBackend::TestVocabularyBackend(TestBackend& backend, TestAuthBackend& auth, TestRestBackend& rest,
                                             bool seedNewAccounts)
    : state_(new State{rest, seedNewAccounts, {}, {}, {}, {}}) {
    // Fetched once and copied into each handler along with the shared state and the procedure's
    // name.
    auto resolve = auth.resolver();
    for (const char* procedure : procedures) {
        backend.route("POST", std::string("/rest/v1/rpc/") + procedure,
                      [state = state_, resolve, name = std::string(procedure)](const RecordedRequest& request) {
                          const auto user = resolve(request);
                          // Returns before the call is logged, so calls() lists only requests with
                          // a resolved user.
                          if (!user) return ScriptedResponse::json(401, R"({"code":"PGRST301","message":"JWT expired"})");
                          auto body = nlohmann::json::parse(request.body, nullptr, false);
                          // value() throws on anything but an object, so an unreadable body
                          // becomes an empty one and the procedures fall back to their defaults.
                          if (!body.is_object()) body = nlohmann::json::object();
                          {
                              std::lock_guard guard(state->mutex);
                              // Logged ahead of the failure check, so a call that gets a planned
                              // failure is still recorded.
                              state->calls.push_back({name, *user, body});
                              if (const auto failure = state->failures.find(name); failure != state->failures.end()) {
                                  auto reply = std::move(failure->second);
                                  // Removing the entry makes the failure apply once; the next call
                                  // of this procedure runs normally.
                                  state->failures.erase(failure);
                                  return reply;
                              }
                          }
                          auto& tables = state->rest;
                          if (name == "ensure_insights_refresh") {
                              // Tests for the row, not its suggestions, so an account whose
                              // suggestions have all been taken is not seeded again.
                              if (state->seedNewAccounts && tables.rows("user_insights", *user).empty()) seedAccount(*state, *user);
                              return answer(true);
                          }
                          if (name == "commit_vocab_picks") return commitPicks(tables, *user, body);
                          if (name == "dismiss_insight") return answer(takeCluster(tables, *user, body.value("p_insight_id", "")).has_value());
                          if (name == "retire_vocab") return retire(tables, *user, body);
                          // Held to the end of the handler, so two simultaneous marks cannot both
                          // take the same review.
                          std::lock_guard guard(state->mutex);
                          auto& due = state->dueReviews[*user];
                          // A user seen for the first time gets a null entry from the lookup
                          // above; it becomes an empty list.
                          if (!due.is_array()) due = nlohmann::json::array();
                          if (name == "due_reviews") return answer(due);
                          // mark_reviewed: the review of the word leaves the list, its stage one further.
                          for (auto it = due.begin(); it != due.end(); ++it) {
                              // Case is ignored here: "Lucid" finds the seeded "lucid", which
                              // leaves the list and is answered with stage 3 instead of 2.
                              if (!Text::equalsIgnoringCase(it->value("word", ""), body.value("p_word", ""))) continue;
                              auto marked = *it;
                              marked["review_stage"] = marked.value("review_stage", std::int64_t(0)) + 1;
                              due.erase(it);
                              return answer(marked);
                          }
                          return answer(nullptr);
                      });
    }
}

// Seeds whatever `seedNewAccounts` says, and without checking for existing rows.
void TestVocabularyBackend::seed(const std::string& userId) { seedAccount(*state_, userId); }

void TestVocabularyBackend::setDueReviews(const std::string& userId, nlohmann::json reviews) {
    std::lock_guard guard(state_->mutex);
    state_->dueReviews[userId] = std::move(reviews);
}

nlohmann::json TestVocabularyBackend::dueReviews(const std::string& userId) const {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->dueReviews.find(userId);
    // Looks up with find, so asking about an unknown user adds no entry.
    return found == state_->dueReviews.end() ? nlohmann::json::array() : found->second;
}

void TestVocabularyBackend::failNext(const std::string& procedure, ScriptedResponse reply) {
    std::lock_guard guard(state_->mutex);
    // One slot per procedure: setting a second failure before the first is used replaces it. The
    // next resolved caller takes it, whichever user that is.
    state_->failures[procedure] = std::move(reply);
}

std::vector<TestVocabularyBackend::Call> TestVocabularyBackend::calls() const {
    std::lock_guard guard(state_->mutex);
    return state_->calls;
}

} // namespace scrivet::test
