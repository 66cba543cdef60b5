// The delivery of a realtime take: the first control signal decides the route; an accepted realtime
// text is confirmed with the backend (first, or riding on the clean-up request) before it is cleaned
// up and handed over, and a take that cannot be settled here is parked for durable recovery.

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Model/EnhanceServerTiming.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxRecoveryGate.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTimeouts.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetMac/Realtime/MacSonioxTakeCoordinator.hpp"

#include <cmath>

namespace scrivet::net {

namespace {

using Stage = LatencyInstrumentation::Stage;
using Route = SonioxTakeTrace::Route;
using Completion = TakeLatencyMarks::Completion;
using Continuation = AsyncStream<PipelineEvent>::Continuation;
using Answer = std::pair<std::string, std::optional<std::string>>; // completion state, winner fingerprint

// Without a first signal in this time, run() parks the take.
constexpr double firstSignalSeconds = 60;
// Set once when completion starts; the completion calls and the wait for the claim all draw on it.
constexpr double resolutionSeconds = 45;
constexpr int exhaustedCycles = 4; // the fourth readyForCompletion of the wait ends it

Duration after(double seconds) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

// The result of the first clean-up of a piggy-backed completion, held back until the winner is known.
struct HeldCleanup {
    std::string cleanedText; // the text that was cleaned up
    // Stays empty when the clean-up ends without a completed result; deliverText then cleans up
    // again.
    std::optional<DictationResult> completed;
};

// The first completion report of a clean-up reply; later ones are ignored.
struct ReportCell {
    // The report is written from the pipeline's callback and read by the delivery, which may be on
    // different threads.
    std::mutex mutex;
    std::optional<Answer> report;
};

} // namespace

// The state of one delivery run. It refers to the coordinator without owning it; pipelineEvents
// holds the owning pointer for as long as run() lasts. A run ends by forwarding its events and
// returning, or by throwing: parked, discarded or cancelled.
struct MacSonioxTakeCoordinator::Delivery {
    MacSonioxTakeCoordinator& self;
    std::shared_ptr<TakePipeline> pipeline;
    TakePipeline::RunInput input;
    Continuation out;
    CancelToken token;

    // --- Shared steps --------------------------------------------------------------------------

    double secondsUntil(Date deadline) const {
        // Negative once the deadline has passed.
        return std::chrono::duration<double>(deadline - self.clock_.now()).count();
    }
    // Asks the coordinator's own flag, which is separate from the token of the event stream.
    bool cancelled() const { return self.isCancelled(); }
    void throwIfCancelled() const {
        if (cancelled()) throw CancellationError{};
    }
    void recordCompletion(Completion kind) const {
        if (self.latencyMarks_) self.latencyMarks_->recordCompletion(kind);
    }
    void resolved() const { self.mark(Stage::completionResolved); }
    std::optional<SonioxFinalEvidence> evidence() const {
        std::lock_guard lock(self.controlLock_);
        return self.control_.evidence;
    }
    bool noSpeech() const {
        std::lock_guard lock(self.controlLock_);
        return self.control_.noSpeechLatch;
    }

    // Forwards every event of `stream`; with `held`, a completed result is kept there instead.
    void forward(AsyncStream<PipelineEvent> stream, std::optional<DictationResult>* held = nullptr) {
        // Ends when the stream gives no further event. With held, everything but the completed
        // result still passes through at once, so progress stays visible while the winner is
        // unknown.
        while (auto event = stream.next(token)) {
            if (held) {
                if (auto* completed = std::get_if<PipelineEvent::Completed>(&event->value)) {
                    *held = std::move(completed->result);
                    continue;
                }
            }
            out.yield(std::move(*event));
        }
    }

    // The post stage of `evidence`'s text; with `cell`, the clean-up carries the take's completion.
    AsyncStream<PipelineEvent> postStage(const SonioxFinalEvidence& evidence, std::shared_ptr<ReportCell> cell,
                                         std::int64_t durationMs) {
        std::vector<std::string> excluded;
        {
            std::lock_guard lock(self.controlLock_);
            excluded = self.control_.effectiveFirstStream.terms;
        }
        // Without a cell both session and report stay empty, and the clean-up then carries no
        // completion.
        std::shared_ptr<const SonioxSessionRef> session;
        TakePipeline::SonioxCompletionReport report;
        if (cell) {
            session = std::make_shared<SonioxSessionRef>(
                SonioxSessionRef{self.takeID_, durationMs, self.localDay_, std::nullopt});
            // The callback shares ownership of the cell, so a report that comes after the delivery
            // has finished still writes to live memory.
            report = [cell](const std::string& state, const std::optional<std::string>& fingerprint) {
                std::lock_guard lock(cell->mutex);
                if (!cell->report) cell->report = Answer{state, fingerprint};
            };
        }
        return pipeline->runPretranscribed(evidence.text, input,
                                           SonioxRecoveryGate::effectiveLanguage(evidence.detectedLanguage(),
                                                                                 input.languages),
                                           self.takeID_, std::move(session), std::move(report), self.latencyMarks_,
                                           std::move(excluded));
    }

    // The accepted text reaches the user: the held first clean-up when it cleaned that very text,
    // else a post stage of its own.
    void deliverText(const SonioxFinalEvidence& deliverable, const std::optional<HeldCleanup>& held) {
        // The last test before text goes out; a take cancelled during the completion call delivers
        // nothing.
        throwIfCancelled();
        // If the first clean-up worked on text A but the backend recorded floor text B as the
        // winner, the held result is dropped and B is cleaned up anew.
        if (held && held->completed && held->cleanedText == deliverable.text) {
            out.yield(PipelineEvent{PipelineEvent::Completed{*held->completed}});
        } else {
            // The duration is used only for a session, which is not built without a cell, so 0 has
            // no effect.
            forward(postStage(deliverable, nullptr, 0));
        }
        self.trace(Route::sonioxRealtime, std::nullopt, false);
    }

    // The batch route over the recorded audio along the chunk plan recorded during capture.
    void batch() {
        DurableChunkPlan plan;
        std::vector<float> samples;
        {
            // The plan is sealed and copied together with the samples under one lock, so its
            // entries match the audio. The samples are copied only when the plan has entries to
            // apply to them.
            std::lock_guard lock(self.feedLock_);
            self.feed_.plan.seal();
            plan = self.feed_.plan.chunkPlan();
            if (!plan.entries.empty()) samples = self.feed_.canonical;
        }
        auto session = pipeline->makeChunkedSession(*input.snapshot, input.engine,
                                                    ChunkedTranscriptionParameters::defaults(), input.languages,
                                                    input.romanize, input.requestContext, 2);
        // The session may be null and the plan empty; then nothing is appended in advance and
        // runChunked receives the session as it is, with the recording in input.
        if (session && !plan.entries.empty()) (void)session->appendPlanned(samples, plan);
        forward(pipeline->runChunked(std::move(session), input, true));
    }

    // A take whose audio held no speech, or the batch route.
    void batchOrNoSpeech(std::optional<SonioxFailure> failure) {
        // The speech check in streamFinishedVerdict sets this latch. It takes precedence over the
        // batch route, whatever failure led here.
        if (noSpeech()) {
            out.yield(PipelineEvent{PipelineEvent::NoSpeech{}});
            self.trace(Route::groqFallback, SonioxFailure::safetyRejected, true);
            return;
        }
        batch();
        // No failure means the take was routed to batch from the start, which is traced apart from
        // a fallback.
        self.trace(failure ? Route::groqFallback : Route::groqOnly, failure, false);
    }

    // The evidence whose text the backend recorded as the winner, for an answer "completed".
    SonioxFinalEvidence deliverable(const Answer& answer, const SonioxFinalEvidence& current, std::int64_t durationMs) {
        // Only "completed" is checked against a winner. For other states the current text is kept,
        // and settled() decides from the machine's state whether it is used at all.
        if (answer.first != "completed") return current;
        return self.verifiedDeliveryEvidence(current, answer.second, durationMs);
    }

    // --- The delivery task ---------------------------------------------------------------------

    void run() {
        // Waits for the first control signal and lets its kind choose the route. The deadline
        // covers only this wait; a completion that follows sets its own.
        const Date deadline = self.clock_.now() + after(firstSignalSeconds);
        const auto first = self.signals_->next(secondsUntil(deadline), token);
        if (!first) {
            self.trace(Route::groqFallback, SonioxFailure::eosTimeout, false);
            throw SonioxTakeParked("resolution_timeout");
        }
        std::visit(
            [&](const auto& signal) {
                using S = std::decay_t<decltype(signal)>;
                if constexpr (std::is_same_v<S, ControlSignal::Cancelled>) {
                    throw CancellationError{};
                } else if constexpr (std::is_same_v<S, ControlSignal::AdmittedCompleted>) {
                    self.trace(Route::groqFallback, std::nullopt, false);
                    throw SonioxTakeParked("already_complete");
                } else if constexpr (std::is_same_v<S, ControlSignal::Delivered>) {
                    // Read now and not earlier, because the winner verification may have replaced
                    // the evidence with the floor just before this signal.
                    const auto accepted = evidence();
                    if (!accepted) throw SonioxTakeParked("delivered_without_evidence");
                    recordCompletion(Completion::claim);
                    resolved();
                    deliverText(*accepted, std::nullopt);
                } else if constexpr (std::is_same_v<S, ControlSignal::ReadyForCompletion>) {
                    resolveCompletionAndDeliver();
                } else if constexpr (std::is_same_v<S, ControlSignal::GroqRouted>) {
                    batchOrNoSpeech(std::nullopt);
                } else if constexpr (std::is_same_v<S, ControlSignal::FellBackToGroq>) {
                    batchOrNoSpeech(signal.reason);
                } else {
                    // A new kind of control signal that has no branch of its own fails to compile
                    // here instead of being taken for a deferral.
                    static_assert(std::is_same_v<S, ControlSignal::DeferredToRecovery>);
                    self.trace(Route::groqFallback, signal.reason, false);
                    throw SonioxTakeParked(std::string(toRaw(signal.reason)));
                }
            },
            first->value);
    }

    // --- Completion resolution -----------------------------------------------------------------

    void resolveCompletionAndDeliver() {
        std::optional<SonioxFinalEvidence> accepted;
        double wavSeconds = 0;
        {
            // Text and duration are read under one lock, so they belong to the same state.
            std::lock_guard lock(self.controlLock_);
            accepted = self.control_.evidence;
            wavSeconds = self.control_.wavDurationSeconds;
        }
        auto transport = self.currentTransport();
        if (!accepted || !transport) throw SonioxTakeParked("missing_evidence");
        const std::string language =
            SonioxRecoveryGate::effectiveLanguage(accepted->detectedLanguage(), input.languages);
        const auto durationMs = static_cast<std::int64_t>(std::trunc(wavSeconds * 1000));
        const Date now = self.clock_.now();
        {
            std::lock_guard lock(self.controlLock_);
            // Must be set before the first completion call: resolveCompletionEcho reads it to
            // limit each call, and would otherwise assume its default.
            self.control_.resolutionDeadline = now + after(resolutionSeconds);
        }
        const DictionaryApplier applier(12, 12, 0.55, true, 12, AliasPrefilter::buckets);
        // The router decides whether the text is completed before its clean-up or the completion
        // rides on the clean-up request.
        const auto route = SonioxCompletionRouter::route(accepted->text, input.snapshot->dictionary, applier,
                                                         input.enhanceEnabled, language, now);

        Answer answer;
        std::optional<HeldCleanup> held;
        if (route == SonioxCompletionRoute::completeFirst) {
            answer = self.resolveCompletionEcho(*accepted, durationMs);
        } else {
            throwIfCancelled();
            auto cell = std::make_shared<ReportCell>();
            // Remembers which text is being cleaned up, for the comparison in deliverText.
            held = HeldCleanup{accepted->text, std::nullopt};
            forward(postStage(*accepted, cell, durationMs), &held->completed);
            std::optional<Answer> report;
            {
                std::lock_guard lock(cell->mutex);
                report = cell->report;
            }
            // A clean-up that ended without reporting a state has confirmed nothing, so the
            // completion is then asked for directly.
            if (report) {
                recordCompletion(Completion::piggyback);
                answer = *report;
            } else {
                recordCompletion(Completion::completeFirst);
                answer = self.resolveCompletionEcho(*accepted, durationMs);
            }
        }
        // Comes before the machine is told, because it throws when the winner cannot be
        // identified; a parked take must not have advanced the machine to delivery.
        const auto chosen = deliverable(answer, *accepted, durationMs);
        if (route == SonioxCompletionRoute::completeFirst) recordCompletion(Completion::completeFirst);
        // The call that waits, unlike ingestAsync, because settled() reads the machine's new state
        // right below.
        transport->ingest(SonioxTransportInputs::CompletionResolved{answer.first});
        resolved();
        if (settled(*transport, chosen, held)) return;

        // The machine claims the batch fallback: the outcome arrives as a control signal.
        transport = self.currentTransport();
        if (!transport) throw SonioxTakeParked("transport_gone");
        std::optional<Date> deadline;
        {
            std::lock_guard lock(self.controlLock_);
            deadline = self.control_.resolutionDeadline;
        }
        // The time already used counts: if the first completion took 10 s, about 35 s are left for
        // the claim.
        awaitClaim(*transport, deadline.value_or(self.clock_.now() + after(resolutionSeconds)), *accepted, durationMs,
                   held);
    }

    // Discards or delivers when the machine settled; false while it claims the batch fallback.
    bool settled(MacSonioxStreamTransport& transport, const SonioxFinalEvidence& chosen,
                 const std::optional<HeldCleanup>& held) {
        const auto state = transport.state();
        // The take was settled elsewhere, so its text is thrown away rather than parked for
        // recovery.
        if (std::holds_alternative<SonioxTransportStates::LostRace>(state)) {
            self.trace(Route::groqFallback, std::nullopt, false);
            throw SonioxTakeDiscarded{};
        }
        if (std::holds_alternative<SonioxTransportStates::Finalized>(state)) {
            deliverText(chosen, held);
            return true;
        }
        return false;
    }

    // Marked as not returning, so after the calls in awaitClaim the signal is known to be present.
    [[noreturn]] void unconfirmed(const char* detail) {
        self.trace(Route::groqFallback, SonioxFailure::completionUnconfirmed, false);
        throw SonioxTakeParked(detail);
    }

    void awaitClaim(MacSonioxStreamTransport& transport, Date deadline, const SonioxFinalEvidence& accepted,
                    std::int64_t durationMs, const std::optional<HeldCleanup>& held) {
        int cycles = 0;
        for (;;) {
            // Computed anew in each round from the fixed deadline, so signals that are skipped
            // cannot lengthen the wait.
            const double remaining = secondsUntil(deadline);
            if (remaining <= 0) unconfirmed("claim_timeout");
            const auto signal = self.signals_->next(remaining, token);
            if (!signal) unconfirmed("claim_timeout");
            const auto& value = signal->value;
            // Neither signal settles a claim that is already running, so both are passed over.
            if (std::holds_alternative<ControlSignal::GroqRouted>(value) ||
                std::holds_alternative<ControlSignal::AdmittedCompleted>(value)) {
                continue;
            }
            if (const auto* fell = std::get_if<ControlSignal::FellBackToGroq>(&value)) {
                batch();
                self.trace(Route::groqFallback, fell->reason, false);
                return;
            }
            if (const auto* deferred = std::get_if<ControlSignal::DeferredToRecovery>(&value)) {
                self.trace(Route::groqFallback, deferred->reason, false);
                throw SonioxTakeParked(std::string(toRaw(deferred->reason)));
            }
            if (std::holds_alternative<ControlSignal::Cancelled>(value)) throw CancellationError{};
            if (std::holds_alternative<ControlSignal::Delivered>(value)) {
                // The coordinator's evidence comes first, since the claim's verification may have
                // switched it to the floor; the accepted one serves only when none is stored.
                const auto current = evidence().value_or(accepted);
                throwIfCancelled();
                recordCompletion(Completion::claim);
                resolved();
                deliverText(current, held);
                return;
            }
            // readyForCompletion: one more completion call, at most three after the first.
            if (++cycles >= exhaustedCycles) unconfirmed("completion_cycles_exhausted");
            // Asks again about the originally accepted text, within the same resolution deadline;
            // deliverable() then sorts out a winner that differs from it.
            const auto answer = self.resolveCompletionEcho(accepted, durationMs);
            const auto chosen = deliverable(answer, accepted, durationMs);
            recordCompletion(Completion::claim);
            transport.ingest(SonioxTransportInputs::CompletionResolved{answer.first});
            resolved();
            // If the machine is still claiming, the loop waits for its next signal.
            if (settled(transport, chosen, held)) return;
        }
    }
};

AsyncStream<PipelineEvent> MacSonioxTakeCoordinator::pipelineEvents(std::shared_ptr<TakePipeline> pipeline,
                                                                    TakePipeline::RunInput input) {
    // The stream holds the coordinator weakly, so events that nobody has started to read do not
    // keep it alive. Once the producer runs, self keeps it alive until the delivery ends.
    return AsyncStream<PipelineEvent>::produce(
        [weak = weak_from_this(), pipeline = std::move(pipeline), input = std::move(input)](
            const Continuation& out, const CancelToken& token) mutable {
            auto self = weak.lock();
            if (!self) throw SonioxTakeParked("coordinator_gone");
            // Moves the captured pipeline and input out, so the producer can serve one run only.
            Delivery delivery{*self, std::move(pipeline), std::move(input), out, token};
            try {
                // Only a cancellation is translated into the application's own error; the parked
                // and discarded exceptions go to the stream's reader unchanged.
                delivery.run();
            } catch (const CancellationError&) {
                throw ScrivetError::cancelled();
            }
        });
}

} // namespace scrivet::net
