/*
 * Builds the two kinds of request and sends them through the shared HttpClient session.
 * Recognition is a blocking exchange: a multipart body goes out, then the whole reply is checked
 * by validate and read by parseTranscription. Clean-up opens a stream inside a produced task,
 * checks the status first, and hands the body to CleanupStreamReading for either its error text or
 * its events. Both paths take their address from url and their wait limit from timeoutOf.
 */
#include "ScrivetCore/Groq/CleanupPrompt.hpp"
#include "ScrivetCore/Groq/CleanupStreamReading.hpp"
#include "ScrivetCore/Groq/GroqClient.hpp"
#include "ScrivetCore/Groq/SSEParser.hpp"
#include "ScrivetCore/Net/MultipartBuilder.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>

namespace scrivet {
namespace {

std::chrono::milliseconds timeoutOf(double seconds) {
    // A zero, negative, infinite or NaN setting gives the shortest wait, not an unlimited one.
    if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::milliseconds(1);
    // The cap of 86,400 seconds, one day, is applied before the cast, so a huge setting cannot
    // overflow the integer; 2.5 becomes 2500 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, 86'400.0) * 1000.0));
}

} // namespace

GroqClient::GroqClient(std::string apiKey, Config config, std::shared_ptr<HttpClient> session)
    : apiKey_(std::move(apiKey)), config_(std::move(config)), session_(std::move(session)) {}

GroqClient::GroqClient(const SecretStore& secretStore, Config config, std::shared_ptr<HttpClient> session)
    : GroqClient(secretStore.groqAPIKey(), std::move(config), std::move(session)) {}

std::string GroqClient::url(std::string_view path) const {
    // Trailing slashes are dropped first, so "base" and "base//" both give
    // "base/chat/completions".
    std::string url = config_.baseURL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += '/';
    url += path;
    return url;
}

std::string GroqClient::temperatureText(double temperature) {
    char buffer[64];
    // The shortest form of a double needs far fewer than 64 characters. It has no point for a
    // whole number, so 1 arrives as "1" and leaves as "1.0", while "1e+30" is kept because of its
    // 'e'.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, temperature);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0"; // "inf"/"nan" hold an 'n'
    return text;
}

HttpResponse GroqClient::dataWithTimeout(HttpRequest request, CancelToken token) const {
    try {
        // An exception that is not a TransportError passes through as it is.
        return session_->send(std::move(request), token);
    } catch (const TransportError& error) {
        throw toScrivetError(error);
    }
}

Transcription GroqClient::transcribe(std::string_view audioWAV, const TranscriptionSettings& settings, CancelToken token) {
    // The same boundary must appear in the Content-Type header and in the body. A fresh random one
    // makes a clash with the audio bytes practically impossible.
    const std::string boundary = "scrivet-" + Uuid::random().uppercaseString();
    MultipartBuilder::Fields fields = {
        {"model", std::string(transcriptionModel)},
        {"response_format", "verbose_json"},
        {"temperature", temperatureText(settings.temperature)},
    };
    if (settings.language) fields.push_back({"language", *settings.language});
    if (settings.prompt && !settings.prompt->empty()) fields.push_back({"prompt", *settings.prompt});
    const MultipartBuilder::ArrayFields arrays = {{"timestamp_granularities[]", {"segment"}}};

    HttpRequest request;
    request.method = "POST";
    request.url = url(transcriptionPath);
    request.idleTimeout = timeoutOf(config_.transcriptionTimeout);
    request.headers.push_back({"Authorization", "Bearer " + apiKey_});
    request.headers.push_back({"User-Agent", config_.userAgent});
    request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
    request.body = MultipartBuilder::build(boundary, fields, arrays, {"file", "audio.wav", "audio/wav", audioWAV});

    const HttpResponse reply = dataWithTimeout(std::move(request), token);
    // The status check has to come before the parsing: an error reply that is a JSON object would
    // otherwise read as a transcription with no text.
    validate(&reply, reply.body);
    return parseTranscription(reply.body);
}

std::string GroqClient::chatBody(const EnhancementRequest& request) {
    // An override counts as soon as it is present, so an empty one replaces the standard text too.
    const std::string system = request.systemOverride ? *request.systemOverride
                                                      : std::string(CleanupPrompt::systemFor(request.mode));
    const std::string user = request.userOverride ? *request.userOverride
                                                  : CleanupPrompt::userMessage(request.rawTranscript, request.hints);
    // The "stream" member asks for the answer as server-sent events, the form that SSEParser
    // reads.
    const Json body = {
        {"model", std::string(chatModel)},
        {"reasoning_effort", "low"},
        {"stream", true},
        {"temperature", 0},
        {"messages", Json::array({{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}})},
    };
    return dumpJson(body);
}

AsyncStream<EnhancementEvent> GroqClient::enhance(const EnhancementRequest& enhancementRequest) {
    // The stream's task keeps what it needs, so it may outlive this client.
    return AsyncStream<EnhancementEvent>::produce(
        [url = url(chatPath), apiKey = apiKey_, config = config_, session = session_, request = enhancementRequest](
            const StreamContinuation<EnhancementEvent>& out, CancelToken token) {
            try {
                HttpRequest http;
                http.method = "POST";
                http.url = url;
                http.idleTimeout = timeoutOf(config.enhancementTimeout);
                // The transport gets the parser's own line limit, so the two agree on how long a
                // line may be.
                http.maxLineBytes = SSEParser::maximumLineBytes;
                http.headers.push_back({"Authorization", "Bearer " + apiKey});
                http.headers.push_back({"User-Agent", config.userAgent});
                http.headers.push_back({"Content-Type", "application/json"});
                http.headers.push_back({"Accept", "text/event-stream"});
                http.body = chatBody(request);

                auto reply = session->open(std::move(http), token);
                const int status = reply->head().status;
                // The body of a refused request is not an event stream, so its text goes into the
                // error instead of through the parser.
                if (status < 200 || status > 299)
                    throw ScrivetError::http(status, CleanupStreamReading::errorBodyText(*reply));
                CleanupStreamReading::forwardEvents(*reply, out, token);
            } catch (const CancellationError&) {
                // A stop can surface here from the transport or as the ScrivetError that
                // forwardEvents throws after a line; this mapping makes both look the same to the
                // reader of the stream.
                throw ScrivetError::cancelled();
            }
        });
}

} // namespace scrivet
