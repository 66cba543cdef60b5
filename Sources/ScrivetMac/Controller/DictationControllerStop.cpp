// Take stop and cancel, the Slate start, the mode flash and the abandon of an onboarding take.

#include "ScrivetMac/Controller/DictationControllerDetail.hpp"
#include "ScrivetMac/Controller/TriggerTrace.hpp"

#include "ScrivetMac/Audio/AudioCapture.hpp"
#include "ScrivetMac/Audio/PartialsRecognizer.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"

namespace scrivet {

namespace {

// Ends a take in one of two ways: stop keeps the audio and hands it to the pipeline when it is
// long enough, while cancelDictation throws it away. Both return at once unless a take is
// recording and clear that flag early, so a second trigger for the same take does nothing. What
// belongs to the take is moved out of the members or reset before the state changes. Cancelling,
// and abandoning a take already being processed, also raise generation_, which marks work begun
// under the old number as superseded.
constexpr double minimumTakeSeconds = 0.4;
// With the 0.4 s minimum this puts the limit at 12,800 bytes of audio after the header.
constexpr double canonicalBytesPerSecond = 32'000;

} // namespace

double DictationController::wavSeconds(std::string_view wav) {
    // The size is compared before subtracting because it is unsigned: a buffer shorter than the
    // header would otherwise wrap round to an enormous length. Such a buffer counts as 0 seconds,
    // and 16,000 bytes beyond the header count as 0.5.
    return static_cast<double>(wav.size() > WAVEncoder::headerSize ? wav.size() - WAVEncoder::headerSize : 0) / canonicalBytesPerSecond;
}

void DictationController::stop(std::string_view trigger) {
    mainChecker_.assertOnSequence("DictationController::stop");
    if (!isRecording.value()) return;
    if (edgeKeepWarmTask_) std::exchange(edgeKeepWarmTask_, nullptr)->cancel();
    TriggerTrace::log("stop trigger=" + std::string(trigger));
    // Read before the teardown, so the mark holds the moment of the request and not the time the
    // capture took to stop.
    const std::uint64_t now = monotonicNanos();
    if (activeLatencyClock_) activeLatencyClock_->markOnce(LatencyInstrumentation::Stage::stopRequested);
    if (activeTakeMarks_) activeTakeMarks_->mark(LatencyInstrumentation::Stage::stopRequested, now);
    setRecording(false);
    endLivePreview(LivePreviewController::EndReason::stop);
    listenWatchdogHolder_->clear();
    listenNotice.set(std::nullopt);
    if (fallbackNoticeTask_) fallbackNoticeTask_->cancel();
    sessionWarned_ = false;
    inputLevel.set(0.0f);

    // Copied because takeExecution_ is reset below, before the pipeline receives it.
    std::optional<TakeExecution> execution = takeExecution_;
    std::optional<ASRTakeRequestContext> ephemeral = std::exchange(activeNonDurableRequestContext_, std::nullopt);
    activeTakeMarks_.reset();

    auto& capture = *deps_.capture;
    std::string wav =
        capture.stop(CaptureStop::Keep{CaptureStop::controllerMinimumSamples}, CaptureTakeOutcome::completed);
    std::shared_ptr<MacDurableCaptureSession> durable = execution ? execution->durableCapture : nullptr;
    // The local pointer keeps the session alive after the holder lets go; the dispatch callback or
    // the discard below still needs it.
    if (durable) durableCaptureHolder_->set(nullptr);
    capture.clearCaptureEventSink();
    takeExecution_.reset();
    auto chunkedSession = chunkedSessionHolder_->take();
    // A copy, not an exchange: on the long path sonioxAttempt_ stays set, so cancelRealtimeTake
    // can still reach the attempt during transcription.
    auto attempt = sonioxAttempt_;
    if (deps_.partials) deps_.partials->stop();
    sounds_.play("Pop");

    // Exactly 0.4 s still passes: 12,800 / 32,000 is transcribed, 12,798 bytes are not.
    if (wavSeconds(wav) >= minimumTakeSeconds) {
        setState(State::transcribing());
        // Must come before runPipeline, which takes the buffer by move.
        if (attempt) attempt->recordingStopped(wav);
        std::function<void(const std::string&)> onDispatched;
        if (durable) {
            WeakRef<DictationController> weak = weak_.weak();
            // The durable session is told of the stop only when this callback runs with the audio.
            // It holds the session strongly but the controller weakly, so it does nothing once the
            // controller is gone.
            onDispatched = [weak, durable](const std::string& audio) {
                if (auto* self = weak.get(); self && self->deps_.durability)
                    self->deps_.durability->stopped(durable, audio);
            };
        }
        runPipeline(std::move(wav), std::move(chunkedSession), takeDestination_, std::move(execution),
                    std::move(onDispatched), std::nullopt, attempt, std::move(ephemeral));
    } else {
        // Nothing goes to the pipeline here, so the chunked session, the realtime attempt and the
        // durable take each have to be ended by hand.
        if (chunkedSession) chunkedSession->cancel();
        if (attempt) {
            attempt->cancelTake(true);
            sonioxAttempt_.reset();
        }
        if (durable) deps_.durability->discard(durable, "too_short");
        activeLatencyClock_.reset();
        setState(State::idle());
    }
    evaluateEngageEducation();
}

void DictationController::cancelDictation(std::string_view trigger, CaptureTakeOutcome outcome) {
    mainChecker_.assertOnSequence("DictationController::cancelDictation");
    if (!isRecording.value()) return;
    if (edgeKeepWarmTask_) std::exchange(edgeKeepWarmTask_, nullptr)->cancel();
    TriggerTrace::log("cancel trigger=" + std::string(trigger));
    setRecording(false);
    // Only the error outcome ends the preview as an error; any other counts as a cancel.
    endLivePreview(outcome == CaptureTakeOutcome::error ? LivePreviewController::EndReason::error : LivePreviewController::EndReason::cancel);
    listenWatchdogHolder_->clear();
    listenNotice.set(std::nullopt);
    if (fallbackNoticeTask_) fallbackNoticeTask_->cancel();
    sessionWarned_ = false;
    inputLevel.set(0.0f);
    auto& capture = *deps_.capture;
    capture.stop(CaptureStop::Discard{}, outcome);
    evaluateEngageEducation();
    // Fetched before takeExecution_ is reset, or the discard below would have no session to work
    // on.
    std::shared_ptr<MacDurableCaptureSession> durable = takeExecution_ ? takeExecution_->durableCapture : nullptr;
    if (durable) durableCaptureHolder_->set(nullptr);
    capture.clearCaptureEventSink();
    takeExecution_.reset();
    activeLatencyClock_.reset();
    activeTakeMarks_.reset();
    activeNonDurableRequestContext_.reset();
    durableFailureFallback_.reset();
    activeFailedDurableFallbackTakeID_.reset();
    if (durable) deps_.durability->discard(durable, "user_cancel");
    if (sonioxAttempt_) std::exchange(sonioxAttempt_, nullptr)->cancelTake(true);
    chunkedSessionHolder_->cancelAndClear();
    if (deps_.partials) deps_.partials->stop();
    sounds_.play("Pop");
    commandInputSink_ = nullptr;
    commandTake_ = false;
    // Work that remembered generation 7 finds 8 and knows it is superseded, as swapForUndo does. A
    // plain stop leaves the number alone because its take goes on.
    ++generation_;
    setState(State::idle());
}

void DictationController::startSlateDictation(bool handsFree, std::string_view trigger) {
    auto slate = deps_.slate.lock();
    // The note is fixed when the take starts. Without a slate or an active note the take still
    // starts, with no note ID.
    std::optional<Uuid> noteID = slate ? slate->activeNoteID() : std::nullopt;
    start(TakeDestination::slate(handsFree, noteID), trigger);
}

void DictationController::flashMode(FormattingMode mode) {
    mainChecker_.assertOnSequence("DictationController::flashMode");
    // A flash must not replace the state of a take that is recording or being processed.
    if (isRecording.value() || state.value().isInProgress()) return;
    sounds_.play("Tink");
    setState(State::modeChanged(mode));
    scheduleIdleReset(1.1);
}

void DictationController::abandonOnboardingTake(std::string_view trigger) {
    mainChecker_.assertOnSequence("DictationController::abandonOnboardingTake");
    // While recording, the full cancel does all the work, including the generation step; the rest
    // handles a take that is preparing or in progress.
    if (isRecording.value()) {
        cancelDictation(trigger, CaptureTakeOutcome::cancelled);
        return;
    }
    const State& current = state.value();
    if (!current.isInProgress() && !current.is<State::Preparing>()) return;
    TriggerTrace::log("cancel trigger=" + std::string(trigger) + " (processing-phase supersede)");
    if (runTask_) std::exchange(runTask_, nullptr)->cancel();
    activeForegroundDurableTakeID_.reset();
    // Cancelling the task only asks it to end, so the new generation also disowns a result that
    // arrives late.
    ++generation_;
    setState(State::idle());
}

} // namespace scrivet
