// The coordinator's audio path (capture thread) and its answers to the stream transport.

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxResultSafety.hpp"
#include "ScrivetMac/Realtime/MacSonioxTakeCoordinator.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet::net {

namespace {

using Stage = LatencyInstrumentation::Stage;

constexpr double canonicalBytesPerSecond = 32000; // 16-bit mono at 16 kHz
// The samples are taken to start right after a header of this size; recordingStopped subtracts it
// to get the duration.
constexpr std::size_t wavHeaderBytes = 44;
// 3200 samples are 0.2 s at 16 kHz.
constexpr std::size_t spliceBlockSamples = 3200;
// The longest a single completion call may take, and the time assumed to remain while no
// resolution deadline is set.
constexpr double echoDefaultSeconds = 15;
// With less time than this left, resolveCompletionEcho makes no call at all.
constexpr double echoMinimumSeconds = 2;

// Cuts towards zero, so 1.2349 s gives 1234 ms. The delivery applies the same cut, so both report
// one duration for the same take.
std::int64_t truncatedMillis(double seconds) { return static_cast<std::int64_t>(std::trunc(seconds * 1000)); }

} // namespace

// --- 1. The audio path -----------------------------------------------------------------------------

void MacSonioxTakeCoordinator::commitBlockLocked(std::span<const float> samples, std::uint64_t captureStartNanos) {
    // Runs with feedLock_ held by the caller. Each block goes to the plan, the canonical samples
    // and the ring in the same order; the batch route later reads plan and samples together, so a
    // block added to only one of them would shift the plan against the audio.
    feed_.plan.append(samples);
    feed_.canonical.insert(feed_.canonical.end(), samples.begin(), samples.end());
    // A full or lagging ring latches its own overflow, which the transport and the admission read.
    (void)ring_->enqueueCanonical(samples, captureStartNanos, feed_.scratch);
}

void MacSonioxTakeCoordinator::commitLocked(const SonioxFeedOutput& output) {
    output.forEach([this](const SonioxBlockView& block) { commitBlockLocked(block.samples, block.captureStartNanos); });
}

void MacSonioxTakeCoordinator::commitLocked(const std::vector<SonioxCanonicalBlock>& blocks) {
    for (const auto& block : blocks) commitBlockLocked(block.samples, block.captureStartNanos);
}

// The feed decides what may go out now: only the blocks it hands back are committed, and an empty
// output leaves plan, samples and ring untouched.
void MacSonioxTakeCoordinator::consumeAudio(std::span<const float> samples, std::uint64_t captureStartNanos) {
    bool fuseFired = false;
    {
        std::lock_guard lock(feedLock_);
        const bool wasOverflowed = feed_.feed.overflowed();
        const auto output = feed_.feed.audio(samples, captureStartNanos);
        // True only in the call that trips the overflow, so the failure is logged and latched once
        // and not again for each later buffer.
        fuseFired = !wasOverflowed && feed_.feed.overflowed();
        if (!output.empty()) commitLocked(output);
    }
    // Acted on after feedLock_ is released, so the failure path does not run under the lock that
    // guards the audio.
    if (fuseFired) {
        log_.error("soniox bridge held-prefix safety fuse fired");
        latchTransportFailure(SonioxFailure::backpressureOverflow);
    }
}

// Stamps the composed audio so that it starts toFrame samples before the cutover. With 62,500 ns
// per sample, toFrame 16000 and a cutover at 5 s, the first block starts at 4 s and the second,
// 3200 samples later, at 4.2 s.
std::vector<SonioxCanonicalBlock> MacSonioxTakeCoordinator::spliceBlocks(std::uint64_t toFrame,
                                                                         std::int64_t cutoverNanos,
                                                                         std::span<const float> composed) {
    const std::uint64_t keep = toFrame * sonioxNanosPerSample;
    // A negative cutover counts as zero, since the cast would turn it into a huge unsigned time.
    const std::uint64_t cutover = cutoverNanos > 0 ? static_cast<std::uint64_t>(cutoverNanos) : 0;
    // Stops at zero when the kept stretch is longer than the time before the cutover; the unsigned
    // subtraction would wrap around otherwise.
    const std::uint64_t start = keep >= cutover ? 0 : cutover - keep;
    std::vector<SonioxCanonicalBlock> blocks;
    for (std::size_t i = 0; i < composed.size(); i += spliceBlockSamples) {
        // The last piece may be shorter than a full block, and empty input gives no blocks.
        const auto piece = composed.subspan(i, std::min(spliceBlockSamples, composed.size() - i));
        blocks.push_back({std::vector<float>(piece.begin(), piece.end()), start + i * sonioxNanosPerSample});
    }
    return blocks;
}

void MacSonioxTakeCoordinator::consumeSeamSplice(std::uint64_t toFrame, std::int64_t cutoverNanos,
                                                 std::span<const float> composedSamples) {
    // Cut into blocks before the lock is taken, so the copying does not keep the capture thread
    // waiting.
    const auto replacement = spliceBlocks(toFrame, cutoverNanos, composedSamples);
    bool refused = false;
    {
        std::lock_guard lock(feedLock_);
        // The exchange and the commit share one hold of the lock, so no captured buffer can be
        // committed between them. On a refusal nothing is committed here.
        auto outcome = feed_.feed.replaceHeld(replacement);
        if (outcome.kind == SonioxCaptureFeed::ReplaceOutcome::Kind::applied) {
            commitLocked(outcome.blocks);
        } else {
            refused = true;
        }
    }
    // After a refusal the stream would lack the composed audio, so the streaming attempt is given
    // up instead of going on with a gap.
    if (refused) {
        log_.error("soniox seam replace refused — revoking the streaming attempt");
        latchTransportFailure(SonioxFailure::aborted);
    }
}

void MacSonioxTakeCoordinator::resolveBridge() {
    // Released blocks are committed under the same lock that released them, so audio arriving
    // meanwhile cannot get ahead of them.
    std::lock_guard lock(feedLock_);
    const auto blocks = feed_.feed.bridgeResolved();
    commitLocked(blocks);
}

// --- 2. The stop -----------------------------------------------------------------------------------

void MacSonioxTakeCoordinator::recordingStopped(const std::string& wav) {
    // The stop time is taken before any other work of the stop, from the latency marks when they
    // give a tick and from the clock otherwise, so the probe does not count that work.
    if (collectSpeculation_) {
        std::optional<std::uint64_t> tick;
        if (latencyMarks_) tick = latencyMarks_->tick(Stage::stopRequested);
        const auto stopTick = static_cast<std::int64_t>(tick.value_or(clock_.uptimeNanos()));
        std::lock_guard lock(feedLock_);
        feed_.speculation.stop(stopTick);
    }
    {
        // The feed's remaining blocks must be committed before the plan is sealed or the transport
        // hears of the stop; later they would miss both.
        std::lock_guard lock(feedLock_);
        const auto blocks = feed_.feed.stopped();
        commitLocked(blocks);
    }
    // A file of 32,044 bytes gives 1 s; one no longer than the header gives 0.
    const double duration =
        static_cast<double>(wav.size() > wavHeaderBytes ? wav.size() - wavHeaderBytes : 0) / canonicalBytesPerSecond;
    {
        // The recording, its duration and the stopped flag change together, and before the
        // transport is told: streamFinishedVerdict fails a stream for which it finds no recording.
        std::lock_guard lock(controlLock_);
        control_.wav = wav;
        control_.wavDurationSeconds = duration;
        control_.stopped = true;
        control_.stoppedAt = clock_.now();
    }
    deadlineStop_.request_stop();
    std::shared_ptr<MacSonioxStreamTransport> transport;
    {
        // Setting the flag and reading the phase under one lock leaves no gap with an activation
        // that uses the same lock: either the transport is already ready here, or the activation
        // can see the flag.
        std::lock_guard lock(handoffLock_);
        handoff_.recordingStopped = true;
        if (handoff_.phase == TransportActivationPhase::ready) transport = handoff_.transport;
    }
    if (transport) {
        // The machine seals the plan through sealChunkPlan.
        transport->ingestAsync(SonioxTransportInputs::RecordingStopped{});
    } else {
        // A transport still starting learns of the stop when its activation finishes.
        std::lock_guard lock(feedLock_);
        // No ready transport is there to ask for the seal, so it is done here; the last blocks
        // were committed above.
        feed_.plan.seal();
    }
}

// --- The transport's callbacks ---------------------------------------------------------------------

// The callbacks run on the transport's queue and reach the coordinator directly: its destructor ends
// them (forgetCallbacks) before anything of it goes.
MacSonioxStreamTransport::Callbacks MacSonioxTakeCoordinator::makeCallbacks() {
    MacSonioxStreamTransport::Callbacks c;
    c.frameReceived = [this](const SonioxResultFrame& frame) { frameReceived(frame); };
    c.streamFinished = [this](const SonioxResultFrame& frame) { return streamFinishedVerdict(frame); };
    // Only raises the signal; the delivery task makes the completion call, so the transport's
    // queue does not wait for the backend.
    c.resolveCompletion = [this] { signal(ControlSignal{ControlSignal::ReadyForCompletion{}}); };
    c.claimGroqFallback = [this](SonioxFailure reason) { performClaim(reason); };
    c.retryClaimFallback = [this](SonioxFailure reason, std::int64_t delayMs) {
        // The back-off holds the coordinator weakly: a coordinator dropped meanwhile ends it at once.
        tasks_.spawn([weak = weak_from_this(), &clock = clock_, reason, delayMs](CancelToken token) {
            try {
                // A delay of zero or less becomes 1 ms.
                clock.sleep(std::chrono::milliseconds(std::max<std::int64_t>(delayMs, 1)), token);
            } catch (const CancellationError&) {
                // Cancelled or dropped: the claim finds which.
            }
            if (auto self = weak.lock()) self->performClaim(reason);
        });
    };
    // The checkpoint is written before the signal, because the signal lets the delivery park the
    // take and end. A failed write does not hold the signal back, or the delivery would wait until
    // its deadline.
    c.deferClaimToDurableRecovery = [this](SonioxFailure reason) {
        (void)persistCheckpoint(SonioxTerminalDisposition::deferredToRecovery, reason, false);
        signal(ControlSignal{ControlSignal::DeferredToRecovery{reason}});
    };
    // Same order as for the deferral: the record first, then the signal that starts the batch
    // route.
    c.beginGroqFallback = [this](SonioxFailure reason) {
        (void)persistCheckpoint(SonioxTerminalDisposition::fellBackToGroq, reason, false);
        signal(ControlSignal{ControlSignal::FellBackToGroq{reason}});
    };
    // Called by the machine on its own queue, hence the lock: the capture thread appends to the
    // same plan.
    c.sealChunkPlan = [this] {
        std::lock_guard lock(feedLock_);
        feed_.plan.seal();
    };
    // The result's own text is not written: the accepted evidence is the text of record.
    c.deliverResult = [this](const SonioxAcceptedResult&) { deliverResult(); };
    c.providerError = [this](SonioxProviderErrorType type) { providerError(type); };
    c.eosSent = [this] { mark(Stage::eosSent); };
    return c;
}

// --- 3. Interim frames -----------------------------------------------------------------------------

void MacSonioxTakeCoordinator::frameReceived(const SonioxResultFrame& frame) {
    // Read before waiting for feedLock_, so a wait for the capture thread does not shift the time
    // the probe records.
    const auto tick = static_cast<std::int64_t>(clock_.uptimeNanos());
    std::optional<std::string> live;
    {
        std::lock_guard lock(feedLock_);
        feed_.assembler.ingest(frame);
        // The preview is built only if the probe or a live text listener will use it; the
        // assembler takes in the frame either way.
        if (collectSpeculation_ || onLiveText_) {
            std::string preview = feed_.assembler.internalPreview();
            if (collectSpeculation_) feed_.speculation.observe(tick, SonioxFingerprint::hex(preview));
            // The move comes after the fingerprint, which still needs the text.
            if (onLiveText_) live = std::move(preview);
        }
    }
    // Called without feedLock_, so a slow listener cannot hold up capture and one that calls back
    // into the coordinator does not meet a lock already held.
    if (live) onLiveText_(*live);
}

// --- 4. Judging the finished stream ----------------------------------------------------------------

std::optional<SonioxTransportInput> MacSonioxTakeCoordinator::streamFinishedVerdict(const SonioxResultFrame& frame) {
    // Turns the finished stream into the machine's next input. The checks run in order: a
    // recording exists, it holds speech, the result passes the safety rules, and the text is on
    // disk. The first that fails returns Failed with its own reason, and the later ones do not
    // run.
    mark(Stage::streamFinished);
    SonioxFinalEvidence evidence;
    {
        std::lock_guard lock(feedLock_);
        // The last frame goes in before the evidence is read, so its tokens count. The four values
        // are read under the same lock and therefore describe the same state.
        feed_.assembler.ingest(frame);
        evidence.text = feed_.assembler.committedFinal();
        evidence.finalTokens = feed_.assembler.finalTokens();
        evidence.finalAudioProcMs = feed_.assembler.finalAudioProcMs();
        evidence.aggregates = feed_.assembler.aggregates();
    }
    std::optional<std::string> wav;
    double wavSeconds = 0;
    {
        std::lock_guard lock(controlLock_);
        // Copied out so that the speech check can run over the recording without holding
        // controlLock_.
        wav = control_.wav;
        wavSeconds = control_.wavDurationSeconds;
    }
    // The stream ended before recordingStopped stored a recording, so there is nothing to judge
    // the text against.
    if (!wav) return SonioxTransportInputs::Failed{SonioxFailure::streamError};
    if (!AudioGate::hasSpeech(std::string_view(*wav))) {
        {
            std::lock_guard lock(controlLock_);
            // The delivery reads this latch on the fallback route and then reports no speech
            // instead of transcribing silence.
            control_.noSpeechLatch = true;
        }
        qa(QAEvent{QAEvent::FinishedRejected{"audio_gate"}});
        return SonioxTransportInputs::Failed{SonioxFailure::safetyRejected};
    }
    evidence.audioDurationSeconds = wavSeconds;
    evidence.admittedLanguages = languages_;
    if (!SonioxResultSafety::evaluate(evidence).isAccept()) {
        qa(QAEvent{QAEvent::FinishedRejected{"result_safety"}});
        return SonioxTransportInputs::Failed{SonioxFailure::safetyRejected};
    }
    qa(QAEvent{QAEvent::FinishedAccepted{evidence.detectedLanguage()}});
    mark(Stage::evidenceAccepted);
    if (collectSpeculation_) {
        const std::int64_t audioMs = truncatedMillis(wavSeconds);
        std::optional<SpeculationProbe::Outcome> outcome;
        {
            std::lock_guard lock(feedLock_);
            outcome = feed_.speculation.finish(SonioxFingerprint::hex(evidence.text), 1);
        }
        if (latencyMarks_) {
            std::optional<std::int64_t> gap;
            // The time between the end of the last token and the end of the recording: audio of
            // 10,000 ms with a last token ending at 9,400 ms gives 600. Without an end time the
            // gap stays absent.
            if (evidence.aggregates.maxEndMs) gap = audioMs - *evidence.aggregates.maxEndMs;
            latencyMarks_->setSpecGroup(SpeculationProbe::render(outcome, gap, audioMs));
        }
    }
    {
        std::lock_guard lock(controlLock_);
        // Both start as the same evidence. Later steps may compare, or go back to, the floor when
        // the backend names another winner than the current text.
        control_.evidence = evidence;
        control_.floorEvidence = evidence;
    }
    // Durable before accepted: the floor text and the checkpoint naming it must both be on disk.
    const bool durable = guardedPersistContextualSidecar(evidence.text, MacSonioxCheckpointStore::floorSidecarName) &&
                         persistCheckpoint(SonioxTerminalDisposition::streaming, std::nullopt, true);
    // The checkpoint is not attempted when the sidecar write failed, so it cannot name a file that
    // was not written. Either failure turns the accepted result into an aborted one.
    if (!durable) return SonioxTransportInputs::Failed{SonioxFailure::aborted};
    mark(Stage::floorPersisted);
    return SonioxTransportInputs::StreamFinished{std::move(evidence)};
}

// --- 5. Claims through the transport ---------------------------------------------------------------

void MacSonioxTakeCoordinator::performClaim(SonioxFailure reason) {
    // Cancellation is tested here, at the start of the task and after the backend call, since the
    // take can be cancelled while the task waits to run or the call is under way.
    if (isCancelled()) return;
    // The backend call runs in a task of its own, so the transport's queue, from which this may be
    // called, stays free.
    spawn([reason](MacSonioxTakeCoordinator& self, const CancelToken&) {
        if (self.isCancelled()) return;
        std::optional<SonioxProviderErrorType> errorType;
        {
            // Copied under its lock and sent along, so the claim names the first provider error if
            // there was one.
            std::lock_guard lock(self.providerTerminalLock_);
            errorType = self.providerTerminal_;
        }
        const auto reply = self.provider_->sonioxClaimFallback(self.takeID_, std::string(toRaw(reason)), errorType);
        if (self.isCancelled()) return;
        std::optional<std::string> state;
        // A reply of another kind leaves the state absent, and the machine is told so rather than
        // left without an answer.
        if (const auto* s = std::get_if<SonioxWire::State>(&reply)) state = s->state;
        self.qa(QAEvent{QAEvent::FallbackClaim{std::string(toRaw(reason)), state}});
        bool hasEvidence = false;
        {
            std::lock_guard lock(self.controlLock_);
            hasEvidence = self.control_.evidence.has_value();
        }
        // "completed" means the backend already holds a winner, whose text must be identified
        // before the machine delivers. When that fails, the verification has already signalled the
        // deferral, so telling the machine as well could start a second outcome.
        if (state == "completed" && hasEvidence && !self.verifyWinnerBeforeMachineDeliver()) return;
        // Fetched after the call, because the transport may have gone while it ran.
        if (auto transport = self.currentTransport()) {
            transport->ingestAsync(SonioxTransportInputs::FallbackClaimResolved{state});
        }
    });
}

// --- 6. Winner verification ------------------------------------------------------------------------

bool MacSonioxTakeCoordinator::verifyWinnerBeforeMachineDeliver() {
    std::optional<SonioxFinalEvidence> evidence;
    double wavSeconds = 0;
    {
        std::lock_guard lock(controlLock_);
        evidence = control_.evidence;
        wavSeconds = control_.wavDurationSeconds;
    }
    // Without evidence there is no local text to compare, so the machine goes on.
    if (!evidence) return true;
    const std::int64_t durationMs = truncatedMillis(wavSeconds);
    try {
        // The returned evidence is not needed: if the floor won, verifiedDeliveryEvidence has
        // already put it into control_, where deliverResult reads it.
        const auto echo = resolveCompletionEcho(*evidence, durationMs);
        (void)verifiedDeliveryEvidence(*evidence, echo.second, durationMs);
    } catch (const CancellationError&) {
        // A cancellation ends as a deferral too, so whoever waits for a control signal still gets
        // one.
        signal(ControlSignal{ControlSignal::DeferredToRecovery{SonioxFailure::completionUnconfirmed}});
        return false;
    } catch (const SonioxTakeParked&) {
        signal(ControlSignal{ControlSignal::DeferredToRecovery{SonioxFailure::completionUnconfirmed}});
        return false;
    }
    if (latencyMarks_) latencyMarks_->recordCompletion(TakeLatencyMarks::Completion::claim);
    mark(Stage::completionResolved);
    return true;
}

// Asks the backend to complete the take and returns its state with the winner's fingerprint. Too
// little time and a reply that carries no state both give "unconfirmed" without a fingerprint, so
// callers handle them alike.
std::pair<std::string, std::optional<std::string>>
MacSonioxTakeCoordinator::resolveCompletionEcho(const SonioxFinalEvidence& evidence, std::int64_t durationMs) {
    std::optional<Date> deadline;
    std::optional<std::string> classification;
    {
        std::lock_guard lock(controlLock_);
        if (control_.cancelled) throw CancellationError{};
        deadline = control_.resolutionDeadline;
        // Sent only for a contextual winner; any other classification is left out of the call.
        if (control_.winnerClassification == "contextual") classification = "contextual";
    }
    const double remaining =
        deadline ? std::chrono::duration<double>(*deadline - clock_.now()).count() : echoDefaultSeconds;
    // With 40 s left the call may take 15 s, with 10 s left 10 s, and with 1.5 s left it is not
    // made.
    if (remaining < echoMinimumSeconds) return {"unconfirmed", std::nullopt};
    const auto echo = provider_->sonioxTranscriptionComplete(takeID_, evidence.text, durationMs, localDay_,
                                                             classification, std::min(remaining, echoDefaultSeconds));
    // A cancellation during the call wins over the reply, even over a completed one.
    if (isCancelled()) throw CancellationError{};
    if (const auto* state = std::get_if<SonioxWire::State>(&echo.resolve)) return {state->state, echo.winnerFingerprint};
    return {"unconfirmed", std::nullopt};
}

// Finds the local evidence whose text the backend recorded: the current one, else the floor, which
// then becomes the current one. If neither can be shown to match, the take is parked, so a text
// that differs from the backend's is not delivered.
SonioxFinalEvidence MacSonioxTakeCoordinator::verifiedDeliveryEvidence(const SonioxFinalEvidence& current,
                                                                       const std::optional<std::string>& serverFingerprint,
                                                                       std::int64_t durationMs) {
    std::optional<SonioxFinalEvidence> floor;
    std::string winner;
    {
        std::lock_guard lock(controlLock_);
        floor = control_.floorEvidence;
        winner = control_.winnerClassification;
    }
    auto matchFingerprint = [&](const std::string& fingerprint) -> SonioxFinalEvidence {
        // Tested before the floor, so when both texts are equal nothing is switched or rewritten.
        if (fingerprint == SonioxFingerprint::hex(current.text)) return current;
        // parkUnknownWinner always throws, so the code below it runs only with a floor that
        // matches.
        if (!floor || fingerprint != SonioxFingerprint::hex(floor->text)) parkUnknownWinner();
        {
            std::lock_guard lock(controlLock_);
            control_.evidence = floor;
            control_.winnerClassification = "context_free";
        }
        // The switch to the floor must be on disk before its text is handed out; if the write
        // fails, the take is parked instead.
        if (!persistCheckpoint(SonioxTerminalDisposition::streaming, std::nullopt, true)) parkUnknownWinner();
        return *floor;
    };
    if (serverFingerprint) return matchFingerprint(*serverFingerprint);
    // The current text is the floor itself, so there is no second candidate to tell apart and no
    // call is spent on it.
    if (winner == "context_free" && floor && floor->text == current.text) return current;
    // One further question when the first answer had no fingerprint; a second answer without one
    // parks the take.
    const auto asked = resolveCompletionEcho(current, durationMs);
    if (asked.second) return matchFingerprint(*asked.second);
    parkUnknownWinner();
}

void MacSonioxTakeCoordinator::parkUnknownWinner() {
    std::optional<SonioxFinalEvidence> floor;
    {
        std::lock_guard lock(controlLock_);
        floor = control_.floorEvidence;
    }
    // Goes back to the floor before parking, so the checkpoint left behind no longer depends on a
    // winner nobody could confirm. A failed rewrite is only logged, because the take is parked
    // either way.
    if (floor) {
        {
            std::lock_guard lock(controlLock_);
            control_.evidence = floor;
            control_.winnerClassification = "context_free";
        }
        if (!persistCheckpoint(SonioxTerminalDisposition::streaming, std::nullopt, true)) {
            log_.error("soniox winner park: floor checkpoint rewrite failed");
        }
    }
    trace(SonioxTakeTrace::Route::groqFallback, SonioxFailure::completionUnconfirmed, false);
    throw SonioxTakeParked("winner_identity_unknown");
}

// --- 7. Delivery and the first provider error ------------------------------------------------------

void MacSonioxTakeCoordinator::deliverResult() {
    std::optional<SonioxFinalEvidence> evidence;
    std::string winner;
    {
        std::lock_guard lock(controlLock_);
        // A cancelled take writes nothing more and sends no Delivered signal.
        if (control_.cancelled) return;
        evidence = control_.evidence;
        winner = control_.winnerClassification;
    }
    bool sidecar = false;
    if (evidence) {
        // The sidecar's name follows the winner, so a context-free text is not stored under the
        // contextual name. Without evidence, or after a failed write, the checkpoint is told there
        // is no sidecar.
        sidecar = guardedPersistContextualSidecar(evidence->text, winner == "contextual"
                                                                      ? MacSonioxCheckpointStore::contextualSidecarName
                                                                      : MacSonioxCheckpointStore::floorSidecarName);
    }
    (void)persistCheckpoint(SonioxTerminalDisposition::finalizedSoniox, std::nullopt, sidecar);
    // Comes last, so the final checkpoint has been attempted before the delivery goes on. It is
    // sent even if the writes failed.
    signal(ControlSignal{ControlSignal::Delivered{}});
}

void MacSonioxTakeCoordinator::providerError(SonioxProviderErrorType type) {
    {
        std::lock_guard lock(providerTerminalLock_);
        // Only the first error counts: later ones neither replace it, nor rewrite the checkpoint,
        // nor reach the listener.
        if (providerTerminal_) return;
        providerTerminal_ = type;
    }
    {
        // Held from reading the last shape to writing it again; a checkpoint written in between
        // under this lock would be overwritten with older values. The order is checkpointIO_
        // first, then persistedShapeLock_.
        std::lock_guard io(checkpointIO_);
        PersistedCheckpointShape shape;
        {
            std::lock_guard lock(persistedShapeLock_);
            shape = persistedShape_;
        }
        // The last record again, now naming the provider's error.
        if (shape.terminal) (void)persistCheckpointLocked(*shape.terminal, shape.fallbackReason, shape.includedSidecarRef);
    }
    // Called with no lock of this method held, and also when there was no earlier record to
    // rewrite.
    if (onProviderTerminal_) onProviderTerminal_(type);
}

} // namespace scrivet::net
