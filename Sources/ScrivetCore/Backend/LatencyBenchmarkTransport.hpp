#pragma once
// The latency benchmark's transport and its deterministic stub of the hosted backend's recognition
// and clean-up functions. The transport is off in this system: it never offers a client of its own,
// so every caller keeps its ordinary one. The stub is a pure function from a request to the fixed
// reply a well-formed call gets (a 422 naming the wire otherwise); the test backend serves it.

#include "ScrivetCore/Net/HttpClient.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

namespace LatencyBenchmarkTransport {
// Always false: no environment turns the deterministic stub on.
bool isDeterministicConfigured(const std::map<std::string, std::string>& environment);
// Always null: callers use their ordinary client.
std::shared_ptr<HttpClient> sessionIfConfigured(const std::map<std::string, std::string>& environment);
} // namespace LatencyBenchmarkTransport

namespace DeterministicLatencyURLProtocol {
inline constexpr std::string_view transcribeReply =
    R"({"text":"Velmora deterministic latency benchmark.","segments":[]})";
inline constexpr std::string_view enhanceReply =
    "data: {\"choices\":[{\"delta\":{\"content\":\"Velmora deterministic latency benchmark.\"}}]}\n"
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":32,\"completion_tokens\":8}}\n"
    "data: [DONE]\n";
inline constexpr std::string_view invalidTranscribe = R"({"error":"invalid_benchmark_transcribe_wire"})";
inline constexpr std::string_view invalidEnhance = R"({"error":"invalid_benchmark_enhance_wire"})";

// Whether the stub answers the request: its URL's path ends with "/functions/v1/transcribe" or
// "/functions/v1/enhance" (the query and fragment are not part of the path).
bool canInit(const HttpRequest& request);
// The stub's reply; none for a request it does not answer. A HEAD gets 204; a durable-operation
// action (X-Operation-Action) gets 204 echoing X-Operation-Id; a well-formed recognition upload or
// clean-up call gets its fixed 200 reply; any other call gets 422 with a JSON error naming the wire.
std::optional<HttpResponse> reply(const HttpRequest& request);
// A failure reply: the status, Content-Type application/json and the body.
HttpResponse fail(int status, std::string_view body);
} // namespace DeterministicLatencyURLProtocol

} // namespace scrivet
