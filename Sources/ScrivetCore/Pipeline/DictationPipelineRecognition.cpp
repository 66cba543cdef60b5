/*
 * Carries out a transcription request, either live or from what was persisted for the same
 * operation, and repeats it when it fails. transcribeWithRetry builds the options and runs the
 * attempts, and each attempt goes through replayAwareTranscribe, which decides between provider
 * and stored artifacts. Durable requests keep their recipe and are repeated at most once, while
 * the others lose their prompt after the first failure.
 */
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Pipeline/DictationPipelineDetail.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <chrono>
#include <cmath>

namespace scrivet {

namespace {

// Compares the stored request with the one about to be made. Missing stored terms count as an
// empty list, and the same terms in another order do not match.
bool recipeMatches(const DurableASRRequestSnapshot& snapshot, const TranscriptionOptions& options) {
    if (snapshot.prompt != options.prompt) return false;
    if (snapshot.language != options.language) return false;
    if (snapshot.engine != toRaw(options.engine)) return false;
    if (snapshot.temperature != options.temperature) return false;
    if (snapshot.chunkRange != options.chunkRange) return false;
    const std::vector<std::string> persisted = snapshot.promptTerms.value_or(std::vector<std::string>{});
    return persisted == options.promptTerms;
}

} // namespace

// Consults stored artifacts only for a retry replay with an operation kind; otherwise, or when
// nothing is stored, it calls the provider. A stored recipe that differs throws, because its
// result would answer another question. A checkpointed result is returned without any provider
// call.
Transcription DictationPipeline::replayAwareTranscribe(std::string_view audioWAV, const TranscriptionOptions& options,
                                                       const CancelToken& token) const {
    const bool consult = options.requestContext && options.requestContext->isRetryReplay && options.operationKind;
    if (!consult) return transcriber->transcribe(audioWAV, options, token);
    auto artifacts = options.requestContext->replayArtifacts(*options.operationKind, token);
    if (!artifacts) return transcriber->transcribe(audioWAV, options, token);
    if (!recipeMatches(artifacts->request, options))
        throw ScrivetError::invalidAudio("recovered pipeline branch differs from its persisted ASR recipe");
    if (artifacts->checkpointedResult) return artifacts->checkpointedResult->transcription();
    auto* replaying = dynamic_cast<DurableTranscriptionReplayProvider*>(transcriber.get());
    if (!replaying) throw ScrivetError::invalidAudio("transcription provider cannot replay persisted ASR bytes");
    return replaying->replayDurableTranscription(*artifacts, *options.requestContext, token);
}

Transcription DictationPipeline::transcribeWithRetry(std::string_view audioWAV, const std::optional<std::string>& prompt,
                                                     TranscriptionEngine engine,
                                                     const std::optional<std::string>& language,
                                                     const std::optional<ASRTakeRequestContext>& requestContext,
                                                     const std::string& operationKind,
                                                     const std::vector<std::string>& promptTerms,
                                                     const CancelToken& token) const {
    const bool durable = requestContext && requestContext->durabilityEnabled;
    // This counts repeats, not attempts: 2 allows three requests, and a durable request gets two
    // at most.
    const int retries = durable ? std::min(transcriptionRetries, 1) : transcriptionRetries;
    // Replaced by the first retriable failure; it is thrown as it stands only if a negative retry
    // count keeps the loop from running.
    std::exception_ptr lastError = std::make_exception_ptr(ScrivetError::network("unknown"));
    int attempt = 0;
    while (attempt <= retries) {
        TranscriptionOptions options;
        options.language = language;
        options.temperature = 0;
        options.engine = engine;
        options.requestContext = requestContext;
        if (durable) options.operationKind = operationKind;
        // A repeat without durability goes out with neither prompt nor terms. A durable one keeps
        // both, since recipeMatches compares them on replay.
        if (attempt >= 1 && prompt && !durable) {
            PipelineDetail::logBias("retry attempt " + std::to_string(attempt) + ": bias prompt dropped");
        } else {
            options.prompt = prompt;
            options.promptTerms = promptTerms;
        }
        try {
            return replayAwareTranscribe(audioWAV, options, token);
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            if (durable) {
                if (attempt >= retries) throw;
                // The classifier supplies the wait. Cancellation becomes CancellationError, and no
                // delay or one above 5 seconds rethrows the error; a delay of exactly 5 is still
                // waited out, and 0 repeats at once.
                const ASRRetryDisposition disposition = ASRRetryClassifier::classify(error, 0.5);
                std::optional<double> delay;
                if (const auto* retry = std::get_if<ASRRetryDisposition::Retry>(&disposition.value)) delay = retry->after;
                if (const auto* busy = std::get_if<ASRRetryDisposition::OperationInProgress>(&disposition.value))
                    delay = busy->after;
                if (std::holds_alternative<ASRRetryDisposition::Cancelled>(disposition.value)) throw CancellationError{};
                if (!delay || *delay > 5.0) throw;
                if (*delay > 0) {
                    const auto nanos = std::chrono::nanoseconds(static_cast<std::int64_t>(*delay * 1e9));
                    clock.sleep(std::chrono::duration_cast<Duration>(nanos), token);
                }
                ++attempt;
            } else {
                if (!PipelineDetail::retriableWithoutDurability(error)) throw;
                lastError = error;
                ++attempt;
            }
        }
    }
    // Reached when repeats without durability are used up; durable failures leave from inside the
    // loop.
    std::rethrow_exception(lastError);
}

} // namespace scrivet
