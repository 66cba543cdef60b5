#include "Support/TestBackend/TestBackendSoniox.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace scrivet::test {

namespace {
constexpr std::string_view sessionPath = "/functions/v1/transcription-session";
constexpr std::string_view completePath = "/functions/v1/transcription-complete";

SonioxCallKind kindOf(const RecordedRequest& request) {
    if (request.path == completePath) return SonioxCallKind::complete;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return SonioxCallKind::unknown;
    const auto action = body.find("action");
    if (action == body.end()) return SonioxCallKind::admission;
    if (!action->is_string()) return SonioxCallKind::unknown;
    const auto& name = action->get_ref<const std::string&>();
    if (name == "claim_fallback") return SonioxCallKind::claimFallback;
    if (name == "backfill_issuance") return SonioxCallKind::backfillIssuance;
    if (name == "cancel_release") return SonioxCallKind::cancelRelease;
    if (name == "hint") return SonioxCallKind::hint;
    return SonioxCallKind::unknown;
}
} // namespace

struct TestSonioxBackend::State {
    struct Script {
        std::vector<SonioxScriptedReply> replies;
        std::size_t next = 0;
    };
    mutable std::mutex mutex;
    std::map<SonioxCallKind, Script> scripts;
    std::vector<SonioxCall> calls;

    ScriptedResponse answer(const RecordedRequest& request) {
        const auto kind = kindOf(request);
        SonioxScriptedReply reply;
        {
            std::lock_guard lock(mutex);
            calls.push_back({kind, request});
            if (kind == SonioxCallKind::unknown) return ScriptedResponse::json(400, R"({"error":"bad_request"})");
            auto& script = scripts[kind];
            if (script.replies.empty()) {
                reply = kind == SonioxCallKind::admission
                            ? SonioxScriptedReply::json(200, R"({"route":"groq_batch","reason":"unscripted"})")
                            : SonioxScriptedReply::json(200, R"({"ok":true,"state":"completed"})");
            } else {
                reply = script.replies[std::min(script.next, script.replies.size() - 1)];
                ++script.next;
            }
        }
        ScriptedResponse response = ScriptedResponse::json(reply.status, reply.body);
        if (reply.retryAfter) response.headers.push_back({"Retry-After", *reply.retryAfter});
        if (reply.hold) {
            response.body.clear();
            response.contentLength = reply.body.size();
            response.pieces.push_back({reply.body, Millis{0}, reply.hold});
        }
        return response;
    }
};

TestSonioxBackend::TestSonioxBackend(TestBackend& backend) : backend_(backend), state_(std::make_shared<State>()) {
    for (const auto path : {sessionPath, completePath}) {
        backend_.route("POST", std::string(path), [state = state_](const RecordedRequest& request) { return state->answer(request); });
    }
}

std::string TestSonioxBackend::baseURL() const { return backend_.httpUrl("/"); }

void TestSonioxBackend::script(SonioxCallKind kind, std::vector<SonioxScriptedReply> replies) {
    std::lock_guard lock(state_->mutex);
    state_->scripts[kind] = {std::move(replies), 0};
}

std::vector<SonioxCall> TestSonioxBackend::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

} // namespace scrivet::test
