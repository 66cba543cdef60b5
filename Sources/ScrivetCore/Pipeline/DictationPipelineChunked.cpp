// The chunked route of a long take: the session built when recording starts, the run at the stop
// that joins the chunk texts and runs the post stage (or falls back to one whole-file batch run),
// and the durable retry that re-chunks recorded samples.

#include "ScrivetCore/Model/DictationLanguages.hpp"
#include "ScrivetCore/Model/TakeLatency.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Pipeline/DictationPipelineDetail.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

namespace scrivet {

namespace {

using Continuation = AsyncStream<PipelineEvent>::Continuation;

// Ends the stream with ScrivetError cancelled in place of the CancellationError that was caught,
// and without a `failed` event; endWithFailure yields one first.
void endCancelled(const Continuation& continuation) {
    continuation.finish(std::make_exception_ptr(ScrivetError::cancelled()));
}

// Passes the events of an inner run on, in order; rethrows the error it ends with.
void forward(AsyncStream<PipelineEvent>& inner, const Continuation& outer, const CancelToken& token) {
    while (auto event = inner.next(token)) outer.yield(std::move(*event));
}

constexpr std::string_view noWholeFileText = "recovered chunk run cannot become a whole-file ASR operation";

} // namespace

// A single chosen language wins over detection: with {"de"} and a detected "en" the answer is
// "de". With several chosen, the detected code counts only if it is in the set, otherwise
// setPrimary decides. With none chosen, any code that whisperLangCode accepts is returned.
std::string DictationPipeline::resolveChunkedLanguage(const std::vector<std::string>& languages,
                                                      const std::optional<std::string>& detected) {
    if (languages.size() == 1) return languages.front();
    const std::string code = DictationLanguages::whisperLangCode(detected.value_or(""));
    // Nothing usable was detected, so the result is empty even when several languages are chosen;
    // the primary one stands in only for a recognised code outside the set.
    if (code.empty()) return "";
    if (languages.empty() || setContains(languages, code)) return code;
    return setPrimary(languages);
}

// Shared by the live and the recovered route. It does not validate the parameters, so a caller
// with unchecked values must do that first, as makeChunkedSession does.
std::shared_ptr<ChunkedTranscriptionSession> DictationPipeline::buildChunkedSession(
    const DictionarySnapshot& snapshot, TranscriptionEngine transcriptionEngine,
    const ChunkedTranscriptionParameters& parameters, const std::vector<std::string>& languages,
    std::optional<ASRTakeRequestContext> requestContext, std::int64_t chunkingPolicyVersion) const {
    // With no language or several, `language` stays unset and biasing stays on. Biasing is turned
    // off only when the single chosen language is not English, and the session then gets an empty
    // provider.
    std::optional<std::string> language;
    bool biased = true;
    if (languages.size() == 1) {
        language = languages.front();
        biased = isEnglishLang(languages.front());
    }
    ChunkedTranscriptionSession::PromptProvider provider;
    if (biased) {
        // Copies of the applier and the dictionary: the provider is called from chunk tasks while the
        // user's dictionary may change. The copy is sorted here, once, so that chunk tasks calling at
        // the same time only read it.
        UserDictionary copy = snapshot.dictionary;
        (void)copy.allShared();
        // The lambda owns its applier and dictionary but holds the clock by reference, so the
        // clock must outlive every call the session makes to the provider.
        provider = [applier = applier, dict = std::move(copy),
                    &clock = clock](const std::string& draft) -> std::optional<ChunkBiasPrompt> {
            // Terms are picked anew for each draft. The prompt is built from them before they are
            // moved into the result, and a draft that yields no prompt gets no bias at all.
            std::vector<std::string> terms = applier.asrBiasTermsForDraft(draft, dict, clock.now());
            std::optional<std::string> prompt = applier.asrPrompt(terms);
            if (!prompt) return std::nullopt;
            return ChunkBiasPrompt{std::move(terms), std::move(*prompt)};
        };
    }
    return ChunkedTranscriptionSession::make(transcriber, transcriptionEngine, std::move(provider), parameters,
                                             transcriptionRetries, std::move(language), std::move(requestContext),
                                             chunkingPolicyVersion, clock);
}

// The romanize flag has no effect on the session; it matters only in the post stage, which
// receives it through runChunked.
std::shared_ptr<ChunkedTranscriptionSession> DictationPipeline::makeChunkedSession(
    const DictionarySnapshot& snapshot, TranscriptionEngine transcriptionEngine,
    const ChunkedTranscriptionParameters& parameters, const std::vector<std::string>& languages, bool /*romanize*/,
    std::optional<ASRTakeRequestContext> requestContext, std::int64_t chunkingPolicyVersion) const {
    // Live parameters come from settings and the command line; bad ones would cut a chunk per frame.
    validateChunkingParameters(parameters);
    return buildChunkedSession(snapshot, transcriptionEngine, parameters, languages, std::move(requestContext),
                               chunkingPolicyVersion);
}

// Arguments are taken by value and the pipeline itself is copied into the task, because the body
// may still be running after this call has returned. The lambda is mutable so that the fallback
// audio can be moved out of it.
AsyncStream<PipelineEvent> DictationPipeline::runChunked(
    std::shared_ptr<ChunkedTranscriptionSession> session, std::string fallbackAudioWAV, DictionarySnapshot snapshot,
    std::string lastPartial, bool enhanceEnabled, FormattingMode mode, TranscriptionEngine transcriptionEngine,
    std::optional<DestinationContext> context, std::vector<std::string> languages, bool romanize,
    std::optional<ASRTakeRequestContext> requestContext, bool allowWholeFileFallback) const {
    return AsyncStream<PipelineEvent>::produce(
        [self = *this, session = std::move(session), fallbackAudioWAV = std::move(fallbackAudioWAV),
         snapshot = std::move(snapshot), lastPartial = std::move(lastPartial), enhanceEnabled, mode,
         transcriptionEngine, context = std::move(context), languages = std::move(languages), romanize,
         requestContext = std::move(requestContext),
         allowWholeFileFallback](const Continuation& continuation, CancelToken token) mutable {
            // The consumer stopping cancels this task (through the token) and every chunk task.
            continuation.setOnTermination([session] { session->cancel(); });
            self.runChunkedBody(*session, std::move(fallbackAudioWAV), snapshot, lastPartial, enhanceEnabled, mode,
                                transcriptionEngine, context, languages, romanize, requestContext,
                                allowWholeFileFallback, continuation, token);
        });
}

// Waits for the session's joined result, then takes one of four ways: failure, whole-file run, no
// speech, or the post stage. Each way must finish the continuation before returning, so a new
// early return has to do so too.
void DictationPipeline::runChunkedBody(ChunkedTranscriptionSession& session, std::string fallbackAudioWAV,
                                       const DictionarySnapshot& snapshot, const std::string& lastPartial,
                                       bool enhanceEnabled, FormattingMode mode, TranscriptionEngine transcriptionEngine,
                                       const std::optional<DestinationContext>& context,
                                       const std::vector<std::string>& languages, bool romanize,
                                       const std::optional<ASRTakeRequestContext>& requestContext,
                                       bool allowWholeFileFallback, const Continuation& continuation,
                                       const CancelToken& token) const {
    const std::string takeId = requestContext ? requestContext->takeID : Uuid::random().lowercaseString();
    // Measured from the start of this run, so the logged asr time leaves out chunk work done
    // before it.
    const std::uint64_t start = clock.uptimeNanos();

    // Called at most once, as the run's last step: the whole-file run takes the audio over.
    auto wholeFile = [&](bool noResult) {
        session.cancel();
        // Only the no-result case needs this test, since the error path checks the same flag
        // before it calls here. A recovered run passes empty audio, so there would be nothing to
        // transcribe.
        if (noResult && !allowWholeFileFallback) {
            PipelineDetail::endWithFailure(continuation, std::make_exception_ptr(ScrivetError::invalidAudio(std::string(noWholeFileText))));
            return;
        }
        // The inner run does its own post stage and its events are passed on, which is why callers
        // return straight after wholeFile.
        AsyncStream<PipelineEvent> inner = run(std::move(fallbackAudioWAV), snapshot, lastPartial, enhanceEnabled, mode,
                                               transcriptionEngine, context, languages, romanize, requestContext,
                                               "fallback");
        std::exception_ptr error;
        try {
            forward(inner, continuation, token);
            continuation.finish();
            return;
        } catch (const CancellationError&) {
            endCancelled(continuation);
            return;
        } catch (...) {
            error = std::current_exception();
        }
        PipelineDetail::endWithFailure(continuation, std::move(error));
    };

    std::optional<ChunkedTranscriptionResult> result;
    std::exception_ptr error;
    try {
        result = session.finish(token);
    } catch (const CancellationError&) {
        endCancelled(continuation);
        return;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Must come before the fallback decision, or a cancelled take would be transcribed again
        // from the whole file.
        if (PipelineDetail::isCancelledOutcome(error)) {
            PipelineDetail::endWithFailure(continuation, std::move(error));
            return;
        }
        // A durable take keeps its chunk error and ends as failed, even where whole-file fallback
        // is allowed. That flag still lets it fall back when the session returns no result.
        const bool durable = requestContext && requestContext->durabilityEnabled;
        if (allowWholeFileFallback && !durable) {
            error = nullptr;
            wholeFile(false);
            return;
        }
        // Placed ahead of the failure event, so the consumer hears of the failure only after this
        // call has returned.
        session.cancelAndWait();
        PipelineDetail::endWithFailure(continuation, std::move(error));
        return;
    }
    // No result is not the same as an empty transcript: this goes to the whole-file run, while a
    // result holding only whitespace ends below as no speech, without error.
    if (!result) {
        wholeFile(true);
        return;
    }

    const std::string raw = Text::trimmed(result->rawTranscript);
    if (raw.empty()) {
        continuation.yield(PipelineEvent::noSpeech());
        continuation.finish();
        return;
    }
    TakeLatencyClock* const latencyClock = requestContext ? requestContext->latencyClock.get() : nullptr;
    if (latencyClock) latencyClock->markOnce(LatencyInstrumentation::Stage::rawTranscriptReady);
    const std::string effectiveLanguage = resolveChunkedLanguage(languages, result->detectedLanguage);
    const std::vector<std::string> promptTerms = session.biasPromptTermsUsed();
    PipelineDetail::logBias("tier=chunked promptTerms=[" + PipelineDetail::joined(promptTerms) + "]");
    const std::uint64_t asrEnd = clock.uptimeNanos();

    // The word counts, tail outcome, recovered confusions, context terms and Soniox fields keep
    // their defaults on this route.
    PostInput post;
    post.raw = raw;
    // A borrowed pointer: the snapshot lives in the task's lambda, so it is valid only until this
    // body returns.
    post.dict = &snapshot.dictionary;
    post.enhanceEnabled = enhanceEnabled;
    post.mode = mode;
    post.biasTier = "chunked";
    post.promptTerms = promptTerms;
    post.echoTerms = session.promptEchoTermsObserved();
    post.context = context;
    post.effectiveLanguage = effectiveLanguage;
    post.romanize = romanize;
    post.takeId = takeId;
    if (requestContext) post.latencyMarks = requestContext->latencyMarks;
    try {
        // A failure here ends the run without a whole-file attempt, although the raw transcript
        // was obtained.
        emitPostTranscription(post, continuation, token);
    } catch (const CancellationError&) {
        endCancelled(continuation);
        return;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        PipelineDetail::endWithFailure(continuation, std::move(error));
        return;
    }
    if (latencyClock) latencyClock->markOnce(LatencyInstrumentation::Stage::finalTextReady);

    const std::uint64_t end = clock.uptimeNanos();
    // Both times are cut to whole milliseconds and post is their difference, so the parts always
    // add up to the total. With asrEnd 1,999,999 ns and end 3,000,000 ns after start, the line
    // shows asr=1, post=2, total=3.
    const std::int64_t asrMs = std::int64_t((asrEnd - start) / 1'000'000);
    const std::int64_t totalMs = std::int64_t((end - start) / 1'000'000);
    latencyLog().write(pipelineLogLevel, "take=" + takeId + " asr=" + std::to_string(asrMs) + "ms post=" +
                                             std::to_string(totalMs - asrMs) + "ms total=" + std::to_string(totalMs) +
                                             "ms tier=chunked");
    continuation.finish();
}

// The checks throw directly to the caller, before any stream exists, so a refused retry produces
// no `failed` event.
AsyncStream<PipelineEvent> DictationPipeline::runRecoveredChunked(
    std::span<const float> samples, DictionarySnapshot snapshot, const ChunkedTranscriptionParameters& parameters,
    bool enhanceEnabled, FormattingMode mode, TranscriptionEngine transcriptionEngine,
    std::optional<DestinationContext> context, std::vector<std::string> languages, bool romanize,
    const ASRTakeRequestContext& requestContext, std::int64_t chunkingPolicyVersion) const {
    if (chunkingPolicyVersion != 1 && chunkingPolicyVersion != 2)
        throw ScrivetError::invalidAudio("unsupported chunking policy version " + std::to_string(chunkingPolicyVersion));
    if (!requestContext.durabilityEnabled || !requestContext.isRetryReplay)
        throw ScrivetError::invalidAudio("recovered chunk run requires a prepared retry context");
    // The length must be strictly above the gate: at 16,000 Hz with a gate of 20 s, 320,000
    // samples are refused and 320,001 pass. The negated comparison also refuses a gate that is
    // NaN.
    if (samples.empty() ||
        !(double(samples.size()) / double(parameters.sampleRate) > parameters.shortDictationGateSeconds))
        throw ScrivetError::invalidAudio("recovered chunk run requires a long take");

    // The recorded policy is used as recorded: the take must be cut where it was cut before.
    auto session = buildChunkedSession(snapshot, transcriptionEngine, parameters, languages, requestContext,
                                       chunkingPolicyVersion);
    // Feeds the take in slices of a fiftieth of a second, 320 samples at 16,000 Hz. Below 50 Hz
    // the division would give 0 and the loop would never advance, hence the minimum of 1.
    const std::size_t slice = parameters.sampleRate >= 50 ? std::size_t(parameters.sampleRate / 50) : 1;
    for (std::size_t at = 0; at < samples.size(); at += slice)
        session->append(samples.subspan(at, std::min(slice, samples.size() - at)));
    // All samples are appended before the run starts and asks the session to finish. The empty
    // audio is acceptable only because the final `false` forbids the whole-file run.
    return runChunked(std::move(session), std::string(), std::move(snapshot), std::string(), enhanceEnabled, mode,
                      transcriptionEngine, std::move(context), std::move(languages), romanize, requestContext, false);
}

} // namespace scrivet
