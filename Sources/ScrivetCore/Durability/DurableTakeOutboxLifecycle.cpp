// The life cycle of one outbox operation: opening, request, response and result checkpoints, retry
// decisions, finalization and acknowledgement, the take's finalization, and the readers.

#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRSemanticOperation.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace scrivet {

namespace {

using State = DurableOperationState;
using Disposition = DurableRetryDisposition;

[[noreturn]] void refuse(const char* message) { throw ScrivetError::invalidAudio(message); }

bool isClipKind(std::string_view kind) {
    return kind == DurableTakeOutboxFileStore::clipEncodeOperation ||
           kind == DurableTakeOutboxFileStore::clipUploadOperation ||
           kind == DurableTakeOutboxFileStore::clipLinkOperation;
}

// Operation kinds are keys of the manifest's map, so a kind must arrive in its normalized form;
// two spellings would otherwise open two operations. The clip kinds must also carry a digest,
// while other kinds may pass without one.
void checkKind(const std::string& kind, const std::optional<std::string>& inputDigest) {
    const auto normalized = ASRRequestIdentity::normalizedOperationKind(kind);
    if (!normalized || *normalized != kind) refuse("invalid durable operation kind");
    if (isClipKind(kind) && (!inputDigest || !DurableTakeOutboxStore::isLowercaseHexDigest(*inputDigest)))
        refuse("clip checkpoint requires a SHA-256 input digest");
}

// These dispositions stop an automatic trigger. A manual trigger can still revive
// `automaticRetryExpired`, which `openOperation` leaves out of its second test.
bool isParked(Disposition d) {
    return d == Disposition::automaticRetryExpired || d == Disposition::authoritativeResultExpired ||
           d == Disposition::supersededByManualGeneration || d == Disposition::permanentFailure;
}

// The reference points into the manifest copy being edited and must not outlive the mutation. The
// caller supplies the message, so a missing operation is reported as the step that came out of
// order.
DurableOperationCheckpoint& require(DurableTakeOutboxManifest& manifest, const std::string& kind, const char* message) {
    const auto it = manifest.operations.find(kind);
    if (it == manifest.operations.end()) refuse(message);
    return it->second;
}

} // namespace

// Works on a copy of the checkpoint and stores it back on the paths that record something. The
// result is returned after the commit, so a failed commit throws instead of telling the caller to
// go ahead.
bool DurableTakeOutboxFileStore::openOperation(const std::string& kind, const std::optional<std::string>& inputDigest,
                                               DurableRetryTrigger trigger, Date now, std::size_t reserveBytes,
                                               const std::function<void(DurableOperationCheckpoint&)>& goingAhead) {
    bool goAhead = false;
    commit([&](DurableTakeOutboxManifest& manifest) {
        DurableOperationCheckpoint checkpoint;
        if (const auto it = manifest.operations.find(kind); it != manifest.operations.end()) {
            checkpoint = it->second;
        } else {
            checkpoint.operationKind = kind;
            checkpoint.inputDigest = inputDigest;
            checkpoint.state = State::attempted;
            checkpoint.retryDisposition = Disposition::ready;
            // The parameter `now` hides the member function of that name, hence `this->`.
            checkpoint.updatedAt = this->now();
        }
        // An operation stays tied to the input it was opened with. An absent digest matches only
        // another absent one.
        if (checkpoint.inputDigest != inputDigest) refuse("operation input digest changed");
        const bool automatic = trigger == DurableRetryTrigger::automatic;
        if (automatic) {
            if (isParked(checkpoint.retryDisposition)) return;
            // The comparison is strict: an operation whose time equals `now` goes ahead, and one
            // without a time does not wait.
            if (checkpoint.retryDisposition == Disposition::waitingRetry && checkpoint.nextAttempt &&
                *checkpoint.nextAttempt > now)
                return;
        }
        // With a response on disk there is nothing to request again, so the caller goes ahead
        // without a new attempt being counted. This comes before the window test, which would
        // otherwise park an operation that can be completed from its stored response.
        if (checkpoint.state >= State::responseReceived) {
            if (goingAhead) {
                goingAhead(checkpoint);
                manifest.operations[kind] = std::move(checkpoint);
            }
            goAhead = true;
            return;
        }
        // Manual triggers are stopped here too. An expired result needs a new generation, and the
        // other two dispositions are closed for this operation.
        if (checkpoint.retryDisposition == Disposition::authoritativeResultExpired ||
            checkpoint.retryDisposition == Disposition::supersededByManualGeneration ||
            checkpoint.retryDisposition == Disposition::permanentFailure)
            return;
        // The expiry is recorded in the manifest, not just reported, so later automatic calls stop
        // at the parked test above. The window's last instant already counts as expired.
        if (automatic && now >= manifest.autoRetryExpiresAt) {
            checkpoint.retryDisposition = Disposition::automaticRetryExpired;
            checkpoint.lastError = "automatic retry window expired; manual retry remains available";
            checkpoint.updatedAt = now;
            manifest.operations[kind] = std::move(checkpoint);
            return;
        }
        // A retry clears the traces of the previous one: an operation waiting after attempt 2
        // becomes ready at attempt 3, with no next time and no error.
        checkpoint.attempts += 1;
        checkpoint.retryDisposition = Disposition::ready;
        checkpoint.nextAttempt.reset();
        checkpoint.lastError.reset();
        checkpoint.updatedAt = now;
        // Runs before the checkpoint is stored, so an exception here leaves neither the new
        // attempt nor a request behind.
        if (goingAhead) goingAhead(checkpoint);
        manifest.operations[kind] = std::move(checkpoint);
        goAhead = true;
    }, reserveBytes);
    return goAhead;
}

// Opens an operation without recording a request. It sets no reserve aside, so these operations
// may use the room that new recognition requests must leave free.
bool DurableTakeOutboxFileStore::begin(const std::string& operationKind, const std::optional<std::string>& inputDigest,
                                       DurableRetryTrigger trigger, Date now) {
    checkKind(operationKind, inputDigest);
    return openOperation(operationKind, inputDigest, trigger, now);
}

// Opens a recognition together with its request. Unlike `begin`, it reports a refused retry by
// throwing, so returning normally means the caller may go ahead.
void DurableTakeOutboxFileStore::beginASR(const DurableASRRequestSnapshot& request, std::string_view upload,
                                          DurableRetryTrigger trigger, Date now) {
    const DurableTakeIdentity identity = snapshot().identity;
    validate(request, identity, upload);
    checkKind(request.operationKind, request.inputDigest);
    // A new recognition request leaves the take-level reserve free: past it the request goes on
    // without a checkpoint, and the take can still record its result, history and clip. A request
    // already recorded (a retry, a replay) goes ahead as before.
    // The room is checked before anything is written, so that a refused request leaves no opened
    // operation behind (one without its request would keep the take from ever being finalized).
    std::size_t reserve = takeLevelReserveBytes;
    {
        std::lock_guard lock(lock_);
        // A request that conflicts with the recorded one is refused before its upload is written.
        if (const auto it = manifest_.operations.find(request.operationKind); it != manifest_.operations.end()) {
            if (it->second.inputDigest != std::optional<std::string>(request.inputDigest))
                refuse("operation input digest changed");
            if (it->second.request && !(*it->second.request == request)) refuse("ASR request recipe changed");
        }
        // A trial copy of the manifest as it would look with this request, used to measure its
        // JSON; `manifest_` itself stays unchanged. For a new kind the lookup below creates an
        // empty entry, which has no request and so takes the measuring branch.
        auto grown = manifest_;
        auto& checkpoint = grown.operations[request.operationKind];
        if (checkpoint.request) {
            reserve = 0;
        } else {
            checkpoint.operationKind = request.operationKind;
            checkpoint.inputDigest = request.inputDigest;
            checkpoint.request = request;
            checkpoint.state = State::requestPersisted;
            checkpoint.attempts += 1;
            checkpoint.updatedAt = now;
            // The raised number lets the measured size include an extra digit, as when 99 becomes
            // 101.
            grown.generation += 2;
            // A new request may bring the JSON to 262,132 - 32,768 = 229,364 bytes at most; one
            // byte more is refused.
            if (dumpJson(Json(grown)).size() + reserve > maximumManifestJSONBytes)
                throw ScrivetError::invalidAudio("outbox manifest overflow");
        }
    }
    // The upload is on disk before the operation opens, and the operation opens with its request in
    // one commit: a crash between the two leaves at most an unreferenced upload, never an attempted
    // operation whose request was not committed.
    persistBlob(*fs_, upload, request.uploadSHA256, takeDirectory_ / request.uploadRelativePath, requestDirectory_);
    // The reserve is passed on because the lock was released after the trial, and another commit
    // may have enlarged the manifest since.
    const bool goAhead = openOperation(request.operationKind, request.inputDigest, trigger, now, reserve,
                                       [&](DurableOperationCheckpoint& checkpoint) {
                                           // A manual trigger on an operation with a received
                                           // response gets here without passing the parked tests,
                                           // so the disposition is checked again. Throwing drops
                                           // the commit.
                                           if (!isRunnable(checkpoint.retryDisposition))
                                               refuse("ASR operation is outside its retry epoch");
                                           if (checkpoint.request && !(*checkpoint.request == request))
                                               refuse("ASR request recipe changed");
                                           checkpoint.request = request;
                                           // A replay of an operation that already has a response
                                           // or result must not be set back to its request.
                                           if (checkpoint.state <= State::attempted)
                                               checkpoint.state = State::requestPersisted;
                                           checkpoint.updatedAt = now;
                                       });
    // A retry that is not allowed now gives a network error, while conflicts in the request give
    // `invalidAudio`, so callers can tell the two apart.
    if (!goAhead) throw ScrivetError::network("durable operation is not eligible for this retry");
}

// Stores the response blob, then records it. The check under the lock spares a repeated reply the
// write; the same checks run again in the commit, because another thread may record a response
// while the blob is written. The first response stands: equal bytes are accepted and different
// ones refused.
void DurableTakeOutboxFileStore::checkpointResponse(const std::string& operationKind, std::string_view response) {
    const std::string hex = contentHash(response);
    {
        std::lock_guard lock(lock_);
        if (const auto it = manifest_.operations.find(operationKind); it != manifest_.operations.end()) {
            const auto& checkpoint = it->second;
            if (checkpoint.responseSHA256) {
                if (*checkpoint.responseSHA256 != hex) refuse("durable operation produced a different response");
                if (checkpoint.state > State::requestPersisted) return;
            }
        }
    }
    const std::string relative = "responses/" + hex + ".response";
    persistBlob(*fs_, response, hex, takeDirectory_ / relative, responseDirectory_);
    commit([&](DurableTakeOutboxManifest& manifest) {
        auto& checkpoint = require(manifest, operationKind, "operation was not begun");
        // An operation that carries a request must have reached `requestPersisted`; one opened by
        // `begin` has no request, so `attempted` is enough.
        const State minimum = checkpoint.request ? State::requestPersisted : State::attempted;
        if (checkpoint.state < minimum) refuse("response preceded its durable request");
        if (checkpoint.responseSHA256 && *checkpoint.responseSHA256 != hex)
            refuse("durable operation produced a different response");
        // The state only moves forward here, so a late duplicate cannot pull back an operation
        // that already has its result.
        if (checkpoint.state < State::responseReceived) checkpoint.state = State::responseReceived;
        checkpoint.responseRelativePath = relative;
        checkpoint.responseSHA256 = hex;
        checkpoint.nextAttempt.reset();
        checkpoint.lastError.reset();
        // A late reply for an operation the take's completion or a manual generation parked stays
        // on record, but the operation stays parked: a closed take must not become runnable again.
        if (checkpoint.retryDisposition != Disposition::permanentFailure &&
            checkpoint.retryDisposition != Disposition::supersededByManualGeneration)
            checkpoint.retryDisposition = Disposition::ready;
        checkpoint.updatedAt = now();
    });
}

// Follows the same pattern as `checkpointResponse`, with the blob written before the commit that
// names it, and needs a recorded response first. The retry disposition stays as it is.
void DurableTakeOutboxFileStore::checkpointResult(const std::string& operationKind, std::string_view result) {
    const std::string hex = contentHash(result);
    {
        std::lock_guard lock(lock_);
        if (const auto it = manifest_.operations.find(operationKind); it != manifest_.operations.end()) {
            const auto& checkpoint = it->second;
            if (checkpoint.resultSHA256) {
                if (*checkpoint.resultSHA256 != hex) refuse("durable operation produced a different parsed result");
                if (checkpoint.state >= State::resultCheckpointed) return;
            }
        }
    }
    const std::string relative = "results/" + hex + ".result";
    persistBlob(*fs_, result, hex, takeDirectory_ / relative, resultDirectory_);
    commit([&](DurableTakeOutboxManifest& manifest) {
        auto& checkpoint = require(manifest, operationKind, "result preceded its response checkpoint");
        if (checkpoint.state < State::responseReceived) refuse("result preceded its response checkpoint");
        if (checkpoint.resultSHA256 && *checkpoint.resultSHA256 != hex)
            refuse("durable operation produced a different parsed result");
        // Tests for equality because the same result may arrive after finalization, and the state
        // must not fall back from there.
        if (checkpoint.state == State::responseReceived) checkpoint.state = State::resultCheckpointed;
        checkpoint.resultRelativePath = relative;
        checkpoint.resultSHA256 = hex;
        checkpoint.updatedAt = now();
    });
}

// Records a retry decision and leaves the operation's state alone. `permanent` overrides the
// disposition passed in, and once it is recorded a later call without it is refused.
void DurableTakeOutboxFileStore::schedule(const std::string& operationKind, DurableRetryDisposition disposition,
                                          std::optional<Date> nextAttempt, std::optional<std::string> lastError,
                                          bool permanent) {
    // Shortened before the comparison below, so that a long error reported twice counts as
    // unchanged. The error is kept in the manifest, whose slot has a fixed size.
    if (lastError) lastError = Text::graphemePrefix(*lastError, 512);
    commitIfChanged([&](DurableTakeOutboxManifest& manifest) {
        auto& checkpoint = require(manifest, operationKind, "operation was not begun");
        Disposition next = disposition;
        if (permanent) {
            next = Disposition::permanentFailure;
        } else if (checkpoint.retryDisposition == Disposition::permanentFailure) {
            refuse("permanent operation cannot resume");
        }
        // An identical decision makes no change, so `updatedAt` keeps the time of the first one.
        if (checkpoint.retryDisposition == next && checkpoint.nextAttempt == nextAttempt &&
            checkpoint.lastError == lastError)
            return false;
        checkpoint.retryDisposition = next;
        checkpoint.nextAttempt = nextAttempt;
        checkpoint.lastError = lastError;
        checkpoint.updatedAt = now();
        return true;
    });
}

// From here the operation can continue through `beginManualRetryGeneration`, while `openOperation`
// turns away both triggers. A received response rules this out, since it can be replayed from disk
// whatever the server still holds.
void DurableTakeOutboxFileStore::markAuthoritativeResultExpired(const std::string& operationKind) {
    commit([&](DurableTakeOutboxManifest& manifest) {
        auto& checkpoint = require(manifest, operationKind, "a received response cannot become expired");
        if (checkpoint.state >= State::responseReceived) refuse("a received response cannot become expired");
        checkpoint.retryDisposition = Disposition::authoritativeResultExpired;
        checkpoint.nextAttempt.reset();
        checkpoint.lastError = "server result retention expired; user retry requires a new generation";
        checkpoint.updatedAt = now();
    });
}

// Accepts exactly one state, so a second call is refused; the two acknowledgement steps below do
// accept a repeat.
void DurableTakeOutboxFileStore::finalizeOperation(const std::string& operationKind) {
    constexpr const char* message = "operation cannot finalize before its result checkpoint";
    commit([&](DurableTakeOutboxManifest& manifest) {
        auto& checkpoint = require(manifest, operationKind, message);
        if (checkpoint.state != State::resultCheckpointed) refuse(message);
        checkpoint.state = State::finalizedLocally;
        checkpoint.nextAttempt.reset();
        checkpoint.lastError.reset();
        checkpoint.updatedAt = now();
    });
}

// Accepts an operation that is already pending, so this step can be repeated after an
// interruption.
void DurableTakeOutboxFileStore::markAcknowledgementPending(const std::string& operationKind) {
    constexpr const char* message = "operation cannot queue ACK before local finalization";
    commit([&](DurableTakeOutboxManifest& manifest) {
        auto& checkpoint = require(manifest, operationKind, message);
        if (checkpoint.state != State::finalizedLocally && checkpoint.state != State::ackPending) refuse(message);
        checkpoint.state = State::ackPending;
        checkpoint.updatedAt = now();
    });
}

// Records the acknowledgement and sends nothing itself. The pending state must have been recorded
// before, and repeating the call is allowed.
void DurableTakeOutboxFileStore::acknowledge(const std::string& operationKind) {
    constexpr const char* message = "operation cannot ACK before its pending checkpoint";
    commit([&](DurableTakeOutboxManifest& manifest) {
        auto& checkpoint = require(manifest, operationKind, message);
        if (checkpoint.state != State::ackPending && checkpoint.state != State::acked) refuse(message);
        checkpoint.state = State::acked;
        checkpoint.updatedAt = now();
    });
}

// Closes the take in two passes: it first parks recognitions made needless by a finished one of
// the same generation, then checks that nothing is still open. If the check fails, the exception
// discards the parking as well, since both edit the same copy.
void DurableTakeOutboxFileStore::markFinalized() {
    commitIfChanged([&](DurableTakeOutboxManifest& manifest) {
        // Holds the generations with at least one finalized recognition. If generation 1 has one
        // finalized and one still at its request, the second is parked; a pending one of
        // generation 2 is not, and it blocks the take.
        std::set<std::int64_t> completed;
        for (const auto& [kind, c] : manifest.operations)
            if (c.request && c.state >= State::finalizedLocally &&
                c.retryDisposition != Disposition::supersededByManualGeneration)
                completed.insert(ASRSemanticOperation::manualRetryGeneration(kind));
        bool changed = false;
        const Date clock = now();
        for (auto& [kind, c] : manifest.operations) {
            // An operation at `resultCheckpointed` is past this limit and is not parked. It blocks
            // the take until `finalizeOperation` has run for it.
            if (!c.request || c.state > State::responseReceived ||
                c.retryDisposition == Disposition::supersededByManualGeneration ||
                c.retryDisposition == Disposition::permanentFailure ||
                !completed.contains(ASRSemanticOperation::manualRetryGeneration(kind)))
                continue;
            c.retryDisposition = Disposition::permanentFailure;
            c.nextAttempt.reset();
            c.lastError = "superseded by the completed durable pipeline";
            c.updatedAt = clock;
            changed = true;
        }
        // A take without operations does not count as complete. Operations without a request are
        // checked here too, although the loop above does not park them.
        bool complete = !manifest.operations.empty();
        for (const auto& [kind, c] : manifest.operations)
            if (c.state < State::finalizedLocally && c.retryDisposition != Disposition::permanentFailure &&
                c.retryDisposition != Disposition::supersededByManualGeneration)
                complete = false;
        // The link operation must itself be finalized. A permanent failure excuses other
        // operations in the loop above, but not this one.
        const auto link = manifest.operations.find(std::string(clipLinkOperation));
        if (link == manifest.operations.end() || link->second.state < State::finalizedLocally) complete = false;
        if (!complete) refuse("durable take still has pending checkpoints");
        // A repeated call with nothing left to park returns false and causes no new change.
        if (!manifest.finalized) changed = true;
        manifest.finalized = true;
        return changed;
    });
}

// The lock is held while the blob is read, so the request and its upload belong together. A
// missing operation or request gives nothing, whereas a blob that does not match its hash throws.
std::optional<std::pair<DurableASRRequestSnapshot, std::string>> DurableTakeOutboxFileStore::loadPersistedRequest(
    const std::string& operationKind) {
    std::lock_guard lock(lock_);
    const auto it = manifest_.operations.find(operationKind);
    if (it == manifest_.operations.end() || !it->second.request) return std::nullopt;
    const auto& request = *it->second.request;
    std::string upload = readBlob(request.uploadRelativePath);
    if (contentHash(upload) != request.uploadSHA256) refuse("durable request checksum mismatch");
    return std::make_pair(request, std::move(upload));
}

std::optional<std::string> DurableTakeOutboxFileStore::loadReceivedResponse(const std::string& operationKind) {
    std::lock_guard lock(lock_);
    const auto it = manifest_.operations.find(operationKind);
    if (it == manifest_.operations.end()) return std::nullopt;
    const auto& c = it->second;
    // An operation that has not reached this state counts as having no response, even when its
    // other fields are set.
    if (c.state < State::responseReceived || !c.responseRelativePath || !c.responseSHA256) return std::nullopt;
    std::string bytes = readBlob(*c.responseRelativePath);
    if (contentHash(bytes) != *c.responseSHA256) refuse("durable response checksum mismatch");
    return bytes;
}

std::optional<std::string> DurableTakeOutboxFileStore::loadCheckpointedResult(const std::string& operationKind) {
    std::lock_guard lock(lock_);
    const auto it = manifest_.operations.find(operationKind);
    if (it == manifest_.operations.end()) return std::nullopt;
    const auto& c = it->second;
    // The result needs its own later state; an operation with just a response gives nothing here.
    if (c.state < State::resultCheckpointed || !c.resultRelativePath || !c.resultSHA256) return std::nullopt;
    std::string bytes = readBlob(*c.resultRelativePath);
    if (contentHash(bytes) != *c.resultSHA256) refuse("durable result checksum mismatch");
    return bytes;
}

// Collects what is needed to resume a recognition from disk. Without a recorded request it returns
// nothing, even if a response is stored; a missing result or response leaves that field empty.
std::optional<DurableASRReplayArtifacts> DurableTakeOutboxFileStore::replayArtifacts(const std::string& operationKind) {
    auto persisted = loadPersistedRequest(operationKind);
    if (!persisted) return std::nullopt;
    DurableASRReplayArtifacts artifacts;
    artifacts.request = std::move(persisted->first);
    artifacts.upload = std::move(persisted->second);
    // The result is read before the response, each under its own lock. A result can be recorded
    // only after a response, so when one is found here its response was already on record for the
    // next read.
    if (auto result = loadCheckpointedResult(operationKind)) artifacts.checkpointedResult = DurableASRResultSnapshot::decode(*result);
    artifacts.receivedResponse = loadReceivedResponse(operationKind);
    return artifacts;
}

} // namespace scrivet
