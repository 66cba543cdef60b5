/*
 * Builds the requests to the backend's functions and runs them with at most one resend. A request
 * carries the key, the bearer token and, when a source is set and gives a valid value, the consent
 * header. sendWithRefresh takes a builder instead of a finished request, because a 401 means
 * building it again around a new token. Transport failures leave through mappedTransportError,
 * whose result depends on whether the call is durable. HTTP statuses are not judged during the
 * exchange, apart from 401; the caller judges them, for durable recognition through
 * validateDurableTranscriptionResponse.
 */
#include "ScrivetCore/Backend/BackendProvider.hpp"

#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Net/Url.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

BackendProvider::BackendProvider(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                                 std::shared_ptr<HttpClient> session, Clock& clock)
    : config_(std::move(config)), tokens_(std::move(tokens)), session_(std::move(session)),
      clock_(clock), warmUps_(makeWarmUps()) {}

// The source is stored without a lock and called later, on whichever thread builds a request, so
// it must itself bear concurrent calls.
void BackendProvider::setAIConsentHeaderValue(std::function<std::optional<std::string>()> source) {
    aiConsentHeaderValue_ = std::move(source);
}

std::string BackendProvider::functionURL(std::string_view name) const {
    auto url = Url::appendingPathSegments(config_.url, {"functions", "v1", std::string(name)});
    if (!url) throw ScrivetError::network("could not build backend function URL");
    return *url;
}

HttpRequest BackendProvider::functionRequest(std::string method, std::string_view name, const std::string& bearerToken,
                                             std::chrono::milliseconds timeout) const {
    HttpRequest request;
    request.method = std::move(method);
    request.url = functionURL(name);
    request.idleTimeout = timeout;
    request.headers.push_back({"apikey", config_.anonKey});
    request.headers.push_back({"Authorization", "Bearer " + bearerToken});
    request.headers.push_back({"User-Agent", std::string(userAgent)});
    // With no source, or a source that gives nothing, the header is absent rather than empty.
    if (aiConsentHeaderValue_) {
        if (auto consent = aiConsentHeaderValue_()) {
            // A value that cannot be a header line is left out rather than failing every request.
            if (isValidHeaderValue(*consent))
                request.headers.push_back({"x-ai-consent", *consent});
            else
                Log("backend", "request").error("the AI consent value is not a valid header value; not sent");
        }
    }
    return request;
}

bool BackendProvider::isPermanentTransportFailure(TransportErrorKind kind) {
    return kind == TransportErrorKind::certificate;
}

// Rethrows the stored exception so that the catch clauses can sort it by type. For a durable call,
// cancellation becomes ScrivetError cancelled and a certificate failure
// ASRPermanentTransportFailure; for a plain call the same certificate failure is an ordinary
// network error.
std::exception_ptr BackendProvider::mappedTransportError(const std::exception_ptr& error, bool durableTransport) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        if (durableTransport) return std::make_exception_ptr(ScrivetError::cancelled());
        return error;
    } catch (const TransportError& transport) {
        if (transport.kind() == TransportErrorKind::timedOut) return std::make_exception_ptr(ScrivetError::timeout());
        if (durableTransport && isPermanentTransportFailure(transport.kind()))
            return std::make_exception_ptr(ASRPermanentTransportFailure(transport.message()));
        return std::make_exception_ptr(ScrivetError::network(transport.message()));
    } catch (...) {
        return error;
    }
}

void BackendProvider::validateDurableTranscriptionResponse(const HttpResponseHead* response, std::string_view data,
                                                           Date now) {
    if (response == nullptr) throw ScrivetError::network("no response");
    if (response->status >= 200 && response->status <= 299) return;
    // Redirects count as failures too: 304 throws just as 503 does. A body that is not valid UTF-8
    // is replaced by an empty string, so the status and the retry delay still reach the caller.
    throw ASRHTTPFailure(response->status, Text::isValidUTF8(data) ? std::string(data) : std::string(),
                         ASRRetryClassifier::parseRetryAfter(response->header("Retry-After"), now));
}

BackendProvider::Reply BackendProvider::sendWithRefresh(const RequestBuilder& build, const std::string& firstToken,
                                                        bool durableTransport, CancelToken token,
                                                        std::size_t maxBodyBytes) const {
    auto exchange = [&](HttpRequest request) {
        Reply reply;
        try {
            // The body is read here, piece by piece, so that its limit holds while it arrives.
            request.maxBodyBytes = maxBodyBytes + 1;
            auto stream = session_->open(std::move(request), token);
            // The head is stored before the body is read, so a reply cut for its size keeps its
            // status, and an oversized 401 still leads to the refresh.
            static_cast<HttpResponseHead&>(reply.response) = stream->head();
            while (auto piece = stream->nextChunk()) {
                if (reply.response.body.size() + piece->size() > maxBodyBytes) {
                    reply.bodyTooLarge = true;
                    reply.response.body.clear();
                    break; // dropping the stream stops the transfer
                }
                reply.response.body += *piece;
            }
        } catch (...) {
            std::rethrow_exception(mappedTransportError(std::current_exception(), durableTransport));
        }
        return reply;
    };

    Reply reply = exchange(build(firstToken));
    if (reply.response.status != 401) return reply;
    // The token that replaced the refused one: a refresh that ran meanwhile (another request refused
    // with it) serves this request too, so requests refused together cause one refresh.
    const std::string refreshed = tokens_->replacing(firstToken, token);
    // A transfer cancelled meanwhile is not sent again.
    if (token.stop_requested())
        std::rethrow_exception(mappedTransportError(std::make_exception_ptr(CancellationError{}), durableTransport));
    // Sent once more only: a second 401 is returned to the caller like any other reply.
    return exchange(build(refreshed));
}

} // namespace scrivet
