#pragma once
// The hosted backend's server functions on the test backend: "functions/v1/transcribe" takes
// multipart recognition uploads (POST), operation actions (POST with "X-Operation-Action") and
// operation discovery (GET with "take_id"). Replies are scripted per kind of call, each call taking
// the next and the last repeating; by default an upload gets a deterministic transcript, an action
// 204 and discovery an empty list, each echoing the request's "X-Operation-Id" when it had one.
// Every request is recorded by the backend; uploads can be read back parsed.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendDiscovery.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::test {

// One part of a multipart/form-data body.
struct MultipartPart {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> contentType;
    std::string data;
    bool operator==(const MultipartPart&) const = default;
};

// The boundary named by a "multipart/form-data; boundary=..." content type.
std::optional<std::string> multipartBoundary(std::string_view contentType);
// A strict reader of a multipart/form-data body (RFC 7578 as the uploads write it): nothing when
// the body is not exactly a sequence of parts closed by "--<boundary>--\r\n".
std::optional<std::vector<MultipartPart>> parseMultipart(std::string_view body, std::string_view boundary);

struct FunctionReply {
    enum class Echo { request, omit, value };
    ScriptedResponse response;
    // The "X-Operation-Id" of the reply: the request's own (when it had one), none, or `echoValue`.
    Echo echo = Echo::request;
    std::string echoValue;

    static FunctionReply transcript(std::string text, std::string language = "en", double duration = 1.5);
    static FunctionReply status(int status, std::string body = {}, Echo echo = Echo::request);
    static FunctionReply retryAfter(int status, std::string retryAfter, Echo echo = Echo::omit);
};

// One recognition upload as the server read it.
struct TranscribeCall {
    RecordedRequest request;
    std::string boundary;
    std::vector<MultipartPart> parts; // empty when the body did not parse
    bool parsed = false;
    // The upload as read from `request`: its parts, when the body is a multipart form.
    static TranscribeCall of(RecordedRequest request);
    // The value of the text part called `name`.
    std::optional<std::string> field(std::string_view name) const;
    const MultipartPart* file() const;
};

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestFunctionsBackend {
public:
    explicit TestFunctionsBackend(TestBackend& backend);

    // The base URL a client's configuration names (the function paths follow it).
    std::string baseURL() const;

    void scriptTranscribe(std::vector<FunctionReply> replies);
    // While no reply is scripted, each upload is answered by `answer` instead of the fixed transcript.
    void answerUploads(std::function<FunctionReply(const TranscribeCall& upload)> answer);
    void scriptActions(std::vector<FunctionReply> replies);
    // Scripted discovery replies win; without them discovery lists the durable uploads recorded
    // for the asked take, in the states scripted here ("completed" with their reply by default).
    void scriptDiscovery(std::vector<FunctionReply> replies);
    void scriptOperationState(std::string operationKind, DiscoveredOperationScript script);

    std::vector<TranscribeCall> transcribeCalls() const;
    std::vector<RecordedRequest> actionCalls() const;
    std::vector<RecordedRequest> discoveryCalls() const;

private:
    // Shared with the route, which may outlive this object by a request the server is serving.
    struct State;
    TestBackend& backend_;
    std::shared_ptr<State> state_;
};

} // namespace scrivet::test
