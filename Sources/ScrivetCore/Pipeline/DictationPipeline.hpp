#pragma once
// The take pipeline: one take's audio (or its streamed transcript) in, a stream of events out,
// ending in a cleaned result. Its files:
//   DictationPipeline.cpp             language tests
//   DictationPipelineRun.cpp          the batch run, the recovered run, the realtime transcript run,
//                                     the post-transcription stage, the live clean-up preview
//   DictationPipelineRecognition.cpp  the recognition call with retry and durable replay
//   DictationPipelineTier.cpp         the tier choice and the address candidate
//   DictationPipelineEnglish.cpp      English biasing without a live partial, the spoken-address pass
//   DictationPipelineRecovery.cpp     the live-partial rescue, the persisted-partial recovery, the
//                                     speculative recovery pass
//   DictationPipelineChunked.cpp      the chunked run of a long take and its session

#include "ScrivetCore/Addresses/AddressCarrier.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Model/CleanupRoute.hpp"
#include "ScrivetCore/Model/DestinationContext.hpp"
#include "ScrivetCore/Model/EnhancementProvider.hpp"
#include "ScrivetCore/Model/TranscriptionProvider.hpp"
#include "ScrivetCore/Pipeline/ASRReconciler.hpp"
#include "ScrivetCore/Pipeline/PipelineEvent.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct SonioxSessionRef;
class TakeLatencyMarks;
class ChunkedTranscriptionSession;
struct ChunkedTranscriptionParameters;

// A small value: copies share the providers, the resolver and the clock.
//
// Thread safety: a pipeline is immutable; every run, the preview and the route operations may be
// called from any thread at once. The providers must accept concurrent calls.
struct DictationPipeline {
    // The accepted transcript of one recognition route, with the route's name and what it learned.
    struct BiasedTranscription {
        Transcription transcription;
        std::string tier;
        std::vector<std::string> promptTerms;
        std::string effectiveLanguage;
        std::vector<ASRReconciler::Replacement> recoveredConfusions;
        std::optional<std::int64_t> pass1Words;
        std::optional<std::int64_t> pass2Words;
        std::optional<std::string> tailOutcome;
        std::optional<std::string> anchoredAddress;
        bool operator==(const BiasedTranscription&) const = default;
    };

    using CleanupHostResolver = std::function<CleanupHost()>;
    using SonioxCompletion = std::function<void(const std::string&, const std::optional<std::string>&)>;

    static constexpr std::size_t previewMaxCharacters = 6000;

    std::shared_ptr<TranscriptionProvider> transcriber;
    std::shared_ptr<EnhancementProvider> enhancer;
    DictionaryApplier applier;
    int transcriptionRetries = 1;
    CleanupHostResolver cleanupHostResolver; // empty: every clean-up goes to the hosted backend
    // Dates, monotonic time, backoff sleeps and the preview deadline.
    Clock& clock;

    DictationPipeline(std::shared_ptr<TranscriptionProvider> transcriber, std::shared_ptr<EnhancementProvider> enhancer,
                      DictionaryApplier applier, int transcriptionRetries, CleanupHostResolver cleanupHostResolver,
                      Clock& clock);

    // A copy without a host resolver.
    DictationPipeline withoutCleanupRouting() const;

    // --- Runs --------------------------------------------------------------------------------------

    // The batch run of a whole take. Returns at once; the work runs in a task of its own, cancelled
    // when the consumer stops listening.
    AsyncStream<PipelineEvent> run(std::string audioWAV, DictionarySnapshot snapshot, std::string lastPartial,
                                   bool enhanceEnabled, FormattingMode mode, TranscriptionEngine transcriptionEngine,
                                   std::optional<DestinationContext> context, std::vector<std::string> languages,
                                   bool romanize, std::optional<ASRTakeRequestContext> requestContext,
                                   std::string operationNamespace) const;
    // The batch run of a durable take retried after a failure. Throws ScrivetError invalidAudio
    // "recovered ASR requires a prepared retry context" unless the context is durable and a retry replay.
    AsyncStream<PipelineEvent> runRecovered(std::string audioWAV, DictionarySnapshot snapshot, bool enhanceEnabled,
                                            FormattingMode mode, TranscriptionEngine transcriptionEngine,
                                            std::optional<DestinationContext> context,
                                            std::vector<std::string> languages, bool romanize,
                                            const ASRTakeRequestContext& requestContext,
                                            std::string operationNamespace) const;
    // The post stage over a transcript streamed by the realtime route.
    AsyncStream<PipelineEvent> runPretranscribed(std::string raw, DictionarySnapshot snapshot, bool enhanceEnabled,
                                                 FormattingMode mode, std::optional<DestinationContext> context,
                                                 std::string effectiveLanguage, bool romanize,
                                                 std::optional<std::string> takeId,
                                                 std::shared_ptr<const SonioxSessionRef> sonioxSession,
                                                 SonioxCompletion onSonioxComplete,
                                                 std::shared_ptr<TakeLatencyMarks> latencyMarks,
                                                 std::vector<std::string> reinforcementExcludedTerms) const;

    // --- Chunked route of a long take ---------------------------------------------------------------

    // The session that transcribes a long take chunk by chunk while it is recorded, biased towards
    // the snapshot's dictionary. Throws ScrivetError invalidAudio for parameters that fail
    // validateChunkingParameters; a policy version other than 1 or 2 stops the program.
    std::shared_ptr<ChunkedTranscriptionSession> makeChunkedSession(
        const DictionarySnapshot& snapshot, TranscriptionEngine transcriptionEngine,
        const ChunkedTranscriptionParameters& parameters, const std::vector<std::string>& languages, bool romanize,
        std::optional<ASRTakeRequestContext> requestContext, std::int64_t chunkingPolicyVersion) const;
    // At the stop of a long take: finishes the session, joins the chunk texts and runs the post
    // stage; a take that was never chunked, or whose chunks failed on a take that is not durable,
    // becomes one whole-file batch run under the namespace "fallback" when that is allowed. Returns
    // at once; stopping to listen cancels the run and the session's chunk tasks.
    AsyncStream<PipelineEvent> runChunked(std::shared_ptr<ChunkedTranscriptionSession> session,
                                          std::string fallbackAudioWAV, DictionarySnapshot snapshot,
                                          std::string lastPartial, bool enhanceEnabled, FormattingMode mode,
                                          TranscriptionEngine transcriptionEngine,
                                          std::optional<DestinationContext> context,
                                          std::vector<std::string> languages, bool romanize,
                                          std::optional<ASRTakeRequestContext> requestContext,
                                          bool allowWholeFileFallback) const;
    // The durable retry of a long take: its recorded samples go through a fresh session under the
    // recorded policy, without a whole-file fallback. Throws ScrivetError invalidAudio for a version
    // other than 1 or 2, a context that is not a prepared retry, or a take within the gate.
    AsyncStream<PipelineEvent> runRecoveredChunked(std::span<const float> samples, DictionarySnapshot snapshot,
                                                   const ChunkedTranscriptionParameters& parameters,
                                                   bool enhanceEnabled, FormattingMode mode,
                                                   TranscriptionEngine transcriptionEngine,
                                                   std::optional<DestinationContext> context,
                                                   std::vector<std::string> languages, bool romanize,
                                                   const ASRTakeRequestContext& requestContext,
                                                   std::int64_t chunkingPolicyVersion) const;
    // One language for a chunked take from the selection and the first detected chunk language.
    static std::string resolveChunkedLanguage(const std::vector<std::string>& languages,
                                              const std::optional<std::string>& detected);

    // One preview clean-up against a deadline in seconds; never throws.
    PreviewCleanupResult previewCleanup(std::string_view raw, const UserDictionary& dictionary, FormattingMode mode,
                                        const std::optional<DestinationContext>& context, std::string_view language,
                                        const std::optional<std::string>& scriptMode,
                                        const std::optional<std::string>& takeId, double deadline,
                                        const CancelToken& token = {}) const;

    // --- Recognition routes (the batch run's steps; public for their tests) ------------------------

    BiasedTranscription transcribeBiased(std::string_view audioWAV, std::string_view lastPartial,
                                         const UserDictionary& dict, TranscriptionEngine engine,
                                         const std::vector<std::string>& languages, bool romanize,
                                         const std::optional<ASRTakeRequestContext>& requestContext,
                                         std::string_view operationNamespace, const CancelToken& token = {}) const;

    // The enrolled address that a text seems to speak, among the trusted address entries.
    static std::optional<AddressCarrier::Selection> addressCandidate(std::string_view text, const UserDictionary& dict);
    // The same, among the trusted addresses the applier keeps for the dictionary's entry list.
    static std::optional<AddressCarrier::Selection> addressCandidate(std::string_view text, const UserDictionary& dict,
                                                                     const DictionaryApplier& applier);

    // One recognition call, answered from the durable outbox on a retry replay.
    Transcription replayAwareTranscribe(std::string_view audioWAV, const TranscriptionOptions& options,
                                        const CancelToken& token = {}) const;
    // One pass with the retry policy of durable and of other takes.
    Transcription transcribeWithRetry(std::string_view audioWAV, const std::optional<std::string>& prompt,
                                      TranscriptionEngine engine, const std::optional<std::string>& language,
                                      const std::optional<ASRTakeRequestContext>& requestContext,
                                      const std::string& operationKind, const std::vector<std::string>& promptTerms,
                                      const CancelToken& token = {}) const;

    BiasedTranscription biasEnglishNoPartial(std::string_view audioWAV, const Transcription& firstPass,
                                             const UserDictionary& dict, TranscriptionEngine engine,
                                             const std::string& language,
                                             const std::vector<std::string>& extraEvidenced,
                                             const std::optional<AddressCarrier::Selection>& partialAddress,
                                             const std::optional<ASRTakeRequestContext>& requestContext,
                                             std::string_view operationNamespace, const CancelToken& token = {}) const;

    BiasedTranscription addressBiasedPass(std::string_view audioWAV, const Transcription& firstPass,
                                          const AddressCarrier::Selection& sel,
                                          const std::vector<std::string>& draftTerms, TranscriptionEngine engine,
                                          const std::string& language,
                                          const std::optional<ASRTakeRequestContext>& requestContext,
                                          std::string_view operationNamespace, const CancelToken& token = {}) const;

    std::optional<BiasedTranscription> attemptPartialResultRescue(
        std::string_view audioWAV, const Transcription& oneShot, const std::vector<std::string>& partialTerms,
        const UserDictionary& dict, TranscriptionEngine engine,
        const std::optional<ASRTakeRequestContext>& requestContext, const std::string& operationKind,
        const CancelToken& token = {}) const;

    BiasedTranscription recoverPersistedPartialBiased(std::string_view audioWAV,
                                                      const DurableASRReplayArtifacts& primaryArtifacts,
                                                      const UserDictionary& dict, TranscriptionEngine engine,
                                                      const ASRTakeRequestContext& requestContext,
                                                      std::string_view operationNamespace,
                                                      const CancelToken& token = {}) const;

    std::optional<BiasedTranscription> attemptSpeculativeRecovery(
        std::string_view audioWAV, const Transcription& firstPass, const UserDictionary& dict,
        TranscriptionEngine engine, const std::string& language,
        const std::optional<ASRTakeRequestContext>& requestContext, const std::string& operationKind,
        const CancelToken& token = {}) const;

    // At most one speculative canonical of the draft that is not excluded (in any letter case).
    std::vector<std::string> speculativeUnionCanonicals(std::string_view draft, const UserDictionary& dict,
                                                        const std::vector<std::string>& excluding) const;

    // --- Language tests ----------------------------------------------------------------------------

    // Language tests on a code compared in its normal form: trimmed, lower-cased, "_" → "-".
    static bool isEnglishLang(std::string_view code);
    static bool isCJK(std::string_view code);
    // Whether a selection holds the code (any English-like entry stands for an English-like code).
    static bool setContains(std::span<const std::string> set, std::string_view code);
    // "en" when any entry is English-like, else the first entry unchanged; "en" for an empty set.
    static std::string setPrimary(std::span<const std::string> set);

private:
    struct PostInput;
    struct TailAnswer;
    void emitPostTranscription(const PostInput& input, const AsyncStream<PipelineEvent>::Continuation& continuation,
                               const CancelToken& token) const;
    void runBatch(std::string_view audioWAV, const UserDictionary& dict, const std::string& lastPartial,
                  bool enhanceEnabled, FormattingMode mode, TranscriptionEngine engine,
                  const std::optional<DestinationContext>& context, const std::vector<std::string>& languages,
                  bool romanize, const std::optional<ASRTakeRequestContext>& requestContext,
                  const std::string& operationNamespace, const AsyncStream<PipelineEvent>::Continuation& continuation,
                  const CancelToken& token) const;
    TailAnswer tailGuard(const Transcription& firstPass, const Transcription& accepted, std::string_view audioWAV,
                         const std::optional<std::string>& carrierPrompt,
                         const std::optional<std::vector<std::string>>& unionSpec, TranscriptionEngine engine,
                         const std::string& language, const std::optional<ASRTakeRequestContext>& requestContext,
                         const std::string& operationKind, const std::vector<std::string>& promptTerms,
                         const CancelToken& token) const;
    Date now() const;
    std::shared_ptr<ChunkedTranscriptionSession> buildChunkedSession(
        const DictionarySnapshot& snapshot, TranscriptionEngine transcriptionEngine,
        const ChunkedTranscriptionParameters& parameters, const std::vector<std::string>& languages,
        std::optional<ASRTakeRequestContext> requestContext, std::int64_t chunkingPolicyVersion) const;
    void runChunkedBody(ChunkedTranscriptionSession& session, std::string fallbackAudioWAV,
                        const DictionarySnapshot& snapshot, const std::string& lastPartial, bool enhanceEnabled,
                        FormattingMode mode, TranscriptionEngine transcriptionEngine,
                        const std::optional<DestinationContext>& context, const std::vector<std::string>& languages,
                        bool romanize, const std::optional<ASRTakeRequestContext>& requestContext,
                        bool allowWholeFileFallback, const AsyncStream<PipelineEvent>::Continuation& continuation,
                        const CancelToken& token) const;
};

} // namespace scrivet
