/*
 * Answers one route of the test backend from a replaceable list of replies, through a handler that
 * shares the mutex-guarded state by shared_ptr and so stays valid after the ScriptedRoute itself
 * is gone.
 */
#include "Support/TestBackend/TestBackendScriptedRoute.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace scrivet::test {

struct ScriptedRoute::State {
    std::mutex mutex;
    std::vector<ScriptedResponse> replies;
    std::size_t next = 0;
    RouteHandler fallback;

    ScriptedResponse reply(const RecordedRequest& request) {
        {
            std::lock_guard lock(mutex);
            // Clamping the index repeats the last reply: with two replies, successive calls get 0,
            // 1, 1.
            if (!replies.empty()) return replies[std::min(next++, replies.size() - 1)];
        }
        // Runs after the lock is released, so a fallback may itself call script().
        return fallback(request);
    }
};

// The path is copied for calls(), because the body moves the parameter into the route.
ScriptedRoute::ScriptedRoute(TestBackend& backend, std::string method, std::string path, RouteHandler fallback)
    : backend_(backend), path_(path), state_(std::make_shared<State>()) {
    state_->fallback = std::move(fallback);
    backend_.route(std::move(method), std::move(path),
                   [state = state_](const RecordedRequest& request) { return state->reply(request); });
}

void ScriptedRoute::script(std::vector<ScriptedResponse> replies) {
    std::lock_guard lock(state_->mutex);
    state_->replies = std::move(replies);
    state_->next = 0;
}

std::vector<RecordedRequest> ScriptedRoute::calls() const {
    std::vector<RecordedRequest> calls;
    for (auto& request : backend_.requests())
        if (request.path == path_) calls.push_back(std::move(request));
    return calls;
}

ScriptedResponse answerRequestText(const RecordedRequest& request,
                                   const std::function<ScriptedResponse(const std::string& text)>& answer) {
    // With exceptions off, malformed JSON parses to a discarded value, which is not an object and
    // so gets the 400.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
        return ScriptedResponse::json(400, R"({"error":"text is required"})");
    return answer(body["text"].get<std::string>());
}

} // namespace scrivet::test
