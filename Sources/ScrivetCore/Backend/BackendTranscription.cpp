// Recognition uploads: the plain form, and the durable form with its identity, outbox begin record,
// echo check and response checkpoints.

#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Backend/BackendTranscriptionForm.hpp"
#include "ScrivetCore/Groq/GroqClient.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <algorithm>

namespace scrivet {
namespace {

namespace Form = BackendTranscriptionForm;

// Any engine other than parakeet is sent as "groq". The durable path also stores this name in its
// snapshot and feeds it to the digest, so changing a name would make stored requests fail
// verification.
std::string engineName(TranscriptionEngine engine) {
    return engine == TranscriptionEngine::parakeet ? "parakeet" : "groq";
}

} // namespace

TranscriptionUpload BackendProvider::transcriptionUpload(std::string_view audioWAV, TranscriptionEngine engine) {
    return scrivet::transcriptionUpload(audioWAV, engine);
}

// Limits the count of values as well as the bytes, since many tiny JSON values take far more
// memory once parsed than as text. Live and stored replies both pass through here.
Transcription BackendProvider::readTranscriptionReply(std::string_view body) {
    if (body.size() > maximumTranscriptionBytes || jsonValueCountBound(body) > maximumTranscriptionValues)
        throw ScrivetError::decoding("transcription response is too large");
    return GroqClient::parseTranscription(body);
}

// The flag is tested first because the body of an oversized reply is not usable, and parsing it
// would report a misleading error.
Transcription BackendProvider::transcriptionOf(const Reply& reply) {
    if (reply.bodyTooLarge) throw ScrivetError::decoding("transcription response is too large");
    return readTranscriptionReply(reply.response.body);
}

std::string BackendProvider::currentLocalDay() const { return ASRTakeRequestContext::currentLocalDay(clock_.now()); }

// The start notifier fires before the paths part, so a waiter is released for plain and durable
// requests alike. Without a context the plain path is taken.
Transcription BackendProvider::transcribe(std::string_view audioWAV, const TranscriptionOptions& options,
                                          CancelToken token) {
    const auto& context = options.requestContext;
    if (context && context->asrTaskStartNotifier) context->asrTaskStartNotifier->notify();
    if (!context || !context->durabilityEnabled) return transcribeLegacy(audioWAV, options, token);
    return transcribeDurable(audioWAV, options, *context, token);
}

// Sends without operation identity, outbox record or checkpoints, so a failed call leaves nothing
// here to replay.
Transcription BackendProvider::transcribeLegacy(std::string_view audioWAV, const TranscriptionOptions& options,
                                                CancelToken token) {
    const auto& context = options.requestContext;
    const auto chunk = ASRSemanticOperation::chunkSequence(options.operationKind);
    if (context && context->latencyClock) {
        // A chunk is marked under its own sequence number; a whole take has one start mark.
        if (chunk)
            context->latencyClock->markChunk(*chunk, LatencyInstrumentation::Stage::chunkASRTaskStarted);
        else
            context->latencyClock->markOnce(LatencyInstrumentation::Stage::asrTaskStarted);
    }
    const TranscriptionUpload upload = transcriptionUpload(audioWAV, options.engine);
    const std::string accessToken = tokens_->accessToken(token);

    Form::Fields fields;
    fields.provider = engineName(options.engine);
    fields.language = options.language;
    fields.prompt = options.prompt;
    fields.durationMs = std::to_string(upload.durationMs);
    fields.localDay = currentLocalDay();
    std::optional<std::string> plainTakeID;
    // The take ID goes along only when latency marks are wanted and it is a well-formed UUID;
    // otherwise the request carries no ID at all.
    if (context && context->latencyMarks && ASRRequestIdentity::isUUID(context->takeID)) plainTakeID = context->takeID;
    // Based on the WAV size, not the encoded upload, so an upload that encoding made smaller gets
    // a more generous limit.
    const auto timeout = Form::timeoutFor(audioWAV.size());

    // Takes the bearer as a parameter so that the request can be built afresh for a refreshed
    // token, with a new boundary and latency hook.
    auto build = [&](const std::string& bearer) {
        HttpRequest request = functionRequest("POST", "transcribe", bearer, timeout);
        Form::fill(request, fields, {upload.filename, upload.contentType, upload.data}, std::nullopt, plainTakeID);
        request.onFirstBodyByteSent = Form::latencyHook(context ? context->latencyClock : nullptr, chunk, clock_);
        return request;
    };
    if (context) context->awaitAudioOnDisk();
    const Reply reply = sendWithRefresh(build, accessToken, false, token, maximumTranscriptionBytes);
    // An error reply past the limit keeps its status and loses its body, as one that is not UTF-8.
    GroqClient::validate(&reply.response, reply.response.body);
    return transcriptionOf(reply);
}

// Starts the token fetch, encodes the upload, derives the identity, hands the begin record to the
// outbox and only then sends. The reply must pass the echo and response checks before it is
// decoded and checkpointed. Refusals for bad terms or identity come before the record and the
// send.
Transcription BackendProvider::transcribeDurable(std::string_view audioWAV, const TranscriptionOptions& options,
                                                 const ASRTakeRequestContext& context, CancelToken token) {
    const std::optional<std::string> kind = context.resolvedOperationKind(options.operationKind);
    const auto chunk = ASRSemanticOperation::chunkSequence(kind);
    // A request that is no chunk signals stop readiness as well; chunks must not, and mark only
    // their own start.
    if (!chunk) {
        if (context.stopReadinessNotifier) context.stopReadinessNotifier->notify();
        if (context.latencyClock) context.latencyClock->markOnce(LatencyInstrumentation::Stage::asrTaskStarted);
    } else if (context.latencyClock) {
        context.latencyClock->markChunk(*chunk, LatencyInstrumentation::Stage::chunkASRTaskStarted);
    }

    // The token is fetched while the upload is encoded and hashed; the fetch stops with the caller's
    // token and with the task's own (an early refusal below).
    auto tokens = tokens_;
    // Captures the token provider by value, so the task does not depend on this object. The two
    // callbacks are declared after the source they stop and are therefore unregistered before it
    // is destroyed.
    Task<std::string> tokenTask([tokens, token](CancelToken own) {
        CancelSource either;
        const std::stop_callback callerStopped(token, [&] { either.request_stop(); });
        const std::stop_callback taskStopped(own, [&] { either.request_stop(); });
        return tokens->accessToken(either.get_token());
    });

    const std::string engine = engineName(options.engine);
    // Shared because the begin task may still be hashing or writing these bytes after this call
    // has returned.
    auto upload = std::make_shared<const TranscriptionUpload>(transcriptionUpload(audioWAV, options.engine));
    // Negative durations become 0 before the cast; -5 would otherwise wrap to
    // 18446744073709551611.
    const std::uint64_t durationMs = static_cast<std::uint64_t>(std::max<std::int64_t>(upload->durationMs, 0));

    if (!DurableASRRequestSnapshot::validPromptTerms(options.promptTerms)) {
        tokenTask.cancel();
        throw ScrivetError::invalidAudio("durable prompt terms exceed recovery bounds");
    }
    // A missing kind leaves the identity empty, so it meets the same refusal as a context from
    // which no headers can be made.
    std::optional<ASRRequestIdentityHeaders> identity;
    if (kind)
        identity = ASRRequestIdentity::headers(context, *kind, upload->data, upload->contentType, engine,
                                               options.language, options.prompt, options.temperature, durationMs);
    if (!identity) {
        tokenTask.cancel();
        throw ScrivetError::network("invalid durable ASR request identity");
    }

    // The outbox records the request beside the exchange; the request does not wait for it.
    std::shared_ptr<DurableASRBeginTask> begin;
    // Without an outbox the request is still sent with its identity headers, but there is no
    // record and no checkpoint.
    if (context.outbox) {
        DurableASRRequestSnapshot snapshot;
        snapshot.takeID = identity->takeID;
        snapshot.operationKind = identity->operationKind;
        snapshot.operationID = identity->operationID;
        snapshot.inputDigest = identity->inputDigest;
        snapshot.contentType = upload->contentType;
        snapshot.engine = engine;
        snapshot.language = options.language;
        snapshot.prompt = options.prompt;
        // No terms are stored as absent, not as an empty list; the replay reads absence back as an
        // empty list, so both send [].
        if (!options.promptTerms.empty()) snapshot.promptTerms = options.promptTerms;
        snapshot.temperature = options.temperature;
        snapshot.durationMs = durationMs;
        // Taken from the context, not from the clock, so a take that runs past midnight keeps one
        // day in the record and in the form.
        snapshot.localDay = context.localDay;
        snapshot.chunkRange = options.chunkRange;
        begin = std::make_shared<DurableASRBeginTask>(
            [outbox = context.outbox, snapshot = std::move(snapshot), upload, trigger = context.retryTrigger]() mutable {
                // Hashed inside the task to keep that work off the path of the request. The path
                // is named by content, so equal uploads map to the same file name. A replay
                // compares this hash with the bytes it loads.
                snapshot.uploadSHA256 = DurableTakeOutboxStore::contentHash(upload->data);
                snapshot.uploadRelativePath = "requests/" + snapshot.uploadSHA256 + ".upload";
                return outbox->beginASR(snapshot, upload->data, trigger);
            });
        // The handle owns the record from here on: a call that fails returns without waiting for it.
        context.outbox->retainBeginTask(begin);
    }

    // Waits for the fetch begun above; the begin record is already handed over, so a slow token
    // does not hold it up.
    const std::string accessToken = tokenTask.value();

    Form::Fields fields;
    fields.provider = engine;
    fields.language = options.language;
    fields.prompt = options.prompt;
    fields.durationMs = std::to_string(upload->durationMs);
    fields.localDay = context.localDay;
    fields.promptTerms = Form::promptTermsJSON(options.promptTerms);
    const auto timeout = Form::timeoutFor(audioWAV.size());
    auto build = [&](const std::string& bearer) {
        HttpRequest request = functionRequest("POST", "transcribe", bearer, timeout);
        Form::fill(request, fields, {upload->filename, upload->contentType, upload->data}, identity, std::nullopt);
        request.onFirstBodyByteSent = Form::latencyHook(context.latencyClock, chunk, clock_);
        return request;
    };
    // Holds the send back until the context reports the audio on disk, so the recording is kept
    // locally before the network is involved.
    context.awaitAudioOnDisk();
    const Reply reply = sendWithRefresh(build, accessToken, true, token, maximumTranscriptionBytes);

    try {
        // The reply must name this very operation before its content counts; a failure here throws
        // before the checkpoint below.
        validateOperationEcho(&reply.response, *identity);
        validateDurableTranscriptionResponse(&reply.response, reply.response.body, clock_.now());
    } catch (...) {
        const auto failure = std::current_exception();
        const auto disposition = ASRRetryClassifier::classify(failure, 0.5);
        // Expiry is noted only if there is a begin record and it produced a store. The caller gets
        // the original exception whether or not the mark was made.
        if (disposition == ASRRetryDisposition::authoritativeResultExpired() && begin) {
            if (auto store = begin->store()) store->markAuthoritativeResultExpired(identity->operationKind);
        }
        std::rethrow_exception(failure);
    }

    Transcription transcription = transcriptionOf(reply);
    if (begin && context.outbox) {
        std::optional<std::string> encoded;
        // A failed encoding costs only the checkpoint: the recognised text is already at hand and
        // is still returned.
        try {
            encoded = DurableASRResultSnapshot(transcription).encoded();
        } catch (...) {
            Log("backend", "transcribe")
                .error("the recognition result could not be encoded; no checkpoint: " +
                       Log::describe(std::current_exception()));
        }
        // The raw reply and the encoded result go over together, with the begin handle that ties
        // them to their record.
        if (encoded)
            context.outbox->checkpointResponse(begin, identity->operationKind, reply.response.body, std::move(*encoded));
    }
    return transcription;
}

} // namespace scrivet
