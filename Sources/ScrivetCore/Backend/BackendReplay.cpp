// The durable replay: a stored recognition request sent again byte for byte after its recipe is
// verified, or answered from the result or reply the outbox already holds.

#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Backend/BackendTranscriptionForm.hpp"

namespace scrivet {

// Tries three sources in order: a checkpointed result, a stored reply, then a new send. The first
// is returned before the recipe is checked; the other two need the recomputed operation ID and
// digest to match.
Transcription BackendProvider::replayDurableTranscription(const DurableASRReplayArtifacts& artifacts,
                                                          const ASRTakeRequestContext& context, CancelToken token) {
    namespace Form = BackendTranscriptionForm;
    const DurableASRRequestSnapshot& snapshot = artifacts.request;
    const std::string& kind = snapshot.operationKind;
    // The context must belong to this same take and be marked as a retry replay; a first attempt
    // goes through transcribeDurable instead.
    if (!context.durabilityEnabled || !context.isRetryReplay || context.takeID != snapshot.takeID || !context.outbox)
        throw ScrivetError::invalidAudio("exact ASR replay requires a prepared durable context");
    auto store = context.outbox->storeIfPrepared(token);
    if (!store) throw ScrivetError::invalidAudio("exact ASR replay requires a prepared durable context");

    if (artifacts.checkpointedResult) return artifacts.checkpointedResult->transcription();

    // Recomputed from the stored fields rather than read back, so a snapshot whose language, say,
    // was altered after it was written no longer matches its own digest.
    const auto operationID = ASRRequestIdentity::operationID(context.takeID, kind);
    const auto digest = ASRRequestIdentity::inputDigest(artifacts.upload, snapshot.contentType, snapshot.engine,
                                                        snapshot.language, snapshot.prompt, snapshot.temperature,
                                                        snapshot.durationMs, snapshot.localDay, kind);
    if (DurableTakeOutboxStore::contentHash(artifacts.upload) != snapshot.uploadSHA256 || !operationID ||
        *operationID != snapshot.operationID || !digest || *digest != snapshot.inputDigest)
        throw ScrivetError::invalidAudio("persisted ASR replay recipe is corrupt");

    // The reply arrived earlier but no decoded result was kept. It is decoded under the same size
    // limits as a live reply, and checkpointing the result spares the next replay this step.
    if (artifacts.receivedResponse) {
        Transcription transcription = readTranscriptionReply(*artifacts.receivedResponse);
        store->checkpointResult(kind, DurableASRResultSnapshot(transcription).encoded());
        return transcription;
    }

    // Recorded synchronously before the token fetch and the send, so if this throws, nothing goes
    // out.
    store->beginASR(snapshot, artifacts.upload, context.retryTrigger, clock_.now());
    const auto chunk = ASRSemanticOperation::chunkSequence(kind);
    const std::string accessToken = tokens_->accessToken(token);

    // The stored operation ID and digest are sent unchanged, which lets the backend recognise the
    // same operation.
    const ASRRequestIdentityHeaders identity{context.takeID, snapshot.operationID, kind, snapshot.inputDigest};
    Form::Fields fields;
    fields.provider = snapshot.engine;
    fields.language = snapshot.language;
    fields.prompt = snapshot.prompt;
    fields.durationMs = std::to_string(snapshot.durationMs);
    // The day stored with the request, not today's: it is an input of the digest, so a replay
    // after midnight must still send the old one.
    fields.localDay = snapshot.localDay;
    // An absent list is sent as [], the same text transcribeDurable sends for an empty one.
    fields.promptTerms = Form::promptTermsJSON(snapshot.promptTerms.value_or(std::vector<std::string>{}));
    // The snapshot holds no filename, so it is derived from the content type.
    const std::string_view filename = snapshot.contentType == "audio/flac" ? "audio.flac" : "audio.wav";
    const auto timeout = Form::timeoutFor(artifacts.upload.size());
    auto build = [&](const std::string& bearer) {
        HttpRequest request = functionRequest("POST", "transcribe", bearer, timeout);
        Form::fill(request, fields, {filename, snapshot.contentType, artifacts.upload}, identity, std::nullopt);
        request.onFirstBodyByteSent = Form::latencyHook(context.latencyClock, chunk, clock_);
        return request;
    };
    const Reply reply = sendWithRefresh(build, accessToken, true, token, maximumTranscriptionBytes);

    try {
        // Both checks run before anything is stored, so a reply that fails them leaves no
        // checkpoint.
        validateOperationEcho(&reply.response, identity);
        validateDurableTranscriptionResponse(&reply.response, reply.response.body, clock_.now());
    } catch (...) {
        const auto failure = std::current_exception();
        // Only the expired disposition changes the store; the original exception is rethrown in
        // either case.
        if (ASRRetryClassifier::classify(failure, 0.5) == ASRRetryDisposition::authoritativeResultExpired())
            store->markAuthoritativeResultExpired(kind);
        std::rethrow_exception(failure);
    }

    Transcription transcription = transcriptionOf(reply);
    // Decoding comes first, so an unreadable reply throws before it is stored. The raw reply is
    // written ahead of the result, so a stop between the two writes still leaves a reply to
    // decode.
    store->checkpointResponse(kind, reply.response.body);
    store->checkpointResult(kind, DurableASRResultSnapshot(transcription).encoded());
    return transcription;
}

} // namespace scrivet
