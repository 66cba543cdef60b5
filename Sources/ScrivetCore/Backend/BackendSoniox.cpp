// BackendProvider's realtime session calls: admission, claims, completion, second-pass issuance,
// release, close confirmation and the routing hint, each bounded by one wall-clock deadline.

#include "ScrivetCore/Backend/BackendProvider.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {

constexpr double admissionTimeoutSeconds = 5;
constexpr double sessionTimeoutSeconds = 10;

// The lower bound for anything at or below it (NaN included), then the upper bound.
double clampTimeout(double seconds, double lower, double upper) {
    // The negated test is what catches NaN, since comparisons with it are false. With bounds 0.25
    // and 10, 0.1 becomes 0.25, 3 stays 3 and 60 becomes 10.
    if (!(seconds > lower)) return lower;
    return std::min(seconds, upper);
}

} // namespace

// Common path of the session calls below. The HTTP status is not judged here: it is handed back
// with the body for the caller's parser, and an empty optional means there is no response to
// parse.
std::optional<SonioxWallCall::Response> BackendProvider::sonioxPostJSON(std::string_view function, const nlohmann::json& body,
                                                                        double timeoutSeconds) const {
    // Fixed before encoding starts, so encoding, token fetch, refresh and send all draw on one
    // budget instead of getting a full timeout each.
    const Date deadline = clock_.now() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeoutSeconds));
    std::string encoded;
    try {
        // A body that cannot be encoded is logged and ends the call before a token is requested;
        // callers see it as they see a missing response.
        encoded = dumpJson(body);
    } catch (const std::exception& e) {
        Log("com.scrivet.mac", "soniox").error(std::string("request body not encodable: ") + e.what());
        return std::nullopt;
    }
    // Every step of the call has ended when run returns: the steps may use this client and these
    // locals. The deadline cuts a send short through its cancel token.
    const std::string name(function);
    return SonioxWallCall::run(
        clock_, deadline, [this](const CancelToken& cancel) { return tokens_->accessToken(cancel); },
        [this](const CancelToken& cancel) { return tokens_->refreshedToken(cancel); },
        [this, &name, &encoded](const std::string& token, double secondsLeft, const CancelToken& cancel) {
            // Uses the time left rather than the original timeout, so a send after a token refresh
            // gets less. Rounding up keeps a tiny remainder from becoming zero: 0.0004 s gives 1
            // ms, 2.5 s gives 2500 ms.
            const auto timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(secondsLeft * 1000)));
            HttpRequest request = functionRequest("POST", name, token, timeout);
            request.totalTimeout = timeout;
            request.maxBodyBytes = 1024 * 1024;
            request.body = encoded;
            request.headers.push_back({"Content-Type", "application/json"});
            const HttpResponse response = session_->send(std::move(request), cancel);
            // Retry-After is carried along for the admission parser; the parsers for the other
            // replies take only status and body.
            return SonioxWallCall::Response{response.status, response.header("Retry-After"), response.body};
        });
}

// A missing response is reported as Malformed, so callers handle it like an unreadable one. The
// clock is read again after the reply, giving the parser the time of arrival and not of sending.
SonioxWire::AdmissionParse BackendProvider::sonioxAdmission(const std::string& takeID, const std::string& platform,
                                                            std::int64_t appBuild,
                                                            const std::vector<std::string>& languageHints) const {
    const nlohmann::json body = {{"take_id", takeID}, {"platform", platform}, {"app_build", appBuild},
                                 {"language_hints", languageHints}};
    const auto reply = sonioxPostJSON(sonioxSessionFunction, body, admissionTimeoutSeconds);
    if (!reply) return SonioxWire::Malformed{};
    return SonioxWire::parseAdmissionResponse(reply->status, reply->retryAfter, reply->data, clock_.now());
}

// The error type is left out of the body when absent, not sent as null.
SonioxWire::StateResolve BackendProvider::sonioxClaimFallback(const std::string& takeID, const std::string& reason,
                                                              std::optional<SonioxProviderErrorType> providerErrorType) const {
    nlohmann::json body = {{"action", "claim_fallback"}, {"take_id", takeID}, {"reason", reason}};
    if (providerErrorType) body["provider_error_type"] = std::string(SonioxProviderErrorTypes::rawValue(*providerErrorType));
    const auto reply = sonioxPostJSON(sonioxSessionFunction, body, sessionTimeoutSeconds);
    if (!reply) return SonioxWire::Malformed{};
    return SonioxWire::parseClaimFallbackResponse(reply->status, reply->data);
}

// The caller chooses the timeout, held between 0.5 and 15 seconds: 0.2 becomes 0.5 and 30 becomes
// 15. Optional values are omitted when absent, and without a response a default echo is returned
// instead of an error.
SonioxWire::CompletionEcho BackendProvider::sonioxTranscriptionComplete(
    const std::string& takeID, const std::string& rawText, std::optional<std::int64_t> durationMs,
    const std::optional<std::string>& localDay, const std::optional<std::string>& contextClassification,
    double timeoutSeconds) const {
    nlohmann::json body = {{"take_id", takeID}, {"raw_text", rawText}};
    if (durationMs) body["duration_ms"] = *durationMs;
    if (localDay) body["local_day"] = *localDay;
    if (contextClassification) body["context_classification"] = *contextClassification;
    const auto reply = sonioxPostJSON(sonioxCompleteFunction, body, clampTimeout(timeoutSeconds, 0.5, 15));
    if (!reply) return {};
    return SonioxWire::parseCompletionEcho(reply->status, reply->data);
}

// Goes to the same function as admission, told apart by the action member, which the admission
// body lacks. The reply is read by the admission parser too, so callers deal with the same set of
// outcomes.
SonioxWire::AdmissionParse BackendProvider::sonioxBackfillIssuance(const std::string& takeID,
                                                                   const std::optional<std::string>& planFingerprint) const {
    nlohmann::json body = {{"action", "backfill_issuance"}, {"take_id", takeID}};
    if (planFingerprint) body["plan_fingerprint"] = *planFingerprint;
    const auto reply = sonioxPostJSON(sonioxSessionFunction, body, sessionTimeoutSeconds);
    if (!reply) return SonioxWire::Malformed{};
    return SonioxWire::parseAdmissionResponse(reply->status, reply->retryAfter, reply->data, clock_.now());
}

// The requested timeout is held between 0.25 and 10 seconds, so even zero or a negative value
// leaves a quarter second for the attempt.
SonioxWire::StateResolve BackendProvider::sonioxCancelRelease(const std::string& takeID, double timeoutSeconds) const {
    const nlohmann::json body = {{"action", "cancel_release"}, {"take_id", takeID}};
    const auto reply = sonioxPostJSON(sonioxSessionFunction, body, clampTimeout(timeoutSeconds, 0.25, 10));
    if (!reply) return SonioxWire::Malformed{};
    return SonioxWire::parseOkStateEnvelope(reply->status, reply->data);
}

// Sends the same action as sonioxCancelRelease; close_confirmed is the only difference in the
// body, so dropping it would turn this call into a plain release.
SonioxWire::StateResolve BackendProvider::sonioxConfirmCancelClose(const std::string& takeID, double timeoutSeconds) const {
    const nlohmann::json body = {{"action", "cancel_release"}, {"take_id", takeID}, {"close_confirmed", true}};
    const auto reply = sonioxPostJSON(sonioxSessionFunction, body, clampTimeout(timeoutSeconds, 0.25, 10));
    if (!reply) return SonioxWire::Malformed{};
    return SonioxWire::parseOkStateEnvelope(reply->status, reply->data);
}

// The reply is handed over unparsed, so an error status still yields a value and the caller must
// check it. Only the absence of a response gives an empty optional.
std::optional<BackendProvider::SonioxHintReply> BackendProvider::sonioxRoutingHint(const std::string& platform,
                                                                                   std::int64_t appBuild) const {
    const nlohmann::json body = {{"action", "hint"}, {"platform", platform}, {"app_build", appBuild}};
    const auto reply = sonioxPostJSON(sonioxSessionFunction, body, sessionTimeoutSeconds);
    if (!reply) return std::nullopt;
    return SonioxHintReply{reply->status, reply->data};
}

} // namespace scrivet
