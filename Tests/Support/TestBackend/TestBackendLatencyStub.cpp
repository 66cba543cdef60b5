/*
 * Lets the latency benchmark's own rule answer over HTTP: each recorded request is rebuilt as an
 * HttpRequest, handed to DeterministicLatencyURLProtocol::reply, and the status, headers and body
 * that come back are copied into the scripted reply.
 */
#include "Support/TestBackend/TestBackendLatencyStub.hpp"

#include "ScrivetCore/Backend/LatencyBenchmarkTransport.hpp"

#include <string>

namespace scrivet::test {

ScriptedResponse latencyStubReply(const RecordedRequest& request) {
    HttpRequest asked;
    asked.method = request.method;
    // The recorded request keeps path and query apart, without the question mark, so it is put
    // back only when there is a query.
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

void installLatencyStub(TestBackend& backend) {
    // A route for one method wins over one for any: POST replaces the scripted clean-up's own.
    for (const char* path : {"/functions/v1/transcribe", "/functions/v1/enhance"}) {
        backend.route("*", path, latencyStubReply);
        backend.route("POST", path, latencyStubReply);
    }
}

} // namespace scrivet::test
