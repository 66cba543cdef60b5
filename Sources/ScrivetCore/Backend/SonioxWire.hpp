#pragma once
// Readers of the backend's replies to the realtime calls: pure functions from (status, Retry-After,
// body) to a small closed set of outcomes. Nothing here throws; whatever is not recognised is
// `malformed`.

#include "ScrivetCore/Model/EnhanceServerTiming.hpp"
#include "ScrivetCore/Model/SonioxAdmissionOutcome.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace scrivet {

// SonioxSessionRef, the realtime take a clean-up request carries, is Model/EnhanceServerTiming.hpp's.

namespace SonioxWire {

inline constexpr double tempKeyTTLSeconds = 60;

struct AdmissionOutcome {
    SonioxAdmissionOutcome outcome;
    std::optional<std::string> tempKey; // only with the soniox outcome
    bool operator==(const AdmissionOutcome&) const = default;
};
struct ConsentBlocked { bool operator==(const ConsentBlocked&) const = default; };
struct Malformed { bool operator==(const Malformed&) const = default; };
using AdmissionParse = std::variant<AdmissionOutcome, ConsentBlocked, Malformed>;

struct State { std::string state; bool operator==(const State&) const = default; };
struct Retryable { bool operator==(const Retryable&) const = default; };
struct Unauthenticated { bool operator==(const Unauthenticated&) const = default; };
struct InvalidTake { bool operator==(const InvalidTake&) const = default; };
using StateResolve = std::variant<State, Retryable, Unauthenticated, InvalidTake, Malformed>;

struct CompletionEcho {
    StateResolve resolve = Malformed{};
    std::optional<std::string> winnerClassification;
    std::optional<std::string> winnerFingerprint;
    bool operator==(const CompletionEcho&) const = default;
};

AdmissionParse parseAdmissionResponse(std::int64_t status, const std::optional<std::string>& retryAfterHeader,
                                      std::string_view body, Date now);
// The state envelope of the claim, cancel release and confirmed close replies.
StateResolve parseOkStateEnvelope(std::int64_t status, std::string_view body);
inline StateResolve parseClaimFallbackResponse(std::int64_t status, std::string_view body) {
    return parseOkStateEnvelope(status, body);
}
inline StateResolve parseTranscriptionCompleteResponse(std::int64_t status, std::string_view body) {
    return parseOkStateEnvelope(status, body);
}
CompletionEcho parseCompletionEcho(std::int64_t status, std::string_view body);
// "X-Soniox-Complete" (and "X-Soniox-Winner"): spaces and tabs trimmed; empty or missing is absent.
std::optional<std::string> completionState(const std::optional<std::string>& header);
// A 503's Retry-After in seconds: an optionally signed decimal integer between spaces and tabs;
// missing or unreadable gives 2, negative gives 0, beyond the 64-bit range saturates.
std::int64_t retryAfterSeconds(const std::optional<std::string>& header);

} // namespace SonioxWire
} // namespace scrivet
