/*
 * Rebuilds a take's local outbox from the operations a server reports, and decides how recovery
 * continues from what the outbox then holds. Each reported recipe is checked against the local
 * audio: the upload is encoded again, and its hash, operation ID and input digest must match
 * before the request is stored; then the reported state becomes a retry, a permanent failure or a
 * saved response. The other methods read the persisted kinds to choose a namespace and a partial
 * generation, and ask the server again when an operation conflict ends a recovery.
 */
#include "ScrivetCore/Durability/DurableOperationRecoveryImporter.hpp"

#include "ScrivetCore/Audio/AudioNormalize.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Groq/GroqClient.hpp"
#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Model/ASRSemanticOperation.hpp"
#include "ScrivetCore/Model/TranscriptionUpload.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {

// This is 16 MiB (16 × 1,048,576); a reply of exactly this size is still accepted.
constexpr std::size_t maximumDiscoveredReplyBytes = 16'777'216;

[[noreturn]] void refuse(const char* message) { throw ScrivetError::invalidAudio(message); }

// All recipe and identity checks come before the first outbox call, so a mismatch stores nothing
// for this operation. The checks on a completed reply come later, when the request has already
// been imported.
void importOperation(const DurableDiscoveredOperation& operation, const DurableDiscoveredASRRecipe& recipe,
                     const DurableTakeIdentity& identity, std::string_view fullWAV, std::span<const float> samples,
                     DurableTakeOutboxFileStore& outbox) {
    constexpr const char* invalidRecipe = "operation discovery contains an invalid ASR recipe";
    const std::string& kind = operation.operationKind;
    const auto normalized = ASRRequestIdentity::normalizedOperationKind(kind);
    // A kind that is not already in normal form is refused, not corrected, because the operation
    // ID and the digest are computed from its exact text.
    if (!normalized || *normalized != kind) refuse(invalidRecipe);
    if (!DurableASRRequestSnapshot::validPromptTerms(recipe.promptTerms)) refuse(invalidRecipe);
    if (!std::isfinite(recipe.temperature)) refuse(invalidRecipe);
    if (recipe.engine != "groq" && recipe.engine != "parakeet") refuse(invalidRecipe);
    const TranscriptionEngine engine = recipe.engine == "groq" ? TranscriptionEngine::groq : TranscriptionEngine::parakeet;

    // Declared outside the branch because audio becomes a view of it and is read after the branch
    // ends.
    std::string chunkAudio;
    std::string_view audio = fullWAV;
    std::optional<DurableASRChunkRange> chunkRange;
    if (const auto sequence = ASRSemanticOperation::chunkSequence(kind)) {
        constexpr const char* missingRange = "discovered chunk is missing its frozen frame range";
        const auto coordinate = ASRSemanticOperation::recipeCoordinate(kind);
        if (!coordinate || !coordinate->startFrame || !coordinate->frameCount) refuse(missingRange);
        const std::uint64_t start = *coordinate->startFrame;
        const std::uint64_t count = *coordinate->frameCount;
        // The upper bound keeps the count within the range of a signed 64-bit integer.
        if (count == 0 || count >= (std::uint64_t(1) << 63)) refuse(missingRange);
        // Written as a subtraction because start + count could overflow; the first test keeps the
        // subtraction from wrapping. With 100 samples and start 90, a count of 10 passes and 11 is
        // refused.
        if (start > samples.size() || samples.size() - start < count) refuse(missingRange);
        // These two steps must reproduce the uploaded bytes exactly, since their hash is compared
        // with the recipe below. A change to the normalisation or to either encoder argument would
        // make chunks recorded earlier fail verification.
        const auto normalizedSamples = AudioNormalize::normalized(samples.subspan(start, count));
        chunkAudio = WAVEncoder::encode(normalizedSamples, 16000, 1.0f);
        audio = chunkAudio;
        chunkRange = DurableASRChunkRange{*sequence, start, count};
    }

    constexpr const char* unverified = "discovered ASR recipe failed local identity verification";
    const TranscriptionUpload upload = transcriptionUpload(audio, engine);
    const std::string hex = DurableTakeOutboxStore::contentHash(upload.data);
    // Clamped before the conversion, as a negative duration would turn into a huge unsigned
    // number.
    const std::uint64_t durationMs = static_cast<std::uint64_t>(std::max<std::int64_t>(upload.durationMs, 0));
    if (recipe.contentType != upload.contentType || recipe.audioSHA256 != hex || recipe.durationMs != durationMs)
        refuse(unverified);
    // The ID is derived again from the local take and the kind, so an operation that belongs to
    // another take is refused.
    const auto operationID = ASRRequestIdentity::operationID(identity.takeID, kind);
    if (!operationID || *operationID != operation.operationID || !ASRRequestIdentity::isLocalDay(recipe.localDay))
        refuse(unverified);
    const auto digest = ASRRequestIdentity::inputDigest(upload.data, recipe.contentType, recipe.engine, recipe.language,
                                                        recipe.prompt, recipe.temperature, durationMs, recipe.localDay,
                                                        kind);
    if (!digest || *digest != operation.inputDigest) refuse(unverified);

    DurableASRRequestSnapshot request;
    request.takeID = identity.takeID;
    request.operationKind = kind;
    request.operationID = operation.operationID;
    request.inputDigest = operation.inputDigest;
    // Named by content, so operations with identical upload bytes share one path.
    request.uploadRelativePath = "requests/" + hex + ".upload";
    request.uploadSHA256 = hex;
    request.contentType = recipe.contentType;
    request.engine = recipe.engine;
    request.language = recipe.language;
    request.prompt = recipe.prompt;
    if (!recipe.promptTerms.empty()) request.promptTerms = recipe.promptTerms;
    request.temperature = recipe.temperature;
    request.durationMs = durationMs;
    request.localDay = recipe.localDay;
    request.chunkRange = chunkRange;
    outbox.importDiscoveredASR(request, upload.data);

    using State = DurableDiscoveredOperationState;
    switch (operation.state) {
    case State::inProgress:
    case State::retryable: {
        // Keeps the wait between one second and one day: a missing value or 0.2 gives 1, 30 stays
        // 30, and 200,000 becomes 86,400. It is counted from the outbox's own clock. Work still in
        // progress on the server is scheduled the same way as a retryable failure.
        const double delay = std::max(std::min(operation.retryAfterSeconds.value_or(1.0), 86'400.0), 1.0);
        outbox.schedule(kind, DurableRetryDisposition::waitingRetry, addingSeconds(outbox.currentTime(), delay),
                        operation.errorCode, false);
        break;
    }
    case State::permanentFailed:
    case State::cancelled:
        // No retry time is set. Without an error code from the server, the state's raw name is
        // recorded as the reason.
        outbox.schedule(kind, DurableRetryDisposition::permanentFailure, std::nullopt,
                        operation.errorCode ? *operation.errorCode : std::string(toRaw(operation.state)), true);
        break;
    case State::completed: {
        // With no reply to save, the request stays imported without a response or a schedule from
        // here.
        if (!operation.responseBody) break;
        // Has to come before the comparison below, which dereferences responseSHA256 without a
        // test of its own.
        if (!operation.hasValidResponseMetadata()) refuse("completed discovery response metadata is invalid");
        const std::string& reply = *operation.responseBody;
        if (reply.size() > maximumDiscoveredReplyBytes || DurableTakeOutboxStore::contentHash(reply) != *operation.responseSHA256)
            refuse("discovered response checksum mismatch");
        // Parsed before either checkpoint, so if parsing throws, neither the reply nor a result is
        // recorded.
        const Transcription transcription = GroqClient::parseTranscription(reply);
        outbox.checkpointResponse(kind, reply);
        outbox.checkpointResult(kind, DurableASRResultSnapshot(transcription).encoded());
        break;
    }
    }
}

} // namespace

void DurableOperationRecoveryImporter::importDiscoveredOperations(const DurableOperationDiscovery& discovery,
                                                                  const DurableTakeIdentity& identity,
                                                                  std::string_view fullWAV,
                                                                  std::span<const float> samples,
                                                                  DurableTakeOutboxFileStore& outbox) {
    // Only the server's ID is lowercased, so identity.takeID must already be in lower case to
    // match.
    if (Text::lowercased(discovery.takeID) != identity.takeID || !Uuid::parse(discovery.takeID))
        refuse("operation discovery returned the wrong take");
    // Operations without a recipe are skipped. The first refusal ends the loop, and operations
    // handled before it stay in the outbox.
    for (const auto& operation : discovery.operations)
        if (operation.recipe) importOperation(operation, *operation.recipe, identity, fullWAV, samples, outbox);
}

std::string DurableOperationRecoveryImporter::recoveryWholeFileNamespace(const DurableOperationDiscovery& discovery,
                                                                         DurableTakeOutboxFileStore& outbox) {
    std::vector<std::string> serverKinds, answered, persisted;
    for (const auto& operation : discovery.operations) serverKinds.push_back(operation.operationKind);
    // The manifest's map lists kinds in sorted order: a stable order for ties.
    for (const auto& [kind, c] : outbox.snapshot().operations) {
        // Entries without a stored request are left out of both lists, so answered is always a
        // subset of persisted.
        if (!c.request) continue;
        persisted.push_back(kind);
        if (c.responseRelativePath) answered.push_back(kind);
    }
    return ASRSemanticOperation::recoveryWholeFileNamespace(serverKinds, answered, persisted);
}

// Looks at whole-file operations only and requires them to agree. Generations 3 and 3 give
// Generation 3, entries that all lack one give NoPartial, and no usable entry at all gives
// RequestPolicy. A mix of 3 and none is refused, because an empty optional differs from any
// number.
DurableRecoveredPartialSelection DurableOperationRecoveryImporter::recoveredPartialSelection(
    DurableTakeOutboxFileStore& outbox, const std::optional<std::string>& namespaceName) {
    std::vector<std::optional<std::uint64_t>> kept;
    for (const auto& [kind, c] : outbox.snapshot().operations) {
        if (!c.request || ASRSemanticOperation::chunkSequence(kind)) continue;
        // The slash keeps a namespace from matching a longer name: "a" accepts "a/x" but not
        // "ab/x".
        if (namespaceName && !Text::startsWith(kind, *namespaceName + "/")) continue;
        const std::string base = ASRSemanticOperation::manualRetryBase(kind);
        // Finds the last non-empty component, ignoring repeated and trailing slashes: "x/y//"
        // gives "y". The view points into base, which lives until the end of this round.
        std::string_view last;
        std::size_t start = 0;
        while (start <= base.size()) {
            const std::size_t slash = base.find('/', start);
            const std::size_t end = slash == std::string::npos ? base.size() : slash;
            if (end > start) last = std::string_view(base).substr(start, end - start);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        if (const auto coordinate = ASRSemanticOperation::decodedCoordinateComponent(last))
            kept.push_back(coordinate->partialGeneration);
    }
    if (kept.empty()) return {DurableRecoveredPartialSelection::RequestPolicy{}};
    for (const auto& generation : kept)
        if (generation != kept.front())
            refuse("persisted whole-file ASR operations disagree on partial generation");
    if (!kept.front()) return {DurableRecoveredPartialSelection::NoPartial{}};
    return {DurableRecoveredPartialSelection::Generation{*kept.front()}};
}

// Returns the error to report in place of the given one. The original comes back unless a
// namespace was requested, a provider exists and the error is an operation conflict. Otherwise the
// server is asked again, and a network error is returned when the plan must change or the answer
// could not be had. Cancellation is thrown, not returned.
std::exception_ptr DurableOperationRecoveryImporter::failureAfterRecoveryConflict(
    std::exception_ptr error, const std::optional<std::string>& requestedNamespace, const std::string& takeID,
    DurableOperationDiscoveryProvider* discovery, CancelToken token) {
    if (!requestedNamespace || !discovery || !ASRRetryClassifier::isOperationConflict(error)) return error;
    try {
        const DurableOperationDiscovery answer = discovery->discoverDurableOperations(takeID, token);
        std::vector<std::string> kinds;
        for (const auto& operation : answer.operations) kinds.push_back(operation.operationKind);
        if (ASRSemanticOperation::recoveryConflictNeedsReplan(*requestedNamespace, kinds))
            return std::make_exception_ptr(ScrivetError::network("recovery re-plans to the server's ASR family"));
        // The server's kinds still fit the requested namespace, so the conflict itself is what the
        // caller should see.
        return error;
    } catch (const CancellationError&) {
        // This handler must stay ahead of the catch-all, which would turn a cancellation into a
        // network error.
        throw;
    } catch (const ScrivetError& failure) {
        // Cancellation can also arrive as a ScrivetError, or show only in the token while the call
        // fails for another reason. Each is turned into CancellationError so that the caller has
        // one type to handle.
        if (token.stop_requested() || failure == ScrivetError::cancelled()) throw CancellationError{};
    } catch (...) {
        if (token.stop_requested()) throw CancellationError{};
    }
    return std::make_exception_ptr(ScrivetError::network("recovery could not confirm the server's ASR family"));
}

} // namespace scrivet
