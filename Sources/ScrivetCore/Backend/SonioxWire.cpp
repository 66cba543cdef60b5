/*
 * Turns the status, headers and body of backend replies into typed results, without doing any
 * network work itself. A body first goes through objectBody, and the small field helpers then
 * treat a missing member and one of the wrong type alike, so the parsers decide only by whether a
 * usable value came back. Whatever fits no known combination of status and members ends as
 * Malformed instead of an exception. Header values are read separately, with blanks at their ends
 * removed.
 */
#include "ScrivetCore/Backend/SonioxWire.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace scrivet {

namespace {

// Bodies beyond this are not read: every reply of these calls is a small object.
constexpr std::size_t maximumReplyBytes = 1024 * 1024;

std::optional<Json> objectBody(std::string_view body) {
    // Checked before parsing, so an oversized body costs no parse; the caller sees the same empty
    // result as for invalid JSON.
    if (body.size() > maximumReplyBytes) return std::nullopt;
    try {
        Json parsed = parseJson(body);
        if (!parsed.is_object()) return std::nullopt;
        return parsed;
    } catch (const ScrivetError&) {
        return std::nullopt;
    }
}

using JsonField::member;

// A JSON number as a whole 64-bit integer (fractions dropped); not finite or outside the signed
// 64-bit range, or not a number, is absent.
std::optional<std::int64_t> intValue(const Json* value) {
    if (value == nullptr) return std::nullopt;
    // Must come before the signed test: is_number_integer is also true for unsigned values, and
    // reading 9223372036854775808 as signed would give a negative number.
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double raw = std::trunc(value->get<double>());
        // The upper bound is 2^63 with >=, because the largest signed value has no exact double.
        // -2^63 is exact and allowed. Without this check the cast below would be undefined for
        // such values; 1500.9 passes and gives 1500.
        if (!std::isfinite(raw) || raw >= 9223372036854775808.0 || raw < -9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(raw);
    }
    return std::nullopt;
}

std::optional<std::string> nonEmptyText(const Json* value) {
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return value->get<std::string>();
}

bool textEquals(const Json* value, std::string_view expected) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool boolEquals(const Json* value, bool expected) {
    return value != nullptr && value->is_boolean() && value->get<bool>() == expected;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace

std::int64_t SonioxWire::retryAfterSeconds(const std::optional<std::string>& header) {
    constexpr std::int64_t fallback = 2;
    if (!header) return fallback;
    std::string_view text = trimSpacesAndTabs(*header);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return fallback;
    std::int64_t value = 0;
    bool saturated = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return fallback;
        // Tests for overflow before multiplying. The flag stays set, yet the loop goes on, so that
        // a later non-digit still leads to the fallback: twenty nines give the maximum, twenty
        // nines and an "x" give 2.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) saturated = true;
        else value = value * 10 + (c - '0');
    }
    // Reached only when all the characters after the sign are digits: "-5" gives 0, while "-x" has
    // already given 2, as an HTTP date does.
    if (negative) return 0;
    return saturated ? std::numeric_limits<std::int64_t>::max() : value;
}

SonioxWire::AdmissionParse SonioxWire::parseAdmissionResponse(std::int64_t status,
                                                              const std::optional<std::string>& retryAfterHeader,
                                                              std::string_view body, Date now) {
    // The body is judged before the status, so a 503 or 403 whose body is not a JSON object is
    // Malformed too.
    const auto object = objectBody(body);
    if (!object) return Malformed{};
    const Json& o = *object;
    if (status == 200) {
        const Json* route = member(o, "route");
        if (textEquals(route, "groq_batch")) {
            const Json* reason = member(o, "reason");
            // A missing or non-string reason does not spoil the route; an empty string is kept as
            // it is.
            std::string text = reason != nullptr && reason->is_string() ? reason->get<std::string>() : "unspecified";
            return AdmissionOutcome{SonioxAdmission::GroqBatch{std::move(text)}, std::nullopt};
        }
        if (textEquals(route, "completed")) return AdmissionOutcome{SonioxAdmission::Completed{}, std::nullopt};
        if (textEquals(route, "retry_later")) {
            if (const auto ms = intValue(member(o, "retry_after_ms"))) {
                // A negative delay becomes 0, so -250 means no wait; a missing or non-numeric one
                // makes the reply Malformed.
                return AdmissionOutcome{SonioxAdmission::RetryLater{std::max<std::int64_t>(*ms, 0)}, std::nullopt};
            }
            return Malformed{};
        }
        if (textEquals(route, "soniox_realtime")) {
            const auto key = nonEmptyText(member(o, "temp_api_key"));
            const Json* session = member(o, "session");
            if (!key || session == nullptr || !session->is_object()) return Malformed{};
            const auto reference = nonEmptyText(member(*session, "reference_id"));
            const auto version = intValue(member(*session, "config_version"));
            const auto maxDuration = intValue(member(*session, "max_session_duration_seconds"));
            if (!reference || !version || !maxDuration) return Malformed{};
            // Unlike the fields above, the mode is optional: an absent or unknown one counts as
            // none and the session still stands.
            const Json* mode = member(*session, "context_mode");
            const auto contextMode = textEquals(mode, "dictionary_terms_v2") ? SonioxFirstStreamContextMode::dictionaryTermsV2
                                                                             : SonioxFirstStreamContextMode::none;
            // The key's expiry is reckoned from the caller's now and the local lifetime constant;
            // nothing in the reply sets it.
            const Date expiry = now + std::chrono::seconds(static_cast<std::int64_t>(tempKeyTTLSeconds));
            // The key travels beside the snapshot as the outcome's second member. The other routes
            // leave that member empty.
            return AdmissionOutcome{SonioxAdmission::Soniox{ASRRouteSnapshot::sonioxRealtime(
                                        *version, *reference, expiry, static_cast<double>(*maxDuration), contextMode)},
                                    *key};
        }
        return Malformed{};
    }
    if (status == 503 && textEquals(member(o, "error"), "admission_unavailable")) {
        return AdmissionOutcome{SonioxAdmission::Unavailable{retryAfterSeconds(retryAfterHeader)}, std::nullopt};
    }
    if (status == 403 && textEquals(member(o, "error"), "consent_required")) return ConsentBlocked{};
    return Malformed{};
}

SonioxWire::StateResolve SonioxWire::parseOkStateEnvelope(std::int64_t status, std::string_view body) {
    const auto object = objectBody(body);
    if (!object) return Malformed{};
    const Json& o = *object;
    if (status == 401 && textEquals(member(o, "error"), "unauthenticated")) return Unauthenticated{};
    if (status == 400 && textEquals(member(o, "error"), "invalid_take")) return InvalidTake{};
    if (status == 200 && boolEquals(member(o, "ok"), true)) {
        // With ok true but no usable state, control falls through; the retry test needs ok false,
        // so the result is Malformed.
        if (auto state = nonEmptyText(member(o, "state"))) return State{std::move(*state)};
    }
    // Looks at no status, so a 200 or a 500 with these two members is equally Retryable. Both must
    // be JSON booleans; the string "true" does not count.
    if (boolEquals(member(o, "ok"), false) && boolEquals(member(o, "retryable"), true)) return Retryable{};
    return Malformed{};
}

SonioxWire::CompletionEcho SonioxWire::parseCompletionEcho(std::int64_t status, std::string_view body) {
    CompletionEcho echo;
    echo.resolve = parseOkStateEnvelope(status, body);
    if (status == 200) {
        // Parses the body a second time, independently of the resolve above: on a 200 these two
        // fields can be filled even when resolve is Malformed. An empty string counts as absent.
        if (const auto object = objectBody(body)) {
            echo.winnerClassification = nonEmptyText(member(*object, "context_classification"));
            echo.winnerFingerprint = nonEmptyText(member(*object, "raw_fingerprint"));
        }
    }
    return echo;
}

std::optional<std::string> SonioxWire::completionState(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    const auto text = trimSpacesAndTabs(*header);
    // A header of blanks alone counts as no header.
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

} // namespace scrivet
