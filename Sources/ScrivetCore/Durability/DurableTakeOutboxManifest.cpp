/*
 * Maps the manifest and its checkpoints to and from JSON and decides, from the stored values and a
 * time passed in, whether a retry may run. Enum values travel as text: toRaw looks the name up by
 * index, and enumOf searches the same table on the way back. Optional fields are left out when
 * empty, and on reading a missing key or a null empties them again. automaticRetryEligibility
 * applies the take-wide limits first and then hands over to operationRetryEligibility, which
 * combines the checkpoints into one answer. The decisions change nothing, so the caller acts on
 * the result.
 */
#include "ScrivetCore/Durability/DurableTakeOutboxManifest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace scrivet {

namespace {

// The position of a name is the numeric value of its enumerator, so both lists must keep the same
// order. Index 3 is "responseReceived" because DurableOperationState::responseReceived has the
// value 3. Reordering one list alone would give stored manifests another meaning without an error.
constexpr std::array<std::string_view, 8> operationStateNames = {
    "pending", "attempted", "requestPersisted", "responseReceived", "resultCheckpointed",
    "finalizedLocally", "ackPending", "acked"};
// toRaw indexes this table unchecked. A new disposition needs its name here and a larger array
// size, or the lookup would run past the end.
constexpr std::array<std::string_view, 6> dispositionNames = {
    "ready", "waitingRetry", "automaticRetryExpired", "authoritativeResultExpired", "supersededByManualGeneration",
    "permanentFailure"};
constexpr std::array<std::string_view, 3> attemptDispositionNames = {"inFlight", "waitingRetry", "permanentFailure"};
constexpr std::array<std::string_view, 7> categoryNames = {
    "network", "authentication", "operationInProgress", "localUnavailable", "localCorrupt", "destinationMissing",
    "unknown"};

// Turns the text at `key` into the enumerator with the same index as the matching name. Unknown
// text fails the decoding instead of falling back to a default, whereas fromRaw reports it as
// nullopt.
template <class E, std::size_t N>
E enumOf(const Json& j, std::string_view key, const std::array<std::string_view, N>& names) {
    const std::string raw = JsonField::string(j, key);
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw) return static_cast<E>(i);
    throw ScrivetError::decoding(std::string(key) + ": unknown value");
}

// Negative numbers, fractions and other JSON types are turned away, so a generation of -1 cannot
// wrap round to a huge value.
std::uint64_t unsignedOf(const Json& j, std::string_view key) {
    const Json& value = JsonField::require(j, key);
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // The parser of nlohmann::json stores non-negative integers as unsigned, but a value built in
    // code from a signed integer keeps the signed type. This branch accepts such a value when it
    // is zero or more.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    throw ScrivetError::decoding(std::string(key) + ": expected an unsigned integer");
}

// An empty value leaves the key out rather than writing null.
void putOptional(Json& j, const char* key, const std::optional<std::string>& value) {
    if (value) j[key] = *value;
}

} // namespace

std::string_view toRaw(DurableOperationState state) { return operationStateNames[static_cast<std::size_t>(state)]; }
template <> std::optional<DurableOperationState> fromRaw<DurableOperationState>(std::string_view raw) {
    for (std::size_t i = 0; i < operationStateNames.size(); ++i)
        if (operationStateNames[i] == raw) return static_cast<DurableOperationState>(i);
    return std::nullopt;
}
std::string_view toRaw(DurableRetryDisposition d) { return dispositionNames[static_cast<std::size_t>(d)]; }
template <> std::optional<DurableRetryDisposition> fromRaw<DurableRetryDisposition>(std::string_view raw) {
    for (std::size_t i = 0; i < dispositionNames.size(); ++i)
        if (dispositionNames[i] == raw) return static_cast<DurableRetryDisposition>(i);
    return std::nullopt;
}
bool isRunnable(DurableRetryDisposition d) {
    return d == DurableRetryDisposition::ready || d == DurableRetryDisposition::waitingRetry;
}
std::string_view toRaw(DurableRetryTrigger trigger) {
    return trigger == DurableRetryTrigger::automatic ? "automatic" : "manual";
}
std::string_view toRaw(DurableRecoveryAttemptDisposition d) { return attemptDispositionNames[static_cast<std::size_t>(d)]; }
std::string_view toRaw(DurableRecoveryAttemptCategory c) { return categoryNames[static_cast<std::size_t>(c)]; }

// The sum is formed in the tick of Date. duration_cast cuts toward zero when that tick is a whole
// number, so a smaller fraction is dropped, not rounded.
Date addingSeconds(Date date, double seconds) {
    return date + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

void to_json(Json& j, const DurableOperationCheckpoint& c) {
    j = Json::object();
    j["operationKind"] = c.operationKind;
    putOptional(j, "inputDigest", c.inputDigest);
    if (c.request) j["request"] = *c.request;
    j["state"] = std::string(toRaw(c.state));
    j["retryDisposition"] = std::string(toRaw(c.retryDisposition));
    j["attempts"] = c.attempts;
    if (c.nextAttempt) j["nextAttempt"] = Iso8601::format(*c.nextAttempt);
    putOptional(j, "lastError", c.lastError);
    putOptional(j, "responseRelativePath", c.responseRelativePath);
    putOptional(j, "responseSHA256", c.responseSHA256);
    putOptional(j, "resultRelativePath", c.resultRelativePath);
    putOptional(j, "resultSHA256", c.resultSHA256);
    j["updatedAt"] = Iso8601::format(c.updatedAt);
}

void from_json(const Json& j, DurableOperationCheckpoint& c) {
    JsonField::requireObject(j, "checkpoint");
    c.operationKind = JsonField::string(j, "operationKind");
    c.inputDigest = JsonField::optionalString(j, "inputDigest");
    // The target may already hold a request, so it is cleared before the optional key is looked
    // at.
    c.request.reset();
    // contains comes first because at() throws on a missing key.
    if (j.contains("request") && !j.at("request").is_null()) c.request = j.at("request").get<DurableASRRequestSnapshot>();
    c.state = enumOf<DurableOperationState>(j, "state", operationStateNames);
    c.retryDisposition = enumOf<DurableRetryDisposition>(j, "retryDisposition", dispositionNames);
    c.attempts = JsonField::integer(j, "attempts");
    c.nextAttempt = JsonField::optionalDate(j, "nextAttempt");
    c.lastError = JsonField::optionalString(j, "lastError");
    c.responseRelativePath = JsonField::optionalString(j, "responseRelativePath");
    c.responseSHA256 = JsonField::optionalString(j, "responseSHA256");
    c.resultRelativePath = JsonField::optionalString(j, "resultRelativePath");
    c.resultSHA256 = JsonField::optionalString(j, "resultSHA256");
    c.updatedAt = JsonField::date(j, "updatedAt");
}

void to_json(Json& j, const DurableRecoveryAttemptCheckpoint& a) {
    j = Json::object();
    j["disposition"] = std::string(toRaw(a.disposition));
    j["attempts"] = a.attempts;
    if (a.nextAttempt) j["nextAttempt"] = Iso8601::format(*a.nextAttempt);
    if (a.category) j["category"] = std::string(toRaw(*a.category));
    j["updatedAt"] = Iso8601::format(a.updatedAt);
}

void from_json(const Json& j, DurableRecoveryAttemptCheckpoint& a) {
    JsonField::requireObject(j, "recoveryAttempt");
    a.disposition = enumOf<DurableRecoveryAttemptDisposition>(j, "disposition", attemptDispositionNames);
    a.attempts = JsonField::integer(j, "attempts");
    a.nextAttempt = JsonField::optionalDate(j, "nextAttempt");
    a.category.reset();
    // A missing or null category is accepted, but text outside the table still throws.
    if (j.contains("category") && !j.at("category").is_null())
        a.category = enumOf<DurableRecoveryAttemptCategory>(j, "category", categoryNames);
    a.updatedAt = JsonField::date(j, "updatedAt");
}

// Attempts count from 1: the first waits 60 s, the second 120 s, the ninth 60 × 256 = 15,360 s.
// The tenth would wait 30,720 s and is held at 21,600 s, as are all later ones.
double DurableRecoveryAttemptPolicy::delay(std::int64_t attempt) {
    // Clamping before the cast keeps a large count from being narrowed to int, and a count of 0
    // gives the same delay as the first attempt.
    const std::int64_t k = std::clamp<std::int64_t>(attempt - 1, 0, 20);
    return std::min(60.0 * std::ldexp(1.0, static_cast<int>(k)), 21600.0);
}

// A deferral until exactly `at` is already due. Blocked and eligible values come back unchanged.
DurableAutomaticRetryEligibility DurableAutomaticRetryEligibility::resolved(Date at) const {
    if (const auto* deferred = std::get_if<Deferred>(&value); deferred && deferred->until <= at) return eligibleNow();
    return *this;
}

// The later initialisers read the member `identity`, not the parameter that was moved from. This
// relies on `identity` being declared before the dates, since members are initialised in
// declaration order.
DurableTakeOutboxManifest::DurableTakeOutboxManifest(DurableTakeIdentity identityValue,
                                                     DurableTakeRequestSnapshot requestValue)
    : identity(std::move(identityValue)), request(std::move(requestValue)), createdAt(identity.createdAt),
      autoRetryExpiresAt(addingSeconds(identity.createdAt, automaticRetryWindowSeconds)), updatedAt(identity.createdAt) {}

// One live operation that is not runnable blocks the whole take; otherwise one that is due makes
// it eligible; otherwise the earliest time wins. With two operations waiting until 100 and 300,
// the answer at 50 is deferred until 100, and at 100 it is eligible.
DurableAutomaticRetryEligibility DurableTakeOutboxManifest::operationRetryEligibility(Date now) const {
    // The moment of expiry itself already counts as expired.
    if (now >= autoRetryExpiresAt) return DurableAutomaticRetryEligibility::blocked();
    bool anyLive = false;
    bool anyDue = false;
    std::optional<Date> earliest;
    for (const auto& [kind, c] : operations) {
        // Settled operations are skipped before the runnable check. A superseded one is not
        // runnable and would otherwise block the operations beside it.
        if (c.state == DurableOperationState::acked ||
            c.retryDisposition == DurableRetryDisposition::supersededByManualGeneration)
            continue;
        anyLive = true;
        // Returns at once, even if an earlier operation in the map was found to be due.
        if (!isRunnable(c.retryDisposition)) return DurableAutomaticRetryEligibility::blocked();
        // An operation that waits without a stored time counts as due, and a `ready` one is due
        // whatever its nextAttempt says.
        if (c.retryDisposition == DurableRetryDisposition::ready || !c.nextAttempt || *c.nextAttempt <= now) {
            anyDue = true;
        } else if (!earliest || *c.nextAttempt < *earliest) {
            earliest = c.nextAttempt;
        }
    }
    // With no live operation, as in an empty map, nothing stands in the way and the take is
    // eligible. Past this line there is a live operation and none is due, so `earliest` must hold
    // a value.
    if (!anyLive || anyDue) return DurableAutomaticRetryEligibility::eligibleNow();
    return DurableAutomaticRetryEligibility::deferred(*earliest);
}

DurableAutomaticRetryEligibility DurableTakeOutboxManifest::automaticRetryEligibility(Date now) const {
    if (now >= autoRetryExpiresAt) return DurableAutomaticRetryEligibility::blocked();
    if (recoveryAttempt) {
        if (recoveryAttempt->disposition == DurableRecoveryAttemptDisposition::permanentFailure)
            return DurableAutomaticRetryEligibility::blocked();
        // The wait applies to an attempt in flight as well as to one waiting for its retry. The
        // operations are not consulted until it is over, so a deferral can still turn into blocked
        // later.
        if (recoveryAttempt->nextAttempt && *recoveryAttempt->nextAttempt > now)
            return DurableAutomaticRetryEligibility::deferred(*recoveryAttempt->nextAttempt);
    }
    return operationRetryEligibility(now);
}

// Being finalized is required but not enough: each operation that carries a request must also be
// acked, superseded or permanently failed. An expired disposition does not settle an operation, so
// such a take stays incomplete.
bool DurableTakeOutboxManifest::isRecoveryComplete() const {
    if (!finalized) return false;
    for (const auto& [kind, c] : operations) {
        if (!c.request) continue;
        if (c.state != DurableOperationState::acked &&
            c.retryDisposition != DurableRetryDisposition::supersededByManualGeneration &&
            c.retryDisposition != DurableRetryDisposition::permanentFailure)
            return false;
    }
    return true;
}

// The retry window and the expired dispositions play no part here, so a manual retry can still be
// allowed after automatic ones have ended.
bool DurableTakeOutboxManifest::allowsManualRetry() const {
    if (recoveryAttempt && recoveryAttempt->disposition == DurableRecoveryAttemptDisposition::permanentFailure)
        return false;
    for (const auto& [kind, c] : operations)
        if (c.retryDisposition == DurableRetryDisposition::permanentFailure) return false;
    return true;
}

void to_json(Json& j, const DurableTakeOutboxManifest& m) {
    j = Json::object();
    j["schemaVersion"] = m.schemaVersion;
    j["identity"] = m.identity;
    j["request"] = m.request;
    j["createdAt"] = Iso8601::format(m.createdAt);
    j["autoRetryExpiresAt"] = Iso8601::format(m.autoRetryExpiresAt);
    j["generation"] = m.generation;
    // Written even when there are no operations, because from_json requires the key.
    j["operations"] = Json::object();
    for (const auto& [kind, checkpoint] : m.operations) j["operations"][kind] = checkpoint;
    if (m.recoveryAttempt) j["recoveryAttempt"] = *m.recoveryAttempt;
    j["finalized"] = m.finalized;
    j["updatedAt"] = Iso8601::format(m.updatedAt);
}

void from_json(const Json& j, DurableTakeOutboxManifest& m) {
    JsonField::requireObject(j, "outbox manifest");
    m.schemaVersion = JsonField::integer(j, "schemaVersion");
    m.identity = JsonField::require(j, "identity").get<DurableTakeIdentity>();
    m.request = JsonField::require(j, "request").get<DurableTakeRequestSnapshot>();
    m.createdAt = JsonField::date(j, "createdAt");
    // The stored expiry is used as it is and not derived again from createdAt. A changed window
    // length therefore affects new manifests, not those read back.
    m.autoRetryExpiresAt = JsonField::date(j, "autoRetryExpiresAt");
    m.generation = unsignedOf(j, "generation");
    const Json& operations = JsonField::require(j, "operations");
    JsonField::requireObject(operations, "operations");
    // Without this, operations already in a reused target would survive next to the decoded ones.
    m.operations.clear();
    for (auto it = operations.begin(); it != operations.end(); ++it)
        m.operations[it.key()] = it.value().get<DurableOperationCheckpoint>();
    m.recoveryAttempt.reset();
    if (j.contains("recoveryAttempt") && !j.at("recoveryAttempt").is_null())
        m.recoveryAttempt = j.at("recoveryAttempt").get<DurableRecoveryAttemptCheckpoint>();
    m.finalized = JsonField::boolean(j, "finalized");
    m.updatedAt = JsonField::date(j, "updatedAt");
}

} // namespace scrivet
