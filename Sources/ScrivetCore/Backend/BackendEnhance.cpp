/*
 * Builds the JSON body of a cleanup request, posts it and turns the reply into a stream of events.
 * enhanceOnce only sets up the stream; its producer opens the request, repeats it once after a
 * 401, passes facts from the reply's headers to the request's callbacks, judges the status and
 * then hands the reply to CleanupStreamReading. The callbacks run inside the producer, so they
 * must work in whatever context it runs in.
 */
#include "ScrivetCore/Backend/BackendProvider.hpp"

#include "ScrivetCore/Groq/CleanupStreamReading.hpp"
#include "ScrivetCore/Groq/SSEParser.hpp"
#include "ScrivetCore/Model/DictationLanguages.hpp"
#include "ScrivetCore/Model/EnhanceServerTiming.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

bool isBlankCharacter(char32_t cp) {
    // The category covers spaces such as the no-break space; tab is a control character and needs
    // its own test. Line breaks do not count as blank.
    return cp == U' ' || cp == U'\t' || Text::generalCategory(cp) == Text::GeneralCategory::spaceSeparator;
}

// A header's value trimmed of blanks; a missing or blank one is absent.
std::optional<std::string> trimmedHeader(const HttpResponseHead& head, std::string_view name) {
    auto value = head.header(name);
    if (!value) return std::nullopt;
    std::string trimmed = Text::trimmed(*value, isBlankCharacter);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

Json stringArray(const std::vector<std::string>& values) {
    Json array = Json::array();
    for (const auto& value : values) array.push_back(value);
    return array;
}

} // namespace

// Optional fields are left out when they have no value, not sent as null. An alternates list that
// is present but empty is left out as well, and trust is sent only when it is provisional.
Json BackendProvider::hintPayload(const CleanupHint& hint) {
    Json payload = {{"canonical", hint.canonical}, {"soundsLike", stringArray(hint.soundsLike)}};
    if (hint.heardNear) payload["heardNear"] = *hint.heardNear;
    if (hint.learningPolicy) payload["learningPolicy"] = *hint.learningPolicy;
    if (hint.trust == HintTrust::provisional) payload["trust"] = "provisional";
    if (!hint.knownConfusions.empty()) payload["knownConfusions"] = stringArray(hint.knownConfusions);
    if (hint.alternates && !hint.alternates->empty()) payload["alternates"] = stringArray(*hint.alternates);
    if (hint.nearExact) payload["nearExact"] = *hint.nearExact;
    return payload;
}

// Transcript, hints and mode are always present, hints as an empty array when there are none.
// Every other key appears only under its own condition, so a missing key means that the request
// did not set it or that its value was filtered out below.
std::string BackendProvider::enhanceBody(const EnhancementRequest& request) {
    Json hints = Json::array();
    for (const auto& hint : request.hints) hints.push_back(hintPayload(hint));
    Json body = {
        {"rawTranscript", request.rawTranscript},
        {"hints", std::move(hints)},
        {"mode", std::string(toRaw(request.mode))},
    };
    if (request.systemOverride) body["system"] = *request.systemOverride;
    if (request.userOverride) body["userOverride"] = *request.userOverride;
    if (const auto& chunk = request.chunk) {
        body["chunk"] = {{"index", chunk->index},
                         {"startsMidThought", chunk->startsMidThought},
                         {"endsMidThought", chunk->endsMidThought},
                         {"previousContext", chunk->previousContext},
                         {"nextContext", chunk->nextContext},
                         {"retry", chunk->retry}};
    }
    if (const auto& repair = request.boundaryRepair) body["boundaryRepair"] = {{"left", repair->left}, {"right", repair->right}};
    // A context that is present but not meaningful is dropped whole, so the body has either all
    // four of its fields or no context key.
    if (const auto& context = request.context; context && context->isMeaningful()) {
        body["context"] = {{"kind", std::string(toRaw(context->kind))},
                           {"app", context->app},
                           {"field", context->field},
                           {"sample", context->sample}};
    }
    // English is not sent: a request in English and one without a language give the same body
    // here.
    if (request.language && !DictationLanguages::isEnglishLang(*request.language)) body["language"] = *request.language;
    if (request.scriptMode) body["scriptMode"] = *request.scriptMode;
    if (request.preview) body["preview"] = true;
    // A preview never rides a realtime session's completion.
    if (const auto& session = request.sonioxSession; session && !request.preview) {
        // The take ID is the only field certain to be in the reference; the others are added when
        // the session has them.
        Json ref = {{"take_id", session->takeId}};
        if (session->durationMs) ref["duration_ms"] = *session->durationMs;
        if (session->localDay) ref["local_day"] = *session->localDay;
        if (session->contextClassification) ref["context_classification"] = *session->contextClassification;
        body["sonioxSession"] = std::move(ref);
    }
    return dumpJson(body);
}

AsyncStream<EnhancementEvent> BackendProvider::enhanceOnce(const EnhancementRequest& request,
                                                           const std::optional<std::string>& prevLatency,
                                                           const std::optional<std::string>& endpointURL) const {
    // The attempt's task holds its own copy of the provider's configuration and seams.
    auto provider = std::make_shared<const BackendProvider>(*this);
    // Everything is captured by value because the producer may outlive this call and the
    // references it was given.
    return AsyncStream<EnhancementEvent>::produce([provider, request, prevLatency, endpointURL](
                                                      const StreamContinuation<EnhancementEvent>& out, CancelToken token) {
        const auto timeout = request.preview ? std::chrono::milliseconds(static_cast<int>(previewTimeoutSeconds * 1000))
                                             : std::chrono::milliseconds(60'000);
        // Called once for each attempt, so a repeated request differs only in its bearer token.
        auto build = [&](const std::string& bearerToken) {
            HttpRequest http = provider->functionRequest("POST", enhanceFunction, bearerToken, timeout);
            // Replaces the address alone; method, bearer and timeout stay as functionRequest set
            // them.
            if (endpointURL) http.url = *endpointURL;
            // The transport gets the same line limit as the parser, so the two agree on the
            // longest line.
            http.maxLineBytes = SSEParser::maximumLineBytes;
            http.headers.push_back({"Content-Type", "application/json"});
            http.headers.push_back({"Accept", "text/event-stream"});
            if (request.takeId) http.headers.push_back({"X-Take-Id", *request.takeId});
            if (prevLatency) http.headers.push_back({"X-Prev-Latency", *prevLatency});
            http.body = enhanceBody(request);
            return http;
        };

        auto reply = provider->session_->open(build(provider->tokens_->accessToken(token)), token);
        // There is no loop: a second 401 falls through to the status check below and is thrown as
        // an HTTP error.
        if (reply->head().status == 401) {
            reply.reset(); // stops the first transfer
            reply = provider->session_->open(build(provider->tokens_->refreshedToken(token)), token);
        }
        // Taken only once the reply is final, since a reference from before the reset could point
        // into the released one.
        const HttpResponseHead& head = reply->head();

        // Reported before the status is judged: an error answer may still carry the completion.
        if (request.onSonioxComplete) {
            if (auto complete = trimmedHeader(head, "X-Soniox-Complete"))
                request.onSonioxComplete(*complete, trimmedHeader(head, "X-Soniox-Winner"));
        }

        // A preview accepts 200 alone, so a 204 is an error for it but passes for a full request.
        const bool accepted = request.preview ? head.status == 200 : (head.status >= 200 && head.status <= 299);
        // The error text is read from the reply's body, so this must happen while the reply is
        // still open and before anything else consumes it.
        if (!accepted) throw ScrivetError::http(head.status, CleanupStreamReading::errorBodyText(*reply));

        if (request.onServerTiming) {
            const EnhanceServerTiming timing = EnhanceServerTiming::parse(
                head.header("Server-Timing"), head.header("X-Cleanup-Effort"), head.header("X-Isolate-Boot"));
            // Unlike the completion above, timing is reported only for an accepted reply, and not
            // at all when the three headers yield nothing.
            if (!timing.isEmpty()) request.onServerTiming(timing);
        }
        // Comes last, so both header callbacks have returned before the first event goes out.
        CleanupStreamReading::forwardEvents(*reply, out, token);
    });
}

} // namespace scrivet
