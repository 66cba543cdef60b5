/*
 * Serves the transcribe path through a single route, where State::answer sorts each request into
 * action, upload, discovery or HEAD and refuses the rest with 405. The first three kinds each have
 * a Script, from which take() picks the reply and sets its operation id. Upload replies are also
 * recorded in the ledger, which answers discovery when that is not scripted. One mutex covers the
 * scripts, the answer function and the ledger. The readers of past calls filter the backend's
 * recorded requests with the same predicates as the route.
 */
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <nlohmann/json.hpp>

namespace scrivet::test {
namespace {

constexpr std::string_view functionPath = "/functions/v1/transcribe";

bool isCallOf(const RecordedRequest& request, std::string_view method) {
    return request.path == functionPath && request.method == method;
}

// The header's presence alone decides, whatever its value; isUpload is the complement, so a POST
// to this path is one or the other.
bool isAction(const RecordedRequest& request) {
    return isCallOf(request, "POST") && request.header("X-Operation-Action").has_value();
}

bool isUpload(const RecordedRequest& request) { return isCallOf(request, "POST") && !isAction(request); }

// The quoted value of `key="..."` in a Content-Disposition line.
std::optional<std::string> quotedParameter(std::string_view line, std::string_view key) {
    const std::string needle = std::string(key) + "=\"";
    auto at = line.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    at += needle.size();
    auto end = line.find('"', at);
    // A missing closing quote gives nothing, but `filename=""` gives an empty string, and a part
    // with an empty filename still counts as a file.
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(at, end - at));
}

} // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    constexpr std::string_view prefix = "multipart/form-data; boundary=";
    // The prefix is compared exactly, including case and spacing, and all that follows it is taken
    // as the boundary.
    if (contentType.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string boundary(contentType.substr(prefix.size()));
    if (boundary.empty()) return std::nullopt;
    return boundary;
}

// At the top of each round `at` stands on a delimiter. With boundary "b", "--b\r\n" opens a part
// and "--b--\r\n" ends the body; a body of only the closing line parses as no parts. `at` moves
// only over bytes already matched, so it never passes the end, where substr would throw.
std::optional<std::vector<MultipartPart>> parseMultipart(std::string_view body, std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    const std::string closing = delimiter + "--\r\n";
    std::vector<MultipartPart> parts;
    std::size_t at = 0;
    for (;;) {
        // The closing line must be all that is left, so bytes after it make the whole body
        // unreadable.
        if (body.substr(at) == closing) return parts;
        if (body.substr(at, delimiter.size() + 2) != delimiter + "\r\n") return std::nullopt;
        at += delimiter.size() + 2;
        // Header lines up to an empty line.
        MultipartPart part;
        bool sawDisposition = false;
        for (;;) {
            auto end = body.find("\r\n", at);
            if (end == std::string_view::npos) return std::nullopt;
            std::string_view line = body.substr(at, end - at);
            at = end + 2;
            if (line.empty()) break;
            constexpr std::string_view disposition = "Content-Disposition: form-data; ";
            constexpr std::string_view type = "Content-Type: ";
            if (line.substr(0, disposition.size()) == disposition) {
                auto name = quotedParameter(line, "name");
                if (!name) return std::nullopt;
                part.name = *name;
                part.filename = quotedParameter(line, "filename");
                sawDisposition = true;
            } else if (line.substr(0, type.size()) == type) {
                part.contentType = std::string(line.substr(type.size()));
            } else {
                // A header line of any other kind rejects the whole body, not just its part.
                return std::nullopt;
            }
        }
        if (!sawDisposition) return std::nullopt;
        // The content runs to the CRLF before the next delimiter line.
        const std::string next = "\r\n" + delimiter;
        // The search starts after the blank line, so an empty part still needs a CRLF of its own
        // before the delimiter.
        auto end = body.find(next, at);
        if (end == std::string_view::npos) return std::nullopt;
        part.data = std::string(body.substr(at, end - at));
        // Skips only the CRLF, leaving `at` on the delimiter that the next round checks.
        at = end + 2;
        parts.push_back(std::move(part));
    }
}

// The whole text becomes a single word and a single segment, both running from 0 to `duration`, so
// the timings agree however long the text is.
FunctionReply FunctionReply::transcript(std::string text, std::string language, double duration) {
    nlohmann::json body = {
        {"text", text},
        {"language", language},
        {"duration", duration},
        {"words", nlohmann::json::array({{{"word", text}, {"start", 0.0}, {"end", duration}}})},
        {"segments", nlohmann::json::array({{{"text", text},
                                             {"avg_logprob", -0.25},
                                             {"no_speech_prob", 0.01},
                                             {"compression_ratio", 1.2},
                                             {"start", 0.0},
                                             {"end", duration}}})},
    };
    return {ScriptedResponse::json(200, body.dump()), Echo::request, {}};
}

FunctionReply FunctionReply::status(int status, std::string body, Echo echo) {
    return {ScriptedResponse::json(status, std::move(body)), echo, {}};
}

FunctionReply FunctionReply::retryAfter(int status, std::string retryAfter, Echo echo) {
    FunctionReply reply{ScriptedResponse::json(status, R"({"error":"busy"})"), echo, {}};
    // The value is sent as given, so a test can use seconds, a date or text that is neither.
    reply.response.headers.push_back({"Retry-After", std::move(retryAfter)});
    return reply;
}

TranscribeCall TranscribeCall::of(RecordedRequest request) {
    TranscribeCall call;
    call.boundary = multipartBoundary(request.header("Content-Type").value_or("")).value_or("");
    if (auto parts = parseMultipart(request.body, call.boundary)) {
        call.parts = std::move(*parts);
        call.parsed = true;
    }
    // Moved last, because the boundary and the parts are read from `request` above; the parts hold
    // copies of their bytes, so the move leaves them intact.
    call.request = std::move(request);
    return call;
}

// File parts are passed over even when their name matches, and the first of several matching text
// parts wins.
std::optional<std::string> TranscribeCall::field(std::string_view name) const {
    for (const auto& part : parts)
        if (part.name == name && !part.filename) return part.data;
    return std::nullopt;
}

// The pointer leads into `parts`, so it is good only while this call exists and its parts are
// unchanged.
const MultipartPart* TranscribeCall::file() const {
    for (const auto& part : parts)
        if (part.filename) return &part;
    return nullptr;
}

struct TestFunctionsBackend::State {
    struct Script {
        std::vector<FunctionReply> replies;
        // Goes on counting past the last reply; take() limits the index when it reads.
        std::size_t next = 0;
    };
    std::mutex mutex;
    Script transcribe;
    Script actions;
    Script discovery;
    // Runs inside answer() with the mutex held, so it must not call the scripting methods, which
    // lock the same mutex and would deadlock.
    std::function<FunctionReply(const TranscribeCall&)> uploadAnswer;
    DurableOperationLedger ledger;

    ScriptedResponse answer(const RecordedRequest& request);
    static ScriptedResponse take(Script& script, const RecordedRequest& request, const FunctionReply& fallback);
};

TestFunctionsBackend::TestFunctionsBackend(TestBackend& backend)
    : backend_(backend), state_(std::make_shared<State>()) {
    backend_.route("*", std::string(functionPath),
                   [state = state_](const RecordedRequest& request) { return state->answer(request); });
}

std::string TestFunctionsBackend::baseURL() const { return backend_.httpUrl("/"); }

// Replaces the script and starts again at its first reply, also in the middle of a run; an empty
// list brings back the unscripted answers. The action and discovery scripts work the same way.
void TestFunctionsBackend::scriptTranscribe(std::vector<FunctionReply> replies) {
    std::lock_guard lock(state_->mutex);
    state_->transcribe = {std::move(replies), 0};
}

void TestFunctionsBackend::answerUploads(std::function<FunctionReply(const TranscribeCall&)> answer) {
    std::lock_guard lock(state_->mutex);
    state_->uploadAnswer = std::move(answer);
}

void TestFunctionsBackend::scriptActions(std::vector<FunctionReply> replies) {
    std::lock_guard lock(state_->mutex);
    state_->actions = {std::move(replies), 0};
}

void TestFunctionsBackend::scriptDiscovery(std::vector<FunctionReply> replies) {
    std::lock_guard lock(state_->mutex);
    state_->discovery = {std::move(replies), 0};
}

void TestFunctionsBackend::scriptOperationState(std::string operationKind, DiscoveredOperationScript script) {
    std::lock_guard lock(state_->mutex);
    state_->ledger.script(std::move(operationKind), std::move(script));
}

// The caller must hold the mutex, since `next` changes here. With replies A and B, successive
// calls get A, B, B, because the index stops at size - 1; an empty script gives the fallback and
// does not advance.
ScriptedResponse TestFunctionsBackend::State::take(Script& script, const RecordedRequest& request,
                                            const FunctionReply& fallback) {
    const FunctionReply* reply = &fallback;
    if (!script.replies.empty()) {
        reply = &script.replies[std::min(script.next, script.replies.size() - 1)];
        ++script.next;
    }
    // A copy, because the last scripted reply is used repeatedly and must not collect the
    // operation ids of earlier requests.
    ScriptedResponse response = reply->response;
    if (reply->echo == FunctionReply::Echo::request) {
        if (auto id = request.header("X-Operation-Id")) response.headers.push_back({"X-Operation-Id", *id});
    } else if (reply->echo == FunctionReply::Echo::value) {
        response.headers.push_back({"X-Operation-Id", reply->echoValue});
    }
    return response;
}

ScriptedResponse TestFunctionsBackend::State::answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (isAction(request)) return take(actions, request, FunctionReply::status(204));
    if (isUpload(request)) {
        // The answer function runs only when no upload reply is scripted; otherwise the fixed
        // transcript is built here and take() passes over it.
        const FunctionReply fallback = transcribe.replies.empty() && uploadAnswer
                                           ? uploadAnswer(TranscribeCall::of(request))
                                           : FunctionReply::transcript("hello from the test backend");
        ScriptedResponse reply = take(transcribe, request, fallback);
        // Recorded after take(), so the ledger gets the reply with its operation id header already
        // set.
        ledger.record(request, reply);
        return reply;
    }
    if (isCallOf(request, "GET")) {
        const std::string prefix = "take_id=";
        // The parameter must open the query, and everything after it is the id: "take_id=t1" asks
        // for "t1". Any other query asks the ledger for an empty id.
        std::string takeID = request.query.rfind(prefix, 0) == 0 ? request.query.substr(prefix.size()) : "";
        return take(discovery, request, FunctionReply::status(200, ledger.document(takeID)));
    }
    if (isCallOf(request, "HEAD")) return ScriptedResponse::text(200, "");
    return ScriptedResponse::text(405, "method not allowed");
}

// Uploads are parsed afresh from the recorded requests; one whose body did not parse is still
// listed, with `parsed` false.
std::vector<TranscribeCall> TestFunctionsBackend::transcribeCalls() const {
    std::vector<TranscribeCall> calls;
    for (auto& request : backend_.requests()) {
        if (isUpload(request)) calls.push_back(TranscribeCall::of(std::move(request)));
    }
    return calls;
}

std::vector<RecordedRequest> TestFunctionsBackend::actionCalls() const {
    std::vector<RecordedRequest> calls;
    for (auto& request : backend_.requests())
        if (isAction(request)) calls.push_back(std::move(request));
    return calls;
}

// Lists each GET to the path, with or without a take id.
std::vector<RecordedRequest> TestFunctionsBackend::discoveryCalls() const {
    std::vector<RecordedRequest> calls;
    for (auto& request : backend_.requests())
        if (isCallOf(request, "GET")) calls.push_back(std::move(request));
    return calls;
}

} // namespace scrivet::test
