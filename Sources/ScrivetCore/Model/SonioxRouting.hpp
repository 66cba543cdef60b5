#pragma once
// The realtime route's routing values that the lower layers read: the routing decision of a take
// (the latency report names it) and the fields of the backend's routing hint that clean-up host
// choice and warm-ups read. The realtime route core owns the rest of the hint.

#include "ScrivetCore/Model/CleanupRoute.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <cstdint>
#include <optional>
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

// The backend's routing hint for one account, as far as clean-up and warm-ups read it.
struct SonioxRoutingHint {
    Date expiresAt;                              // the hint holds while now is strictly earlier
    std::string accountID;                       // the account the hint belongs to
    bool cohortEligible = false;
    std::optional<CleanupHost> cleanupHostWire;  // where clean-up should run
    bool operator==(const SonioxRoutingHint&) const = default;
};

} // namespace scrivet
