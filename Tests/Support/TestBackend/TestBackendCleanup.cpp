/*
 * Builds streamed clean-up answers out of server-sent events and serves them from scripted reply
 * sequences. The event helpers make single events, the reply helpers join them into whole
 * responses, and tests hand lists of those to the script methods. A request to the enhance or edge
 * route goes through `answer`, which picks the sequence under a lock shared by tests and server
 * and then lets the decorator adjust the reply. The batch routes bypass that state and use the
 * backend's own sequences. Calls are read back by filtering the requests the backend recorded.
 */
#include "Support/TestBackend/TestBackendCleanup.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace scrivet::test {
namespace {

// `dump` escapes line breaks inside strings, so the event stays on one data line. It throws on
// invalid UTF-8, so a delta must not end in the middle of a multi-byte character.
std::string eventLine(const nlohmann::json& object) { return "data: " + object.dump() + "\n\n"; }

// Parsing without exceptions turns a malformed body into a discarded value, which is no object, so
// such a request counts as an ordinary one. Only the JSON boolean matches: {"preview": 1} and
// {"preview": "true"} do not.
bool asksForPreview(const RecordedRequest& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    return body.is_object() && body.contains("preview") && body["preview"] == true;
}

std::vector<BodyPiece> deltaPieces(const std::vector<std::string>& deltas) {
    std::vector<BodyPiece> pieces;
    for (const auto& delta : deltas) pieces.push_back({CleanupEvents::content(delta)});
    return pieces;
}

} // namespace

namespace CleanupEvents {

std::string content(std::string_view delta) {
    return eventLine({{"choices", nlohmann::json::array({{{"index", 0}, {"delta", {{"content", delta}}}}})}});
}

std::string usage(TokenCounts counts) {
    return eventLine({{"choices", nlohmann::json::array()},
                      {"usage",
                       {{"prompt_tokens", counts.prompt},
                        {"completion_tokens", counts.completion},
                        {"completion_tokens_details", {{"reasoning_tokens", counts.reasoning}}}}}});
}

std::string error(std::string_view message) {
    return eventLine({{"error", {{"message", message}, {"type", "server_error"}}}});
}

} // namespace CleanupEvents

namespace CleanupReply {

ScriptedResponse stream(const std::vector<std::string>& deltas, std::optional<TokenCounts> usage) {
    std::vector<BodyPiece> pieces = deltaPieces(deltas);
    if (usage) pieces.push_back({CleanupEvents::usage(*usage)});
    pieces.push_back({std::string(CleanupEvents::done)});
    return ScriptedResponse::eventStream(std::move(pieces));
}

ScriptedResponse inBandError(const std::vector<std::string>& deltas, std::string_view message) {
    std::vector<BodyPiece> pieces = deltaPieces(deltas);
    pieces.push_back({CleanupEvents::error(message)});
    pieces.push_back({std::string(CleanupEvents::done)});
    return ScriptedResponse::eventStream(std::move(pieces));
}

ScriptedResponse dropAfter(const std::vector<std::string>& deltas) {
    // No end marker is added, so the answer breaks off after the last delta.
    ScriptedResponse response = ScriptedResponse::eventStream(deltaPieces(deltas));
    response.dropAfterBody = true;
    return response;
}

ScriptedResponse heldAfter(const std::vector<std::string>& deltas, Gate gate) {
    std::vector<BodyPiece> pieces = deltaPieces(deltas);
    // The gated piece comes after the deltas, so these can reach the client while the rest is
    // held. If the gate opens, this text and the end marker follow.
    pieces.push_back({CleanupEvents::content(" never sent"), Millis{0}, std::move(gate)});
    pieces.push_back({std::string(CleanupEvents::done)});
    return ScriptedResponse::eventStream(std::move(pieces));
}

ScriptedResponse status(int status, std::string body, std::optional<std::string> retryAfter) {
    ScriptedResponse response = ScriptedResponse::text(status, std::move(body));
    if (retryAfter) response.headers.push_back({"Retry-After", *retryAfter});
    return response;
}

} // namespace CleanupReply

namespace PreviewReply {

ScriptedResponse cleaned(std::string_view text, Millis delay) {
    ScriptedResponse response = CleanupReply::stream({std::string(text)});
    response.headerDelay = delay;
    return response;
}

ScriptedResponse unavailable(Millis delay) {
    ScriptedResponse response = CleanupReply::status(503, "clean-up unavailable");
    response.headerDelay = delay;
    return response;
}

ScriptedResponse rateLimited(Millis delay) {
    ScriptedResponse response = CleanupReply::status(429, "too many previews", "5");
    response.headerDelay = delay;
    return response;
}

} // namespace PreviewReply

// The reply sequences of the clean-up routes; read by the server's thread, scripted by the test.
struct TestCleanupBackend::Scripts {
    struct Sequence {
        std::vector<ScriptedResponse> replies;
        std::size_t next = 0;
        ScriptedResponse take() {
            // The last index repeats once the list is used up: two replies give the indexes 0, 1,
            // 1, 1. With an empty list `size() - 1` would wrap round to a huge number, so
            // emptiness must be ruled out before this call.
            const auto index = std::min(next++, replies.size() - 1);
            return replies[index];
        }
    };
    std::mutex mutex;
    Sequence enhance;
    Sequence edge;
    Sequence preview;
    std::function<void(const RecordedRequest&, ScriptedResponse&)> decorator;

    // Puts the new sequence in place whole, starting at its first reply even when the old one was
    // partly used. An empty list is refused before anything changes, so the old script then stays
    // in force.
    void set(Sequence Scripts::*sequence, std::vector<ScriptedResponse> replies) {
        if (replies.empty()) throw std::invalid_argument("a clean-up script needs at least one reply");
        std::lock_guard guard(mutex);
        this->*sequence = Sequence{std::move(replies), 0};
    }
    // Previews take from their own sequence only once it has been scripted; until then they use up
    // a reply of the route they came in on. They are not decorated in either case.
    ScriptedResponse answer(Sequence Scripts::*route, const RecordedRequest& request) {
        std::function<void(const RecordedRequest&, ScriptedResponse&)> decorate;
        ScriptedResponse reply;
        {
            std::lock_guard guard(mutex);
            if (!preview.replies.empty() && asksForPreview(request)) return preview.take();
            reply = (this->*route).take();
            if (!asksForPreview(request)) decorate = decorator;
        }
        // Runs on a copy of the decorator after the lock is released, so it may call the script
        // methods, which take the same mutex. It changes this reply alone, not the stored one that
        // later requests may get again.
        if (decorate) decorate(request, reply);
        return reply;
    }
};

TestCleanupBackend::TestCleanupBackend(TestBackend& backend)
    : backend_(backend), scripts_(std::make_shared<Scripts>()) {
    // The handler shares ownership of the scripts and does not refer to this object, so it can
    // still answer after this object is gone.
    backend_.route("POST", std::string(enhancePath), [scripts = scripts_](const RecordedRequest& request) {
        return scripts->answer(&Scripts::enhance, request);
    });
    backend_.route("POST", std::string(edgePath), [scripts = scripts_](const RecordedRequest& request) {
        return scripts->answer(&Scripts::edge, request);
    });
    scriptEnhance({CleanupReply::stream({"cleaned", " text"})});
    scriptEdge({CleanupReply::stream({"cleaned", " text"})});
    scriptBatchChat({CleanupReply::stream({"cleaned", " text"})});
    scriptBatchTranscription({FunctionReply::transcript("hello from the batch API").response});
}

std::string TestCleanupBackend::baseURL() const { return backend_.httpUrl("/"); }
std::string TestCleanupBackend::edgeURL() const { return backend_.httpUrl(edgePath); }
std::string TestCleanupBackend::batchBaseURL() const { return backend_.httpUrl("/openai/v1"); }

void TestCleanupBackend::decorate(std::function<void(const RecordedRequest&, ScriptedResponse&)> decorator) {
    std::lock_guard guard(scripts_->mutex);
    scripts_->decorator = std::move(decorator);
}

void TestCleanupBackend::scriptEnhance(std::vector<ScriptedResponse> replies) {
    scripts_->set(&Scripts::enhance, std::move(replies));
}
void TestCleanupBackend::scriptEdge(std::vector<ScriptedResponse> replies) {
    scripts_->set(&Scripts::edge, std::move(replies));
}
void TestCleanupBackend::scriptPreview(std::vector<ScriptedResponse> replies) {
    scripts_->set(&Scripts::preview, std::move(replies));
}
void TestCleanupBackend::scriptBatchChat(std::vector<ScriptedResponse> replies) {
    backend_.routeSequence("POST", std::string(batchChatPath), std::move(replies));
}
void TestCleanupBackend::scriptBatchTranscription(std::vector<ScriptedResponse> replies) {
    backend_.routeSequence("POST", std::string(batchTranscriptionPath), std::move(replies));
}

std::vector<RecordedRequest> TestCleanupBackend::callsOf(std::string_view path) const {
    std::vector<RecordedRequest> calls;
    for (auto& request : backend_.requests())
        if (request.path == path) calls.push_back(std::move(request));
    return calls;
}

std::vector<RecordedRequest> TestCleanupBackend::enhanceCalls() const { return callsOf(enhancePath); }
std::vector<RecordedRequest> TestCleanupBackend::edgeCalls() const { return callsOf(edgePath); }
// A preview also shows up in `enhanceCalls` or `edgeCalls`, which filter by path alone, so the
// lists overlap and their sizes must not be added up.
std::vector<RecordedRequest> TestCleanupBackend::previewCalls() const {
    std::vector<RecordedRequest> calls;
    for (auto& request : backend_.requests())
        if ((request.path == enhancePath || request.path == edgePath) && asksForPreview(request))
            calls.push_back(std::move(request));
    return calls;
}
std::vector<RecordedRequest> TestCleanupBackend::batchChatCalls() const { return callsOf(batchChatPath); }

std::vector<TranscribeCall> TestCleanupBackend::batchTranscriptionCalls() const {
    std::vector<TranscribeCall> calls;
    for (auto& request : callsOf(batchTranscriptionPath)) calls.push_back(TranscribeCall::of(std::move(request)));
    return calls;
}

} // namespace scrivet::test
