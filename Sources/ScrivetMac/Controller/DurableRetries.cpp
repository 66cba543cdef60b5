// The background retry of a durable take: admission, the audio rebuilt from the journal, the
// settlement of a streamed take with the backend, the replay of the recorded recognition requests,
// the result handed to the coordinator and the history, and every failure mapped and recorded.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Durability/DurableOperationRecoveryImporter.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxDurableCheckpoint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxRecoveryGate.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

namespace {

constexpr double completionTimeoutSeconds = 15;

// None for a checkpoint that cannot be read, which the recovery gate treats as corrupt.
std::optional<SonioxDurableCheckpoint> decodeCheckpoint(const std::string& bytes) {
    try {
        return parseJson(bytes).get<SonioxDurableCheckpoint>();
    } catch (...) {
        static const Log log("com.scrivet.mac", "capture");
        log.notice("durable retry checkpoint unreadable " + Log::kv("error", Log::describe(std::current_exception())));
        return std::nullopt;
    }
}

std::optional<std::string> stateAnswer(const SonioxWire::StateResolve& resolve) {
    if (const auto* state = std::get_if<SonioxWire::State>(&resolve)) return state->state;
    return std::nullopt;
}

std::optional<ScrivetError> asScrivetError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ScrivetError& scrivet) {
        return scrivet;
    } catch (...) {
        return std::nullopt;
    }
}

// Whether the two errors differ, each taken as a ScrivetError where it is one.
bool errorsDiffer(const std::exception_ptr& a, const std::exception_ptr& b) {
    const auto x = asScrivetError(a);
    const auto y = asScrivetError(b);
    if (x.has_value() != y.has_value()) return true;
    return x && !(*x == *y);
}

} // namespace

struct DictationController::DurableRetryInput {
    MacDurableWork work;
    Uuid token;
    std::shared_ptr<OwnerBoundTokenProvider> tokens;
    std::shared_ptr<const DictionarySnapshot> snapshot;
    std::shared_ptr<MacDurableRetryServices> services;
};

void DictationController::retryDurable(const MacDurableWork& work) {
    mainChecker_.assertOnSequence("DictationController::retryDurable");
    const std::string& takeID = work.identity.takeID;
    auto& durability = deps_.durability;
    if (!durability) return;
    const auto refuse = [&] {
        durability->recordFailure(
            takeID, std::make_exception_ptr(ASRPermanentTransportFailure("immutable retry recipe unavailable")));
    };
    if (!deps_.durableRetry || !durability->isDrainEnabled()) return refuse();
    const auto session = deps_.sessions ? deps_.sessions->current() : std::nullopt;
    if (!session || session->userId != work.identity.ownerID) return refuse();
    auto tokens = deps_.sessions->ownerBoundTokenProvider(work.identity.ownerID);
    if (!tokens) return refuse();
    std::shared_ptr<const DictionarySnapshot> snapshot;
    try {
        snapshot = std::make_shared<const DictionarySnapshot>(UserDictionary::decode(work.dictionaryData));
    } catch (...) {
        captureLog_.error("durable retry refused take=" + takeID + " dictionary unreadable " +
                          Log::kv("error", Log::describe(std::current_exception())));
        return refuse();
    }

    auto input = std::make_shared<DurableRetryInput>(
        DurableRetryInput{work, Uuid::random(), std::move(tokens), std::move(snapshot), deps_.durableRetry});
    auto handle = std::make_shared<RunHandle>();
    if (auto it = durableRetryTasks_.find(takeID); it != durableRetryTasks_.end() && it->second.task)
        it->second.task->cancel();
    durableRetryTasks_[takeID] = DurableRetryEntry{input->token, handle};
    spawn(handle, [this, input, handle](CancelToken token) { durableRetryBody(input, *handle, token); });
}

void DictationController::durableRetryBody(const std::shared_ptr<DurableRetryInput>& input, const RunHandle& task,
                                           const CancelToken& token) {
    const MacDurableWork& work = input->work;
    const std::string& takeID = work.identity.takeID;
    auto& services = *input->services;

    // Every main-thread step; a controller that is gone or shutting down ends the retry unrecorded.
    const auto onMainOrCancel = [&](const std::function<void(DictationController&)>& step) {
        if (!onMain(task, step)) throw CancellationError();
    };
    const auto checkCommit = [&] {
        bool admitted = false;
        onMainOrCancel([&](DictationController& self) { admitted = self.deps_.durability->canCommit(work); });
        if (!admitted) throw CancellationError();
    };

    std::optional<std::string> conflictNamespace;
    std::shared_ptr<BackendProvider> conflictProvider;
    try {
        checkCommit();
        const auto audio = services.rebuildAudio(work);
        checkCancellation(token);
        checkCommit();
        auto backend = services.makeBackend(input->tokens);

        // Realtime checkpoint recovery: replay, settle with the backend first, or park.
        std::optional<std::string> deliveryText;
        const auto folder = services.readSonioxCheckpoint(takeID);
        std::optional<SonioxDurableCheckpoint> checkpoint;
        bool corrupt = false;
        if (folder.checkpointBytes) {
            checkpoint = decodeCheckpoint(*folder.checkpointBytes);
            corrupt = !checkpoint;
        }
        const auto decision = SonioxRecoveryGate::preClaim(
            folder.attempted, checkpoint ? std::optional(checkpoint->terminal) : std::nullopt, corrupt);
        if (decision == SonioxRecoveryGate::Decision::park)
            throw ScrivetError::network("soniox take is not replayable (cancelled)");
        if (decision == SonioxRecoveryGate::Decision::claimFirst) {
            const auto settled = services.readSonioxCheckpoint(takeID);
            std::optional<std::string> checkpointSidecar;
            if (settled.checkpointBytes)
                if (auto again = decodeCheckpoint(*settled.checkpointBytes)) checkpointSidecar = again->finalTextSidecar;
            const auto& floor = settled.floorText;
            const auto& contextual = settled.contextualText;
            const bool hasContextual = SonioxRecoveryGate::isUsableSidecarText(contextual);
            const auto path = SonioxRecoveryGate::attemptedPath(SonioxRecoveryGate::isUsableSidecarText(floor));
            SonioxRecoveryGate::Resolution resolution;
            std::optional<std::string> winnerFingerprint;
            if (path == SonioxRecoveryGate::AttemptedPath::claimFirst) {
                const auto reply = backend->sonioxClaimFallback(
                    takeID, "durable_recovery", checkpoint ? checkpoint->providerErrorType : std::nullopt);
                resolution = SonioxRecoveryGate::claimResolution(stateAnswer(reply), false);
                if (resolution == SonioxRecoveryGate::Resolution::deliverSidecar ||
                    resolution == SonioxRecoveryGate::Resolution::reResolveThenDeliver)
                    throw ScrivetError::network("soniox sidecar-less delivery — parked");
            } else {
                const bool namesContextual =
                    checkpointSidecar == std::string(SonioxSidecarName::contextual) && hasContextual;
                const std::string raw = namesContextual ? *contextual : *floor;
                const auto classification =
                    hasContextual && *contextual == raw ? std::optional<std::string>("contextual") : std::nullopt;
                const auto echo = backend->sonioxTranscriptionComplete(takeID, raw, std::nullopt, work.identity.localDay,
                                                                       classification, completionTimeoutSeconds);
                resolution = SonioxRecoveryGate::completeFirstResolution(stateAnswer(echo.resolve));
                winnerFingerprint = echo.winnerFingerprint;
            }
            switch (resolution) {
            case SonioxRecoveryGate::Resolution::replay:
                break;
            case SonioxRecoveryGate::Resolution::deliverSidecar:
            case SonioxRecoveryGate::Resolution::reResolveThenDeliver:
                deliveryText = SonioxRecoveryGate::deliveryText(floor, contextual, winnerFingerprint, checkpointSidecar);
                if (!deliveryText) throw ScrivetError::network("soniox winner sidecar missing — parked");
                break;
            case SonioxRecoveryGate::Resolution::park:
                throw ScrivetError::network("soniox first-winner unresolved — parked");
            }
        }

        auto outbox = work.outboxHandle ? work.outboxHandle->storeIfPrepared(token) : nullptr;
        if (!outbox) throw ScrivetError::network("durable retry state is unavailable");
        const auto discovery = backend->discoverDurableOperations(takeID, token);
        const auto plan = services.planReplay(discovery, work, outbox, audio);

        ASRTakeRequestContext::Options options;
        options.durabilityEnabled = true;
        options.outbox = work.outboxHandle;
        options.retryTrigger = work.retryTrigger;
        options.partialCheckpointSource = std::make_shared<FixedDurableASRPartialCheckpointSource>(plan.partial);
        auto requestContext = ASRTakeRequestContext(takeID, work.identity.localDay, std::move(options))
                                  .preparingForRetryReplay(token);

        const auto& policy = work.request.chunkingPolicy;
        const auto recorded = policy && policy->isValid() ? policy->parameters() : std::nullopt;

        MacDurableRetryRun run;
        run.input.snapshot = input->snapshot;
        run.input.enhanceEnabled = work.recipe.enhanceEnabled;
        run.input.mode = work.recipe.mode;
        run.input.engine = work.recipe.engine;
        run.input.context = work.recipe.context;
        run.input.languages = work.recipe.languages;
        run.input.romanize = work.recipe.romanize;
        run.takeID = takeID;
        run.parameters = recorded.value_or(ChunkedTranscriptionParameters::defaults());
        run.chunkingPolicyVersion = policy ? policy->version : DurableChunkingPolicySnapshot::currentVersion;
        const std::size_t sampleCount = audio.samples ? audio.samples->size() : 0;
        if (deliveryText) {
            run.kind = MacDurableRetryRun::Kind::pretranscribed;
            run.raw = std::move(*deliveryText);
            run.effectiveLanguage = work.recipe.languages.size() == 1 ? work.recipe.languages.front() : "en";
        } else if (double(sampleCount) / double(run.parameters.sampleRate) > run.parameters.shortDictationGateSeconds) {
            run.kind = MacDurableRetryRun::Kind::recoveredChunked;
            run.samples = audio.samples;
            run.input.requestContext = std::move(requestContext);
        } else {
            run.kind = MacDurableRetryRun::Kind::recovered;
            run.input.wav = work.wav;
            run.operationNamespace = plan.operationNamespace;
            run.input.requestContext = std::move(requestContext);
            conflictNamespace = plan.operationNamespace;
            conflictProvider = backend;
        }

        auto stream = services.run(backend, std::move(run));
        const bool toSlate = std::holds_alternative<MacDurableRecipe::Slate>(work.recipe.destination);
        while (auto event = stream.next(token)) {
            checkCancellation(token);
            checkCommit();
            if (const auto* completed = event->as<PipelineEvent::Completed>()) {
                const DictationResult& result = completed->result;
                std::string cleaned = result.cleanedText;
                if (!toSlate && work.recipe.autoApplyTransform) {
                    decltype(applyDurableAutoTransform) transform;
                    onMainOrCancel([&](DictationController& self) { transform = self.applyDurableAutoTransform; });
                    if (transform) {
                        cleaned = transform(cleaned, work.recipe.context, *work.recipe.autoApplyTransform, input->tokens,
                                            token);
                        checkCommit();
                    }
                }
                MacDurableResult outcome{result.rawTranscript, std::move(cleaned), result.usedLLM, result.language,
                                         result.biasTrace ? result.biasTrace->promptTerms : std::vector<std::string>{},
                                         result.biasTrace ? result.biasTrace->hintTerms : std::vector<std::string>{}};
                onMainOrCancel([&](DictationController& self) {
                    self.deps_.durability->recordResult(takeID, outcome);
                    self.finishRecovered(work, outcome);
                });
            } else if (event->is<PipelineEvent::NoSpeech>()) {
                onMainOrCancel([&](DictationController& self) {
                    self.deps_.durability->deleteTake(takeID);
                    if (const auto id = Uuid::parse(takeID); id && self.deps_.store) self.deps_.store->removeHistory(*id);
                });
            }
        }
    } catch (const CancellationError&) {
        // Cancelled, superseded or no longer committable: nothing is recorded.
    } catch (...) {
        const auto caught = std::current_exception();
        std::exception_ptr mapped;
        try {
            mapped = DurableOperationRecoveryImporter::failureAfterRecoveryConflict(caught, conflictNamespace, takeID,
                                                                                   conflictProvider.get(), token);
        } catch (const CancellationError&) {
            mapped = nullptr; // cancelled meanwhile: nothing is recorded, as above
        } catch (...) {
            Log("com.scrivet.mac", "capture")
                .error("durable retry failure not recorded take=" + takeID + " reading the recovery conflict failed " +
                       Log::kv("error", Log::describe(std::current_exception())));
            mapped = nullptr;
        }
        if (mapped) {
            onMain(task, [&](DictationController& self) {
                if (errorsDiffer(mapped, caught))
                    self.captureLog_.info("recovery conflict is retryable: server ASR family differs or is unconfirmed");
                self.deps_.durability->recordFailure(takeID, mapped);
            });
        }
    }
    onMain(task, [&](DictationController& self) {
        auto it = self.durableRetryTasks_.find(takeID);
        if (it != self.durableRetryTasks_.end() && it->second.token == input->token) self.durableRetryTasks_.erase(it);
    });
}

} // namespace scrivet
