#include "Support/TestBackend/TestBackendLatencyStub.hpp"

#include "ScrivetCore/Backend/LatencyBenchmarkTransport.hpp"

#include <string>

namespace scrivet::test {

ScriptedResponse latencyStubReply(const RecordedRequest& request) {
    HttpRequest asked;
    asked.method = request.method;
    asked.url = "http://127.0.0.1" + request.path + (request.query.empty() ? "" : "?" + request.query);
    asked.headers = request.headers;
    if (!request.body.empty()) asked.body = request.body;
    const auto reply = DeterministicLatencyURLProtocol::reply(asked);
    if (!reply) return ScriptedResponse::text(404, "not found");
    ScriptedResponse response;
    response.status = reply->status;
    response.headers = reply->headers;
    response.body = reply->body;
    return response;
}

void installLatencyStub(TestBackend& backend, std::string_view prefix) {
    for (const char* path : {"/functions/v1/transcribe", "/functions/v1/enhance"})
        backend.route("*", std::string(prefix) + path, latencyStubReply);
}

} // namespace scrivet::test
