// The middle of take start: the durable capture, the realtime route decision, the capture event sink
// that feeds the journal and the stream, the take's request context, and the chunked session.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "Platform/Workspace/Workspace.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxLanguagePolicy.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxRoutingGate.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"


namespace scrivet {

// Sets up how a starting take's audio is stored and transcribed. If durability applies, it opens a
// capture session from a recipe, decides between batch and realtime, and installs one event sink
// that feeds the journal and, when there is one, the realtime coordinator. The setup it returns
// carries the request context, tokens and pipeline bound to the session's owner; a non-durable
// take gets at most a latency context. The chunked session is started separately, on the durable
// pipeline if there is one.
DictationController::RouteSetup DictationController::setUpDurableCaptureAndRoute(
    const StartInputs& inputs, std::shared_ptr<MacDurableCaptureSession>& opened) {
    RouteSetup setup;
    const bool durabilityEnabled = deps_.durability && deps_.durability->isEnabled();
    // Both conditions are needed: durability switched on, and a purpose whose result still makes
    // sense after a relaunch. Otherwise the take runs without a journal.
    if (durabilityEnabled && survivesRelaunch(inputs.purpose)) {
        const std::string dictionaryData = deps_.store->dictionary.value().encoded();
        MacDurableRecipe recipe = makeRecipe(dictionaryData, inputs);
        // A null session is not an error: setup.session stays empty and the take goes on as a
        // non-durable one.
        if (auto session = deps_.durability->beginCapture(recipe, dictionaryData, inputs.takeID, activeLatencyClock_)) {
            // Handed out at once through the reference, so the caller still holds the open session
            // if a later step here throws.
            opened = session;
            setup.recipe = std::move(recipe);
            durableCaptureHolder_->set(session);
            setup.session = std::move(session);
        }
    }

    if (const auto& session = setup.session) {
        decideRoute(session, inputs);
        ASRTakeRequestContext::Options options;
        options.latencyClock = activeLatencyClock_;
        options.durabilityEnabled = true;
        options.outbox = session->outboxHandle;
        options.retryTrigger = DurableRetryTrigger::automatic;
        options.partialCheckpointSource = session->writer;
        options.latencyMarks = activeTakeMarks_;
        // Uses the day stored in the session's identity, not a fresh reading, so a take started
        // just before midnight keeps one day throughout.
        setup.requestContext.emplace(inputs.takeID, session->identity.localDay, std::move(options));
        const std::string owner = session->identity.ownerID;
        setup.durableTokens = deps_.sessions ? deps_.sessions->ownerBoundTokenProvider(owner) : nullptr;
        // Without a token provider for the owner the start is abandoned. The capture is already
        // open and its sink installed by now; the caller reaches the session through the opened
        // reference.
        if (!setup.durableTokens) throw ScrivetError::cancelled();
        // The owner is captured by value, so the pipeline stays with the account that opened the
        // capture.
        if (deps_.makePipeline)
            setup.durablePipeline =
                deps_.makePipeline(setup.durableTokens, [owner]() -> std::optional<std::string> { return owner; });
    } else if (activeLatencyClock_) {
        // Without a session, a context is built only to carry the latency clock and marks. With no
        // latency clock either, the request context stays empty.
        ASRTakeRequestContext::Options options;
        options.latencyClock = activeLatencyClock_;
        options.latencyMarks = activeTakeMarks_;
        setup.requestContext.emplace(inputs.takeID, ASRTakeRequestContext::currentLocalDay(clock_.now()),
                                     std::move(options));
    }
    return setup;
}

// Freezes what a later run needs to know about this take: the settings, languages and destination
// as they are now. The store must exist.
MacDurableRecipe DictationController::makeRecipe(const std::string& dictionaryData, const StartInputs& inputs) const {
    const Settings& settings = deps_.store->settings.value();
    MacDurableRecipe recipe;
    // The hash is taken over the same encoded bytes that beginCapture receives, so recipe and
    // dictionary match.
    recipe.dictionarySHA256 = DurableTakeOutboxStore::contentHash(dictionaryData);
    recipe.enhanceEnabled = settings.enhanceEnabled;
    recipe.mode = settings.formattingMode;
    recipe.engine = settings.transcriptionEngine;
    recipe.languages = inputs.language.languages;
    recipe.romanize = inputs.language.romanize;
    if (const auto* slate = takeDestination_.asSlate()) {
        // A slate without a note yet gets a random ID here, once. Since it is kept in the recipe,
        // finishRecovered names the same note whenever it applies the result.
        recipe.destination = MacDurableRecipe::Slate{slate->noteID.value_or(Uuid::random())};
    } else {
        // With no workspace or no frontmost application, the fields keep their defaults and the
        // recipe still counts as aimed at an app.
        MacDurableRecipe::FocusedApp app;
        if (auto front = deps_.workspace ? deps_.workspace->frontmostApplication() : std::nullopt) {
            app.appName = front->localizedName;
            app.bundleID = front->bundleIdentifier;
            app.processID = front->pid;
        }
        recipe.destination = app;
    }
    if (autoTransforms_.snapshotDurable) recipe.autoApplyTransform = autoTransforms_.snapshotDurable();
    return recipe;
}

// Chooses the route, then installs the capture sink in either case, since the journal needs the
// events even when no realtime stream runs. The capture must exist; it is used unchecked.
void DictationController::decideRoute(const std::shared_ptr<MacDurableCaptureSession>& session,
                                      const StartInputs& inputs) {
    const DurableTakeIdentity& identity = session->identity;
    const std::string& owner = identity.ownerID;
    const Date now = clock_.now();
    // The starting value stands when there is no routing cache or the owner is empty: batch only,
    // with the reason that no hint exists.
    auto decision = SonioxRouteDecision::groqOnly(SonioxSkipReason::noHint);
    std::optional<SonioxRoutingHint> hint;
    if (deps_.sonioxRouting && !owner.empty()) {
        hint = deps_.sonioxRouting->hint(owner);
        const bool degraded = deps_.sonioxRouting->providerDegraded(owner, identity.sessionGeneration, now);
        decision = SonioxRoutingGate::decide(hint, owner, inputs.purpose, now, degraded);
    }
    if (activeTakeMarks_) activeTakeMarks_->setRouteDecision(decision);

    std::shared_ptr<RealtimeTake> coordinator;
    if (const auto* skip = std::get_if<SonioxRouteDecision::GroqOnly>(&decision.value)) {
        captureLog_.notice("soniox route take=" + inputs.takeID + " decision=groq reason=" +
                           std::string(toRaw(skip->reason)) + " config=-");
        // Only a missing or expired hint triggers the stale callback; for the other skip reasons
        // it is not called.
        if ((skip->reason == SonioxSkipReason::noHint || skip->reason == SonioxSkipReason::expired) &&
            sonioxHintStale_)
            sonioxHintStale_();
    } else if (const auto* attempt = std::get_if<SonioxRouteDecision::AttemptSoniox>(&decision.value)) {
        captureLog_.notice("soniox route take=" + inputs.takeID + " decision=attempt reason=- config=" +
                           std::to_string(attempt->configVersion));
        auto tokens = deps_.sessions ? deps_.sessions->ownerBoundTokenProvider(owner) : nullptr;
        // If the tokens or the factory are missing, the coordinator stays null and the sink below
        // feeds the journal alone.
        if (tokens && deps_.makeSonioxCoordinator) {
            MacSonioxTakeArguments arguments;
            arguments.takeID = inputs.takeID;
            arguments.localDay = identity.localDay;
            arguments.tokens = tokens;
            arguments.languages = inputs.language.languages;
            arguments.bridged = deps_.capture->isBridgedTake();
            arguments.appBuild = sonioxAppBuild();
            arguments.platform = deps_.platform;
            arguments.firstStream = SonioxContextSelection::none();
            // Dictionary terms go to the stream only if the hint's context mode allows them for
            // these languages; otherwise the empty selection set above is kept.
            if (hint && SonioxLanguagePolicy::dictionaryContextEligible(inputs.language.languages, hint->contextMode)) {
                arguments.firstStream = SonioxContextSelector::select(
                    inputs.snapshot->dictionary,
                    deps_.contextSuppression ? deps_.contextSuppression() : SonioxContextSuppression{}, 0,
                    hint->contextSkipTerms());
            }
            arguments.latencyMarks = activeTakeMarks_;
            arguments.releaseOwner = owner;
            arguments.onLiveText = liveTextSink(inputs.previewToken, LivePreviewController::Source::soniox);
            // Held weakly, so the callback does not keep the cache alive; an error that arrives
            // after the cache is gone is ignored.
            std::weak_ptr<MacSonioxRoutingCache> cache = deps_.sonioxRouting;
            // Opened now and captured by value, so a provider error that comes later is counted
            // against the owner and session generation of this take, not those current at that
            // time.
            std::optional<MacSonioxRoutingCache::BreakerSession> breaker;
            if (deps_.sonioxRouting) breaker = deps_.sonioxRouting->beginBreakerSession(owner, identity.sessionGeneration);
            arguments.onProviderTerminal = [cache, breaker, &clock = clock_](const std::string& providerErrorType) {
                auto routing = cache.lock();
                if (routing && breaker) routing->recordProviderTerminal(providerErrorType, *breaker, clock.now());
            };
            coordinator = deps_.makeSonioxCoordinator(std::move(arguments));
        }
    }
    sonioxAttempt_ = coordinator;
    // The sink is in place before the coordinator begins, so the stream does not start without its
    // source of audio.
    deps_.capture->installCaptureEventSinkAndReplayExisting(makeCaptureEventSink(session, coordinator, reports_));
    if (coordinator) coordinator->begin();
}

// The returned sink shares ownership of the session, the coordinator and the queue, so they live
// at least as long as the sink does.
CaptureEventSink DictationController::makeCaptureEventSink(std::shared_ptr<MacDurableCaptureSession> session,
                                                           std::shared_ptr<RealtimeTake> coordinator,
                                                           std::shared_ptr<SerialQueue> reports) {
    return [session = std::move(session), coordinator = std::move(coordinator),
            reports = std::move(reports)](const CaptureDurabilityEvent& event) {
        // The journal gets each event before the stream does, and gets it also when there is no
        // coordinator.
        session->record(event, *reports);
        if (!coordinator) return;
        if (const auto* audio = std::get_if<CaptureAudioEvent>(&event)) {
            coordinator->consumeAudio(audio->samples, audio->monotonicStartNanos);
        } else if (const auto* splice = std::get_if<CaptureSpliceEvent>(&event)) {
            coordinator->consumeSeamSplice(splice->toFrame, splice->cutoverNanos, splice->composedSamples);
        } else {
            // Reached by any event that is neither audio nor a splice; a new event type would land
            // here too unless given its own branch.
            coordinator->resolveBridge();
        }
    };
}

// Fills the holder with a session that transcribes in chunks during the recording. A durable take
// uses its owner-bound pipeline; others need a signed-in user, and without one the holder is left
// as it was.
void DictationController::startChunkedSession(const StartInputs& inputs,
                                              const std::shared_ptr<TakePipeline>& durablePipeline) {
    std::shared_ptr<TakePipeline> pipeline = durablePipeline;
    if (!pipeline) {
        pipeline = pipelineIfSignedIn("chunked session");
        if (!pipeline) return; // one batch at stop
    }
    // An existing take execution decides alone: if its context is empty, the non-durable one is
    // not used in its place.
    std::optional<ASRTakeRequestContext> requestContext =
        takeExecution_ ? takeExecution_->requestContext : activeNonDurableRequestContext_;
    // Kept in the shared holder, where replaceFailedDurableForeground can sever it and
    // revokeDurabilityKeepRecording can cancel it.
    chunkedSessionHolder_->set(pipeline->makeChunkedSession(*inputs.snapshot, inputs.engine,
                                                            ChunkedTranscriptionParameters::defaults(),
                                                            inputs.language.languages, inputs.language.romanize,
                                                            std::move(requestContext), 2));
}

} // namespace scrivet
