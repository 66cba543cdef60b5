// The background retry of a durable take: admission, the audio rebuilt from the journal, the
// settlement of a streamed take with the backend, the replay of the recorded recognition requests,
// the result handed to the coordinator and the history, and every failure mapped and recorded.

#include "ScrivetMac/Controller/DurableRetries.hpp"

#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/RunOnMain.hpp"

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

// Limits the complete call alone; the claim call in body is given no time limit.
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

// Any alternative other than State gives none, so the gate's resolution functions receive a
// missing answer as a value and not as an exception.
std::optional<std::string> stateAnswer(const SonioxWire::StateResolve& resolve) {
    if (const auto* state = std::get_if<SonioxWire::State>(&resolve)) return state->state;
    return std::nullopt;
}

// Rethrowing is how the type behind the pointer is found. The pointer must not be null, which
// std::rethrow_exception does not allow; body tests `mapped` before it comes here.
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
    // Two errors that are both foreign to ScrivetError count as equal, whatever they are: a
    // std::bad_alloc and a std::runtime_error give false. One ScrivetError against one foreign
    // error gives true.
    const auto x = asScrivetError(a);
    const auto y = asScrivetError(b);
    if (x.has_value() != y.has_value()) return true;
    return x && !(*x == *y);
}

} // namespace

// What one retry needs, gathered on the main thread and then shared as const, so that the task
// reads its own copy of the work and not the coordinator's.
struct DurableRetries::Input {
    MacDurableWork work;
    // Tells this run from a later run of the same take; the last step of body compares it with the
    // entry in running_.
    Uuid token;
    std::shared_ptr<OwnerBoundTokenProvider> tokens;
    std::shared_ptr<const DictionarySnapshot> snapshot;
    std::shared_ptr<MacDurableRetryServices> services;
};

// Members are initialised in the order of their declaration: deps_ has to come before
// mainChecker_, which reads its queue, and before weak_, which dereferences the same pointer.
DurableRetries::DurableRetries(Host& host, Dependencies dependencies)
    : host_(host), deps_(std::move(dependencies)), mainChecker_(requiredMainQueue(deps_.mainQueue, "DurableRetries")) {}

// The tasks capture `this`, so they have to be joined before the members go. Since shutdown
// asserts the main thread, the object must be destroyed there too.
DurableRetries::~DurableRetries() { shutdown(); }

void DurableRetries::shutdown() {
    mainChecker_.assertOnSequence("DurableRetries::shutdown");
    // First, so that main-thread steps still to come find nothing.
    weak_.end();
    // A task may be waiting in onMain for this very thread. Its stopped scope ends that wait with
    // false, which lets the join finish.
    tasks_.shutdown();
}

// Checks everything that can be checked without waiting, then starts the task. Without a
// coordinator there is nowhere to record a failure, so the call just returns; each later obstacle
// goes through `refuse`.
void DurableRetries::retry(const MacDurableWork& work) {
    mainChecker_.assertOnSequence("DurableRetries::retry");
    const std::string& takeID = work.identity.takeID;
    auto& durability = deps_.durability;
    if (!durability) return;
    // A refusal happens before running_ is touched, so a retry of the same take that is already
    // under way carries on.
    const auto refuse = [&] {
        durability->recordFailure(
            takeID, std::make_exception_ptr(ASRPermanentTransportFailure("immutable retry recipe unavailable")));
    };
    if (!deps_.services || !durability->isDrainEnabled()) return refuse();
    const auto session = deps_.sessions ? deps_.sessions->current() : std::nullopt;
    // The take may be retried only under the account that recorded it. An absent session manager
    // also ends here, as no session, so the next line never meets a null one.
    if (!session || session->userId != work.identity.ownerID) return refuse();
    auto tokens = deps_.sessions->ownerBoundTokenProvider(work.identity.ownerID);
    if (!tokens) return refuse();
    std::shared_ptr<const DictionarySnapshot> snapshot;
    try {
        // Decoded from the bytes frozen with the take, not from the user's present dictionary, and
        // before the task starts, so that unreadable data is refused at once.
        snapshot = std::make_shared<const DictionarySnapshot>(UserDictionary::decode(work.dictionaryData));
    } catch (...) {
        captureLog_.error("durable retry refused take=" + takeID + " dictionary unreadable " +
                          Log::kv("error", Log::describe(std::current_exception())));
        return refuse();
    }

    auto input = std::make_shared<const Input>(
        Input{work, Uuid::random(), std::move(tokens), std::move(snapshot), deps_.services});
    auto stop = std::make_shared<std::stop_source>();
    // The older run is asked to stop but not waited for, so both tasks may exist for a while.
    // Replacing the entry is what disowns it: if run A is replaced by run B, A's last step finds
    // B's token and leaves the entry alone.
    if (auto it = running_.find(takeID); it != running_.end()) it->second.stop->request_stop();
    running_[takeID] = Entry{input->token, stop};
    tasks_.spawn([this, input, stop](CancelToken scope) {
        // Shutting the scope down cancels the retry too.
        std::stop_callback forward(scope, [stop] { stop->request_stop(); });
        // The two tokens differ in reach. `scope` stops only when the whole object shuts down and
        // governs the main-thread steps; the other also stops when this take is cancelled or
        // superseded and governs the work between them.
        body(*input, scope, stop->get_token());
    });
}

void DurableRetries::cancel(const std::string& takeKey) {
    mainChecker_.assertOnSequence("DurableRetries::cancel");
    if (auto it = running_.find(takeKey); it != running_.end()) {
        // The stop source is moved out first because erasing destroys the entry. Stop callbacks
        // run inside request_stop on this thread, and by then the take is no longer listed.
        const auto stop = std::move(it->second.stop);
        running_.erase(it);
        stop->request_stop();
    }
}

void DurableRetries::cancelAll() {
    mainChecker_.assertOnSequence("DurableRetries::cancelAll");
    // Stops without joining: the tasks wind down on their own and still count in activeTaskCount
    // until they end.
    for (auto& [id, entry] : running_) entry.stop->request_stop();
    running_.clear();
}

// In ascending order, from the map. A cancelled retry is missing here at once, even while its task
// is still ending.
std::vector<std::string> DurableRetries::takeIDs() const {
    mainChecker_.assertOnSequence("DurableRetries::takeIDs");
    std::vector<std::string> ids;
    for (const auto& [id, entry] : running_) ids.push_back(id);
    return ids;
}

// The steps capture locals of the task by reference, which holds only because this call waits
// until the step has run or can no longer run.
bool DurableRetries::onMain(const CancelToken& scope, const std::function<void(DurableRetries&)>& step) {
    return runOnMainFor(*deps_.mainQueue, scope, weak_.weak(), step);
}

// Runs on the task, not on the main thread. Admission is asked again around each slow stage,
// because the take can be cancelled or change hands meanwhile. A CancellationError ends the retry
// without a record, other errors are mapped and recorded, and every path reaches the removal from
// running_ at the end.
void DurableRetries::body(const Input& input, const CancelToken& scope, const CancelToken& token) {
    const MacDurableWork& work = input.work;
    const std::string& takeID = work.identity.takeID;
    auto& services = *input.services;

    // Every main-thread step; retries that have shut down end the retry unrecorded.
    const auto onMainOrCancel = [&](const std::function<void(DurableRetries&)>& step) {
        if (!onMain(scope, step)) throw CancellationError();
    };
    // Asks the coordinator on the main thread whether this work may still be committed; a refusal
    // is treated as a cancellation, not as a failure.
    const auto checkCommit = [&] {
        bool admitted = false;
        onMainOrCancel([&](DurableRetries& self) { admitted = self.deps_.durability->canCommit(work); });
        if (!admitted) throw CancellationError();
    };

    // Declared outside the try so that the handler can read them. They stay empty unless the
    // whole-file replay is chosen.
    std::optional<std::string> conflictNamespace;
    std::shared_ptr<BackendProvider> conflictProvider;
    try {
        checkCommit();
        const auto audio = services.rebuildAudio(work);
        // rebuildAudio takes no token, so a stop that came during it is noticed only here.
        checkCancellation(token);
        checkCommit();
        auto backend = services.makeBackend(input.tokens);

        // Realtime checkpoint recovery: replay, settle with the backend first, or park.
        std::optional<std::string> deliveryText;
        const auto folder = services.readSonioxCheckpoint(takeID);
        std::optional<SonioxDurableCheckpoint> checkpoint;
        bool corrupt = false;
        if (folder.checkpointBytes) {
            checkpoint = decodeCheckpoint(*folder.checkpointBytes);
            // Corrupt means bytes that were present but could not be decoded. A folder without a
            // checkpoint leaves both the checkpoint empty and this false, so the gate can tell the
            // two apart.
            corrupt = !checkpoint;
        }
        // Of the answers, park throws and claimFirst settles with the backend below; any other
        // goes straight on to the replay with no delivery text.
        const auto decision = SonioxRecoveryGate::preClaim(
            folder.attempted, checkpoint ? std::optional(checkpoint->terminal) : std::nullopt, corrupt);
        if (decision == SonioxRecoveryGate::Decision::park)
            throw ScrivetError::network("soniox take is not replayable (cancelled)");
        if (decision == SonioxRecoveryGate::Decision::claimFirst) {
            // Read a second time, so that the settlement works with the texts and the sidecar name
            // as they stand now. The provider's error type still comes from the first read.
            const auto settled = services.readSonioxCheckpoint(takeID);
            std::optional<std::string> checkpointSidecar;
            if (settled.checkpointBytes)
                if (auto again = decodeCheckpoint(*settled.checkpointBytes)) checkpointSidecar = again->finalTextSidecar;
            const auto& floor = settled.floorText;
            const auto& contextual = settled.contextualText;
            const bool hasContextual = SonioxRecoveryGate::isUsableSidecarText(contextual);
            // The floor text alone decides the path. The complete branch dereferences it, so that
            // branch relies on being chosen only when the floor is usable.
            const auto path = SonioxRecoveryGate::attemptedPath(SonioxRecoveryGate::isUsableSidecarText(floor));
            SonioxRecoveryGate::Resolution resolution;
            std::optional<std::string> winnerFingerprint;
            if (path == SonioxRecoveryGate::AttemptedPath::claimFirst) {
                const auto reply = backend->sonioxClaimFallback(
                    takeID, "durable_recovery", checkpoint ? checkpoint->providerErrorType : std::nullopt);
                resolution = SonioxRecoveryGate::claimResolution(stateAnswer(reply), false);
                // The claim sent no text, so an answer that calls for delivery cannot be met on
                // this path; the throw keeps it from reaching the switch.
                if (resolution == SonioxRecoveryGate::Resolution::deliverSidecar ||
                    resolution == SonioxRecoveryGate::Resolution::reResolveThenDeliver)
                    throw ScrivetError::network("soniox sidecar-less delivery — parked");
            } else {
                // The contextual text is sent only if the checkpoint names it and it is usable;
                // otherwise the floor is sent.
                const bool namesContextual =
                    checkpointSidecar == std::string(SonioxSidecarName::contextual) && hasContextual;
                const std::string raw = namesContextual ? *contextual : *floor;
                // Classified by comparing texts, not by the name in the checkpoint: if floor and
                // contextual are both "send it" and no sidecar is named, the floor is sent and
                // still classified as contextual.
                const auto classification =
                    hasContextual && *contextual == raw ? std::optional<std::string>("contextual") : std::nullopt;
                const auto echo = backend->sonioxTranscriptionComplete(takeID, raw, std::nullopt, work.identity.localDay,
                                                                       classification, completionTimeoutSeconds);
                resolution = SonioxRecoveryGate::completeFirstResolution(stateAnswer(echo.resolve));
                winnerFingerprint = echo.winnerFingerprint;
            }
            switch (resolution) {
            case SonioxRecoveryGate::Resolution::replay:
                // deliveryText stays empty, which sends the take on to a new recognition further
                // down.
                break;
            case SonioxRecoveryGate::Resolution::deliverSidecar:
            case SonioxRecoveryGate::Resolution::reResolveThenDeliver:
                deliveryText = SonioxRecoveryGate::deliveryText(floor, contextual, winnerFingerprint, checkpointSidecar);
                // Going on without a text would recognise the take again although the backend has
                // answered with a delivery, so the retry fails here instead.
                if (!deliveryText) throw ScrivetError::network("soniox winner sidecar missing — parked");
                break;
            case SonioxRecoveryGate::Resolution::park:
                throw ScrivetError::network("soniox first-winner unresolved — parked");
            }
        }

        // A missing handle and one whose store is not prepared both give null. The outbox is
        // required even when a settled text is ready to deliver.
        auto outbox = work.outboxHandle ? work.outboxHandle->storeIfPrepared(token) : nullptr;
        if (!outbox) throw ScrivetError::network("durable retry state is unavailable");
        const auto discovery = backend->discoverDurableOperations(takeID, token);
        // Has to precede the request context: it imports the discovered operations into the outbox
        // and picks the partial that the context is built with.
        const auto plan = services.planReplay(discovery, work, outbox, audio);

        ASRTakeRequestContext::Options options;
        options.durabilityEnabled = true;
        options.outbox = work.outboxHandle;
        options.retryTrigger = work.retryTrigger;
        options.partialCheckpointSource = std::make_shared<FixedDurableASRPartialCheckpointSource>(plan.partial);
        auto requestContext = ASRTakeRequestContext(takeID, work.identity.localDay, std::move(options))
                                  .preparingForRetryReplay(token);

        const auto& policy = work.request.chunkingPolicy;
        // A policy that fails isValid gives no parameters, just as an absent one does, and the
        // defaults are used.
        const auto recorded = policy && policy->isValid() ? policy->parameters() : std::nullopt;

        MacDurableRetryRun run;
        run.input.snapshot = input.snapshot;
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
        // A settled text wins over the audio: nothing is recognised again, and this kind gets no
        // request context.
        if (deliveryText) {
            run.kind = MacDurableRetryRun::Kind::pretranscribed;
            run.raw = std::move(*deliveryText);
            // A single chosen language is taken as it is, so {"de"} gives "de"; an empty list or
            // {"de", "fr"} gives "en".
            run.effectiveLanguage = work.recipe.languages.size() == 1 ? work.recipe.languages.front() : "en";
        } else if (double(sampleCount) / double(run.parameters.sampleRate) > run.parameters.shortDictationGateSeconds) {
            // Only audio strictly longer than the gate is chunked. At a rate of 16000 and a gate
            // of 30 seconds, 480000 samples are replayed whole and 480001 in chunks. Absent
            // samples count as 0, so with a gate of zero or more this kind has samples to point
            // to.
            run.kind = MacDurableRetryRun::Kind::recoveredChunked;
            run.samples = audio.samples;
            run.input.requestContext = std::move(requestContext);
        } else {
            run.kind = MacDurableRetryRun::Kind::recovered;
            run.input.wav = work.wav;
            run.operationNamespace = plan.operationNamespace;
            run.input.requestContext = std::move(requestContext);
            // Only this kind replays under an operation namespace, so only its failure can be
            // compared with a recorded operation; the others hand the mapping none and null.
            conflictNamespace = plan.operationNamespace;
            conflictProvider = backend;
        }

        auto stream = services.run(backend, std::move(run));
        const bool toSlate = std::holds_alternative<MacDurableRecipe::Slate>(work.recipe.destination);
        while (auto event = stream.next(token)) {
            checkCancellation(token);
            // Asked for every event, so that a result arriving after the take has lost its
            // admission is dropped before it is recorded.
            checkCommit();
            if (const auto* completed = event->as<PipelineEvent::Completed>()) {
                const DictationResult& result = completed->result;
                std::string cleaned = result.cleanedText;
                if (!toSlate && work.recipe.autoApplyTransform) {
                    AutoTransform transform;
                    // The hook is fetched on the main thread, as Host requires, but called on this
                    // task, so a slow transform does not hold up the main thread.
                    onMainOrCancel([&](DurableRetries& self) { transform = self.host_.durableAutoTransform(); });
                    if (transform) {
                        cleaned = transform(cleaned, work.recipe.context, *work.recipe.autoApplyTransform, input.tokens,
                                            token);
                        // The transform may have taken a while, so admission is checked again
                        // before its text is recorded.
                        checkCommit();
                    }
                }
                // The transform changes the cleaned text only; the raw transcript and usedLLM are
                // those of the pipeline. Without a bias trace both term lists are empty.
                MacDurableResult outcome{result.rawTranscript, std::move(cleaned), result.usedLLM, result.language,
                                         result.biasTrace ? result.biasTrace->promptTerms : std::vector<std::string>{},
                                         result.biasTrace ? result.biasTrace->hintTerms : std::vector<std::string>{}};
                // Recording and delivery share one main-thread step, so no cancellation from that
                // thread can fall between them.
                onMainOrCancel([&](DurableRetries& self) {
                    self.deps_.durability->recordResult(takeID, outcome);
                    self.host_.finishRecovered(work, outcome);
                });
            } else if (event->is<PipelineEvent::NoSpeech>()) {
                // A take without speech leaves nothing behind. The history entry is removed only
                // if the ID parses as a UUID and there is a store.
                onMainOrCancel([&](DurableRetries& self) {
                    self.deps_.durability->deleteTake(takeID);
                    if (const auto id = Uuid::parse(takeID); id && self.deps_.store) self.deps_.store->removeHistory(*id);
                });
            }
        }
    } catch (const CancellationError&) {
        // Cancelled, superseded or no longer committable: nothing is recorded.
    } catch (...) {
        const auto caught = std::current_exception();
        // Null stands for "record nothing" from here on.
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
            // Called directly and its answer ignored: a CancellationError thrown inside this
            // handler would leave body and skip the removal below.
            onMain(scope, [&](DurableRetries& self) {
                if (errorsDiffer(mapped, caught))
                    self.captureLog_.info("recovery conflict is retryable: server ASR family differs or is unconfirmed");
                self.deps_.durability->recordFailure(takeID, mapped);
            });
        }
    }
    // Goes by the scope, so a retry that was cancelled on its own still gets here. It may find no
    // entry after a cancel, or another run's token after a newer retry, and then removes nothing.
    onMain(scope, [&](DurableRetries& self) {
        auto it = self.running_.find(takeID);
        if (it != self.running_.end() && it->second.token == input.token) self.running_.erase(it);
    });
}

} // namespace scrivet
