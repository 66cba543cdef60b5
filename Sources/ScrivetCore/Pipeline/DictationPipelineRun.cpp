/*
 * Turns one dictation take into a stream of pipeline events, from recorded audio or from a
 * transcript that already exists. The batch path gates the audio for speech, transcribes it with
 * dictionary bias, filters hallucinated text and passes the rest on; the pretranscribed path
 * starts at that last stage. Both meet in emitPostTranscription, which publishes the raw
 * transcript first and then completes with cleaned text, falling back to the raw words when
 * clean-up fails. Their producers run under runGuarded, so errors thrown there end the stream. The
 * preview stands apart: it returns a single result under a deadline and yields no events.
 */
#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Groq/CleanupPrompt.hpp"
#include "ScrivetCore/Model/EnhanceServerTiming.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Pipeline/ChunkedCleanup.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Pipeline/DictationPipelineDetail.hpp"
#include "ScrivetCore/Pipeline/HallucinationFilter.hpp"
#include "ScrivetCore/Pipeline/TextHygiene.hpp"
#include "ScrivetCore/Support/Deadline.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <chrono>
#include <cmath>

namespace scrivet {

using PipelineDetail::logBias;

// --- The value, its loggers and error descriptions ---------------------------------------------------

DictationPipeline::DictationPipeline(std::shared_ptr<TranscriptionProvider> transcriber,
                                     std::shared_ptr<EnhancementProvider> enhancer, DictionaryApplier applier,
                                     int transcriptionRetries, CleanupHostResolver cleanupHostResolver,
                                     Clock& clock)
    : transcriber(std::move(transcriber)),
      enhancer(std::move(enhancer)),
      applier(std::move(applier)),
      transcriptionRetries(transcriptionRetries),
      cleanupHostResolver(std::move(cleanupHostResolver)),
      clock(clock) {}

// Works on a copy, so this pipeline keeps its resolver. With a null resolver, both the final
// clean-up and the preview use the supabase host.
DictationPipeline DictationPipeline::withoutCleanupRouting() const {
    DictationPipeline copy = *this;
    copy.cleanupHostResolver = nullptr;
    return copy;
}

Date DictationPipeline::now() const { return clock.now(); }

std::string pipelineErrorDescription(const std::exception_ptr& error) { return Log::describe(error); }

// The function-local static is built on first use, and its initialization is thread-safe, so
// logging needs no set-up order.
const Log& biasLog() {
    static const Log log("com.scrivet.core", "bias");
    return log;
}

const Log& latencyLog() {
    static const Log log("com.scrivet.core", "latency");
    return log;
}

namespace {

using Continuation = AsyncStream<PipelineEvent>::Continuation;

// An absent count prints as a dash, which keeps a pass without a count distinct from one that
// counted zero words.
std::string countOrDash(const std::optional<std::int64_t>& count) { return count ? std::to_string(*count) : "-"; }

// The final handler of every run: a task cancellation ends the stream with ScrivetError cancelled and
// no event; any other error yields `failed` and ends the stream with it.
template <class Body>
void runGuarded(const Continuation& continuation, Body&& body) {
    // The error is kept outside the try block so that the failure event is sent after the handler
    // has been left.
    std::exception_ptr error;
    try {
        body();
        // Closing the stream normally is the last step of the try block, so it happens only when
        // the body returned without throwing.
        continuation.finish();
        return;
    } catch (const CancellationError&) {
        continuation.finish(std::make_exception_ptr(ScrivetError::cancelled()));
        return;
    } catch (...) {
        error = std::current_exception();
    }
    PipelineDetail::endWithFailure(continuation, std::move(error));
}

// The words of a text under the hallucination filter's phrase normalization.
std::size_t normalizedWordCount(std::string_view text) {
    // Empty pieces are left out, so two spaces in a row do not count as a word.
    std::size_t count = 0;
    for (const auto& piece : Text::split(HallucinationFilter::normalize(text), " "))
        if (!piece.empty()) ++count;
    return count;
}

// English takes use the full candidate search, which also depends on the date. Other languages get
// the orthographic search alone, with a flag that tells it whether the language is CJK.
std::vector<CleanupHint> hintsFor(const DictionaryApplier& applier, std::string_view raw, const UserDictionary& dict,
                                  std::string_view language, Date now) {
    if (DictationPipeline::isEnglishLang(language)) return applier.candidateHints(raw, dict, now);
    return applier.orthographicCandidateHints(raw, dict, DictationPipeline::isCJK(language));
}

} // namespace

// --- Post-transcription stage ------------------------------------------------------------------------

void DictationPipeline::emitPostTranscription(const PostInput& in, const Continuation& continuation,
                                              const CancelToken& token) const {
    using Stage = LatencyInstrumentation::Stage;
    // A borrowed pointer that may be null: takes without latency marks run the same path and
    // record nothing. The shared pointer in the input keeps the object alive for the whole call.
    TakeLatencyMarks* const marks = in.latencyMarks.get();
    auto mark = [&](Stage stage) {
        if (marks) marks->mark(stage, clock.uptimeNanos());
    };
    mark(Stage::evidenceAccepted);
    // The raw transcript goes out before any clean-up work, so a consumer has the words even when
    // the clean-up is slow or fails.
    continuation.yield(PipelineEvent::finalTranscript(in.raw));
    const bool english = isEnglishLang(in.effectiveLanguage);
    const std::optional<std::string> scriptMode =
        in.romanize ? std::optional<std::string>("romanize") : std::nullopt;
    // Hints are computed before the skip decision because that decision depends on them. The trace
    // therefore lists them even when clean-up is switched off.
    const std::vector<CleanupHint> hints = hintsFor(applier, in.raw, *in.dict, in.effectiveLanguage, now());

    BiasTrace trace;
    trace.tier = in.biasTier;
    trace.promptTerms = in.promptTerms;
    for (const auto& hint : hints) trace.hintTerms.push_back(hint.canonical);
    trace.echoTerms = in.echoTerms;
    trace.contextTerms = in.contextTerms;
    trace.recoveredConfusions = in.recoveredConfusions;
    trace.asrWordCounts = in.asrWordCounts;
    trace.tailOutcome = in.tailOutcome;

    // Each path that returns normally from this method calls this exactly once, so a consumer sees
    // one completed event per transcript. The final mark follows the yield, and the trace is
    // copied into the result.
    auto complete = [&](std::string cleaned, bool usedLLM, std::optional<EnhancementUsage> usage) {
        continuation.yield(PipelineEvent::completed(
            DictationResult{in.raw, std::move(cleaned), usedLLM, usage, trace, in.effectiveLanguage}));
        mark(Stage::finalTextReady);
    };
    // The fallback event and the completed result carry the same text, the raw transcript after
    // hygiene, and the result is flagged as made without the LLM. No usage is reported, even if
    // some had arrived before the failure.
    auto fallBack = [&] {
        const std::string cleaned = TextHygiene::apply(in.raw);
        continuation.yield(PipelineEvent::offlineFallback(cleaned));
        complete(cleaned, false, std::nullopt);
    };

    // Clean-up is skipped when it is disabled, or when an English text qualifies for skipping and
    // no dictionary hint applies. One hint is enough to send even a short text to the enhancer,
    // since the hint would otherwise be lost. Texts in other languages are not skipped while
    // clean-up is enabled.
    const bool skip = !in.enhanceEnabled || (english && CleanupPrompt::shouldSkipLLM(in.raw) && hints.empty());
    if (skip) {
        if (marks) {
            marks->recordEffort(TakeLatencyMarks::Effort::skip);
            // With clean-up enabled, the skip can only have come from the second half of the
            // condition, so the flag alone tells the two reasons apart.
            marks->recordSkip(in.enhanceEnabled ? TakeLatencyMarks::Skip::short3 : TakeLatencyMarks::Skip::other);
        }
        complete(TextHygiene::apply(in.raw), false, std::nullopt);
        return;
    }

    if (marks) marks->recordSkip(TakeLatencyMarks::Skip::notSkipped);
    // The resolver is asked once per take and only after the skip check. The resulting route
    // object is shared by the whole clean-up, chunked or streamed.
    const CleanupHost host = cleanupHostResolver ? cleanupHostResolver() : CleanupHost::supabase;
    auto route = std::make_shared<CleanupRoute>(host);

    // The limit works out at 4801 graphemes: 4801 + 3 = 4804 takes the chunked path, while 4800 +
    // 3 = 4803 stays with the single stream. It counts graphemes, not bytes, so accented or CJK
    // text is not chunked early.
    if (Text::graphemeCount(in.raw) + 3 >= 4804) {
        continuation.yield(PipelineEvent::cleaningStarted());
        const ChunkedCleanup cleanup(enhancer, applier, TranscriptChunker::Parameters{950, 1200, 475, 95}, 2, in.takeId,
                                     route);
        // The chunked path yields no deltas here; a consumer sees the start event and then the
        // completed text.
        const auto cleaned = PipelineDetail::absorbFailure(
            [&] {
                return cleanup.run(in.raw, *in.dict, hints, in.mode, in.context, in.effectiveLanguage, scriptMode, token);
            },
            token);
        if (!cleaned) {
            // A long take keeps its text: the raw transcript after hygiene, as after a failed stream.
            fallBack();
            return;
        }
        const ChunkedCleanup::Outcome& outcome = *cleaned.value;
        // Whether the LLM was used is taken from the chunked outcome instead of being assumed, so
        // a successful run can still report false.
        complete(TextHygiene::apply(outcome.text), outcome.usedLLM, outcome.usage);
        return;
    }

    continuation.yield(PipelineEvent::cleaningStarted());
    EnhancementRequest request;
    request.rawTranscript = in.raw;
    request.hints = hints;
    request.mode = in.mode;
    request.context = in.context;
    request.language = in.effectiveLanguage;
    request.scriptMode = scriptMode;
    request.takeId = in.takeId;
    request.sonioxSession = in.sonioxSession;
    request.onSonioxComplete = in.onSonioxComplete;
    request.cleanupRoute = route;
    request.preview = false;
    // The callback captures the shared pointer by value, so the marks stay alive for as long as
    // the request holds the handler. The borrowed pointer above would not guarantee that.
    if (in.latencyMarks)
        request.onServerTiming = [marks = in.latencyMarks](const EnhanceServerTiming& timing) {
            marks->recordServerTiming(timing);
        };

    std::string answer;
    std::optional<EnhancementUsage> usage;
    // Deltas are forwarded as they arrive and are not withdrawn if the stream fails later. In that
    // case the partial answer is discarded and the fallback text replaces it, so consumers must
    // take the completed event as the final text and not the joined deltas.
    const auto streamed = PipelineDetail::absorbFailure(
        [&] {
            AsyncStream<EnhancementEvent> stream = enhancer->enhance(request);
            while (auto event = stream.next(token)) {
                if (const auto* content = std::get_if<EnhancementEvent::Content>(&event->value)) {
                    answer += content->text;
                    continuation.yield(PipelineEvent::cleanedDelta(content->text));
                } else if (const auto* done = std::get_if<EnhancementEvent::Done>(&event->value)) {
                    // Usage comes only with the closing event; a stream that ends without one
                    // completes with no usage.
                    usage = done->usage;
                }
            }
        },
        token);
    if (!streamed) {
        fallBack();
        return;
    }
    // The deltas went out as received, while the final text is trimmed and passed through hygiene,
    // so the two can differ.
    const std::string trimmed = Text::trimmed(answer);
    // A stream that succeeded but held only whitespace must not erase the take. The raw text is
    // used and the LLM flag is false, yet the usage is still reported because the request did run.
    // No fallback event is sent, as nothing failed.
    if (trimmed.empty()) {
        complete(TextHygiene::apply(in.raw), false, usage);
    } else {
        complete(TextHygiene::apply(trimmed), true, usage);
    }
}

// --- Batch run -------------------------------------------------------------------------------------

void DictationPipeline::runBatch(std::string_view audioWAV, const UserDictionary& dict, const std::string& lastPartial,
                                 bool enhanceEnabled, FormattingMode mode, TranscriptionEngine engine,
                                 const std::optional<DestinationContext>& context,
                                 const std::vector<std::string>& languages, bool romanize,
                                 const std::optional<ASRTakeRequestContext>& requestContext,
                                 const std::string& operationNamespace, const Continuation& continuation,
                                 const CancelToken& token) const {
    // The same id goes into the clean-up request and the latency line, so the two can be matched.
    // Without a request context a fresh one is made.
    const std::string takeId = requestContext ? requestContext->takeID : Uuid::random().lowercaseString();
    const std::uint64_t start = clock.uptimeNanos();

    // The gate comes before any transcription, so silent audio costs no request. The stream then
    // ends with the no-speech event and no completed result.
    if (!AudioGate::hasSpeech(audioWAV)) {
        continuation.yield(PipelineEvent::noSpeech());
        return;
    }

    BiasedTranscription biased;
    try {
        biased = transcribeBiased(audioWAV, lastPartial, dict, engine, languages, romanize, requestContext,
                                  operationNamespace, token);
    } catch (...) {
        // A cancelled take ends as cancelled; it is never completed from the live partial.
        checkCancellation(token);
        // The error is rethrown inside a nested try only to sort it by type. A cancellation leaves
        // at once, and an outcome that amounts to one gets its chance to leave through the helper;
        // anything else falls through to the live partial.
        try {
            throw;
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            PipelineDetail::rethrowIfCancelledOutcome();
        }
        const std::string partial = Text::trimmed(lastPartial);
        // The nested handlers have ended, so this bare throw passes on the original transcription
        // error. With no partial there is nothing to rescue, and the run ends as failed.
        if (partial.empty()) throw;
        continuation.yield(PipelineEvent::offlineFallback(partial));
        std::optional<std::string> language;
        // The language is known only when a single one was selected. With none or several, the
        // failed pass gave no detection to rely on, so the result leaves it empty.
        if (languages.size() == 1) language = languages.front();
        // The live partial is completed directly, without the enhancer, and the result has no bias
        // trace because no transcription succeeded.
        continuation.yield(PipelineEvent::completed(
            DictationResult{partial, TextHygiene::apply(partial), false, std::nullopt, std::nullopt, language}));
        return;
    }

    // The length assumes a 44-byte WAV header and 16-bit mono samples at 16 kHz. A file of 96044
    // bytes holds 96000 / 2 = 48000 samples, or 3.0 seconds; a file of 44 bytes or fewer counts as
    // zero, which also keeps the unsigned subtraction from wrapping.
    const double seconds = double(audioWAV.size() > 44 ? (audioWAV.size() - 44) / 2 : 0) / 16000.0;
    const auto filtered = HallucinationFilter::filtered(biased.transcription.text, biased.transcription.segments,
                                                        biased.promptTerms, seconds, biased.anchoredAddress);
    const std::string tail = biased.tailOutcome.value_or("-");
    // When the filter leaves no text, the take ends like silent audio, but the word counts are
    // logged first with a post-filter count of zero.
    if (!filtered.text) {
        logBias("asr words pass1=" + countOrDash(biased.pass1Words) + " pass2=" + countOrDash(biased.pass2Words) +
                " postFilter=0 tail=" + tail);
        continuation.yield(PipelineEvent::noSpeech());
        return;
    }
    const std::string& text = *filtered.text;

    // Both sides are counted after the same normalization, so changes in punctuation or case alone
    // are less likely to look like dropped words.
    const std::size_t rawWords = normalizedWordCount(biased.transcription.text);
    const std::size_t keptWords = normalizedWordCount(text);
    // Only a loss of more than half of a text of at least 20 words is logged. From 30 words,
    // keeping 14 is reported as 16/30 dropped because 30 > 28, while keeping 15 is not. The
    // condition also ensures that the subtraction in the message cannot wrap.
    if (rawWords >= 20 && rawWords > 2 * keptWords)
        logBias("hallucination filter dropped " + std::to_string(rawWords - keptWords) + "/" + std::to_string(rawWords) +
                " words (tier=" + biased.tier + ")");
    const std::int64_t postFilter = PipelineDetail::wordCount(text);
    logBias("asr words pass1=" + countOrDash(biased.pass1Words) + " pass2=" + countOrDash(biased.pass2Words) +
            " postFilter=" + std::to_string(postFilter) + " tail=" + tail);
    // Taken after filtering, so the recognition time in the log covers the speech gate, the
    // transcription and the filter.
    const std::uint64_t recognized = clock.uptimeNanos();
    TakeLatencyClock* const latencyClock = requestContext ? requestContext->latencyClock.get() : nullptr;
    if (latencyClock) latencyClock->markOnce(LatencyInstrumentation::Stage::rawTranscriptReady);

    PostInput post;
    post.raw = text;
    // Only the address is stored. The dictionary must outlive the call below, which holds here
    // because that call finishes before this method returns.
    post.dict = &dict;
    post.enhanceEnabled = enhanceEnabled;
    post.mode = mode;
    post.biasTier = biased.tier;
    post.promptTerms = biased.promptTerms;
    post.echoTerms = filtered.echoedPromptTerms;
    post.recoveredConfusions = biased.recoveredConfusions;
    // The post-filter count is the plain word count that was logged, not the normalized one used
    // for the drop check.
    post.asrWordCounts = BiasTrace::ASRWordCounts{biased.pass1Words, biased.pass2Words, postFilter};
    post.tailOutcome = biased.tailOutcome;
    post.context = context;
    post.effectiveLanguage = biased.effectiveLanguage;
    post.romanize = romanize;
    post.takeId = takeId;
    if (requestContext) post.latencyMarks = requestContext->latencyMarks;
    emitPostTranscription(post, continuation, token);
    // Reached after a clean-up fallback as well, but not when the stage throws, so a cancelled
    // take gets no final mark here.
    if (latencyClock) latencyClock->markOnce(LatencyInstrumentation::Stage::finalTextReady);

    const std::uint64_t end = clock.uptimeNanos();
    // Both times are cut to whole milliseconds, and the post time is their difference, so the
    // logged parts add up to the total. With 1.9 ms and 2.1 ms the line reads 1, 1 and 2.
    const std::int64_t asrMs = std::int64_t((recognized - start) / 1'000'000);
    const std::int64_t totalMs = std::int64_t((end - start) / 1'000'000);
    latencyLog().write(pipelineLogLevel, "take=" + takeId + " asr=" + std::to_string(asrMs) + "ms post=" +
                                             std::to_string(totalMs - asrMs) + "ms total=" + std::to_string(totalMs) +
                                             "ms tier=" + biased.tier);
}

AsyncStream<PipelineEvent> DictationPipeline::run(std::string audioWAV, DictionarySnapshot snapshot,
                                                  std::string lastPartial, bool enhanceEnabled, FormattingMode mode,
                                                  TranscriptionEngine transcriptionEngine,
                                                  std::optional<DestinationContext> context,
                                                  std::vector<std::string> languages, bool romanize,
                                                  std::optional<ASRTakeRequestContext> requestContext,
                                                  std::string operationNamespace) const {
    // The producer owns a copy of the pipeline and all its inputs, since it may run after this
    // call has returned. The views and references that runBatch receives point into these
    // captures.
    return AsyncStream<PipelineEvent>::produce(
        [self = *this, audioWAV = std::move(audioWAV), snapshot = std::move(snapshot),
         lastPartial = std::move(lastPartial), enhanceEnabled, mode, transcriptionEngine, context = std::move(context),
         languages = std::move(languages), romanize, requestContext = std::move(requestContext),
         operationNamespace = std::move(operationNamespace)](const Continuation& continuation, CancelToken token) {
            runGuarded(continuation, [&] {
                self.runBatch(audioWAV, snapshot.dictionary, lastPartial, enhanceEnabled, mode, transcriptionEngine,
                              context, languages, romanize, requestContext, operationNamespace, continuation, token);
            });
        });
}

AsyncStream<PipelineEvent> DictationPipeline::runRecovered(std::string audioWAV, DictionarySnapshot snapshot,
                                                           bool enhanceEnabled, FormattingMode mode,
                                                           TranscriptionEngine transcriptionEngine,
                                                           std::optional<DestinationContext> context,
                                                           std::vector<std::string> languages, bool romanize,
                                                           const ASRTakeRequestContext& requestContext,
                                                           std::string operationNamespace) const {
    // A missing precondition throws to the caller directly, before any stream exists, unlike
    // errors during the run, which arrive through the stream.
    if (!requestContext.durabilityEnabled || !requestContext.isRetryReplay)
        throw ScrivetError::invalidAudio("recovered ASR requires a prepared retry context");
    // The live partial is passed as an empty string, so a failed transcription has nothing to fall
    // back on and ends the stream with its error.
    return run(std::move(audioWAV), std::move(snapshot), std::string(), enhanceEnabled, mode, transcriptionEngine,
               std::move(context), std::move(languages), romanize, requestContext, std::move(operationNamespace));
}

// --- Realtime transcript run -------------------------------------------------------------------------

AsyncStream<PipelineEvent> DictationPipeline::runPretranscribed(
    std::string raw, DictionarySnapshot snapshot, bool enhanceEnabled, FormattingMode mode,
    std::optional<DestinationContext> context, std::string effectiveLanguage, bool romanize,
    std::optional<std::string> takeId, std::shared_ptr<const SonioxSessionRef> sonioxSession,
    SonioxCompletion onSonioxComplete, std::shared_ptr<TakeLatencyMarks> latencyMarks,
    std::vector<std::string> reinforcementExcludedTerms) const {
    // The dictionary pointer is left unset here because the snapshot is still to be moved. It is
    // filled in by the producer, once the snapshot has its final place.
    auto post = std::make_shared<PostInput>();
    post->raw = std::move(raw);
    post->enhanceEnabled = enhanceEnabled;
    post->mode = mode;
    post->biasTier = "sonioxContextFree";
    post->contextTerms = std::move(reinforcementExcludedTerms);
    post->context = std::move(context);
    post->effectiveLanguage = std::move(effectiveLanguage);
    post->romanize = romanize;
    post->takeId = std::move(takeId);
    post->sonioxSession = std::move(sonioxSession);
    post->onSonioxComplete = std::move(onSonioxComplete);
    post->latencyMarks = std::move(latencyMarks);
    return AsyncStream<PipelineEvent>::produce([self = *this, snapshot = std::move(snapshot),
                                                post](const Continuation& continuation, CancelToken token) {
        runGuarded(continuation, [&] {
            // The pointer is set on a local copy, and it refers to the snapshot owned by this
            // lambda, which outlives the call.
            PostInput input = *post;
            input.dict = &snapshot.dictionary;
            self.emitPostTranscription(input, continuation, token);
        });
    });
}

// --- Live clean-up preview ---------------------------------------------------------------------------

PreviewCleanupResult DictationPipeline::previewCleanup(std::string_view raw, const UserDictionary& dictionary,
                                                       FormattingMode mode,
                                                       const std::optional<DestinationContext>& context,
                                                       std::string_view language,
                                                       const std::optional<std::string>& scriptMode,
                                                       const std::optional<std::string>& takeId, double deadline,
                                                       const CancelToken& token) const {
    // Empty and overlong texts are refused before hints are computed or a request is built.
    if (raw.empty() || Text::graphemeCount(raw) > previewMaxCharacters) return PreviewCleanupResult::unavailable();
    const std::vector<CleanupHint> hints = hintsFor(applier, raw, dictionary, language, now());
    // The same skip rule as in the final stage, so a short English text previews as it will
    // complete. There is no check for disabled clean-up here; that is left to the caller.
    if (isEnglishLang(language) && CleanupPrompt::shouldSkipLLM(raw) && hints.empty())
        return PreviewCleanupResult::cleaned(TextHygiene::apply(raw));

    EnhancementRequest request;
    request.rawTranscript = std::string(raw);
    request.hints = hints;
    request.mode = mode;
    request.context = context;
    request.language = std::string(language);
    request.scriptMode = scriptMode;
    request.takeId = takeId;
    request.cleanupRoute =
        std::make_shared<CleanupRoute>(cleanupHostResolver ? cleanupHostResolver() : CleanupHost::supabase);
    request.preview = true;

    // The clean-up with its text or its error, or the deadline with none: whichever ends first.
    const auto wait = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(std::max(0.0, std::isfinite(deadline) ? deadline : 0.0)));
    // A NaN, infinite or negative deadline has become a wait of zero above, so a bad value cannot
    // turn into an endless wait.
    const auto ended = runWithin<std::string>(
        clock, wait,
        [&](CancelToken child) {
            // The stream is read with the token given to this body, not the outer one, so that the
            // race against the deadline has its own means to stop the read.
            AsyncStream<EnhancementEvent> stream = enhancer->enhance(request);
            std::string accumulated;
            while (auto event = stream.next(child))
                if (const auto* content = std::get_if<EnhancementEvent::Content>(&event->value))
                    accumulated += content->text;
            return accumulated;
        },
        token);

    // Rate limiting is reported separately so that a caller can tell it from other failures. A
    // cancellation returns a result too, but is not logged as a failure.
    if (const auto* error = ended.error()) {
        if (!ended.isCancellation())
            Log("com.scrivet.core", "cleanup")
                .notice("preview clean-up failed " + Log::kv("error", Log::describe(*error)));
        return PipelineDetail::isRateLimited(*error) ? PreviewCleanupResult::rateLimited()
                                                      : PreviewCleanupResult::unavailable();
    }
    // Neither an error nor a value means that the deadline came first; text gathered up to then is
    // not returned.
    const std::string* text = ended.value();
    if (!text) return PreviewCleanupResult::unavailable();
    const std::string trimmed = Text::trimmed(*text);
    // A blank answer gives no preview, whereas the final stage would complete with the raw text.
    if (trimmed.empty()) return PreviewCleanupResult::unavailable();
    return PreviewCleanupResult::cleaned(TextHygiene::apply(trimmed));
}

} // namespace scrivet
