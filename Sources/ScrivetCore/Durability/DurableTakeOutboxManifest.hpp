/*
 * Defines the plain value types that are persisted for a take and the result type of its retry
 * decisions. A manifest holds its operation checkpoints in a map and at most one recovery attempt
 * for the take as a whole. The decision methods are const and take the time as an argument, so
 * equal inputs give equal answers. The to_json and from_json pairs are found by nlohmann::json
 * through the types' namespace. Nothing here locks, so code that shares a manifest between threads
 * must guard it itself.
 */
#pragma once
// The outbox manifest of a durable take: one checkpoint per remote operation, the take's identity
// and frozen request, and the take-wide retry bookkeeping; with the pure retry decisions over it.

#include "ScrivetCore/Durability/DurableTakeIdentity.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace scrivet {

// Ordered: the life cycle compares states by this order.
enum class DurableOperationState {
    pending,
    attempted,
    requestPersisted,
    responseReceived,
    resultCheckpointed,
    finalizedLocally,
    ackPending,
    acked
};
std::string_view toRaw(DurableOperationState state);
template <> std::optional<DurableOperationState> fromRaw<DurableOperationState>(std::string_view raw);

// For an operation that is not acked, the first two values keep automatic retry open and
// supersededByManualGeneration takes it out of that decision. The other three block automatic
// retry for the whole take.
enum class DurableRetryDisposition {
    ready,
    waitingRetry,
    automaticRetryExpired,
    authoritativeResultExpired,
    supersededByManualGeneration,
    permanentFailure
};
std::string_view toRaw(DurableRetryDisposition disposition);
template <> std::optional<DurableRetryDisposition> fromRaw<DurableRetryDisposition>(std::string_view raw);
// `ready` and `waitingRetry`.
bool isRunnable(DurableRetryDisposition disposition);

std::string_view toRaw(DurableRetryTrigger trigger);

struct DurableOperationCheckpoint {
    std::string operationKind;
    std::optional<std::string> inputDigest;
    // An operation with a request must be settled before isRecoveryComplete returns true. One
    // without a request does not hold completion back, but it still counts for automatic retry.
    std::optional<DurableASRRequestSnapshot> request;
    // The default is `attempted`, not the first state `pending`.
    DurableOperationState state = DurableOperationState::attempted;
    DurableRetryDisposition retryDisposition = DurableRetryDisposition::ready;
    std::int64_t attempts = 0;
    // Matters while the disposition is `waitingRetry`; if it is empty then, the operation is due
    // at once.
    std::optional<Date> nextAttempt;
    std::optional<std::string> lastError;
    // Responses and results are referred to by path and digest, so their content does not enter
    // the manifest.
    std::optional<std::string> responseRelativePath;
    std::optional<std::string> responseSHA256;
    std::optional<std::string> resultRelativePath;
    std::optional<std::string> resultSHA256;
    Date updatedAt{};
    // Compares every field, so two checkpoints that differ just in updatedAt are unequal.
    bool operator==(const DurableOperationCheckpoint&) const = default;
};
void to_json(Json& j, const DurableOperationCheckpoint& checkpoint);
void from_json(const Json& j, DurableOperationCheckpoint& checkpoint);

enum class DurableRecoveryAttemptDisposition { inFlight, waitingRetry, permanentFailure };
enum class DurableRecoveryAttemptCategory {
    network,
    authentication,
    operationInProgress,
    localUnavailable,
    localCorrupt,
    destinationMissing,
    unknown
};
// These two enums have no fromRaw; from_json reads them back through the name tables.
std::string_view toRaw(DurableRecoveryAttemptDisposition disposition);
std::string_view toRaw(DurableRecoveryAttemptCategory category);

// Describes an attempt on the whole take, not on one operation. A permanentFailure here rules out
// automatic and manual retry, whatever the operations say.
struct DurableRecoveryAttemptCheckpoint {
    DurableRecoveryAttemptDisposition disposition = DurableRecoveryAttemptDisposition::inFlight;
    std::int64_t attempts = 0;
    std::optional<Date> nextAttempt;
    std::optional<DurableRecoveryAttemptCategory> category;
    Date updatedAt{};
    bool operator==(const DurableRecoveryAttemptCheckpoint&) const = default;
};
void to_json(Json& j, const DurableRecoveryAttemptCheckpoint& attempt);
void from_json(const Json& j, DurableRecoveryAttemptCheckpoint& attempt);

namespace DurableRecoveryAttemptPolicy {
inline constexpr double inFlightLease = 60;
inline constexpr double baseDelay = 60;
inline constexpr double maximumDelay = 21600;
// 60 × 2^clamp(attempt − 1, 0, 20) seconds, at most 21,600.
double delay(std::int64_t attempt);
} // namespace DurableRecoveryAttemptPolicy

// Holds exactly one of three answers. Deferred is the first alternative, so a default-constructed
// value is a deferral; the factories below state the wanted case explicitly.
struct DurableAutomaticRetryEligibility {
    struct Deferred {
        Date until;
        bool operator==(const Deferred&) const = default;
    };
    struct EligibleNow {
        bool operator==(const EligibleNow&) const = default;
    };
    struct Blocked {
        bool operator==(const Blocked&) const = default;
    };
    std::variant<Deferred, EligibleNow, Blocked> value;
    bool operator==(const DurableAutomaticRetryEligibility&) const = default;

    static DurableAutomaticRetryEligibility deferred(Date until) { return {Deferred{until}}; }
    static DurableAutomaticRetryEligibility eligibleNow() { return {EligibleNow{}}; }
    static DurableAutomaticRetryEligibility blocked() { return {Blocked{}}; }
    // A deferral is not blocked, however far away its time is.
    bool isBlocked() const { return std::holds_alternative<Blocked>(value); }
    // A deferral that has come due becomes eligibleNow.
    DurableAutomaticRetryEligibility resolved(Date at) const;
};

struct DurableTakeOutboxManifest {
    // 30 days: 30 × 86,400 s.
    static constexpr double automaticRetryWindowSeconds = 2'592'000;

    // Applies to newly made manifests; decoding replaces it with the stored number.
    std::int64_t schemaVersion = 2;
    DurableTakeIdentity identity;
    DurableTakeRequestSnapshot request;
    Date createdAt{};
    // A fixed moment, not a duration: at or after it, both eligibility methods answer blocked.
    Date autoRetryExpiresAt{};
    std::uint64_t generation = 0;
    // The map key is the member name under `operations` in the JSON. Assigning to a key that is
    // present replaces its checkpoint.
    std::map<std::string, DurableOperationCheckpoint> operations;
    // When empty, the operations and the expiry alone decide about automatic retry.
    std::optional<DurableRecoveryAttemptCheckpoint> recoveryAttempt;
    bool finalized = false;
    Date updatedAt{};
    bool operator==(const DurableTakeOutboxManifest&) const = default;

    // nlohmann::json default-constructs the target of get<T>() before it calls from_json.
    DurableTakeOutboxManifest() = default;
    // The fresh manifest of a new outbox.
    DurableTakeOutboxManifest(DurableTakeIdentity identity, DurableTakeRequestSnapshot request);

    DurableAutomaticRetryEligibility automaticRetryEligibility(Date now) const;
    DurableAutomaticRetryEligibility operationRetryEligibility(Date now) const;
    // True for a deferral too, so it means that a retry is possible now or later. Code that wants
    // to start one must look at the eligibility itself.
    bool allowsAutomaticRetry(Date now) const { return !automaticRetryEligibility(now).isBlocked(); }
    bool isRecoveryComplete() const;
    // A new manifest is not finalized and is therefore protected from the start.
    bool requiresEvictionProtection() const { return !isRecoveryComplete(); }
    bool allowsManualRetry() const;
};
// Compact, sorted keys, "/" unescaped, whole-second UTC dates; throws on a non-finite number.
void to_json(Json& j, const DurableTakeOutboxManifest& manifest);
void from_json(const Json& j, DurableTakeOutboxManifest& manifest);

// Adds whole seconds (possibly fractional) to a date.
Date addingSeconds(Date date, double seconds);

} // namespace scrivet
