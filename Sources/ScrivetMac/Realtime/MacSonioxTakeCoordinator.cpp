/*
 * Decides which route one dictation take goes through and drives it until a signal reports the
 * outcome. Once the attempt marker is on disk, a background task asks the provider for admission,
 * then opens a realtime stream, waits and asks again, claims the fallback, or reports another
 * result through the signal queue. Failures found on the capture side are latched as flags and
 * handed to the stream's transport once it is ready. State is split over several locks: the
 * checkpoint I/O lock is taken before the others, which are held briefly and one at a time.
 * Cancelling sets its flag before it deletes files, so a write that waited for the I/O lock sees
 * the cancel and leaves the directory gone.
 */
#include "ScrivetMac/Realtime/MacSonioxTakeCoordinator.hpp"

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextLanding.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxDurableCheckpoint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxLanguagePolicy.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxResultSafety.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTimeouts.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/SecretStore.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetMac/Realtime/URLSessionSonioxChannel.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace scrivet::net {

namespace {

using namespace std::chrono_literals;
using Stage = LatencyInstrumentation::Stage;

constexpr std::int64_t feedReleaseFrames = 72000;
constexpr std::int64_t assemblerMaxTokens = 4096;
constexpr std::int64_t ringSlots = 640;
// Used twice in the constructor, as the ring's slot size and as the length of the feed's 16-bit
// sample buffer, so a change here reaches both.
constexpr std::int64_t ringSlotSamples = 3200;
constexpr std::int64_t planAlgorithmVersion = 2;
constexpr std::uint64_t pumpIntervalMs = 20;
constexpr double sendTimeoutSeconds = 10;
constexpr double eosWatchdogSeconds = 5;

// The negated test also catches NaN, so zero, negative and NaN values all become a zero wait.
// Fractions are kept as far as Duration can hold them.
Duration seconds(double value) {
    if (!(value > 0)) return Duration::zero();
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

// The cast drops the part below a millisecond, so 1.9996 s gives 1999. The result is negative when
// `to` is earlier than `from`.
std::int64_t millisBetween(Date from, Date to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string raw(SonioxFailure failure) { return std::string(toRaw(failure)); }

// The fallback replaces a missing value; a present but empty string is returned as it is.
std::string orText(const std::optional<std::string>& value, std::string_view fallback) {
    return value ? *value : std::string(fallback);
}

// The realtime service's websocket, at the address the environment may name.
MacSonioxTakeCoordinator::ChannelFactory defaultChannelFactory() {
    // The endpoint is resolved inside the lambda, so the environment is read when openStream asks
    // for a channel and not when the coordinator is built.
    return [] {
        return std::make_shared<URLSessionSonioxChannel>(
            URLSessionSonioxChannel::resolvedEndpoint(SecretStore::processEnvironment()), makeBeastWebSocketClient());
    };
}

// What one admission round leaves to do once the coordinator's lock on itself is given up.
struct AdmissionNext {
    // `end` means the round has signalled its result or has nothing to add, and being the default
    // it lets a bare `return {}` stop the task. `wait` uses the duration and starts another round,
    // `ladder` uses the failure, and `open` uses the snapshot and the temporary key.
    enum class Kind { end, wait, ladder, open };
    Kind kind = Kind::end;
    Duration wait{};
    SonioxFailure failure{};
    ASRRouteSnapshot snapshot;
    std::string tempKey;
};

} // namespace

// Turns the event into one line of text by picking a branch at compile time for the alternative
// held. With 3 terms, 2 hints and language identification on, ChannelOpening gives "channel
// opening context_terms=3 language_hints=2 lid=true".
std::string QAEvent::description() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, AdmissionSoniox>) {
                return "admission route=soniox_realtime config=" + std::to_string(e.configVersion) +
                       " context=" + e.contextMode;
            } else if constexpr (std::is_same_v<E, AdmissionGroq>) {
                return "admission route=groq_batch reason=" + e.reason;
            } else if constexpr (std::is_same_v<E, ChannelOpening>) {
                return "channel opening context_terms=" + std::to_string(e.contextTerms) +
                       " language_hints=" + std::to_string(e.languageHints) + " lid=" + (e.languageID ? "true" : "false");
            } else if constexpr (std::is_same_v<E, FinishedAccepted>) {
                return "finished accepted detected=" + orText(e.detectedLanguage, "none");
            } else if constexpr (std::is_same_v<E, FinishedRejected>) {
                return "finished rejected reason=" + e.reason;
            } else if constexpr (std::is_same_v<E, FallbackClaim>) {
                return "fallback claim reason=" + e.reason + " state=" + orText(e.state, "unavailable");
            } else if constexpr (std::is_same_v<E, Resolved>) {
                return "resolved route=" + e.route + " reason=" + orText(e.reason, "none");
            } else if constexpr (std::is_same_v<E, AttemptBegan>) {
                return "attempt began";
            } else if constexpr (std::is_same_v<E, AdmissionCompleted>) {
                return "admission route=completed";
            } else {
                // The last branch takes whatever alternative was not matched above, so a new event
                // type needs its own branch before it or it is printed as cancelled.
                return "cancelled";
            }
        },
        value);
}

// Members are initialised in the order the class declares them, and several read earlier ones
// because the arguments have been moved from: the default checkpoint path needs takeID_,
// collectSpeculation_ needs platform_ and the signal queue needs clock_. Keep those declared
// first. An empty language list becomes "en". The default release barrier is a process-wide
// object, so its shared_ptr gets a deleter that does nothing.
MacSonioxTakeCoordinator::MacSonioxTakeCoordinator(Arguments a)
    : takeID_(std::move(a.takeID)),
      localDay_(std::move(a.localDay)),
      platform_(std::move(a.platform)),
      provider_(std::move(a.provider)),
      languages_(a.languages.empty() ? std::vector<std::string>{"en"} : std::move(a.languages)),
      appBuild_(a.appBuild),
      clock_(requiredClock(a.clock, "MacSonioxTakeCoordinator")),
      ring_(std::make_shared<SonioxPCMRing>(ringSlots, ringSlotSamples, a.ringMaxLagSeconds)),
      feed_{SonioxCaptureFeed(a.bridged, feedReleaseFrames, SonioxCaptureFeed::BridgeOverflowPolicy::revoke),
            SonioxPlanOnlyRecorder(ChunkedTranscriptionParameters::defaults(), planAlgorithmVersion),
            SonioxTranscriptAssembler(assemblerMaxTokens),
            SpeculationProbe(SpeculationProbe::defaultThresholdsMs),
            std::vector<std::int16_t>(ringSlotSamples, 0),
            {}},
      checkpoints_(a.checkpointDirectory ? MacSonioxCheckpointStore(*a.checkpointDirectory, std::move(a.onWriteStep))
                                         : MacSonioxCheckpointStore(MacSonioxCheckpointStore::baseDirectory() / takeID_,
                                                                    std::move(a.onWriteStep))),
      signals_(std::make_shared<SonioxControlSignalQueue<ControlSignal>>(clock_)),
      channelFactory_(a.channelFactory ? std::move(a.channelFactory) : defaultChannelFactory()),
      resolutionWallSeconds_(a.resolutionWallSeconds),
      firstStream_(std::move(a.firstStream)),
      legacyBackfillEnabled_(a.legacyBackfillEnabled),
      qaEventSink_(std::move(a.qaEventSink)),
      onProviderTerminal_(std::move(a.onProviderTerminal)),
      latencyMarks_(std::move(a.latencyMarks)),
      collectSpeculation_(platform_ != "ios"),
      releaseOwner_(std::move(a.releaseOwner)),
      releaseBarrier_(a.releaseBarrier ? std::move(a.releaseBarrier)
                                       : std::shared_ptr<SonioxReleaseBarrier>(&SonioxReleaseBarrier::shared(),
                                                                               [](SonioxReleaseBarrier*) {})),
      onLiveText_(std::move(a.onLiveText)),
      releaseTasks_(a.releaseTasks ? std::move(a.releaseTasks) : std::make_shared<TaskScope>("soniox take releases")) {}

MacSonioxTakeCoordinator::~MacSonioxTakeCoordinator() {
    // Wakes the deadline task from its long sleep. Its weak reference can no longer be locked at
    // this point, so it returns without failing the transport.
    deadlineStop_.request_stop();
    // A release may hold the transport on to prove its close: it calls nothing of this coordinator
    // from now on.
    if (auto transport = currentTransport()) transport->forgetCallbacks();
    // Background waits end at once; a task finds the coordinator gone and stops.
    tasks_.shutdown();
}

// --- Small helpers ---------------------------------------------------------------------------------

void MacSonioxTakeCoordinator::signal(ControlSignal value) { signals_->yield(std::move(value)); }

void MacSonioxTakeCoordinator::qa(QAEvent event) const {
    if (qaEventSink_) qaEventSink_(event);
}

void MacSonioxTakeCoordinator::mark(Stage stage) const {
    if (latencyMarks_) latencyMarks_->mark(stage, clock_.uptimeNanos());
}

// `work` runs with a strong reference held from start to end, so a wait inside it keeps the
// coordinator alive. Tasks with long waits, such as admission and the session deadline, go to
// tasks_ directly and lock their weak reference between waits.
void MacSonioxTakeCoordinator::spawn(std::function<void(MacSonioxTakeCoordinator&, const CancelToken&)> work) {
    tasks_.spawn([weak = weak_from_this(), work = std::move(work)](CancelToken token) {
        if (auto self = weak.lock()) work(*self, token);
    });
}

// Returns true after the full wait and false when the token ended it early, so callers need not
// handle the exception.
bool MacSonioxTakeCoordinator::pause(Duration duration, const CancelToken& token) const {
    try {
        clock_.sleep(duration, token);
        return true;
    } catch (const CancellationError&) {
        return false;
    }
}

// Takes controlLock_ itself, so call it without holding that lock. It may be called under
// checkpointIO_, as the checkpoint writers do.
bool MacSonioxTakeCoordinator::isCancelled() const {
    std::lock_guard lock(controlLock_);
    return control_.cancelled;
}

// A revoked durability outranks an overflow when both flags are set. openStream and
// latchTransportFailure rank them the same way, so the reason reported does not depend on which of
// them finds the flags.
std::optional<SonioxFailure> MacSonioxTakeCoordinator::latchedFailure() const {
    std::lock_guard lock(handoffLock_);
    if (handoff_.durabilityRevoked) return SonioxFailure::aborted;
    if (handoff_.captureFeedOverflowed) return SonioxFailure::backpressureOverflow;
    return std::nullopt;
}

// Hands out a shared copy, so the caller can use the transport after the lock is released and it
// stays alive meanwhile.
std::shared_ptr<MacSonioxStreamTransport> MacSonioxTakeCoordinator::currentTransport() const {
    std::lock_guard lock(handoffLock_);
    return handoff_.transport;
}

// Waits for a checkpoint write under way. In cancelTake the cancelled flag is already set by then:
// a write that got the lock first is deleted here, and a later one sees the flag and writes
// nothing.
void MacSonioxTakeCoordinator::deleteDirectory() {
    std::lock_guard io(checkpointIO_);
    checkpoints_.delete_();
}

std::vector<float> MacSonioxTakeCoordinator::canonicalAudio() const {
    std::lock_guard lock(feedLock_);
    return feed_.canonical;
}

// The timeout applies to each scope in turn, so 500 ms can take up to about 1000 ms. When the
// first scope does not become idle, the second is not waited for and the result is false. A
// release scope passed in by the owner may also hold the work of other takes.
bool MacSonioxTakeCoordinator::waitForBackgroundWork(std::chrono::milliseconds timeout) const {
    return tasks_.waitUntilIdle(timeout) && releaseTasks_->waitUntilIdle(timeout);
}

// --- 1. begin --------------------------------------------------------------------------------------

void MacSonioxTakeCoordinator::begin() {
    {
        // Testing and setting the flag under one lock lets a single call go on; a repeated begin,
        // or one after a cancel, does nothing.
        std::lock_guard lock(controlLock_);
        if (control_.begun || control_.cancelled) return;
        control_.begun = true;
    }
    bool written = false;
    {
        std::lock_guard io(checkpointIO_);
        // Checked again under the I/O lock, because a cancel since the first check may have
        // deleted the directory and the marker write must not bring it back.
        if (!isCancelled()) {
            written = checkpoints_.syncedWrite(MacSonioxCheckpointStore::attemptedMarkerText,
                                               checkpoints_.directory() /
                                                   std::string(MacSonioxCheckpointStore::attemptedMarkerName));
        }
    }
    // Admission is requested after the marker is on disk, so no session is asked for without a
    // local record of the attempt. Without the marker the take goes to Groq and the realtime route
    // is not tried.
    if (written) {
        qa(QAEvent{QAEvent::AttemptBegan{}});
        startAdmission();
        return;
    }
    signal(ControlSignal::GroqRouted{"marker_unpersisted"});
}

// --- 2. Admission ----------------------------------------------------------------------------------

void MacSonioxTakeCoordinator::startAdmission() {
    // The task holds the coordinator only for its calls: every wait gives it up, so a coordinator
    // dropped meanwhile ends the task.
    auto weak = weak_from_this();
    // The barrier and the owner are copied because the task waits on them while it holds no
    // reference to the coordinator.
    auto barrier = releaseBarrier_;
    const std::string owner = releaseOwner_;
    tasks_.spawn([weak, &clock = clock_, barrier, owner](CancelToken token) {
        // Taken before the barrier wait, so admissionMs covers that wait and the pauses between
        // rounds as well as the request. A 300 ms wait followed by a 200 ms reply is recorded as
        // 500.
        const Date start = clock.now();
        if (auto self = weak.lock(); !self || self->isCancelled()) return;
        // A cancelled take registers itself at this barrier under the same owner until its
        // stream's close has been dealt with, so a new take waits here for the previous one. The
        // wait is capped, and admission goes on afterwards whatever ended it. The strong reference
        // from the line above is already gone.
        barrier->awaitClear(owner, SonioxReleaseBarrier::waitCapSeconds, token);
        for (std::int64_t attempt = 0;; ++attempt) {
            AdmissionNext next;
            {
                auto self = weak.lock();
                if (!self || self->isCancelled()) return;
                // The round runs in a lambda so that each outcome is a plain return and the strong
                // reference ends with the enclosing block, before any sleep.
                next = [&]() -> AdmissionNext {
                    auto& s = *self;
                    // A capture failure that came before the request makes admission pointless, so
                    // the take goes straight to the claim. The check is repeated after the reply
                    // because the request takes time and capture runs on meanwhile.
                    if (auto failure = s.latchedFailure()) return {AdmissionNext::Kind::ladder, {}, *failure, {}, {}};
                    const auto reply = s.provider_->sonioxAdmission(s.takeID_, s.platform_, s.appBuild_, s.languages_);
                    {
                        std::lock_guard lock(s.controlLock_);
                        // Each round overwrites the value, so the trace shows the time up to the
                        // last reply.
                        s.control_.admissionMs = millisBetween(start, s.clock_.now());
                    }
                    // The request may have created a session on the backend although the take was
                    // cancelled meanwhile, so it is released here. startSessionRelease drops the
                    // call if cancelTake has already started a release.
                    if (s.isCancelled()) {
                        s.startSessionRelease();
                        return {};
                    }
                    if (auto failure = s.latchedFailure()) return {AdmissionNext::Kind::ladder, {}, *failure, {}, {}};
                    if (std::holds_alternative<SonioxWire::ConsentBlocked>(reply)) {
                        // The directory goes before the signal, so whoever reacts to the signal
                        // finds no checkpoint left for this take.
                        s.deleteDirectory();
                        s.signal(ControlSignal::GroqRouted{"consent"});
                        s.qa(QAEvent{QAEvent::AdmissionGroq{"consent"}});
                        return {};
                    }
                    if (std::holds_alternative<SonioxWire::Malformed>(reply)) return {AdmissionNext::Kind::wait, 2s};
                    // std::get throws if the reply holds another alternative, so a new kind of
                    // reply has to be handled above this line.
                    const auto& admitted = std::get<SonioxWire::AdmissionOutcome>(reply);
                    if (const auto* batch = std::get_if<SonioxAdmission::GroqBatch>(&admitted.outcome)) {
                        s.deleteDirectory();
                        s.signal(ControlSignal::GroqRouted{batch->reason});
                        s.qa(QAEvent{QAEvent::AdmissionGroq{batch->reason}});
                        return {};
                    }
                    if (std::holds_alternative<SonioxAdmission::Completed>(admitted.outcome)) {
                        s.signal(ControlSignal{ControlSignal::AdmittedCompleted{}});
                        s.qa(QAEvent{QAEvent::AdmissionCompleted{}});
                        return {};
                    }
                    if (const auto* later = std::get_if<SonioxAdmission::RetryLater>(&admitted.outcome)) {
                        // Waits at least 100 ms, so a reply asking for 0 cannot make the loop
                        // spin; a reply of 250 waits 250 ms.
                        return {AdmissionNext::Kind::wait, std::chrono::milliseconds(std::max<std::int64_t>(later->afterMs, 100))};
                    }
                    if (const auto* down = std::get_if<SonioxAdmission::Unavailable>(&admitted.outcome)) {
                        // Kept between one second and one day: 0 becomes 1 and 90000 becomes
                        // 86400.
                        return {AdmissionNext::Kind::wait,
                                std::chrono::seconds(std::clamp<std::int64_t>(down->retryAfterSeconds, 1, 86'400))};
                    }
                    const auto& snapshot = std::get<SonioxAdmission::Soniox>(admitted.outcome).snapshot;
                    s.qa(QAEvent{QAEvent::AdmissionSoniox{
                        snapshot.routeConfigVersion,
                        snapshot.contextMode == SonioxFirstStreamContextMode::dictionaryTermsV2 ? "dictionary_terms_v2"
                                                                                                : "none"}});
                    // Audio has been collecting during admission, so the ring is tested before a
                    // stream is opened on it. The ring takes uptime in seconds: 2,500,000,000 ns
                    // is passed as 2.5. A lagging ring, an overflowed ring and a reply without a
                    // temporary key all end in the ladder with backpressureLag.
                    const bool lagging = s.ring_->evaluateLag(static_cast<double>(s.clock_.uptimeNanos()) / 1e9);
                    if (admitted.tempKey && !lagging && !s.ring_->overflowed()) {
                        return {AdmissionNext::Kind::open, {}, {}, snapshot, *admitted.tempKey};
                    }
                    return {AdmissionNext::Kind::ladder, {}, SonioxFailure::backpressureLag, {}, {}};
                }();
            }
            switch (next.kind) {
            case AdmissionNext::Kind::end:
                return;
            case AdmissionNext::Kind::ladder:
                if (auto self = weak.lock()) self->claimLadder(next.failure, token);
                return;
            case AdmissionNext::Kind::open:
                if (auto self = weak.lock()) self->openStream(next.snapshot, next.tempKey, token);
                return;
            case AdmissionNext::Kind::wait:
                // A stopped sleep is not an exit of its own. Control leaves the switch, and the
                // checks after it find whether the coordinator is gone, out of attempts or
                // cancelled.
                try {
                    clock.sleep(next.wait, token);
                } catch (const CancellationError&) {
                }
                break;
            }
            auto self = weak.lock();
            if (!self) return;
            // The count starts at 0 and is tested after the wait, so the last failed round also
            // waits before the claim. Were the limit 3, rounds 0, 1 and 2 would each ask and wait,
            // and the claim would follow the third wait.
            if (attempt == admissionAttempts - 1) {
                self->claimLadder(SonioxFailure::admissionUnavailable, token);
                return;
            }
            if (self->isCancelled()) return;
        }
    });
}

// --- 3. Claim ladder -------------------------------------------------------------------------------

void MacSonioxTakeCoordinator::claimLadder(SonioxFailure reason, const CancelToken& token) {
    // Repeats the claim until the backend gives a definite state, then sends exactly one signal:
    // fallback, already completed, or deferred to recovery. Replies that match none of the
    // branches count as a failed try. A cancel ends the loop without a signal, since cancelTake
    // sends its own.
    for (std::int64_t attempt = 1;; ++attempt) {
        if (isCancelled()) return;
        std::optional<SonioxProviderErrorType> errorType;
        {
            // Read anew for each try, so a provider error that arrives during a backoff goes out
            // with the next claim.
            std::lock_guard lock(providerTerminalLock_);
            errorType = providerTerminal_;
        }
        const auto reply = provider_->sonioxClaimFallback(takeID_, raw(reason), errorType);
        if (isCancelled()) return;
        if (const auto* state = std::get_if<SonioxWire::State>(&reply)) {
            // A take the backend reports as missing is treated like a claimed one, so both go on
            // to Groq.
            if (state->state == "groq_fallback_claimed" || state->state == "missing") {
                signal(ControlSignal{ControlSignal::FellBackToGroq{reason}});
                return;
            }
            if (state->state == "completed" || state->state == "soniox_result_pending" || state->state == "cancelled") {
                signal(ControlSignal{ControlSignal::AdmittedCompleted{}});
                return;
            }
        } else if (std::holds_alternative<SonioxWire::InvalidTake>(reply)) {
            signal(ControlSignal{ControlSignal::DeferredToRecovery{reason}});
            return;
        }
        // The ladder's backoffs are short (at most 2 s); the wait ends early when the coordinator
        // goes away.
        pause(std::chrono::milliseconds(SonioxTransportMachine::claimRetryBackoffMs(attempt)), token);
        // Tested after the pause, so the last try also waits out its backoff. It comes before the
        // token check, so a stop during that last pause still ends in the deferred signal, while a
        // stop during an earlier one ends silently.
        if (attempt == claimLadderAttempts) {
            signal(ControlSignal{ControlSignal::DeferredToRecovery{reason}});
            return;
        }
        if (token.stop_requested()) return;
    }
}

// --- 4. Opening the stream -------------------------------------------------------------------------

void MacSonioxTakeCoordinator::openStream(const ASRRouteSnapshot& snapshot, const std::string& tempKey,
                                          const CancelToken& token) {
    if (auto failure = latchedFailure()) {
        claimLadder(*failure, token);
        return;
    }
    const auto plan = SonioxLanguagePolicy::config(languages_, snapshot.contextMode, firstStream_.terms);
    {
        // Has to be set before persistCheckpoint, which refuses to write without a snapshot. If
        // the language policy leaves no context terms, the selection is recorded as none, so the
        // checkpoint and the trace do not claim a context that was not sent.
        std::lock_guard lock(controlLock_);
        control_.snapshot = snapshot;
        control_.effectiveFirstStream = plan.contextTerms.empty() ? SonioxContextSelection::none() : firstStream_;
    }
    // The streaming checkpoint is on disk before any channel is created. If it cannot be written,
    // the stream is not opened and the take is claimed as aborted.
    if (!persistCheckpoint(SonioxTerminalDisposition::streaming, std::nullopt, false)) {
        claimLadder(SonioxFailure::aborted, token);
        return;
    }
    // Tested a second time because the checkpoint write in between may have taken long enough for
    // the ring to fall behind.
    if (ring_->evaluateLag(static_cast<double>(clock_.uptimeNanos()) / 1e9)) {
        claimLadder(SonioxFailure::backpressureLag, token);
        return;
    }
    qa(QAEvent{QAEvent::ChannelOpening{static_cast<std::int64_t>(plan.contextTerms.size()),
                                       static_cast<std::int64_t>(plan.languageHints.size()),
                                       plan.enableLanguageIdentification}});
    SonioxConfig config;
    config.languageHints = plan.languageHints;
    config.strictHints = plan.strictHints;
    config.enableLanguageIdentification = plan.enableLanguageIdentification;
    if (!plan.contextTerms.empty()) config.context = SonioxContext{plan.contextTerms};
    auto transport = MacSonioxStreamTransport::create(channelFactory_(), ring_, std::move(config), tempKey,
                                                      makeCallbacks(), pumpIntervalMs, sendTimeoutSeconds,
                                                      /*activationFenced=*/true, eosWatchdogSeconds, clock_);

    std::optional<SonioxFailure> refused;
    {
        // The transport is published and the failure flags are read under one lock, so no failure
        // falls between the two. One latched earlier is refused here, one latched while the phase
        // is `starting` is picked up when it turns `ready`, and a later one is sent by
        // latchTransportFailure.
        std::lock_guard lock(handoffLock_);
        handoff_.transport = transport;
        if (handoff_.durabilityRevoked || handoff_.captureFeedOverflowed) {
            refused = handoff_.durabilityRevoked ? SonioxFailure::aborted : SonioxFailure::backpressureOverflow;
            handoff_.failureDelivered = true;
            handoff_.phase = TransportActivationPhase::terminal;
        } else {
            handoff_.phase = TransportActivationPhase::starting;
        }
    }
    // The transport has been given no input yet, so the failure skips it and goes directly to the
    // claim.
    if (refused) {
        claimLadder(*refused, token);
        return;
    }
    // cancelTake sets its flag before it looks for the transport, and this code publishes the
    // transport before it reads the flag. Whichever comes first, at least one side sees the other,
    // so the transport is told of the cancel.
    if (isCancelled()) {
        transport->ingestAsync(SonioxTransportInputs::UserCancelled{});
        startSessionRelease();
        return;
    }
    transport->ingestAsync(SonioxTransportInputs::AdmissionResolved{SonioxAdmission::Soniox{snapshot}});

    std::optional<SonioxFailure> handed;
    bool stopped = false;
    bool flagged = false;
    {
        // Moving to `ready` and collecting a failure latched during `starting` happen in one step.
        // failureDelivered then keeps latchTransportFailure from sending a failure a second time.
        std::lock_guard lock(handoffLock_);
        if (handoff_.phase == TransportActivationPhase::starting) {
            handoff_.phase = TransportActivationPhase::ready;
            if (!handoff_.failureDelivered && (handoff_.durabilityRevoked || handoff_.captureFeedOverflowed)) {
                handed = handoff_.durabilityRevoked ? SonioxFailure::aborted : SonioxFailure::backpressureOverflow;
                handoff_.failureDelivered = true;
            }
        } else {
            log_.fault("soniox activation phase invariant failed");
            handoff_.phase = TransportActivationPhase::terminal;
            handed = SonioxFailure::aborted;
            handoff_.failureDelivered = true;
        }
        stopped = handoff_.recordingStopped;
        flagged = handoff_.durabilityRevoked || handoff_.captureFeedOverflowed;
    }
    // Queued behind admissionResolved on the transport's queue, so the machine sees them in order.
    transport->finishActivationAsync(handed, stopped);
    // The deadline is armed for a healthy stream; one that already has a failure is on its way to
    // its end without it.
    if (!handed && !flagged && !isCancelled()) armSessionDeadline(snapshot.maxSessionDuration);
}

// --- 5. Session deadline ---------------------------------------------------------------------------

void MacSonioxTakeCoordinator::armSessionDeadline(double maxSessionDuration) {
    const Duration wait = seconds(SonioxSessionDeadline::deadlineSeconds(maxSessionDuration));
    // The long wait holds the coordinator weakly: a dropped coordinator ends it at once.
    tasks_.spawn([weak = weak_from_this(), &clock = clock_, deadline = deadlineStop_.get_token(), wait](
                     CancelToken token) {
        try {
            // The sleep ends on either token. The LinkedCancel temporary lives until the end of
            // the full expression, so it outlasts the sleep that uses its token.
            clock.sleep(wait, LinkedCancel(deadline, token).token());
        } catch (const CancellationError&) {
            // Stopped, cancelled or dropped: the checks below find which.
        }
        auto self = weak.lock();
        if (!self) return;
        {
            // A woken sleep looks the same as an elapsed one from here on, so the flags decide.
            // Code that stops deadlineStop_ must set `cancelled` or `stopped` first, as cancelTake
            // does, or the stream would be failed as if its time had run out.
            std::lock_guard lock(self->controlLock_);
            if (self->control_.cancelled || self->control_.stopped) return;
        }
        if (auto transport = self->currentTransport()) {
            transport->ingestAsync(SonioxTransportInputs::Failed{SonioxFailure::streamError});
        }
    });
}

// --- 6. Failure latch ------------------------------------------------------------------------------

void MacSonioxTakeCoordinator::latchTransportFailure(SonioxFailure failure) {
    // Records the failure in flags that stay set, and sends it at once when the phase is `ready`.
    // Before that nothing is sent, because openStream reads the flags at its next phase change.
    // The failure sent can differ from the argument: an overflow that arrives when durability has
    // already been revoked goes out as aborted.
    std::shared_ptr<MacSonioxStreamTransport> transport;
    SonioxFailure handed = failure;
    {
        std::lock_guard lock(handoffLock_);
        if (failure == SonioxFailure::backpressureOverflow) handoff_.captureFeedOverflowed = true;
        if (failure == SonioxFailure::aborted) handoff_.durabilityRevoked = true;
        if (handoff_.phase == TransportActivationPhase::ready && !handoff_.failureDelivered && handoff_.transport &&
            (handoff_.durabilityRevoked || handoff_.captureFeedOverflowed)) {
            handoff_.failureDelivered = true;
            transport = handoff_.transport;
            handed = handoff_.durabilityRevoked ? SonioxFailure::aborted : SonioxFailure::backpressureOverflow;
        }
    }
    // Posted to the transport's queue; the capture thread does not wait for it.
    if (transport) transport->ingestAsync(SonioxTransportInputs::Failed{handed});
}

// --- 7. Cancel and the session release -------------------------------------------------------------

void MacSonioxTakeCoordinator::cancelTake(bool startServerRelease) {
    {
        // The first call wins, so a second one does nothing even if it asks for the server release
        // and the first did not. The flag is set before any other step because the checkpoint
        // writers, the claim ladder and openStream all test it.
        std::lock_guard lock(controlLock_);
        if (control_.cancelled) return;
        control_.cancelled = true;
    }
    // Before anything goes to the background: the account may be signed out as soon as this returns.
    if (startServerRelease) provider_->keepSessionToken();
    deadlineStop_.request_stop();
    qa(QAEvent{QAEvent::Cancelled{}});
    signal(ControlSignal{ControlSignal::Cancelled{}});
    deleteDirectory();
    trace(SonioxTakeTrace::Route::cancelled, std::nullopt, false);
    if (auto transport = currentTransport()) {
        if (startServerRelease) {
            // Registered before this returns: the account's next admission waits for the proof.
            auto token = releaseBarrier_->registerOwner(releaseOwner_);
            // The task captures shared owners and no `this`, so it can finish proving the close
            // after the coordinator has gone. The destructor's forgetCallbacks covers the
            // transport this task keeps alive.
            releaseTasks_->spawn([transport, provider = provider_, takeID = takeID_, barrier = releaseBarrier_,
                                  token](CancelToken stop) {
                SonioxCloseConfirmation::run(
                    [&] { return transport->cancelProvingClose(SonioxReleaseBarrier::peerCloseTimeoutSeconds, stop); },
                    [&] { return provider->sonioxConfirmCancelClose(takeID, SonioxReleaseBarrier::confirmTimeoutSeconds); },
                    *barrier, token);
            });
        } else {
            transport->ingestAsync(SonioxTransportInputs::UserCancelled{});
        }
    }
    // Runs with or without a transport, since a session may have been admitted before any stream
    // was opened.
    if (startServerRelease) startSessionRelease();
}

void MacSonioxTakeCoordinator::startSessionRelease() {
    {
        // One release per take: a cancel during admission or opening would otherwise release twice.
        std::lock_guard lock(controlLock_);
        if (control_.releaseStarted) return;
        control_.releaseStarted = true;
    }
    // Owns what it needs: the release still reaches the backend when the coordinator is dropped
    // right after the cancel. The retry is left out when the release scope shuts down meanwhile.
    releaseTasks_->spawn([provider = provider_, takeID = takeID_, &clock = clock_](CancelToken stop) {
        const auto first = provider->sonioxCancelRelease(takeID, releaseTimeoutSeconds);
        // A State reply of any value counts as delivered. Other replies lead to one more request
        // after the delay, whose result is not looked at.
        if (std::holds_alternative<SonioxWire::State>(first)) return;
        try {
            clock.sleep(seconds(releaseRetryDelaySeconds), stop);
        } catch (const CancellationError&) {
            return;
        }
        (void)provider->sonioxCancelRelease(takeID, releaseTimeoutSeconds);
    });
}

// --- 8. and 9. Checkpoint and sidecar writes -------------------------------------------------------

bool MacSonioxTakeCoordinator::persistCheckpoint(SonioxTerminalDisposition terminal,
                                                 std::optional<SonioxFailure> fallbackReason, bool includeSidecarRef) {
    // For callers that do not hold checkpointIO_. Code that already holds it calls
    // persistCheckpointLocked directly.
    std::lock_guard io(checkpointIO_);
    return persistCheckpointLocked(terminal, fallbackReason, includeSidecarRef);
}

// Collects the record from the coordinator's parts, taking each part's lock in turn and none
// inside another. Returns false when the take is cancelled, when no snapshot has been admitted
// yet, when a streaming record would replace a terminal one, or when the write fails.
bool MacSonioxTakeCoordinator::persistCheckpointLocked(SonioxTerminalDisposition terminal,
                                                       std::optional<SonioxFailure> fallbackReason,
                                                       bool includeSidecarRef) {
    if (isCancelled()) return false;
    bool overTerminal = false;
    {
        std::lock_guard lock(persistedShapeLock_);
        // A late streaming write must not hide an outcome already on disk: after a terminal
        // disposition, streaming is refused. With nothing persisted yet, or with streaming
        // persisted, it goes through.
        overTerminal = persistedShape_.terminal && *persistedShape_.terminal != SonioxTerminalDisposition::streaming &&
                       terminal == SonioxTerminalDisposition::streaming;
    }
    if (overTerminal) {
        log_.error("soniox checkpoint: refused streaming write over terminal disposition");
        return false;
    }
    std::optional<ASRRouteSnapshot> snapshot;
    std::optional<SonioxFinalEvidence> evidence;
    std::string winner;
    SonioxFirstStreamContext identity;
    {
        std::lock_guard lock(controlLock_);
        snapshot = control_.snapshot;
        evidence = control_.evidence;
        winner = control_.winnerClassification;
        identity = control_.effectiveFirstStream.identity;
    }
    if (!snapshot) return false;
    DurableChunkPlan plan;
    {
        std::lock_guard lock(feedLock_);
        plan = feed_.plan.chunkPlan();
    }
    SonioxDurableCheckpoint record;
    record.schemaVersion = SonioxDurableCheckpoint::currentSchemaVersion;
    record.route = ASRRoute::sonioxRealtime;
    record.routeConfigVersion = snapshot->routeConfigVersion;
    record.sessionReferenceId = snapshot->sessionReferenceId;
    record.keyExpiry = snapshot->keyExpiry;
    record.maxSessionDuration = snapshot->maxSessionDuration;
    record.contextClassification = winner;
    // Left unset when no context was used, so a reader can tell that from a context that was sent.
    if (identity.mode != SonioxFirstStreamContextMode::none) record.firstStreamContext = identity;
    record.terminal = terminal;
    record.fallbackReason = fallbackReason;
    {
        std::lock_guard lock(providerTerminalLock_);
        record.providerErrorType = providerTerminal_;
    }
    record.chunkPlan = std::move(plan);
    if (evidence) record.evidence = SonioxDurableCheckpoint::Evidence(*evidence);
    if (includeSidecarRef) {
        // Stores the sidecar's name and does not write the file. "contextual" picks the contextual
        // one, and any other classification picks the floor one.
        record.finalTextSidecar = std::string(winner == "contextual" ? MacSonioxCheckpointStore::contextualSidecarName
                                                                    : MacSonioxCheckpointStore::floorSidecarName);
    }
    if (!checkpoints_.persist(record)) return false;
    std::lock_guard lock(persistedShapeLock_);
    // Updated after a successful write, so after a failed one the shape still describes the record
    // written before.
    persistedShape_ = {terminal, fallbackReason, includeSidecarRef};
    return true;
}

// Writes to whichever file `name` gives. The cancel check sits under the I/O lock, so the write
// cannot bring back a directory that cancelTake has deleted.
bool MacSonioxTakeCoordinator::guardedPersistContextualSidecar(const std::string& text, std::string_view name) {
    std::lock_guard io(checkpointIO_);
    if (isCancelled()) return false;
    return checkpoints_.syncedWrite(text, checkpoints_.directory() / std::string(name));
}

// --- 10. Trace -------------------------------------------------------------------------------------

void MacSonioxTakeCoordinator::trace(SonioxTakeTrace::Route route, std::optional<SonioxFailure> reason,
                                     bool audioGate) {
    // Stands before the once-per-take check, so the latency route is recorded on every call, even
    // one that writes no trace line.
    if (latencyMarks_) {
        if (route == SonioxTakeTrace::Route::sonioxRealtime) latencyMarks_->recordRoute(TakeLatencyMarks::Route::soniox);
        if (route == SonioxTakeTrace::Route::groqFallback || route == SonioxTakeTrace::Route::groqOnly) {
            latencyMarks_->recordRoute(TakeLatencyMarks::Route::groq);
        }
    }
    SonioxContextSelection effective;
    std::optional<std::string> evidenceText;
    {
        std::lock_guard lock(controlLock_);
        effective = control_.effectiveFirstStream;
        if (control_.evidence) evidenceText = control_.evidence->text;
    }
    std::optional<SonioxContextLanding::Summary> landing;
    // Landing is measured when terms were attached. Without evidence it is evaluated against an
    // empty text.
    if (!effective.terms.empty()) {
        landing = SonioxContextLanding::evaluate(effective.terms, evidenceText.value_or(""), std::nullopt, std::nullopt);
    }
    bool alreadyTraced = false;
    std::optional<std::int64_t> admissionMs;
    std::optional<std::int64_t> stopToDelivered;
    {
        // The flag is read and set under one lock, so of several callers one writes the event and
        // the line, and the route it passed is the one reported.
        std::lock_guard lock(controlLock_);
        alreadyTraced = control_.traced;
        control_.traced = true;
        admissionMs = control_.admissionMs;
        // A take stopped at 10.00 s and traced at 10.42 s gives 420; a take that was not stopped
        // leaves it empty.
        if (control_.stoppedAt) stopToDelivered = millisBetween(*control_.stoppedAt, clock_.now());
    }
    if (alreadyTraced) return;
    qa(QAEvent{QAEvent::Resolved{std::string(toRaw(route)),
                                 reason ? std::optional<std::string>(raw(*reason)) : std::nullopt}});
    SonioxTakeTrace line;
    line.route = route;
    line.admissionMs = admissionMs;
    // The stop time is reported for these two routes; the others, such as a cancelled take, leave
    // it out even if the recording was stopped.
    if (route == SonioxTakeTrace::Route::sonioxRealtime || route == SonioxTakeTrace::Route::groqFallback) {
        line.stopToDeliveredMs = stopToDelivered;
    }
    line.fallbackReason = reason;
    line.backfillFired = false; // no second pass runs in this system
    if (landing) {
        line.contextAttached = landing->attachedCount;
        line.contextLanded = landing->landedCount;
    }
    line.audioGateRejected = audioGate;
    log_.notice(line.line());
}

} // namespace scrivet::net
