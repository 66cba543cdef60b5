/*
 * Reads the backend's routing hint, stores it and loads it again, and names the reasons for
 * skipping the realtime route. The backend reply and the stored form use different keys and go
 * through separate readers. parse returns nothing when a required field is unusable and falls back
 * to defaults for several optional ones, whereas from_json throws on malformed stored data.
 */
#include "ScrivetCore/Model/SonioxRouting.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace scrivet {

std::string_view toRaw(SonioxSkipReason reason) {
    switch (reason) {
    case SonioxSkipReason::noHint: return "noHint";
    case SonioxSkipReason::expired: return "expired";
    case SonioxSkipReason::disabled: return "disabled";
    case SonioxSkipReason::accountMismatch: return "accountMismatch";
    case SonioxSkipReason::ineligibleTakeClass: return "ineligibleTakeClass";
    case SonioxSkipReason::providerDegraded: return "providerDegraded";
    case SonioxSkipReason::bluetoothBridge: return "bluetoothBridge";
    }
    // Reached only by a value outside the enumerators; leaving default out of the switch lets a
    // compiler warn about a case that was forgotten.
    return "noHint";
}


bool warrantsHintRefresh(SonioxSkipReason reason) {
    return reason == SonioxSkipReason::noHint || reason == SonioxSkipReason::expired;
}

SonioxRoutingHint SonioxRoutingHint::make(bool shouldAttemptSoniox, std::int64_t configVersion, Date expiresAt,
                                          std::string accountID, bool cohortEligible, bool platformEligible,
                                          SonioxFirstStreamContextMode contextMode, CleanupHost cleanupHost,
                                          std::set<std::string> contextSkipTerms) {
    SonioxRoutingHint hint;
    hint.shouldAttemptSoniox = shouldAttemptSoniox;
    hint.configVersion = configVersion;
    hint.expiresAt = expiresAt;
    hint.accountID = std::move(accountID);
    hint.cohortEligible = cohortEligible;
    hint.platformEligible = platformEligible;
    hint.contextMode = contextMode;
    hint.cleanupHostWire = cleanupHost;
    hint.contextSkipTermsWire = std::move(contextSkipTerms);
    return hint;
}

namespace {

// The pointer refers into the object, so it must not outlive it. Null stands for a missing key,
// which lets the helpers below treat missing and mistyped values alike.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An integer, or any number with its fraction dropped; not finite or outside the 64-bit range is
// nothing rather than an overflow.
std::optional<std::int64_t> integerValue(const Json* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    // Unsigned values are tested first because the JSON library also reports them as integers, and
    // reading one above INT64_MAX as signed would wrap to a negative number.
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        if (raw > std::uint64_t(INT64_MAX)) return std::nullopt;
        return std::int64_t(raw);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    // Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3.
    const double raw = std::trunc(value->get<double>());
    // The bounds are 2^63 and -2^63, both exact as doubles. The upper one is excluded because
    // INT64_MAX is 2^63 - 1, the lower one is allowed because it equals INT64_MIN. The check must
    // precede the cast, which is undefined for a value out of range.
    if (!std::isfinite(raw) || raw >= 9223372036854775808.0 || raw < -9223372036854775808.0) return std::nullopt;
    return std::int64_t(raw);
}

bool booleanOrFalse(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

} // namespace

// The required fields are checked before a hint is built, so a caller never gets a partly filled
// one.
std::optional<SonioxRoutingHint> SonioxRoutingHint::parse(std::string_view body, std::string_view account) {
    Json document;
    try {
        document = parseJson(body);
    } catch (const ScrivetError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const Json* attempt = member(document, "should_attempt_soniox");
    if (attempt == nullptr || !attempt->is_boolean()) return std::nullopt;
    const auto version = integerValue(member(document, "config_version"));
    if (!version) return std::nullopt;
    const Json* expires = member(document, "expires_at");
    if (expires == nullptr || !expires->is_string()) return std::nullopt;
    const auto expiresAt = Iso8601::parse(expires->get_ref<const std::string&>());
    if (!expiresAt) return std::nullopt;

    SonioxRoutingHint hint;
    hint.shouldAttemptSoniox = attempt->get<bool>();
    hint.configVersion = *version;
    hint.expiresAt = *expiresAt;
    // The account comes from the caller, not from the reply.
    hint.accountID = std::string(account);
    const Json* mode = member(document, "context_mode");
    // An absent, mistyped or unfamiliar mode turns the context off without rejecting the hint.
    hint.contextMode = mode != nullptr && mode->is_string() && mode->get_ref<const std::string&>() == "dictionary_terms_v2"
                           ? SonioxFirstStreamContextMode::dictionaryTermsV2
                           : SonioxFirstStreamContextMode::none;
    hint.cohortEligible = booleanOrFalse(member(document, "cohort_eligible"));
    hint.platformEligible = booleanOrFalse(member(document, "platform_eligible"));
    hint.cleanupHostWire = CleanupHosts::fromWire(member(document, "cleanup_host"));
    std::set<std::string> skip;
    if (const Json* terms = member(document, "context_skip"); terms != nullptr && terms->is_array()) {
        for (const auto& term : *terms) {
            if (!term.is_string()) {
                // One non-text entry discards the whole list: ["a", 3, "b"] yields an empty set,
                // not {"a"}. The hint itself is still accepted, and the set is stored as present
                // though empty.
                skip.clear();
                break;
            }
            skip.insert(term.get<std::string>());
        }
    }
    hint.contextSkipTermsWire = std::move(skip);
    return hint;
}

// Omitting the absent optionals keeps "not given" distinct from an empty set across a round trip.
// The expiry loses any fraction of a second, so a reloaded hint may differ from the original in
// that field.
void to_json(Json& j, const SonioxRoutingHint& hint) {
    j = Json::object();
    j["shouldAttemptSoniox"] = hint.shouldAttemptSoniox;
    j["configVersion"] = hint.configVersion;
    j["expiresAt"] = Iso8601::format(hint.expiresAt);
    j["accountID"] = hint.accountID;
    j["cohortEligible"] = hint.cohortEligible;
    j["platformEligible"] = hint.platformEligible;
    j["contextMode"] = std::string(toRaw(hint.contextMode));
    if (hint.cleanupHostWire) j["cleanupHostWire"] = *hint.cleanupHostWire;
    if (hint.contextSkipTermsWire) j["contextSkipTermsWire"] = *hint.contextSkipTermsWire;
}

// Fields are collected in a local hint and moved out at the end, so an exception leaves the
// caller's hint as it was. A null host or term list counts as absent.
void from_json(const Json& j, SonioxRoutingHint& hint) {
    JsonField::requireObject(j, "SonioxRoutingHint");
    SonioxRoutingHint read;
    read.shouldAttemptSoniox = JsonField::boolean(j, "shouldAttemptSoniox");
    read.configVersion = JsonField::integer(j, "configVersion");
    read.expiresAt = JsonField::date(j, "expiresAt");
    read.accountID = JsonField::string(j, "accountID");
    read.cohortEligible = JsonField::boolean(j, "cohortEligible");
    read.platformEligible = JsonField::boolean(j, "platformEligible");
    JsonField::require(j, "contextMode").get_to(read.contextMode);
    if (auto it = j.find("cleanupHostWire"); it != j.end() && !it->is_null()) read.cleanupHostWire = it->get<CleanupHost>();
    if (auto it = j.find("contextSkipTermsWire"); it != j.end() && !it->is_null()) {
        if (!it->is_array()) throw ScrivetError::decoding("contextSkipTermsWire is not an array");
        std::set<std::string> terms;
        for (const auto& term : *it) {
            // Stricter than parse: a non-text term here throws instead of emptying the list.
            if (!term.is_string()) throw ScrivetError::decoding("contextSkipTermsWire holds a non-text value");
            terms.insert(term.get<std::string>());
        }
        read.contextSkipTermsWire = std::move(terms);
    }
    hint = std::move(read);
}

} // namespace scrivet
