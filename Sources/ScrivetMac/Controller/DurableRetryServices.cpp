/*
 * Carries out the slow steps of a background retry: it rebuilds the take's audio from the capture
 * store, reads the streaming checkpoint, makes a backend client, imports the operations found on
 * the backend into the outbox, and runs the dictation pipeline. The caller carries the data from
 * step to step: the audio's partial lookup goes into planReplay, and the plan's partial and
 * namespace return to run inside the request. No method keeps anything of a take between calls.
 * Problems are reported by throwing, and planReplay has to finish before run, since it settles
 * what is replayed.
 */
#include "ScrivetMac/Controller/DurableRetryServices.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Durability/DurableOperationRecoveryImporter.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <span>

namespace scrivet {

// clock_ is read from options_ after the move, so options_ has to be declared before it.
BackendDurableRetryServices::BackendDurableRetryServices(Options options)
    : options_(std::move(options)), clock_(requiredClock(options_.clock, "BackendDurableRetryServices")) {}

MacDurableRetryServices::RebuiltAudio BackendDurableRetryServices::rebuildAudio(const MacDurableWork& work) {
    // Recovery works on the folder that holds the takes, not on one take: for "captures/t1" the
    // root is "captures". The loop below then picks the take by its ID.
    const auto root = work.takeDirectory.parent_path();
    CaptureRecoveryEnvironment environment;
    environment.clock = &clock_;
    auto captures = CaptureRecoveryStore::recover(root, work.identity.ownerID, work.identity.sessionGeneration, environment);
    for (auto& capture : captures) {
        if (capture.manifest.identity.takeID != work.identity.takeID) continue;
        // Shared because the partial lookup returned below still reads the capture after this
        // function has ended, when planReplay calls it.
        auto shared = std::make_shared<const RecoveredCapture>(std::move(capture));
        RebuiltAudio audio;
        audio.samples = std::make_shared<const std::vector<float>>(CaptureRecoveryStore::playableSamples(*shared));
        audio.partialOfGeneration = [shared](std::uint64_t generation) {
            return CaptureRecoveryStore::asrPartialCheckpoint(*shared, generation);
        };
        return audio;
    }
    // Reached when recovery returned no capture with this ID for the owner and session generation.
    throw ScrivetError::invalidAudio("durable capture is no longer available");
}

MacSonioxCheckpointFolder BackendDurableRetryServices::readSonioxCheckpoint(const std::string& takeID) {
    // Without a reader the answer is a default folder, not an error.
    return options_.readSonioxCheckpoint ? options_.readSonioxCheckpoint(takeID) : MacSonioxCheckpointFolder{};
}

std::shared_ptr<BackendProvider> BackendDurableRetryServices::makeBackend(std::shared_ptr<OwnerBoundTokenProvider> tokens) {
    return std::make_shared<BackendProvider>(options_.config, std::move(tokens), options_.session, clock_);
}

MacDurableRetryServices::ReplayPlan BackendDurableRetryServices::planReplay(
    const DurableOperationDiscovery& discovery, const MacDurableWork& work,
    const std::shared_ptr<DurableTakeOutboxStore>& outbox, const RebuiltAudio& audio) {
    // The import works on the file store only. A null outbox and another kind of store both fail
    // the cast and end the retry.
    auto* files = dynamic_cast<DurableTakeOutboxFileStore*>(outbox.get());
    if (!files) throw ScrivetError::network("durable retry state is unavailable");
    const std::span<const float> samples = audio.samples ? std::span<const float>(*audio.samples)
                                                         : std::span<const float>();
    // The import counts the server's advised wait for an in-progress or retryable operation from now,
    // every time. A retry runs right after its import, so an automatic retry would always meet a wait
    // that has not passed and never send the request again: a retry time that an earlier retry's
    // import already set is kept instead, so the advice delays one retry, not all of them.
    const auto before = files->snapshot().operations;
    // `before` has to be copied ahead of this call, which may overwrite the retry times it holds.
    DurableOperationRecoveryImporter::importDiscoveredOperations(discovery, work.identity, work.wav, samples, *files);
    for (const auto& [kind, imported] : files->snapshot().operations) {
        const auto earlier = before.find(kind);
        // An operation that this import brought in for the first time has no earlier time to keep,
        // so the advised wait stands.
        if (earlier == before.end()) continue;
        const auto& was = earlier->second;
        const bool bothWaiting = was.retryDisposition == DurableRetryDisposition::waitingRetry &&
                                 imported.retryDisposition == DurableRetryDisposition::waitingRetry;
        // Only an earlier time is put back. If the last import set 10:00:30 and this one sets
        // 10:01:01, 10:00:30 is restored with the new error text kept; if the old time is the
        // later one, the import's time stays.
        if (bothWaiting && was.nextAttempt && imported.nextAttempt && *was.nextAttempt < *imported.nextAttempt)
            files->schedule(kind, DurableRetryDisposition::waitingRetry, was.nextAttempt, imported.lastError, false);
    }
    ReplayPlan plan;
    plan.operationNamespace = DurableOperationRecoveryImporter::recoveryWholeFileNamespace(discovery, *files);
    const auto selection = DurableOperationRecoveryImporter::recoveredPartialSelection(*files, plan.operationNamespace);
    if (const auto* generation = std::get_if<DurableRecoveredPartialSelection::Generation>(&selection.value)) {
        // The recorded request names one exact generation, so a missing one is an error; replaying
        // without it would send a different request.
        plan.partial = audio.partialOfGeneration ? audio.partialOfGeneration(generation->value) : std::nullopt;
        if (!plan.partial)
            throw ScrivetError::invalidAudio("persisted ASR recipe names a missing partial checkpoint");
    } else if (std::holds_alternative<DurableRecoveredPartialSelection::RequestPolicy>(selection.value)) {
        // The outbox names no generation here, so the policy frozen with the take decides. Under
        // any other policy, and for any other selection, the plan has no partial.
        if (work.request.recoveryTranscriptPolicy ==
            DurableTakeRequestSnapshot::RecoveryTranscriptPolicy::lastDurablePartialCheckpoint)
            plan.partial = work.partialCheckpoint;
    }
    return plan;
}

// The returned stream outlives the local pipeline. The snapshot must be set for every kind, the
// samples for the chunked one, and the request context for both kinds that recognise audio.
AsyncStream<PipelineEvent> BackendDurableRetryServices::run(const std::shared_ptr<BackendProvider>& backend,
                                                            MacDurableRetryRun run) {
    // The live take's biasing settings, one recognition retry, every clean-up to the hosted backend.
    const DictationPipeline pipeline(backend, backend, DictionaryApplier(12, 12, 0.55, true, 12, AliasPrefilter::buckets),
                                     1, nullptr, clock_);
    auto& in = run.input;
    const DictionarySnapshot& snapshot = *in.snapshot;
    switch (run.kind) {
    // The text is already settled, so this starts after recognition, with the take ID passed
    // directly in place of a request context.
    case MacDurableRetryRun::Kind::pretranscribed:
        return pipeline.runPretranscribed(std::move(run.raw), snapshot, in.enhanceEnabled, in.mode,
                                          std::move(in.context), std::move(run.effectiveLanguage), in.romanize,
                                          run.takeID, nullptr, nullptr, nullptr, {});
    case MacDurableRetryRun::Kind::recoveredChunked:
        // The session takes the samples before the call returns.
        return pipeline.runRecoveredChunked(std::span<const float>(*run.samples), snapshot, run.parameters,
                                            in.enhanceEnabled, in.mode, in.engine, std::move(in.context),
                                            std::move(in.languages), in.romanize, *in.requestContext,
                                            run.chunkingPolicyVersion);
    // Leaves the switch for the return below, so the function ends in a stream whatever value
    // `kind` holds.
    case MacDurableRetryRun::Kind::recovered:
        break;
    }
    return pipeline.runRecovered(std::move(in.wav), snapshot, in.enhanceEnabled, in.mode, in.engine,
                                 std::move(in.context), std::move(in.languages), in.romanize, *in.requestContext,
                                 std::move(run.operationNamespace));
}

} // namespace scrivet
