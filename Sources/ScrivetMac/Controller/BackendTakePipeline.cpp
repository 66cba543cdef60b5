/*
 * Adapts one DictationPipeline and the backend client beneath it to the TakePipeline interface.
 * Takes arrive as a RunInput and are unpacked into the pipeline's argument list, while the warm-up
 * calls skip the pipeline and go straight to the client. The factory at the end wires the pieces
 * together: each call makes a new client and pipeline for the token source it is given. The
 * clean-up host is left open until the pipeline asks the resolver, so a changed routing hint or
 * account needs no new pipeline.
 */
#include "ScrivetMac/Controller/BackendTakePipeline.hpp"

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Model/CleanupRoute.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"

namespace scrivet {

namespace {

// Keeps no state per take. The backend it holds is the one its pipeline was built on, so a warm-up
// acts on the same client object that later serves the take.
class BackendTakePipeline final : public TakePipeline {
public:
    BackendTakePipeline(std::shared_ptr<BackendProvider> backend, DictationPipeline pipeline)
        : backend_(std::move(backend)), pipeline_(std::move(pipeline)) {}

    // Precondition: input.snapshot is set, since it is dereferenced unconditionally. The other
    // members are moved or copied one by one, and no member is used twice, so the unspecified
    // evaluation order of the arguments does no harm.
    AsyncStream<PipelineEvent> run(RunInput input, std::string operationNamespace) override {
        return pipeline_.run(std::move(input.wav), *input.snapshot, std::move(input.lastPartial), input.enhanceEnabled,
                             input.mode, input.engine, std::move(input.context), std::move(input.languages),
                             input.romanize, std::move(input.requestContext), std::move(operationNamespace));
    }
    // The whole recording travels along with the session, and the caller decides through
    // allowWholeFileFallback whether it may be used in place of the chunks. Unlike run, there is
    // no operation namespace to hand on.
    AsyncStream<PipelineEvent> runChunked(std::shared_ptr<ChunkedTranscriptionSession> session, RunInput input,
                                          bool allowWholeFileFallback) override {
        return pipeline_.runChunked(std::move(session), std::move(input.wav), *input.snapshot,
                                    std::move(input.lastPartial), input.enhanceEnabled, input.mode, input.engine,
                                    std::move(input.context), std::move(input.languages), input.romanize,
                                    std::move(input.requestContext), allowWholeFileFallback);
    }
    std::shared_ptr<ChunkedTranscriptionSession> makeChunkedSession(
        const DictionarySnapshot& snapshot, TranscriptionEngine engine, const ChunkedTranscriptionParameters& parameters,
        const std::vector<std::string>& languages, bool romanize, std::optional<ASRTakeRequestContext> requestContext,
        std::int64_t chunkingPolicyVersion) override {
        return pipeline_.makeChunkedSession(snapshot, engine, parameters, languages, romanize, std::move(requestContext),
                                            chunkingPolicyVersion);
    }
    // The text already exists, so the input's wav, lastPartial, engine, languages and
    // requestContext are left unused here; effectiveLanguage stands in for the list of languages.
    // A caller that needs one of those to count must go through run or runChunked.
    AsyncStream<PipelineEvent> runPretranscribed(std::string raw, RunInput input, std::string effectiveLanguage,
                                                 std::optional<std::string> takeId,
                                                 std::shared_ptr<const SonioxSessionRef> sonioxSession,
                                                 SonioxCompletionReport onSonioxComplete,
                                                 std::shared_ptr<TakeLatencyMarks> latencyMarks,
                                                 std::vector<std::string> reinforcementExcludedTerms) override {
        return pipeline_.runPretranscribed(std::move(raw), *input.snapshot, input.enhanceEnabled, input.mode,
                                           std::move(input.context), std::move(effectiveLanguage), input.romanize,
                                           std::move(takeId), std::move(sonioxSession), std::move(onSonioxComplete),
                                           std::move(latencyMarks), std::move(reinforcementExcludedTerms));
    }
    // Answers with one result instead of an event stream, and hands on only the dictionary of the
    // snapshot, not the snapshot itself.
    PreviewCleanupResult previewCleanup(const std::string& raw, const DictionarySnapshot& snapshot, FormattingMode mode,
                                        const std::optional<DestinationContext>& context, const std::string& language,
                                        const std::optional<std::string>& scriptMode,
                                        const std::optional<std::string>& takeId, double deadlineSeconds,
                                        CancelToken token) override {
        return pipeline_.previewCleanup(raw, snapshot.dictionary, mode, context, language, scriptMode, takeId,
                                        deadlineSeconds, token);
    }
    void prewarmConnection() override { backend_->prewarmConnection(); }
    void prewarmAuth() override { backend_->prewarmAuth(); }
    void warmUp(TranscriptionEngine engine, CancelToken token) override { backend_->warmUp(engine, std::move(token)); }
    void warmEdgeCleanupOnce(const std::shared_ptr<TokenProvider>& tokens, CancelToken token) override {
        backend_->warmEdgeCleanupOnce(tokens, std::move(token));
    }

private:
    std::shared_ptr<BackendProvider> backend_;
    DictationPipeline pipeline_;
};

} // namespace

TakePipelineFactory makeBackendTakePipelineFactory(BackendTakePipelineOptions options) {
    // Taken before options is moved into the closure below. The reference is to the clock itself,
    // not to the options member, so the move leaves it valid.
    Clock& clock = requiredClock(options.clock, "BackendTakePipeline");
    // The closure keeps the options and only reads them, so it can be called again for another
    // account with the same configuration.
    return [options = std::move(options), &clock = clock](std::shared_ptr<TokenProvider> tokens,
                                                          std::function<std::optional<std::string>()> account) {
        auto backend = std::make_shared<BackendProvider>(options.config, std::move(tokens), options.session, clock);
        // Set before the pipeline receives the client, so no clean-up can start with another
        // endpoint.
        if (options.edgeCleanupEndpoint) backend->setEdgeCleanupEndpoint(*options.edgeCleanupEndpoint);
        // Where clean-up goes: the hosted backend unless the account's routing hint names another host.
        DictationPipeline::CleanupHostResolver resolver = [routingCache = options.routingCache, account,
                                                           &clock = clock]() -> CleanupHost {
            // Source and account are asked on every call; an answer of none now does not fix the
            // host for later requests.
            auto cache = routingCache ? routingCache() : nullptr;
            const auto id = account ? account() : std::nullopt;
            // Any gap ends at the hosted backend: no source, no cache, no account function, no ID
            // or an empty one. The test also guards the dereferences in the next line.
            if (!cache || !id || id->empty()) return CleanupHost::supabase;
            return CleanupHosts::resolve(cache->hint(*id), clock.now());
        };
        // The client is passed twice because it fills two roles of the pipeline. Both arguments
        // are copies of the pointer, which must still be held for the adapter below.
        DictationPipeline pipeline(backend, backend, DictionaryApplier(12, 12, 0.55, true, 12, AliasPrefilter::buckets),
                                   1, std::move(resolver), clock);
        // The local pointer may be moved only now; moved any earlier, the adapter's warm-ups would
        // dereference null.
        return std::make_shared<BackendTakePipeline>(std::move(backend), std::move(pipeline));
    };
}

} // namespace scrivet
