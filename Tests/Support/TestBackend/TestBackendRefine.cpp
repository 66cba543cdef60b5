#include "Support/TestBackend/TestBackendRefine.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace scrivet::test {

struct TestRefineBackend::State {
    std::mutex mutex;
    std::vector<ScriptedResponse> replies;
    std::size_t next = 0;

    ScriptedResponse reply(const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (!replies.empty()) return replies[std::min(next++, replies.size() - 1)];
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
            return ScriptedResponse::json(400, R"({"error":"text is required"})");
        std::string text = body["text"].get<std::string>();
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return refined(text);
    }
};

TestRefineBackend::TestRefineBackend(TestBackend& backend) : backend_(backend), state_(std::make_shared<State>()) {
    backend_.route("POST", path, [state = state_](const RecordedRequest& request) { return state->reply(request); });
}

void TestRefineBackend::script(std::vector<ScriptedResponse> replies) {
    std::lock_guard lock(state_->mutex);
    state_->replies = std::move(replies);
    state_->next = 0;
}

std::vector<RecordedRequest> TestRefineBackend::calls() const {
    std::vector<RecordedRequest> calls;
    for (auto& request : backend_.requests())
        if (request.path == path) calls.push_back(std::move(request));
    return calls;
}

ScriptedResponse TestRefineBackend::answer(const nlohmann::json& members) {
    return ScriptedResponse::json(200, members.dump());
}

ScriptedResponse TestRefineBackend::refined(const std::string& text) { return answer({{"text", text}}); }

} // namespace scrivet::test
