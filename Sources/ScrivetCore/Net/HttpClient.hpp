#pragma once
// The HTTP seam every remote client goes through: one request, its response head as soon as it
// arrives, then the body as pieces, lines (server-sent events) or whole.

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Net/LineSplitter.hpp"
#include "ScrivetCore/Net/NetworkTypes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivet {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Appended to the URL, percent-encoded, in this order.
    std::vector<std::pair<std::string, std::string>> query;
    // Sent in this order.
    HttpHeaders headers;
    // Absent: the request has no body.
    std::optional<std::string> body;

    // The longest wait for the next data of the exchange (connecting, sending, the head, each
    // piece of the body), not a limit on the whole transfer.
    std::chrono::milliseconds idleTimeout{60'000};
    // A limit on the whole transfer, when given.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // Enforced while reading: a whole body (send, readAll) and one line (nextLine).
    std::size_t maxBodyBytes = 64 * 1024 * 1024;
    std::size_t maxLineBytes = 1024 * 1024;
    // Called once, on the transport's thread, when the first body byte has been sent. It must be
    // quick and must not throw.
    std::function<void()> onFirstBodyByteSent;

    // Replaces the header called `name`, or appends it.
    void setHeader(std::string_view name, std::string value);
    // The JSON text as the body, with Content-Type application/json.
    void setJsonBody(const nlohmann::json& body);
    // A ready-made multipart form as the body, with its Content-Type naming the boundary.
    void setMultipartBody(std::string_view boundary, std::string bytes);
    // The URL with the query appended (after '&' when the URL has a query already).
    std::string fullUrl() const;
};

// Percent-encodes every byte outside the unreserved set A–Z a–z 0–9 - . _ ~.
std::string percentEncoded(std::string_view text);
// Decodes every well-formed "%XX" escape; other bytes, a lone '%' included, stay as they are.
std::string percentDecoded(std::string_view text);

struct HttpResponseHead {
    int status = 0;
    HttpHeaders headers; // in received order
    std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

struct HttpResponse : HttpResponseHead {
    std::string body;
};

// The body of one response, read by one consumer. Reads throw TransportError for a failed
// transfer, and CancellationError once the token given to HttpClient::open or cancel() has
// stopped it. Destroying the stream stops the transfer. Read either by lines or by pieces, not both.
//
// Thread safety: one thread reads (nextChunk, nextLine, readAll); cancel() may be called from
// any thread at any time while the stream exists.
class HttpResponseStream {
public:
    virtual ~HttpResponseStream() = default;
    HttpResponseStream(const HttpResponseStream&) = delete;
    HttpResponseStream& operator=(const HttpResponseStream&) = delete;

    virtual const HttpResponseHead& head() const = 0;
    // The next piece of the body as it arrived; nothing once the body has ended.
    virtual std::optional<std::string> nextChunk() = 0;
    // Stops the transfer: the read waiting now, and every later one, throws CancellationError.
    // An override calls this base too.
    virtual void cancel();

    // The next line of the body without its line end (LF, CR or CRLF); the last line may have
    // none. Nothing once the body has ended. A line longer than the limit is an error.
    std::optional<std::string> nextLine();
    // The rest of the body; an error as soon as it grows past the limit.
    std::string readAll();

    // A stream over a response that is already complete, handing out `chunks` in order (the
    // whole body as one chunk when none are given): for fakes of HttpClient.
    static std::unique_ptr<HttpResponseStream> fromResponse(HttpResponse response,
                                                            std::vector<std::string> chunks = {},
                                                            std::size_t maxBodyBytes = HttpRequest{}.maxBodyBytes,
                                                            std::size_t maxLineBytes = HttpRequest{}.maxLineBytes);

protected:
    HttpResponseStream(std::size_t maxBodyBytes, std::size_t maxLineBytes);
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
    std::size_t maxBodyBytes_;
    LineSplitter splitter_;
    std::string chunk_;     // the piece nextLine reads from
    std::string_view rest_; // its bytes not split yet
    bool bodyEnded_ = false;
};

// The lines of a response body as a stream, read on a task of its own: each line as
// HttpResponseStream::nextLine gives it, then the end of the body, or the read's error (a
// TransportError, or CancellationError when the transfer's own token stopped it). When the
// consumer stops listening (cancel or destruction of the returned stream) the transfer stops.
AsyncStream<std::string> bodyLines(std::unique_ptr<HttpResponseStream> response);

// Thread safety: a client may be shared; open and send may run on many threads at once, each
// transfer on its own.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends the request and returns once the response head has arrived; redirects are never
    // followed (a 3xx reply is the result). Cancelling `token` at any moment stops the transfer:
    // a wait in open or in the stream then throws CancellationError. Throws TransportError for
    // every failure, before anything is sent when the request is malformed.
    virtual std::unique_ptr<HttpResponseStream> open(HttpRequest request, CancelToken token = {}) = 0;

    // open, then the whole body (at most request.maxBodyBytes).
    HttpResponse send(HttpRequest request, CancelToken token = {});
};

struct HttpClientOptions {
    TlsOptions tls;
};

// The libcurl client: one transfer thread, connections kept and reused across requests. A
// transfer stopped before its end (cancelled, dropped stream, time-out) closes its connection.
std::shared_ptr<HttpClient> makeCurlHttpClient(HttpClientOptions options = {});

} // namespace scrivet
