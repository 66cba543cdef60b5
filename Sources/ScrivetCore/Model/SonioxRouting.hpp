#pragma once
// The realtime route's routing values that the lower layers read: the routing decision of a take
// (the latency report names it) and the fields of the backend's routing hint that clean-up host
// choice and warm-ups read. The realtime route core owns the rest of the hint.

#include "ScrivetCore/Model/ASRRouteSnapshot.hpp"
#include "ScrivetCore/Model/CleanupRoute.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace scrivet {

enum class SonioxSkipReason { noHint, expired, disabled, accountMismatch, ineligibleTakeClass, providerDegraded, bluetoothBridge };
// The case name as written ("noHint", ...).
std::string_view toRaw(SonioxSkipReason reason);

// The realtime routing decision of one take.
struct SonioxRouteDecision {
    struct AttemptSoniox {
        std::int64_t configVersion = 0;
        bool operator==(const AttemptSoniox&) const = default;
    };
    struct GroqOnly {
        SonioxSkipReason reason = SonioxSkipReason::noHint;
        bool operator==(const GroqOnly&) const = default;
    };
    std::variant<AttemptSoniox, GroqOnly> value;

    static SonioxRouteDecision attemptSoniox(std::int64_t configVersion) { return {AttemptSoniox{configVersion}}; }
    static SonioxRouteDecision groqOnly(SonioxSkipReason reason) { return {GroqOnly{reason}}; }
    bool operator==(const SonioxRouteDecision&) const = default;
};

// Whether a reason asks the application for a fresh routing hint (noHint and expired).
bool warrantsHintRefresh(SonioxSkipReason reason);

// The backend's standing routing advice for one account.
struct SonioxRoutingHint {
    Date expiresAt;                              // the hint holds while now is strictly earlier
    std::string accountID;                       // the account the hint belongs to
    bool cohortEligible = false;
    std::optional<CleanupHost> cleanupHostWire;  // where clean-up should run
    bool shouldAttemptSoniox = false;
    std::int64_t configVersion = 0;
    bool platformEligible = false;
    SonioxFirstStreamContextMode contextMode = SonioxFirstStreamContextMode::none;
    std::optional<std::set<std::string>> contextSkipTermsWire; // dictionary terms never sent as context

    // From plain values; the clean-up host and the skip terms are stored as present.
    static SonioxRoutingHint make(bool shouldAttemptSoniox, std::int64_t configVersion, Date expiresAt,
                                  std::string accountID, bool cohortEligible, bool platformEligible,
                                  SonioxFirstStreamContextMode contextMode, CleanupHost cleanupHost,
                                  std::set<std::string> contextSkipTerms);

    // The backend's hint reply for `account`, or nothing when it is not an object or a required field
    // ("should_attempt_soniox", "config_version", "expires_at") is missing, of another type, not finite
    // or outside the 64-bit range. A hint read here always has its host and skip terms present.
    static std::optional<SonioxRoutingHint> parse(std::string_view body, std::string_view account);

    CleanupHost cleanupHost() const { return cleanupHostWire.value_or(CleanupHost::supabase); }
    std::set<std::string> contextSkipTerms() const { return contextSkipTermsWire.value_or(std::set<std::string>{}); }
    bool isFresh(Date now) const { return now < expiresAt; }

    bool operator==(const SonioxRoutingHint&) const = default;
};

// Keys are the field names; the host and the skip terms only when present; dates ISO-8601 with
// whole seconds.
void to_json(Json& j, const SonioxRoutingHint& hint);
void from_json(const Json& j, SonioxRoutingHint& hint);

} // namespace scrivet
