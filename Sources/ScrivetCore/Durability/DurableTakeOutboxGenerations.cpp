// Manual retry generations, the take's recovery attempts, and the import of a recognition request
// that the server reported.

#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRSemanticOperation.hpp"

#include <algorithm>
#include <limits>

namespace scrivet {

namespace {

using State = DurableOperationState;
using Disposition = DurableRetryDisposition;

[[noreturn]] void refuse(const char* message) { throw ScrivetError::invalidAudio(message); }

} // namespace

// Starts the next manual generation of a recognition whose result has expired, reusing the
// recorded request and upload. The checks work on a copy and the blob is read outside the lock, so
// the commit tests again what may have changed meanwhile.
DurableASRRequestSnapshot DurableTakeOutboxFileStore::beginManualRetryGeneration(const std::string& after, Date now) {
    std::optional<DurableOperationCheckpoint> expired;
    {
        std::lock_guard lock(lock_);
        if (const auto it = manifest_.operations.find(after); it != manifest_.operations.end()) expired = it->second;
    }
    if (!expired || !expired->request) refuse("expired operation has no replay recipe");
    const std::int64_t generation = ASRSemanticOperation::manualRetryGeneration(after);
    // Keeps `generation + 1` on the next line from overflowing a signed integer.
    if (generation == std::numeric_limits<std::int64_t>::max()) refuse("manual retry operation kind overflow");
    const auto successorKind = ASRSemanticOperation::manualRetryGenerationFrom(after, generation + 1);
    if (!successorKind) refuse("manual retry operation kind overflow");
    // A repeated call finds the old operation already superseded and returns the successor's
    // recorded request, so it neither adds a second successor nor renews the retry window.
    if (expired->retryDisposition == Disposition::supersededByManualGeneration) {
        std::lock_guard lock(lock_);
        const auto it = manifest_.operations.find(*successorKind);
        if (it != manifest_.operations.end() && it->second.request) return *it->second.request;
        refuse("manual retry generation requires authoritative expiry");
    }
    if (expired->retryDisposition != Disposition::authoritativeResultExpired)
        refuse("manual retry generation requires authoritative expiry");

    const DurableASRRequestSnapshot& old = *expired->request;
    // The successor keeps the old upload path and writes no blob of its own, so the stored bytes
    // must still match their recorded hash before a new request is built on them.
    const std::string upload = readBlob(old.uploadRelativePath);
    if (contentHash(upload) != old.uploadSHA256) refuse("manual retry recipe is corrupt");
    // Both values depend on the operation kind, so they are derived again for the successor kind
    // instead of being copied from the old request.
    const auto operationID = ASRRequestIdentity::operationID(old.takeID, *successorKind);
    const auto digest = ASRRequestIdentity::inputDigest(upload, old.contentType, old.engine, old.language, old.prompt,
                                                        old.temperature, old.durationMs, old.localDay, *successorKind);
    if (!operationID || !digest) refuse("manual retry recipe is corrupt");

    DurableASRRequestSnapshot successor = old;
    successor.operationKind = *successorKind;
    successor.operationID = *operationID;
    successor.inputDigest = *digest;
    if (successor.promptTerms && successor.promptTerms->empty()) successor.promptTerms.reset();

    commit([&](DurableTakeOutboxManifest& manifest) {
        // Another thread may have advanced this operation since the copy was taken. Throwing here
        // discards the edited manifest, so the old operation is not superseded without its
        // successor.
        const auto it = manifest.operations.find(after);
        if (it == manifest.operations.end() || it->second.retryDisposition != Disposition::authoritativeResultExpired ||
            manifest.operations.contains(*successorKind))
            refuse("manual retry generation raced another writer");
        // Looked up before the successor is inserted, which would otherwise count as its own
        // match. When two expired operations both move to generation 1, the first renews the
        // automatic window and the second leaves it alone.
        bool generationExists = false;
        for (const auto& [kind, c] : manifest.operations)
            if (c.request && ASRSemanticOperation::manualRetryGeneration(kind) == generation + 1) generationExists = true;
        it->second.retryDisposition = Disposition::supersededByManualGeneration;
        it->second.updatedAt = now;
        DurableOperationCheckpoint checkpoint;
        checkpoint.operationKind = *successorKind;
        checkpoint.inputDigest = successor.inputDigest;
        checkpoint.request = successor;
        checkpoint.state = State::requestPersisted;
        checkpoint.retryDisposition = Disposition::ready;
        // The count starts over with the new generation instead of continuing the old operation's
        // attempts.
        checkpoint.attempts = 1;
        checkpoint.updatedAt = now;
        manifest.operations[*successorKind] = std::move(checkpoint);
        if (!generationExists)
            manifest.autoRetryExpiresAt = addingSeconds(now, DurableTakeOutboxManifest::automaticRetryWindowSeconds);
    });
    return successor;
}

// Maps each recipe base to the kind of its newest generation that is not superseded. With
// generations 0 and 2 of one base both live, the kind of generation 2 is chosen. The advancing
// step makes one commit per operation, so an exception midway leaves the earlier ones advanced.
std::map<std::string, std::string> DurableTakeOutboxFileStore::manualRetryOperationOverrides(
    bool advancingAuthoritativeExpiry) {
    if (advancingAuthoritativeExpiry) {
        // The kinds are collected first because every advance changes the operations map; sorting
        // fixes the order of the commits.
        std::vector<std::string> expired;
        for (const auto& [kind, c] : snapshot().operations)
            if (c.request && c.retryDisposition == Disposition::authoritativeResultExpired) expired.push_back(kind);
        std::sort(expired.begin(), expired.end());
        for (const auto& kind : expired) beginManualRetryGeneration(kind, now());
    }
    std::map<std::string, std::pair<std::int64_t, std::string>> newest;
    for (const auto& [kind, c] : snapshot().operations) {
        if (!c.request || c.retryDisposition == Disposition::supersededByManualGeneration) continue;
        const std::string base = ASRSemanticOperation::recipeBase(kind);
        const std::int64_t generation = ASRSemanticOperation::manualRetryGeneration(kind);
        const auto it = newest.find(base);
        if (it == newest.end()) {
            if (generation >= 0) newest[base] = {generation, kind};
        } else if (it->second.first == generation && it->second.second != kind) {
            // Two live kinds of equal base and generation leave no rule for choosing between them,
            // so the whole call is refused.
            refuse("multiple durable recipes claim the same semantic operation");
        } else if (it->second.first < generation) {
            it->second = {generation, kind};
        }
    }
    std::map<std::string, std::string> overrides;
    for (const auto& [base, entry] : newest) overrides[base] = entry.second;
    return overrides;
}

// Claims the take's recovery by recording an attempt in flight with a lease in `nextAttempt`. A
// manual trigger passes over a running lease and an expired window, but a permanent failure stops
// both triggers. Returning false from the mutation leaves the manifest as it was.
bool DurableTakeOutboxFileStore::beginRecoveryAttempt(DurableRetryTrigger trigger, Date now, double leaseDuration) {
    bool begun = false;
    commitIfChanged([&](DurableTakeOutboxManifest& manifest) {
        const bool automatic = trigger == DurableRetryTrigger::automatic;
        if (automatic && now >= manifest.autoRetryExpiresAt) return false;
        auto& attempt = manifest.recoveryAttempt;
        if (attempt && attempt->disposition == DurableRecoveryAttemptDisposition::permanentFailure) return false;
        if (automatic && attempt && attempt->nextAttempt && *attempt->nextAttempt > now) return false;
        // Built afresh, so the category of an earlier failure is not carried over; the attempt
        // count is, up to a ceiling of 1,000,000.
        DurableRecoveryAttemptCheckpoint next;
        next.disposition = DurableRecoveryAttemptDisposition::inFlight;
        next.attempts = attempt ? std::min<std::int64_t>(attempt->attempts + 1, 1'000'000) : 1;
        // A lease lasts at least one second and is cut at the end of the automatic window: with 30
        // seconds left, a lease of 60 becomes 30. After the window a manual attempt gets a time
        // already past, but automatic attempts are then stopped by the window test above.
        const Date leaseEnd = addingSeconds(now, std::max(leaseDuration, 1.0));
        next.nextAttempt = std::min(leaseEnd, manifest.autoRetryExpiresAt);
        next.updatedAt = now;
        attempt = next;
        begun = true;
        return true;
    });
    return begun;
}

// Replaces the lease with a waiting time that depends on the attempts counted by
// `beginRecoveryAttempt`, which must have run first. This method does not add to the count.
void DurableTakeOutboxFileStore::scheduleRecoveryRetry(DurableRecoveryAttemptCategory category, Date now) {
    commit([&](DurableTakeOutboxManifest& manifest) {
        auto& attempt = manifest.recoveryAttempt;
        if (!attempt || attempt->disposition == DurableRecoveryAttemptDisposition::permanentFailure)
            refuse("recovery attempt was not begun");
        attempt->disposition = DurableRecoveryAttemptDisposition::waitingRetry;
        // At the window's end automatic attempts are refused, so a later time would serve no
        // purpose.
        attempt->nextAttempt =
            std::min(addingSeconds(now, DurableRecoveryAttemptPolicy::delay(attempt->attempts)), manifest.autoRetryExpiresAt);
        attempt->category = category;
        attempt->updatedAt = now;
    });
}

// After this `beginRecoveryAttempt` returns false for both triggers until the record is cleared.
void DurableTakeOutboxFileStore::markRecoveryPermanentlyFailed(DurableRecoveryAttemptCategory category, Date now) {
    commit([&](DurableTakeOutboxManifest& manifest) {
        auto& attempt = manifest.recoveryAttempt;
        if (!attempt) refuse("recovery attempt was not begun");
        attempt->disposition = DurableRecoveryAttemptDisposition::permanentFailure;
        attempt->nextAttempt.reset();
        attempt->category = category;
        attempt->updatedAt = now;
    });
}

// Removes a permanent failure as well; the next attempt counts from 1 again.
void DurableTakeOutboxFileStore::clearRecoveryAttempt() {
    commitIfChanged([](DurableTakeOutboxManifest& manifest) {
        if (!manifest.recoveryAttempt) return false;
        manifest.recoveryAttempt.reset();
        return true;
    });
}

void DurableTakeOutboxFileStore::importDiscoveredASR(const DurableASRRequestSnapshot& request, std::string_view upload) {
    const DurableTakeIdentity identity = snapshot().identity;
    validate(request, identity, upload);
    // The blob goes to disk before the commit that refers to it, so a crash in between leaves at
    // most an unreferenced file.
    persistBlob(*fs_, upload, request.uploadSHA256, takeDirectory_ / request.uploadRelativePath, requestDirectory_);
    commit([&](DurableTakeOutboxManifest& manifest) {
        const auto it = manifest.operations.find(request.operationKind);
        if (it == manifest.operations.end()) {
            DurableOperationCheckpoint checkpoint;
            checkpoint.operationKind = request.operationKind;
            checkpoint.inputDigest = request.inputDigest;
            checkpoint.request = request;
            checkpoint.state = State::requestPersisted;
            checkpoint.retryDisposition = Disposition::ready;
            // `attempts` keeps its default, because an import is not an attempt; opening the
            // operation later counts one.
            checkpoint.updatedAt = now();
            manifest.operations[request.operationKind] = std::move(checkpoint);
            return;
        }
        auto& checkpoint = it->second;
        // A known operation accepts the import when its input digest is the same and its request
        // is either absent or equal. Otherwise the exception drops the commit and the local record
        // stands.
        if (checkpoint.inputDigest != std::optional<std::string>(request.inputDigest) ||
            (checkpoint.request && !(*checkpoint.request == request)))
            refuse("discovered ASR recipe conflicts with local state");
        checkpoint.request = request;
        // Raises an operation that had no request yet, and leaves later states alone so that an
        // import cannot undo a received response.
        if (checkpoint.state <= State::attempted) checkpoint.state = State::requestPersisted;
        checkpoint.updatedAt = now();
    });
}

} // namespace scrivet
