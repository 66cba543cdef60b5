/*
 * Keeps one account's transforms table in memory and answers HTTP requests against it. Each
 * request passes the credential check, then takes a scripted reply if one is waiting, and only
 * then has its query parsed and its method applied to the rows. The rows and scripted replies
 * share one mutex, held from the script check to the reply. The request log is not kept here but
 * filtered out of the backend's own.
 */
#include "Support/TestBackend/TestBackendTransforms.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

namespace scrivet::test {

namespace {

ScriptedResponse message(int status, const std::string& text) {
    return ScriptedResponse::json(status, nlohmann::json{{"message", text}}.dump());
}

// The integer "sort_order" of a row; 0 for anything else, as the rows here may hold any value.
long long orderOf(const nlohmann::json& row) {
    const auto it = row.find("sort_order");
    return it != row.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

} // namespace

// Shared by the backend object and its route handler, so the handler's data stays valid for as
// long as the route is held.
struct TestTransformsBackend::State {
    mutable std::mutex mutex;
    std::vector<nlohmann::json> rows;
    std::deque<ScriptedResponse> scripted;

    // Lock held. The rows an "id=eq." filter keeps; every row without one.
    std::vector<std::size_t> matching(const std::optional<std::string>& id) const {
        std::vector<std::size_t> found;
        // Indexes come out ascending, which the DELETE branch relies on. The contains test must
        // come first, because a const lookup of a missing key is undefined.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!id || (rows[i].contains("id") && rows[i]["id"] == *id)) found.push_back(i);
        return found;
    }

    ScriptedResponse answer(const RecordedRequest& request) {
        // Runs before the script queue is touched, so a request without credentials uses up no
        // scripted reply. Length 7 is "Bearer " with no token after it.
        if (!request.header("apikey") || !request.header("Authorization").value_or("").starts_with("Bearer ") ||
            request.header("Authorization")->size() == 7)
            return message(401, "JWT expired");
        std::lock_guard lock(mutex);
        // Comes ahead of query and body checks, so even a malformed request consumes the next
        // scripted reply.
        if (!scripted.empty()) {
            auto reply = std::move(scripted.front());
            scripted.pop_front();
            return reply;
        }
        std::optional<std::string> id;
        std::string order;
        std::size_t start = 0;
        const std::string& query = request.query;
        while (start < query.size()) {
            auto end = query.find('&', start);
            if (end == std::string::npos) end = query.size();
            const std::string item = query.substr(start, end - start);
            const auto eq = item.find('=');
            // Names and values are decoded only after splitting, so an encoded "&" or "=" inside a
            // value does not break it apart. An item without "=" is all name, with an empty value.
            const std::string name = percentDecoded(item.substr(0, eq));
            const std::string value = eq == std::string::npos ? "" : percentDecoded(item.substr(eq + 1));
            if (name == "id") {
                if (!value.starts_with("eq.") || !Uuid::parse(value.substr(3)))
                    return message(400, "invalid input syntax for type uuid: \"" + value + "\"");
                id = value.substr(3);
            } else if (name == "order") {
                order = value;
            }
            start = end + 1;
        }
        if (request.method == "GET") {
            std::vector<nlohmann::json> page;
            // Copies the rows, so sorting a reply leaves the table in insertion order.
            for (const auto i : matching(id)) page.push_back(rows[i]);
            if (order.starts_with("sort_order."))
                std::stable_sort(page.begin(), page.end(), [&](const auto& a, const auto& b) {
                    return order.ends_with(".desc") ? orderOf(b) < orderOf(a) : orderOf(a) < orderOf(b);
                });
            return ScriptedResponse::json(200, nlohmann::json(page).dump());
        }
        const bool representation =
            request.header("Prefer").value_or("").find("return=representation") != std::string::npos;
        if (request.method == "DELETE") {
            const auto doomed = matching(id);
            // Erases from the back so the remaining indexes stay valid: for rows 1 and 3, removing
            // 3 first leaves 1 where it was.
            for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*it));
            return ScriptedResponse::text(204, "");
        }
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return message(400, "invalid JSON");
        if (request.method == "POST") {
            if (!body.is_array()) return message(400, "rows must be an array");
            nlohmann::json inserted = nlohmann::json::array();
            for (auto row : body) {
                if (!row.is_object()) return message(400, "rows must be objects");
                // Replaces any "id" the client sent. `row` is a copy, so the parsed body keeps its
                // own values.
                row["id"] = Uuid::random().lowercaseString();
                rows.push_back(row);
                inserted.push_back(row);
            }
            return representation ? ScriptedResponse::json(201, inserted.dump()) : ScriptedResponse::text(201, "");
        }
        if (request.method == "PATCH") {
            if (!body.is_object()) return message(400, "the update must be an object");
            for (const auto i : matching(id))
                for (const auto& [column, value] : body.items()) rows[i][column] = value;
            return ScriptedResponse::text(204, "");
        }
        return message(405, "method not allowed");
    }
};

TestTransformsBackend::TestTransformsBackend(TestBackend& backend)
    : backend_(backend), state_(std::make_shared<State>()) {
    // One handler serves the path for the methods told apart in answer(), which gives 405 for the
    // rest.
    backend_.route("*", path, [state = state_](const RecordedRequest& request) { return state->answer(request); });
}

void TestTransformsBackend::seed(std::vector<nlohmann::json> rows) {
    std::lock_guard lock(state_->mutex);
    // Replaces the rows only; scripted replies still waiting stay queued.
    state_->rows = std::move(rows);
}

std::vector<nlohmann::json> TestTransformsBackend::rows() const {
    std::lock_guard lock(state_->mutex);
    return state_->rows;
}

void TestTransformsBackend::scriptNext(std::vector<ScriptedResponse> replies) {
    std::lock_guard lock(state_->mutex);
    // Appends, so replies from an earlier call that are still unused go out first.
    for (auto& reply : replies) state_->scripted.push_back(std::move(reply));
}

std::vector<RecordedRequest> TestTransformsBackend::calls() const {
    std::vector<RecordedRequest> calls;
    // Filters by path alone, so refused and scripted requests are listed along with those that
    // reached the rows.
    for (auto& request : backend_.requests())
        if (request.path == path) calls.push_back(std::move(request));
    return calls;
}

} // namespace scrivet::test
