/*
 * Builds request bodies and URLs, and turns the pieces of a response body into lines or one
 * string. The reading logic sits in the stream base class: nextLine and readAll both pull from the
 * virtual nextChunk, so a transport supplies only the head and the pieces. A cancelled flag in the
 * base is checked before reading and ends reads with CancellationError. bodyLines runs nextLine on
 * a producer task, while HttpClient::send chains open, head and readAll.
 */
#include "ScrivetCore/Net/HttpClient.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/HexDigit.hpp"

#include <algorithm>
#include <charconv>

namespace scrivet {

// --- HttpRequest -----------------------------------------------------------------------------------

void HttpRequest::setHeader(std::string_view name, std::string value) {
    // Replacing in place keeps the header's position and the spelling of its name; the search
    // stops at the first match.
    for (auto& header : headers) {
        if (headerNameEquals(header.name, name)) {
            header.value = std::move(value);
            return;
        }
    }
    headers.push_back({std::string(name), std::move(value)});
}

void HttpRequest::setJsonBody(const nlohmann::json& json) {
    body = dumpJson(json);
    setHeader("Content-Type", "application/json");
}

// The bytes must already be laid out with this same boundary; nothing here checks that they are.
void HttpRequest::setMultipartBody(std::string_view boundary, std::string bytes) {
    body = std::move(bytes);
    setHeader("Content-Type", "multipart/form-data; boundary=" + std::string(boundary));
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied unchanged. -1 marks
        // "not an escape" and also keeps the low digit from being looked up.
        const int high = text[i] == '%' && i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            // With the loop's own step this passes all three bytes of the escape. Decoded output
            // is never scanned again: "%2541" becomes "%41", not "A".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
        } else {
            // A plain char may be negative, and shifting it would index outside the table. As
            // unsigned, byte 0xE9 gives 14 and 9, hence "%E9".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

std::string HttpRequest::fullUrl() const {
    if (query.empty()) return url;
    std::string out = url;
    // With the query y=2, "/a" becomes "/a?y=2" and "/a?x=1" becomes "/a?x=1&y=2".
    out += url.find('?') == std::string::npos ? '?' : '&';
    bool first = true;
    for (const auto& [name, value] : query) {
        if (!first) out += '&';
        first = false;
        out += percentEncoded(name);
        out += '=';
        out += percentEncoded(value);
    }
    return out;
}

// --- HttpResponseStream ----------------------------------------------------------------------------

HttpResponseStream::HttpResponseStream(std::size_t maxBodyBytes, std::size_t maxLineBytes)
    : maxBodyBytes_(maxBodyBytes), splitter_(maxLineBytes) {}

// Sets the flag only; waking a read that is already waiting is up to an override.
void HttpResponseStream::cancel() { cancelled_ = true; }

std::optional<std::string> HttpResponseStream::nextLine() {
    // Checked before the splitter, so lines already buffered are not handed out after a cancel.
    if (isCancelled()) throw CancellationError{};
    for (;;) {
        // Drains the current piece before fetching another, because the next fetch overwrites
        // chunk_, which rest_ points into.
        if (auto line = splitter_.next(rest_)) return line;
        if (bodyEnded_) return std::nullopt;
        if (auto chunk = nextChunk()) {
            chunk_ = std::move(*chunk);
            rest_ = chunk_;
        } else {
            // Remembered so that later calls neither ask for another piece nor finish the splitter
            // twice.
            bodyEnded_ = true;
            return splitter_.finish();
        }
    }
}

// Reads straight from nextChunk, so bytes that nextLine has already taken in would be missing from
// the result.
std::string HttpResponseStream::readAll() {
    if (isCancelled()) throw CancellationError{};
    const auto tooLarge = [&] {
        return TransportError::other("the response body is larger than " + std::to_string(maxBodyBytes_) + " bytes");
    };
    auto first = nextChunk();
    if (!first) return {};
    if (first->size() > maxBodyBytes_) throw tooLarge();
    std::string body = std::move(*first);
    // Room for the announced length (within the cap) once a body is known to come, so that a
    // large body is not copied at every doubling.
    if (const auto announced = head().header("Content-Length")) {
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(announced->data(), announced->data() + announced->size(), length);
        // Counts only if the entire value is a number. It is merely a hint for reserve; the limit
        // is enforced on the bytes that really arrive.
        if (error == std::errc{} && end == announced->data() + announced->size()) {
            body.reserve(std::min(length, maxBodyBytes_));
        }
    }
    while (auto chunk = nextChunk()) {
        // Tested before appending, so the body never grows past the limit; a body of exactly
        // maxBodyBytes_ passes.
        if (body.size() + chunk->size() > maxBodyBytes_) throw tooLarge();
        body += *chunk;
    }
    return body;
}

namespace {
// Serves pieces from memory and never waits, so the base cancel() is enough: the flag is seen at
// the next read.
class CompleteResponseStream final : public HttpResponseStream {
public:
    CompleteResponseStream(HttpResponseHead head, std::deque<std::string> chunks, std::size_t maxBody,
                           std::size_t maxLine)
        : HttpResponseStream(maxBody, maxLine), head_(std::move(head)), chunks_(std::move(chunks)) {}

    const HttpResponseHead& head() const override { return head_; }
    std::optional<std::string> nextChunk() override {
        if (isCancelled()) throw CancellationError{};
        if (chunks_.empty()) return std::nullopt;
        auto chunk = std::move(chunks_.front());
        chunks_.pop_front();
        return chunk;
    }

private:
    HttpResponseHead head_;
    std::deque<std::string> chunks_;
};
} // namespace

std::unique_ptr<HttpResponseStream> HttpResponseStream::fromResponse(HttpResponse response,
                                                                     std::vector<std::string> chunks,
                                                                     std::size_t maxBodyBytes,
                                                                     std::size_t maxLineBytes) {
    std::deque<std::string> pieces(std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
    // The body is used only when no chunks were given. If both are empty the queue stays empty,
    // and the first read reports the end.
    if (pieces.empty() && !response.body.empty()) pieces.push_back(std::move(response.body));
    HttpResponseHead head = std::move(static_cast<HttpResponseHead&>(response));
    return std::make_unique<CompleteResponseStream>(std::move(head), std::move(pieces), maxBodyBytes, maxLineBytes);
}

AsyncStream<std::string> bodyLines(std::unique_ptr<HttpResponseStream> response) {
    // Shared ownership makes the lambda below copyable, which capturing a unique_ptr would not.
    std::shared_ptr<HttpResponseStream> shared = std::move(response);
    return AsyncStream<std::string>::produce(
        [response = std::move(shared)](const StreamContinuation<std::string>& continuation, CancelToken token) {
            // The consumer's end stops the transfer, which ends the read waiting below.
            std::stop_callback onStop(token, [&] { response->cancel(); });
            while (auto line = response->nextLine()) {
                // A refused line means nobody is listening any more, so the rest of the body is
                // left unread.
                if (!continuation.yield(std::move(*line))) return;
            }
        });
}

// --- HttpClient ------------------------------------------------------------------------------------

HttpResponse HttpClient::send(HttpRequest request, CancelToken token) {
    auto stream = open(std::move(request), std::move(token));
    HttpResponse response;
    // Copies just the status and headers, since the head belongs to the stream, which is destroyed
    // on return.
    static_cast<HttpResponseHead&>(response) = stream->head();
    response.body = stream->readAll();
    return response;
}

} // namespace scrivet
