// Take start: supersede the previous take, start the latency clock, the watchdog and capture, open the
// durable capture and choose the route, then the reads of the destination and the warm-ups. Also the
// take's language, the cached pipeline, and the lease and context reads.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"
#include "ScrivetMac/Controller/TriggerTrace.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"
#include "ScrivetMac/Audio/PartialsRecognizer.hpp"

#include "Platform/Workspace/Workspace.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Model/DictationLanguages.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <chrono>
#include <cmath>

namespace scrivet {

namespace {


// Starts one take at a time on the main thread and rolls back a start that fails. Clearing the
// previous take comes first, then the generation step, the capture, the route and the execution
// record. The lease and context are read on workers and come back through the main queue, where
// the generation they began with decides whether they still count. A failing capture or route
// setup ends in failStart. The pipeline is built on first need, shared by later takes and dropped
// by resetPipeline.
std::string contextLine(const std::optional<DestinationContext>& context, bool applied) {
    const bool meaningful = context && context->isMeaningful();
    std::string line = "ctx-format read kind=";
    line += context ? std::string(toRaw(context->kind)) : "nil";
    line += " app=" + (context ? context->app : std::string("nil"));
    line += " field=" + (context ? context->field : std::string("nil"));
    line += meaningful ? " meaningful=true" : " meaningful=false";
    line += applied ? " applied=true" : " applied=false";
    return line;
}

} // namespace

// The lease of the current take, read on a worker and applied on the main thread once the take's
// durable capture exists.
struct LeaseRead {
    std::optional<std::string> durableTakeID; // set by start when the take turned out durable
};

// Runs in one visit to the main thread. The order matters: old state goes before generation_
// advances, the capture runs before the route is chosen, and the execution record exists before a
// lease or context is applied to it. A failure in the capture or the route setup leaves through
// failStart.
void DictationController::start(const TakeDestination& destination, std::string_view trigger) {
    mainChecker_.assertOnSequence("DictationController::start");
    const std::string triggerText(trigger);
    if (isRecording.value()) {
        TriggerTrace::log("start trigger=" + triggerText + " ignored (already recording)");
        return;
    }

    // The effective destination: a durable Slate take names its new note now.
    const bool durabilityEnabled = deps_.durability && deps_.durability->isEnabled();
    // A Slate take that already has a note keeps it. Otherwise the fresh ID is stored in
    // takeDestination_ with the rest, so later steps of the take see one and the same note.
    TakeDestination effective = destination;
    if (const auto* slate = destination.asSlate(); slate && durabilityEnabled && !slate->noteID)
        effective = TakeDestination::slate(slate->handsFree, Uuid::random());
    TriggerTrace::log("start trigger=" + triggerText + " dest=" + std::string(effective.logName()));

    // Supersede what the previous take left.
    takeDestination_ = effective;
    // The run falls back to capturedContext_ when its record holds no context, so a leftover would
    // format this take for the previous take's app.
    capturedContext_.reset();
    takeExecution_.reset();
    idleResetTask_.reset();
    // The exchange empties the member before cancel runs, so code reached from the cancellation no
    // longer finds the old run here.
    if (runTask_) std::exchange(runTask_, nullptr)->cancel();
    if (sonioxAttempt_) std::exchange(sonioxAttempt_, nullptr)->cancelTake(true);
    endLivePreview(LivePreviewController::EndReason::superseded);
    durableFailureFallback_.reset();
    activeFailedDurableFallbackTakeID_.reset();
    activeForegroundDurableTakeID_.reset();
    chunkedSessionHolder_->cancelAndClear();
    learning_->cancelPendingReinforcement();
    // This makes late work of the previous take stale. A context read begun at generation 7 posts
    // back with 7; once this line has made it 8, applyCapturedContext logs it as not applied and
    // drops it.
    ++generation_;
    const std::int64_t generation = generation_;

    StartInputs inputs;
    // Command and onboarding are tested before the destination: a command take aimed at a focused
    // field is a command, not normal, and so reads no lease.
    inputs.purpose = commandTake_                 ? DurableTakePurpose::command
                     : onboardingSink_            ? DurableTakePurpose::onboarding
                     : effective.isFocusedApp() ? DurableTakePurpose::normal
                                                 : DurableTakePurpose::slate;

    // The latency clock and marks.
    std::shared_ptr<TakeLatencyClock> latencyClock;
    std::shared_ptr<TakeLatencyMarks> marks;
    // Clock and marks are made together or not at all; both stay null when durability and tracing
    // are off, and code that uses them must allow for that.
    if (durabilityEnabled || deps_.latencyTraceEnabled) {
        latencyClock = std::make_shared<TakeLatencyClock>(TakeLatencyClock::Platform::linuxDesktop,
                                                          deps_.latencyTraceEnabled, clock_);
        inputs.takeID = latencyClock->begin(std::nullopt, durabilityEnabled).first;
        // The count keeps its fraction until llround, so 1234.6 ms becomes 1235, where a plain
        // cast would cut it to 1234.
        const auto wallMillis = std::llround(
            std::chrono::duration<double, std::milli>(clock_.now().time_since_epoch()).count());
        marks = std::make_shared<TakeLatencyMarks>(inputs.takeID, monotonicNanos(), wallMillis);
        if (deps_.sessions) marks->setOwnerKey(deps_.sessions->latencyOwnerKey());
        marks->setDestination(inputs.purpose == DurableTakePurpose::normal  ? scrivet::TakeDestination::field
                              : inputs.purpose == DurableTakePurpose::slate ? scrivet::TakeDestination::slate
                                                                            : scrivet::TakeDestination::none);
    }
    // Assigned even when null, so that the previous take's clock and marks do not stay active.
    activeLatencyClock_ = latencyClock;
    activeTakeMarks_ = marks;
    activeNonDurableRequestContext_.reset();

    // Until a durable sink replaces it, the capture's events only mark the first frame.
    auto& capture = *deps_.capture;
    // Durability alone also creates a clock, so its presence is not enough here. The sink shares
    // ownership of the clock, and the other branch removes any sink an earlier take left.
    if (latencyClock && latencyClock->enabled()) {
        capture.setCaptureEventSink([latencyClock](const CaptureDurabilityEvent& event) {
            if (std::holds_alternative<CaptureAudioEvent>(event)) latencyClock->captureFirstFrameFromAudioCallback();
        });
    } else {
        capture.clearCaptureEventSink();
    }

    // Per-take display state.
    inputLevel.set(0.0f);
    levelNormalizer_ = WaveformLevelNormalizer();
    listenNotice.set(std::nullopt);
    fallbackNoticeTask_.reset();
    sessionWarned_ = false;
    // Installed before the capture starts; failStart clears it if the start fails.
    listenWatchdogHolder_->install(generation);

    // A copy, so every later step of this start works from the same settings even if the store
    // changes.
    const Settings settings = deps_.store->settings.value();
    capture.setPreferredDeviceUID(settings.micDeviceUID);
    try {
        capture.start();
    } catch (...) {
        // No durable session has been opened at this point, hence the null.
        failStart(std::current_exception(), nullptr);
        return;
    }
    // This is the capture's own take number, read once the capture has started. It is a separate
    // value from generation_.
    captureTakeGeneration_ = capture.takeGeneration();
    setRecording(true);
    lastPartial_.clear();

    auto leaseRead = std::make_shared<LeaseRead>();
    const bool readsLease = durabilityEnabled && inputs.purpose == DurableTakePurpose::normal;
    if (readsLease) {
        WeakRef<DictationController> weak = weak_.weak();
        auto mainQueue = deps_.mainQueue;
        // The read runs beside the route setup, when it is not yet known whether the take will be
        // durable. The shared LeaseRead joins the two: the posted step looks for the take ID there
        // and drops the lease if none was set.
        tasks_.spawn([this, weak, mainQueue, leaseRead, generation](CancelToken token) {
            auto lease = readDestinationLease(token);
            postToController(*mainQueue, weak,
                             [leaseRead, lease = std::move(lease), generation](DictationController& self) {
                                 if (leaseRead->durableTakeID)
                                     self.applyDestinationLease(lease, *leaseRead->durableTakeID, generation);
                             });
        });
    }

    // The take keeps this copy of the dictionary; later edits in the store do not reach it.
    inputs.snapshot = std::make_shared<const DictionarySnapshot>(deps_.store->dictionary.value());
    inputs.engine = settings.transcriptionEngine;
    inputs.language = takeLanguage(effective);
    startLivePreview(inputs, settings);

    // Passed separately from the returned route because a throw returns nothing: a session opened
    // before the throw still reaches failStart, which discards it.
    std::shared_ptr<MacDurableCaptureSession> opened;
    RouteSetup route;
    try {
        route = setUpDurableCaptureAndRoute(inputs, opened);
    } catch (...) {
        failStart(std::current_exception(), opened);
        return;
    }

    // The execution record of a durable or traced take; otherwise the request context alone.
    if (route.session || (latencyClock && latencyClock->enabled())) {
        // For a durable take the run uses these values, not the live settings: switching the
        // formatting mode while speaking does not change the take. A take without a durable
        // capture has its settings read again when the run starts.
        TakeExecution execution;
        execution.snapshot = inputs.snapshot;
        execution.enhanceEnabled = settings.enhanceEnabled;
        execution.mode = settings.formattingMode;
        execution.engine = inputs.engine;
        execution.languages = inputs.language.languages;
        execution.romanize = inputs.language.romanize;
        execution.requestContext = route.requestContext;
        execution.durableCapture = route.session;
        execution.durablePipeline = route.durablePipeline;
        execution.durableTokens = route.durableTokens;
        execution.durableRecipe = route.recipe;
        execution.purpose = inputs.purpose;
        takeExecution_ = std::move(execution);
    } else {
        takeExecution_.reset();
        activeNonDurableRequestContext_ = route.requestContext;
    }

    // Both failure exits lie above, so a lease read for a failed start finds no ID and is dropped.
    if (route.session && readsLease) leaseRead->durableTakeID = route.session->identity.takeID;

    if (effective.isFocusedApp() && settings.contextAwareFormatting) {
        // Placed after the record is stored because, without a context reader, the empty context
        // is applied at once, within this call.
        startContextRead(generation);
    } else {
        TriggerTrace::log("ctx-format skipped dest=" + std::string(effective.logName()) +
                          " setting=" + (settings.contextAwareFormatting ? "true" : "false"));
    }

    preparingSamples_ = 0;
    setState(State::preparing());

    // sonioxAttempt_ was emptied above, so one found here belongs to this take. The run prefers it
    // to a chunked session, which would go unused.
    if (!sonioxAttempt_) startChunkedSession(inputs, route.durablePipeline);

    if (deps_.partials) {
        // The sink is replaced before the recognizer starts, so its first text already carries
        // this take's preview token.
        deps_.partials->onLiveText = liveTextSink(inputs.previewToken, LivePreviewController::Source::speech);
        deps_.partials->start();
    }
    warmTranscriptionIfNeeded(inputs.purpose);
    startEdgeKeepWarm(inputs.purpose);
}

// Serves both exits of start, whether the capture never started or was already running when the
// route failed. It leaves generation_ as it is; the cleared record and the unset lease ID keep a
// late lease out.
void DictationController::failStart(const std::exception_ptr& error,
                                    const std::shared_ptr<MacDurableCaptureSession>& session) {
    if (edgeKeepWarmTask_) std::exchange(edgeKeepWarmTask_, nullptr)->cancel();
    endLivePreview(LivePreviewController::EndReason::error);
    auto& capture = *deps_.capture;
    capture.stop(CaptureStop::Discard{}, CaptureTakeOutcome::startFailed);
    evaluateEngageEducation();
    // With a null session the holder is left untouched, since this start put nothing in it that
    // needs discarding.
    if (session) {
        deps_.durability->discard(session, "capture_start_failed");
        durableCaptureHolder_->set(nullptr);
    }
    if (sonioxAttempt_) std::exchange(sonioxAttempt_, nullptr)->cancelTake(true);
    capture.clearCaptureEventSink();
    takeExecution_.reset();
    activeLatencyClock_.reset();
    activeTakeMarks_.reset();
    activeNonDurableRequestContext_.reset();
    listenWatchdogHolder_->clear();
    chunkedSessionHolder_->cancelAndClear();
    if (deps_.partials) deps_.partials->stop();
    // Without this, a failure after the capture had started would make every later start return as
    // already recording.
    setRecording(false);
    setState(State::error("Microphone unavailable — " + Log::describe(error)));
    retireEngageEducationIfDisplaced();
    sounds_.play("Funk");
    scheduleIdleReset(3.0);
}

// Slate, onboarding, command and benchmark takes get fixed English without romanizing; others
// resolve the user's language IDs. A non-durable take asks again when its run starts, so the
// answer follows the state at that moment.
DictationController::TakeLanguage DictationController::takeLanguage(const TakeDestination& destination) const {
    if (destination.asSlate() || onboardingSink_ || commandInputSink_ || benchmarkTake_) return {{"en"}, false};
    const auto resolved = DictationLanguages::resolve(deps_.store->settings.value().dictationLanguageIds);
    return {resolved.codes, resolved.romanize};
}

std::shared_ptr<TakePipeline> DictationController::ensurePipeline() {
    mainChecker_.assertOnSequence("DictationController::ensurePipeline");
    if (pipeline_) return pipeline_;
    // Reached only with nothing cached: a cached pipeline is returned without a new sign-in check
    // until resetPipeline drops it. The same error stands for no session manager, no sign-in and
    // no factory.
    if (!deps_.sessions || !deps_.sessions->isSignedIn() || !deps_.makePipeline) throw ScrivetError::missingAPIKey();
    // The callback holds the manager weakly, so a cached pipeline does not keep it alive through
    // this closure. The user is looked up on each call, and a missing manager or session gives no
    // ID.
    std::weak_ptr<SessionManager> sessions = deps_.sessions;
    pipeline_ = deps_.makePipeline(deps_.sessions, [sessions]() -> std::optional<std::string> {
        auto manager = sessions.lock();
        if (!manager) return std::nullopt;
        auto current = manager->current();
        if (!current) return std::nullopt;
        return current->userId;
    });
    return pipeline_;
}

// Turns the throw of ensurePipeline into null. Being signed out is an expected case and stays
// silent; other failures are logged with the purpose.
std::shared_ptr<TakePipeline> DictationController::pipelineIfSignedIn(std::string_view purpose) {
    try {
        return ensurePipeline();
    } catch (const ScrivetError& error) {
        if (error.is<ScrivetError::MissingAPIKey>()) return nullptr;
        captureLog_.error("pipeline unavailable " + Log::kv("for", purpose) + " " + Log::kv("error", error.text()));
    } catch (...) {
        captureLog_.error("pipeline unavailable " + Log::kv("for", purpose) + " " +
                          Log::kv("error", Log::describe(std::current_exception())));
    }
    return nullptr;
}

void DictationController::resetPipeline() {
    endLivePreview(LivePreviewController::EndReason::signOut);
    // Drops only the controller's reference. A run under way holds its own shared pointer, so the
    // pipeline is not destroyed beneath it; the next ensurePipeline builds a new one.
    pipeline_.reset();
    // An observation started for the previous account delivers nothing.
    learning_->stopEditObservation();
    learning_->cancelPendingReinforcement();
}

// --- Destination lease and context --------------------------------------------------------------------

std::optional<MacDestinationLease> DictationController::readDestinationLease(const CancelToken& token) const {
    if (!deps_.captureDestinationLease) return std::nullopt;
    return deps_.captureDestinationLease(token);
}

// Doubt counts as no: a missing lease or a missing checker gives false, just like a destination
// that has changed.
bool DictationController::leaseStillCurrent(const std::optional<MacDestinationLease>& lease) const {
    return lease && deps_.leaseStillCurrent && deps_.leaseStillCurrent(*lease);
}

void DictationController::applyDestinationLease(std::optional<MacDestinationLease> lease, const std::string& takeID,
                                                std::int64_t generation) {
    if (generation != generation_) return;
    // The generation alone does not show that a record exists or is durable, so the record's own
    // take ID must match too.
    if (!takeExecution_ || !takeExecution_->durableCapture ||
        takeExecution_->durableCapture->identity.takeID != takeID)
        return;
    // May store an empty lease, which leaseStillCurrent later answers with false.
    takeExecution_->destinationLease = std::move(lease);
}

void DictationController::startContextRead(std::int64_t generation) {
    if (!deps_.readDestinationContext) {
        applyCapturedContext(std::nullopt, generation);
        return;
    }
    WeakRef<DictationController> weak = weak_.weak();
    auto mainQueue = deps_.mainQueue;
    auto read = deps_.readDestinationContext;
    // The token is unused: a superseded read runs to its end, and the generation check discards
    // its result.
    tasks_.spawn([weak, mainQueue, read, generation](CancelToken) {
        auto context = read();
        postToController(*mainQueue, weak, [context = std::move(context), generation](DictationController& self) {
            self.applyCapturedContext(context, generation);
        });
    });
}

void DictationController::applyCapturedContext(std::optional<DestinationContext> context, std::int64_t generation) {
    // A context for the current take is kept also without an execution record: the run of such a
    // take reads it from capturedContext.
    const bool applied = generation == generation_;
    // Logged before the check, so a read that came too late still leaves a line with
    // applied=false.
    TriggerTrace::log(contextLine(context, applied));
    if (!applied) return;
    // Copied here and moved on the next line; the other order would leave capturedContext_ with a
    // moved-from value.
    capturedContext_ = context;
    if (takeExecution_) takeExecution_->context = std::move(context);
}

} // namespace scrivet
