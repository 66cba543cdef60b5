/*
 * Carries one take's settings through its recognition requests: it maps a semantic operation kind
 * to the one to send, finds stored replay artifacts under that kind, and builds the identity
 * headers of a request. Copies share the recipe registry and the notifiers, while overrides and
 * retry state belong to the single copy. A retry has to go through preparingForRetryReplay first,
 * because the artifact lookups return nothing until isRetryReplay is set. Both notifiers take
 * their callback out under the lock and run it after the lock is released.
 */
#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace scrivet {

void to_json(Json& j, const DurableASRPartialCheckpoint& checkpoint) {
    j = Json::object();
    j["generation"] = checkpoint.generation;
    j["text"] = checkpoint.text;
}

void from_json(const Json& j, DurableASRPartialCheckpoint& checkpoint) {
    JsonField::requireObject(j, "partial checkpoint");
    const Json& generation = JsonField::require(j, "generation");
    // Checked before get, which would convert a negative or fractional number without complaint;
    // -1 and 2.0 are both refused here.
    if (!generation.is_number_unsigned()) throw ScrivetError::decoding("generation: expected an unsigned integer");
    checkpoint.generation = generation.get<std::uint64_t>();
    checkpoint.text = JsonField::string(j, "text");
}

void ASRTaskStartNotifier::notify() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        // The exchange empties the member while the lock is held, so of two threads notifying at
        // once only one gets the callback. Running it outside the block lets the callback call
        // notify again without deadlocking on the mutex.
        callback = std::exchange(callback_, nullptr);
    }
    if (callback) callback();
}

bool ASRStopReadinessNotifier::arm(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    // A second callback is refused, never swapped in: arm(a) gives true, arm(b) gives false,
    // notify runs a, and a later arm(c) gives false as well.
    if (finished_ || callback_) return false;
    callback_ = std::move(callback);
    return true;
}

void ASRStopReadinessNotifier::notify() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || !callback_) return;
        // Set in the same locked section that empties callback_. Otherwise an arm running in
        // between would find no callback, accept a new one and never have it called.
        finished_ = true;
        callback = std::exchange(callback_, nullptr);
    }
    callback();
}

ASRTakeRequestContext::ASRTakeRequestContext(std::string_view id, std::string day, Options options)
    : takeID(Text::lowercased(id)), localDay(std::move(day)), latencyClock(std::move(options.latencyClock)),
      latencyMarks(std::move(options.latencyMarks)), durabilityEnabled(options.durabilityEnabled),
      outbox(std::move(options.outbox)), retryTrigger(options.retryTrigger),
      partialCheckpointSource(std::move(options.partialCheckpointSource)),
      recipeCoordinates(std::make_shared<ASRRecipeCoordinateRegistry>()) {
    // onASRTaskStarted is not moved in the initializer list, so it can still be tested here.
    // Without a callback the notifier pointer stays null, and users of it must check.
    if (options.onASRTaskStarted)
        asrTaskStartNotifier = std::make_shared<ASRTaskStartNotifier>(std::move(options.onASRTaskStarted));
    if (options.stopReadinessEnabled) stopReadinessNotifier = std::make_shared<ASRStopReadinessNotifier>();
}

std::string ASRTakeRequestContext::currentLocalDay(Date now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // A failed conversion may leave the fields unset, so they are zeroed again before printing.
    if (localtime_r(&seconds, &local) == nullptr) local = std::tm{};
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so January, stored as 0, prints as 01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

std::optional<std::string> ASRTakeRequestContext::resolvedOperationKind(const std::optional<std::string>& kind) const {
    if (!kind) return std::nullopt;
    // An override wins even when the registry holds a coordinate for the same kind. A kind that is
    // present always resolves to something, since the registry hands back unknown kinds unchanged.
    if (auto it = operationKindOverrides.find(*kind); it != operationKindOverrides.end()) return it->second;
    return recipeCoordinates->resolve(*kind);
}

// Const although it records: the write goes to the shared registry, so copies of this context made
// earlier see the coordinate too.
bool ASRTakeRequestContext::registerRecipeCoordinate(std::string_view ns, const ASRRecipeCoordinate& coordinate) const {
    if (!durabilityEnabled) return true;
    auto normalized = ASRRequestIdentity::normalizedOperationKind(ns);
    if (!normalized) return false;
    return recipeCoordinates->registerCoordinate(*normalized, coordinate);
}

std::optional<DurableASRPartialCheckpoint> ASRTakeRequestContext::latestDurablePartialCheckpoint() const {
    if (!durabilityEnabled || !partialCheckpointSource) return std::nullopt;
    return partialCheckpointSource->latestDurableASRPartialCheckpoint();
}

std::optional<DurableASRReplayArtifacts> ASRTakeRequestContext::replayArtifacts(const std::string& kind,
                                                                               CancelToken token) const {
    if (!durabilityEnabled || !isRetryReplay || !outbox) return std::nullopt;
    const std::string resolved = resolvedOperationKind(kind).value_or(kind);
    return outbox->replayArtifacts(resolved, token);
}

// Looks up both primary phases of the chunk and accepts at most one. Each phase is resolved first,
// because artifacts are looked up under the resolved kind, not the plain one.
std::optional<DurableASRReplayArtifacts> ASRTakeRequestContext::persistedPrimaryChunkArtifacts(std::int64_t sequence,
                                                                                              CancelToken token) const {
    if (!isRetryReplay) return std::nullopt;
    std::vector<DurableASRReplayArtifacts> found;
    for (const char* phase : {"unbiased", "biased"}) {
        if (!durabilityEnabled || !outbox) continue;
        const std::string kind = ASRSemanticOperation::chunk(sequence, phase);
        const std::string resolved = resolvedOperationKind(kind).value_or(kind);
        auto store = outbox->storeIfPrepared(token);
        // Throwing keeps an unavailable store apart from one that holds nothing for the chunk,
        // which gives nullopt.
        if (!store) throw ScrivetError::invalidAudio("durable outbox is unavailable");
        if (auto artifacts = store->replayArtifacts(resolved)) found.push_back(std::move(*artifacts));
    }
    if (found.size() > 1) throw ScrivetError::invalidAudio("recovered chunk has competing primary ASR recipes");
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

ASRTakeRequestContext ASRTakeRequestContext::preparingForRetryReplay(CancelToken token) const {
    // Without durability or an outbox there is nothing to replay, so the copy keeps whatever
    // isRetryReplay it had.
    if (!durabilityEnabled || !outbox) return *this;
    auto overrides = outbox->operationKindOverrides(retryTrigger == DurableRetryTrigger::manual, token);
    ASRTakeRequestContext prepared = *this;
    prepared.isRetryReplay = true;
    // Replaces the earlier overrides as a whole; nothing is merged.
    prepared.operationKindOverrides = std::move(overrides);
    return prepared;
}

ASRTakeRequestContext ASRTakeRequestContext::preparingExplicitRetry(CancelToken token) const {
    ASRTakeRequestContext explicitRetry = *this;
    // Set before the call below, which reads the trigger to tell the outbox whether the retry is
    // manual.
    explicitRetry.retryTrigger = DurableRetryTrigger::manual;
    // Matters when preparingForRetryReplay returns early: the result is then not a replay, even if
    // this context was one.
    explicitRetry.isRetryReplay = false;
    return explicitRetry.preparingForRetryReplay(token);
}

bool ASRTakeRequestContext::armStopASRReady(std::function<void()> callback) const {
    if (!stopReadinessNotifier) return false;
    return stopReadinessNotifier->arm(std::move(callback));
}

// All or nothing: one failed step yields no headers. The operation ID, the digest and the returned
// kind all use the same normalized kind, never the caller's spelling.
std::optional<ASRRequestIdentityHeaders> ASRRequestIdentity::headers(
    const ASRTakeRequestContext& context, std::string_view operationKind, std::string_view uploadBytes,
    std::string_view contentType, std::string_view engine, const std::optional<std::string>& language,
    const std::optional<std::string>& prompt, double temperature, std::uint64_t durationMs) {
    auto kind = ASRRequestIdentity::normalizedOperationKind(operationKind);
    if (!kind) return std::nullopt;
    auto operationID = ASRRequestIdentity::operationID(context.takeID, *kind);
    if (!operationID) return std::nullopt;
    if (!std::isfinite(temperature) || !ASRRequestIdentity::isLocalDay(context.localDay)) return std::nullopt;
    auto digest = ASRRequestIdentity::inputDigest(uploadBytes, contentType, engine, language, prompt, temperature,
                                                  durationMs, context.localDay, *kind);
    if (!digest) return std::nullopt;
    return ASRRequestIdentityHeaders{context.takeID, *operationID, *kind, *digest};
}

} // namespace scrivet
