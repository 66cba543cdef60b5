// The latency benchmark stub's answer to any request a client could send it.
//
// Input: "METHOD\nURL\n", header lines "Name: value", an empty line, then the body. Invariants: the
// stub never throws; it answers exactly the requests it accepts; a HEAD gets a bare 204; an
// operation action gets 204 echoing only the request's operation id; a 200 is one of the two fixed
// replies with its content type, the upload one only for a POST whose body holds "fLaC"; any other
// answer is a 422 with one of the two JSON errors.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Backend/LatencyBenchmarkTransport.hpp"

#include <string>
#include <string_view>

using namespace scrivet;
namespace Stub = DeterministicLatencyURLProtocol;

namespace {

std::string_view nextLine(std::string_view& text) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

HttpRequest requestOf(std::string_view text) {
    HttpRequest request;
    request.method = std::string(nextLine(text));
    request.url = std::string(nextLine(text));
    while (!text.empty()) {
        const std::string_view line = nextLine(text);
        if (line.empty()) break;
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        request.headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 2))});
    }
    if (!text.empty()) request.body = std::string(text);
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    const HttpRequest request = requestOf(text);
    const bool accepted = Fuzz::mustSucceed("canInit", [&] { return Stub::canInit(request); });
    const auto reply = Fuzz::mustSucceed("reply", [&] { return Stub::reply(request); });
    Fuzz::check(reply.has_value() == accepted, "answered a request it does not accept, or the reverse", text);
    if (!reply) return 0;

    const auto contentType = findHeader(reply->headers, "Content-Type");
    if (request.method == "HEAD") {
        Fuzz::check(reply->status == 204 && reply->headers.empty() && reply->body.empty(), "a HEAD without a bare 204", text);
        return 0;
    }
    if (findHeader(request.headers, "X-Operation-Action")) {
        Fuzz::check(reply->status == 204 && reply->body.empty(), "an action without 204", text);
        const auto id = findHeader(request.headers, "X-Operation-Id");
        Fuzz::check(reply->headers.size() == (id ? 1u : 0u) && findHeader(reply->headers, "X-Operation-Id") == id,
                    "an action's reply headers are not its operation id", text);
        return 0;
    }
    if (reply->status == 200) {
        const bool upload = reply->body == Stub::transcribeReply && contentType == "application/json";
        const bool events = reply->body == Stub::enhanceReply && contentType == "text/event-stream";
        Fuzz::check(upload || events, "a 200 that is neither fixed reply", text);
        Fuzz::check(request.method == "POST" && request.body && !request.body->empty(), "a 200 for no POST with a body", text);
        if (upload) Fuzz::check(request.body->find("fLaC") != std::string::npos, "an upload accepted without fLaC", text);
        return 0;
    }
    Fuzz::check(reply->status == 422 && contentType == "application/json" &&
                    (reply->body == Stub::invalidTranscribe || reply->body == Stub::invalidEnhance),
                "a refusal that is not a 422 naming the wire", text);
    return 0;
}
