#include "Support/TestBackend/TestBackendTerms.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace scrivet::test {

struct TestTermsBackend::State {
    std::mutex mutex;
    std::vector<ScriptedResponse> replies;
    std::size_t next = 0;

    ScriptedResponse reply(const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (!replies.empty()) return replies[std::min(next++, replies.size() - 1)];
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        nlohmann::json members = {{"proposals", nlohmann::json::array()}};
        if (body.is_object() && body.contains("learningContract")) members["learningContract"] = body["learningContract"];
        return answer(members);
    }
};

TestTermsBackend::TestTermsBackend(TestBackend& backend) : backend_(backend), state_(std::make_shared<State>()) {
    backend_.route("POST", path, [state = state_](const RecordedRequest& request) { return state->reply(request); });
}

void TestTermsBackend::script(std::vector<ScriptedResponse> replies) {
    std::lock_guard lock(state_->mutex);
    state_->replies = std::move(replies);
    state_->next = 0;
}

std::vector<RecordedRequest> TestTermsBackend::calls() const {
    std::vector<RecordedRequest> calls;
    for (auto& request : backend_.requests())
        if (request.path == path) calls.push_back(std::move(request));
    return calls;
}

ScriptedResponse TestTermsBackend::answer(const nlohmann::json& members) {
    return ScriptedResponse::json(200, members.dump());
}

} // namespace scrivet::test
