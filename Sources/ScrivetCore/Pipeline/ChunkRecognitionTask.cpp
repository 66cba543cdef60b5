// The recognition task of one chunk: speech gate, recipe (replayed from a durable take's outbox or
// selected fresh from the session), the primary pass with its retries, the unbiased density re-pass
// of a sparse biased result, the hallucination filter, and the side results left in the session.

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Audio/AudioNormalize.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Model/TakeLatency.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"
#include "ScrivetCore/Pipeline/DictationPipelineDetail.hpp"
#include "ScrivetCore/Pipeline/HallucinationFilter.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <chrono>
#include <cmath>

namespace scrivet {

// Turns one audio chunk into its transcript, or into nothing when there is no speech or no usable
// text. makeTask gathers what the work needs into a constant input, and runChunkTask gates and
// encodes the audio, settles the recipe, sends it through ChunkPass, may add an unbiased pass, and
// filters the result. The session is held weakly and locked only for moments, to choose a recipe
// or leave a side result, so the input does not keep it alive. Once it is gone, a fresh recipe
// ends in cancellation, while side results are simply skipped.
struct ChunkedTranscriptionSession::ChunkTaskInput {
    std::weak_ptr<ChunkedTranscriptionSession> session;
    AudioChunk chunk;
    std::optional<ASRTakeRequestContext> requestContext;
    std::shared_ptr<TranscriptionProvider> transcriber;
    TranscriptionEngine engine = TranscriptionEngine::groq;
    std::int64_t sampleRate = 16000;
    // Further attempts after the first, so 1 allows two sends.
    int transcriptionRetries = 1;
    std::optional<std::string> language;
    // Held by reference: the clock must outlive the task.
    Clock& clock;
};

// The closure shares ownership of the input, which therefore lives as long as the task. The
// initialisers are positional and must follow the field order of ChunkTaskInput. The session must
// itself be owned by a shared_ptr, or weak_from_this gives an empty link.
std::shared_ptr<ChunkedTranscriptionSession::ChunkTask> ChunkedTranscriptionSession::makeTask(AudioChunk chunk) {
    auto input = std::make_shared<const ChunkTaskInput>(ChunkTaskInput{weak_from_this(), std::move(chunk),
                                                                       requestContext, transcriber, engine,
                                                                       parameters.sampleRate, transcriptionRetries,
                                                                       language, clock_});
    return std::make_shared<ChunkTask>([input](CancelToken token) { return runChunkTask(*input, token); });
}

namespace {

using PipelineDetail::logBias;
using PipelineDetail::retriableWithoutDurability;
using PipelineDetail::wordCount;

bool isTrackingTake(const std::optional<ASRTakeRequestContext>& context) {
    return context && context->latencyClock && context->latencyClock->snapshot().has_value();
}

// Rounds instead of truncating, so that a product just below a whole frame does not lose one; the
// range built from it is compared for equality with a persisted one. At 16,000 Hz, 1.5 s gives
// 24,000. Negative times give 0, as converting a negative double to unsigned is undefined.
std::uint64_t startFrameOf(double startTime, std::int64_t sampleRate) {
    const double frame = std::round(startTime * double(sampleRate));
    return frame > 0 ? static_cast<std::uint64_t>(frame) : 0;
}

// One recognition pass of a chunk: replayed, or sent with its own retry rules.
struct ChunkPass {
    // Most members refer to locals of runChunkTask or to its input, so a pass must not outlive
    // that call.
    TranscriptionProvider& transcriber;
    const std::optional<ASRTakeRequestContext>& context;
    const std::string& wav;
    const DurableASRChunkRange& range;
    TranscriptionEngine engine;
    const std::optional<std::string>& language;
    Clock& clock;
    bool durable;
    bool carriesKind;
    const CancelToken& token;

    // Repeats attempt1 until it succeeds or the rules give up; `limit` counts the retries, so 0
    // means a single attempt. Durable takes follow the classifier and wait the delay it names,
    // while others retry at once and only for errors that retriableWithoutDurability accepts.
    Transcription run(const std::string& name, const std::optional<std::string>& prompt,
                      const std::vector<std::string>& promptTerms, int limit,
                      const std::optional<DurableASRReplayArtifacts>& artifacts) const {
        std::exception_ptr lastError = std::make_exception_ptr(ScrivetError::network("unknown"));
        // A negative limit sends nothing and fails with the placeholder network error.
        if (limit < 0) std::rethrow_exception(lastError);
        int attempt = 0;
        for (;;) {
            try {
                return attempt1(name, prompt, promptTerms, attempt, artifacts);
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                if (durable) {
                    // Checked before the classification, so the last attempt's error goes out as
                    // it was thrown.
                    if (attempt >= limit) throw;
                    const ASRRetryDisposition disposition = ASRRetryClassifier::classify(error, 0.5);
                    std::optional<double> delay;
                    if (const auto* retry = std::get_if<ASRRetryDisposition::Retry>(&disposition.value))
                        delay = retry->after;
                    if (const auto* busy = std::get_if<ASRRetryDisposition::OperationInProgress>(&disposition.value))
                        delay = busy->after;
                    if (std::holds_alternative<ASRRetryDisposition::Cancelled>(disposition.value))
                        throw CancellationError{};
                    // No delay means the error is not retriable. A delay of exactly 5 s is still
                    // waited out; a longer one gives the error to the caller.
                    if (!delay || *delay > 5.0) throw;
                    if (*delay > 0) {
                        const auto nanos = std::chrono::nanoseconds(static_cast<std::int64_t>(*delay * 1e9));
                        clock.sleep(std::chrono::duration_cast<Duration>(nanos), token);
                    }
                    ++attempt;
                } else {
                    if (!retriableWithoutDurability(error)) throw;
                    lastError = error;
                    ++attempt;
                    // With a limit of 1, the first failure makes attempt 1 and tries again; the
                    // second makes it 2 and rethrows.
                    if (attempt > limit) std::rethrow_exception(lastError);
                }
            }
        }
    }

private:
    // One attempt. Given artifacts, a checkpointed result is returned without calling the
    // provider, and otherwise the persisted request is replayed; name, prompt and terms matter
    // only for a fresh request.
    Transcription attempt1(const std::string& name, const std::optional<std::string>& prompt,
                           const std::vector<std::string>& promptTerms, int attempt,
                           const std::optional<DurableASRReplayArtifacts>& artifacts) const {
        if (artifacts) {
            if (artifacts->checkpointedResult) return artifacts->checkpointedResult->transcription();
            auto* replaying = dynamic_cast<DurableTranscriptionReplayProvider*>(&transcriber);
            if (!replaying || !context)
                throw ScrivetError::invalidAudio("transcription provider cannot replay persisted ASR bytes");
            return replaying->replayDurableTranscription(*artifacts, *context, token);
        }
        // Without durability a retry goes out without the bias prompt, under an operation kind of
        // its own when kinds are carried. A durable retry keeps the prompt and so repeats the same
        // request.
        const bool dropPrompt = prompt && attempt >= 1 && !durable;
        TranscriptionOptions options;
        options.prompt = dropPrompt ? std::nullopt : prompt;
        options.language = language;
        options.temperature = 0;
        options.engine = engine;
        options.requestContext = context;
        if (carriesKind) options.operationKind = dropPrompt ? ASRSemanticOperation::promptDrop(name) : name;
        options.chunkRange = range;
        options.promptTerms = promptTerms;
        if (dropPrompt) logBias("chunk retry attempt " + std::to_string(attempt) + ": bias prompt dropped");
        return transcriber.transcribe(wav, options, token);
    }
};

} // namespace

std::optional<ChunkedTranscriptionSession::ChunkTranscript> ChunkedTranscriptionSession::runChunkTask(
    const ChunkTaskInput& in, const CancelToken& token) {
    checkCancellation(token);
    const std::int64_t sequence = in.chunk.sequence;
    const std::vector<float> normalized = AudioNormalize::normalized(in.chunk.samples);
    // Silence ends the task before a recipe is selected or a request made.
    if (!AudioGate::hasSpeech(normalized)) return std::nullopt;
    const std::string wav = WAVEncoder::encode(normalized, in.sampleRate, 1.0f);
    const DurableASRChunkRange range{sequence, startFrameOf(in.chunk.startTime, in.sampleRate),
                                     std::uint64_t(normalized.size())};
    const auto& context = in.requestContext;
    const bool durable = context && context->durabilityEnabled;

    // The recipe: persisted by an interrupted run of this take, or selected now.
    std::optional<ChunkBiasPrompt> bias;
    std::string primaryName;
    std::optional<DurableASRReplayArtifacts> primaryArtifacts;
    std::optional<DurableASRReplayArtifacts> persisted;
    if (context) persisted = context->persistedPrimaryChunkArtifacts(sequence, token);
    if (persisted) {
        const DurableASRRequestSnapshot& request = persisted->request;
        // A persisted recipe belongs to the exact frames it was made for; with other boundaries
        // its result would be attached to the wrong audio.
        if (request.chunkRange && *request.chunkRange != range)
            throw ScrivetError::invalidAudio("recovered chunk boundaries differ from the persisted ASR recipe");
        if (request.prompt) {
            // The terms are needed as well as the prompt, because the hallucination filter at the
            // end works from them.
            if (!request.promptTerms || request.promptTerms->empty())
                throw ScrivetError::invalidAudio("recovered biased chunk is missing its prompt-filter recipe");
            bias = ChunkBiasPrompt{*request.promptTerms, *request.prompt};
            if (auto session = in.session.lock()) session->recordUsedPromptTerms(bias->terms);
        }
        primaryName = ASRSemanticOperation::recipeBase(request.operationKind);
        // Moved last: `request` refers into `persisted` and must not be used after this.
        primaryArtifacts = std::move(persisted);
    } else {
        ChunkRecipeSelection selection;
        {
            // The inner block releases the session before the slow recognition starts.
            auto session = in.session.lock();
            if (!session) throw CancellationError{};
            selection = session->nextRecipeSelection(range);
        }
        if (selection.coordinate) {
            const std::string ns = "chunk/" + std::to_string(sequence);
            // The coordinate is registered before anything is sent. A missing context or a refused
            // registration fails the chunk.
            if (!context || !context->registerRecipeCoordinate(ns, *selection.coordinate))
                throw ScrivetError::invalidAudio("chunk ASR recipe coordinate changed after selection");
        }
        bias = std::move(selection.bias);
        primaryName = ASRSemanticOperation::chunk(sequence, bias ? "biased" : "unbiased");
    }
    if (context && context->latencyClock)
        context->latencyClock->markChunk(sequence, LatencyInstrumentation::Stage::chunkReady);

    const std::vector<std::string> biasTerms = bias ? bias->terms : std::vector<std::string>{};
    const ChunkPass pass{*in.transcriber, context, wav, range, in.engine, in.language,
                         in.clock, durable,          durable || isTrackingTake(context), token};
    // A durable take gets one retry at most: 3 becomes 1, and 0 stays 0.
    const int limit = durable ? std::min(in.transcriptionRetries, 1) : in.transcriptionRetries;
    const std::optional<std::string> prompt = bias ? std::optional<std::string>(bias->prompt) : std::nullopt;
    Transcription final = pass.run(primaryName, prompt, biasTerms, limit, primaryArtifacts);

    // A biased pass that came back sparse for the speech it covers gets one unbiased re-pass, which
    // wins only when the biased result collapsed.
    if (bias) {
        const double speech = AudioGate::speechSeconds(normalized);
        const std::int64_t biasedWords = wordCount(final.text);
        // Only chunks with at least 10 s of speech are judged. For 12 s, 17 words are about 1.42 a
        // second and trigger the re-pass, while 18 are exactly 1.5 and do not.
        if (speech >= 10.0 && double(biasedWords) / speech < 1.5) {
            const std::string densityName = ASRSemanticOperation::chunk(sequence, "density-unbiased");
            try {
                std::optional<DurableASRReplayArtifacts> artifacts;
                if (context) artifacts = context->replayArtifacts(densityName, token);
                // A single attempt without prompt or terms; artifacts found under the density name
                // are used in place of a new request.
                Transcription repass = pass.run(densityName, std::nullopt, {}, 0, artifacts);
                const std::int64_t repassWords = wordCount(repass.text);
                if (PipelineDetail::collapsed(repassWords, biasedWords)) {
                    logBias("chunk " + std::to_string(sequence) + " bias REJECTED — collapsed to " +
                            std::to_string(biasedWords) + "w over " + std::to_string(in.chunk.duration) +
                            "s; kept unbiased re-pass " + std::to_string(repassWords) + "w");
                    final = std::move(repass);
                }
            } catch (const CancellationError&) {
                // Cancellation has to end the task, so it must not reach the handler below, which
                // keeps the biased result.
                throw;
            } catch (...) {
                // The biased result stands.
                logBias("chunk " + std::to_string(sequence) + " density re-pass failed (" +
                        pipelineErrorDescription(std::current_exception()) + ") — kept the biased result");
            }
        }
    }

    if (auto session = in.session.lock()) session->recordDetectedLanguage(final.language);
    // The bias terms are passed even when the unbiased re-pass won. Echoed terms are recorded
    // before the text is checked, so they count even if the filter leaves no text.
    const HallucinationFilter::FilterOutcome outcome =
        HallucinationFilter::filtered(final.text, final.segments, biasTerms, in.chunk.duration, std::nullopt);
    if (!outcome.echoedPromptTerms.empty())
        if (auto session = in.session.lock()) session->recordEchoedTerms(outcome.echoedPromptTerms);
    if (!outcome.text) return std::nullopt;
    std::string text = Text::trimmed(*outcome.text);
    if (text.empty()) return std::nullopt;
    // Recorded before the text is moved into the returned transcript.
    if (auto session = in.session.lock()) session->recordCompletedText(sequence, text);
    return ChunkTranscript{sequence, std::move(text)};
}

} // namespace scrivet
