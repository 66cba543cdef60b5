/*
 * Answers HTTP requests from memory with fixed replies, chosen by URL path, method and a few
 * headers, with no network and no state kept between calls. A request first has to pass the path
 * test in canInit; reply then settles HEAD and operation actions, and only after them checks the
 * shape of an upload or clean-up call. The separate transport switch ignores its environment and
 * stays off.
 */
#include "ScrivetCore/Backend/LatencyBenchmarkTransport.hpp"

namespace scrivet {

namespace LatencyBenchmarkTransport {

bool isDeterministicConfigured(const std::map<std::string, std::string>&) { return false; }

std::shared_ptr<HttpClient> sessionIfConfigured(const std::map<std::string, std::string>&) { return nullptr; }

} // namespace LatencyBenchmarkTransport

namespace DeterministicLatencyURLProtocol {
namespace {

// The path of an absolute URL ("scheme://authority/path?query#fragment") or of an origin-form one
// ("/path?query"); empty when there is none.
std::string_view pathOf(std::string_view url) {
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        const auto slash = url.find('/', scheme + 3);
        if (slash == std::string_view::npos) return {};
        url.remove_prefix(slash);
    } else if (!url.starts_with('/')) {
        return {};
    }
    return url.substr(0, url.find_first_of("?#"));
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool headerStartsWith(const HttpRequest& request, std::string_view name, std::string_view prefix) {
    const auto value = findHeader(request.headers, name);
    return value && value->starts_with(prefix);
}

// The request's body; a request without one has an empty body.
std::string_view requestBody(const HttpRequest& request) {
    return request.body ? std::string_view(*request.body) : std::string_view();
}

HttpResponse success(int status, HttpHeaders headers, std::string_view body) {
    HttpResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.body = std::string(body);
    return response;
}

// Looks for the part's content type and the FLAC marker as plain substrings, without splitting the
// multipart form, so neither their order nor the boundary's value matters.
bool isWellFormedTranscribe(const HttpRequest& request, std::string_view body) {
    const auto apikey = findHeader(request.headers, "apikey");
    return request.method == "POST" && headerStartsWith(request, "Authorization", "Bearer ") && apikey &&
           !apikey->empty() && headerStartsWith(request, "Content-Type", "multipart/form-data; boundary=") &&
           !body.empty() && contains(body, "Content-Type: audio/flac") && contains(body, "fLaC");
}

// The content type must match exactly: "application/json; charset=utf-8" ends in a 422. The body
// only has to be non-empty; it is not parsed.
bool isWellFormedEnhance(const HttpRequest& request, std::string_view body) {
    return request.method == "POST" && headerStartsWith(request, "Authorization", "Bearer ") &&
           findHeader(request.headers, "Content-Type") == "application/json" && !body.empty();
}

} // namespace

bool canInit(const HttpRequest& request) {
    const std::string url = request.fullUrl();
    const std::string_view path = pathOf(url);
    return path.ends_with("/functions/v1/transcribe") || path.ends_with("/functions/v1/enhance");
}

std::optional<HttpResponse> reply(const HttpRequest& request) {
    if (!canInit(request)) return std::nullopt;
    // Comes before the header and body checks, so a HEAD needs no authorization and gets no echoed
    // id.
    if (request.method == "HEAD") return success(204, {}, {});
    const auto operationID = findHeader(request.headers, "X-Operation-Id");
    HttpHeaders echoed;
    if (operationID) echoed.push_back({"X-Operation-Id", *operationID});
    if (findHeader(request.headers, "X-Operation-Action")) return success(204, std::move(echoed), {});

    const std::string_view body = requestBody(request);
    const std::string url = request.fullUrl();
    if (pathOf(url).ends_with("/transcribe")) {
        if (!isWellFormedTranscribe(request, body)) return fail(422, invalidTranscribe);
        // Put in front, so that Content-Type precedes an echoed X-Operation-Id.
        echoed.insert(echoed.begin(), {"Content-Type", "application/json"});
        return success(200, std::move(echoed), transcribeReply);
    }
    if (!isWellFormedEnhance(request, body)) return fail(422, invalidEnhance);
    return success(200, {{"Content-Type", "text/event-stream"}}, enhanceReply);
}

HttpResponse fail(int status, std::string_view body) {
    return success(status, {{"Content-Type", "application/json"}}, body);
}

} // namespace DeterministicLatencyURLProtocol

} // namespace scrivet
