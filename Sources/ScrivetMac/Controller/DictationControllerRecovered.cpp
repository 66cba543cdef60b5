// Recovered results, the cancellation of a durable take, and storage failures of a durable capture.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"
#include "ScrivetMac/Controller/TriggerTrace.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

namespace {

// Take IDs are lower-case UUID texts: lowered, an ID in any case finds the same take.
std::string takeKey(std::string_view takeID) { return Text::lowercased(takeID); }

constexpr std::string_view recoveredNotice = "Finished — saved in History";

} // namespace

// Carries over the take ID, the local day and the latency fields only. The durability flag,
// outbox, retry trigger and checkpoint source stay at their defaults, which is what makes the
// context non-durable. An empty context stays empty.
std::optional<ASRTakeRequestContext> DictationController::nonDurableRequestContext(
    const std::optional<ASRTakeRequestContext>& context) const {
    if (!context) return std::nullopt;
    ASRTakeRequestContext::Options options;
    options.latencyClock = deps_.latencyTraceEnabled ? context->latencyClock : nullptr;
    options.latencyMarks = context->latencyMarks;
    return ASRTakeRequestContext(context->takeID, context->localDay, std::move(options));
}

// Commits a recovered result in a fixed order: ownership checks, the note if the take was meant
// for one, the history row, then the finalizing of the durable take. It returns true only when the
// end is reached; each false leaves the take unfinalized.
bool DictationController::finishRecovered(const MacDurableWork& work, const MacDurableResult& result) {
    mainChecker_.assertOnSequence("DictationController::finishRecovered");
    auto* durability = deps_.durability.get();
    if (!durability || !durability->isDrainEnabled()) return false;
    const auto session = deps_.sessions ? deps_.sessions->current() : std::nullopt;
    // A result is committed only under the account that recorded it; signed out or signed in as
    // another user, it is left alone.
    if (!session || session->userId != work.identity.ownerID) return false;
    if (!durability->canCommit(work)) return false;
    // A take ID is the text of a UUID; one that is not names no history row.
    const auto historyID = Uuid::parse(work.identity.takeID);
    if (!historyID) return false;

    const auto* slateDestination = std::get_if<MacDurableRecipe::Slate>(&work.recipe.destination);
    std::optional<Uuid> note;
    // For a take aimed at a note, the text must land there before history is written. If the slate
    // is gone or gives back no note, the result is refused.
    if (slateDestination) {
        auto slate = deps_.slate.lock();
        if (slate) note = slate->applyDurableDictation(result.cleaned, result.raw, slateDestination->noteID,
                                                        work.identity.takeID);
        if (!note) return false;
    }
    AppStore::TakeResult take;
    take.raw = result.raw;
    take.cleaned = result.cleaned;
    take.usedLLM = result.usedLLM;
    take.wav = work.wav;
    take.promptTerms = result.promptTerms;
    take.hintTerms = result.hintTerms;
    take.appName = slateDestination ? std::optional<std::string>("Slate")
                                    : std::get<MacDurableRecipe::FocusedApp>(work.recipe.destination).appName;
    take.mode = std::string(toRaw(work.recipe.mode));
    take.language = result.language;
    bool changed = false;
    if (!deps_.store) return false;
    // A throwing store becomes a false return, so historyFinalized below is not reached for a row
    // that was not written.
    try {
        changed = deps_.store->completePendingHistory(*historyID, work.identity.takeID, take);
    } catch (...) {
        captureLog_.error("recovered take's history row not written: " + Log::describe(std::current_exception()));
        return false;
    }
    // The notification and the statistics follow only a row that really changed, while the
    // finalizing and the clip request run either way.
    if (changed) {
        if (note) postSlate(AppNotification::scrivetSlateDictated, note->uppercaseString(), false);
        recordStats(result.cleaned, work.wav);
    }
    durability->historyFinalized(takeKey(work.identity.takeID));
    durability->requestClip(work.identity.takeID, *historyID, work.wav);

    // The notice only while no foreground take is being recorded or worked on: it would overwrite that
    // take's state, which the reset then clears.
    const State& current = state.value();
    const bool foregroundBusy = isRecording.value() || current.is<State::Preparing>() || current.isInProgress();
    if (!foregroundBusy) showOutcome(State::saved(std::string(recoveredNotice)), "Morse", 2.5);
    return true;
}

// Retries are cancelled for whatever take is named. The running work and the visible state are
// touched only if the ID, in any letter case, is the foreground durable take or the fallback run
// that replaced it.
void DictationController::cancelDurableTake(const std::string& takeID) {
    mainChecker_.assertOnSequence("DictationController::cancelDurableTake");
    const std::string key = takeKey(takeID);
    durableRetries_->cancel(key);
    if (activeForegroundDurableTakeID_ != key && activeFailedDurableFallbackTakeID_ != key) return;
    activeForegroundDurableTakeID_.reset();
    activeFailedDurableFallbackTakeID_.reset();
    // Taken out before the fallback is reset, because the chunked session still has to be
    // cancelled after the run task.
    std::shared_ptr<ChunkedTranscriptionSession> kept;
    if (durableFailureFallback_ && takeKey(durableFailureFallback_->takeID) == key) {
        kept = durableFailureFallback_->chunkedSession;
        durableFailureFallback_.reset();
    }
    if (runTask_) std::exchange(runTask_, nullptr)->cancel();
    if (kept) kept->cancel();
    ++generation_;
    // A recording in progress keeps its own state; going idle would hide it.
    if (!isRecording.value()) setState(State::idle());
}

// Handles a storage failure of a durable take. Returns true only when a non-durable run over the
// kept audio has taken its place. False covers three cases: the failure belongs to another take
// than the one recording, the recording goes on without durability, or there was no fallback and
// the message was reported.
bool DictationController::replaceFailedDurableForeground(const std::string& takeID, const std::string& message) {
    mainChecker_.assertOnSequence("DictationController::replaceFailedDurableForeground");
    const std::string key = takeKey(takeID);
    if (isRecording.value()) {
        // During a recording, only a failure of the take being recorded counts; one from an older
        // take must not stop it.
        const bool current = takeExecution_ && takeExecution_->durableCapture &&
                             takeKey(takeExecution_->durableCapture->identity.takeID) == key;
        if (!current) return false;
        // Without a realtime attempt the recording can go on, provided there is no chunked session
        // or it can be severed before emitting a chunk. Otherwise the recording is stopped and
        // control falls through to the fallback check below.
        if (!sonioxAttempt_) {
            auto chunked = chunkedSessionHolder_->session();
            if (!chunked || chunked->severIfNoChunkEmitted()) {
                revokeDurabilityKeepRecording();
                return false;
            }
        }
        stop("durability-storage-failure");
    }
    if (durableFailureFallback_ && takeKey(durableFailureFallback_->takeID) == key) {
        // Moved into a local because the audio, destination and execution are still needed after
        // the member is reset.
        DurableFailureFallback fallback = std::move(*durableFailureFallback_);
        if (runTask_) std::exchange(runTask_, nullptr)->cancel();
        if (fallback.chunkedSession) fallback.chunkedSession->cancel();
        activeForegroundDurableTakeID_.reset();
        ++generation_;
        std::optional<TakeExecution> execution = std::move(fallback.execution);
        if (execution) {
            // The durable parts are stripped, so the run started below carries no capture, recipe
            // or durable request context.
            execution->durableCapture = nullptr;
            execution->durableRecipe.reset();
            execution->requestContext = nonDurableRequestContext(execution->requestContext);
        }
        durableFailureFallback_.reset();
        // The foreground ID was cleared above, so this key is what lets cancelDurableTake still
        // find and stop the replacement run.
        activeFailedDurableFallbackTakeID_ = key;
        setState(State::transcribing());
        runPipeline(std::move(fallback.wav), nullptr, fallback.destination, std::move(execution), nullptr, key, nullptr,
                    std::nullopt);
        return true;
    }
    fail(message);
    return false;
}

// Turns the take being recorded into an ordinary one without stopping the microphone. Does nothing
// if the take has no durable capture. The sink is cleared first, so that the stream, the journal
// and the chunked session can be let go with no more audio events arriving.
void DictationController::revokeDurabilityKeepRecording() {
    mainChecker_.assertOnSequence("DictationController::revokeDurabilityKeepRecording");
    if (!takeExecution_ || !takeExecution_->durableCapture) return;
    // Synchronously on the sample queue: once this returns no audio callback reaches the journal.
    if (deps_.capture) deps_.capture->clearCaptureEventSink();
    if (sonioxAttempt_) {
        sonioxAttempt_->cancelTake(true);
        sonioxAttempt_.reset();
    }
    durableCaptureHolder_->set(nullptr);
    chunkedSessionHolder_->cancelAndClear();
    // Moved out, edited and put back, so the take keeps its other fields and loses only the
    // durable ones.
    TakeExecution execution = std::move(*takeExecution_);
    execution.durableCapture = nullptr;
    execution.durableRecipe.reset();
    execution.requestContext = nonDurableRequestContext(execution.requestContext);
    takeExecution_ = std::move(execution);
    // From here on the take is no longer matched as the foreground durable take, so a cancel by
    // its ID does not end the recording.
    activeForegroundDurableTakeID_.reset();
    TriggerTrace::log("durability revoked mid-take; recording continues (fail-open)");
}


} // namespace scrivet
