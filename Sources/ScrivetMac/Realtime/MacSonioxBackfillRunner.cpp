/*
 * Runs one backfill pass as a loop: inputs are applied one by one on a serial queue to a state
 * machine, and the effects it returns are performed there. Slow work (the backend request, the
 * timers, the upload) runs in separate tasks that report back as new inputs. The issuance stores
 * the key, the opened connection its channel and SendConfig the context; the upload needs all
 * three. run() blocks on a Completion until the Finish effect fills it, or takes an outcome that
 * was decided earlier. Effects run with the mutex released, because they lock it themselves.
 */
#include "ScrivetMac/Realtime/MacSonioxBackfillRunner.hpp"

#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxCaptureFeed.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxLanguagePolicy.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxResultSafety.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Deadline.hpp"

#include <algorithm>
#include <condition_variable>
#include <span>
#include <stdexcept>
#include <utility>

namespace scrivet {

namespace Inputs = SonioxBackfillInputs;
namespace Effects = SonioxBackfillEffects;

namespace {

// Final tokens the second transcript keeps; the aggregates still cover every one.
constexpr std::int64_t retainedTokenCap = 20'000;

// A floating-point duration does not convert to an integral one implicitly, hence the explicit
// cast, which cuts off any fraction of a tick.
Duration seconds(double value) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

// 16-bit little-endian PCM of the samples, in the service's audio format.
std::string pcmBytes(std::span<const float> samples) {
    std::vector<std::int16_t> converted(samples.size());
    SonioxPCMConversion::floatToInt16(samples, converted);
    std::string bytes;
    bytes.reserve(converted.size() * 2);
    for (const std::int16_t sample : converted) {
        // The unsigned copy keeps the bit pattern, so the shift below brings in zeros even for
        // negative samples: -2 is 0xFFFE and goes out as FE, then FF.
        const auto bits = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<char>(bits & 0xFF));
        bytes.push_back(static_cast<char>(bits >> 8));
    }
    return bytes;
}

} // namespace

// The waiting caller of run(): the outcome and the upload task to see ended before returning.
struct MacSonioxBackfillRunner::Completion {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SonioxBackfillOutcome> outcome;
    Task<void> upload;

    // Outcome and task are set under one lock, so a waiter that sees the outcome also finds the
    // task it has to wait for.
    void resume(SonioxBackfillOutcome value, Task<void> ended) {
        {
            std::lock_guard lock(mutex);
            outcome = std::move(value);
            upload = std::move(ended);
        }
        changed.notify_all();
    }
    // The predicate also covers a resume() that came before the wait. The task is moved out and
    // awaited after the lock is released, so this serves a single caller; a pass that ended before
    // its upload began leaves no valid task to wait for.
    SonioxBackfillOutcome wait() {
        Task<void> ended;
        SonioxBackfillOutcome value;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return outcome.has_value(); });
            value = *outcome;
            ended = std::move(upload);
        }
        if (ended.valid()) ended.wait();
        return value;
    }
};

// Guarded by the runner's mutex_. Members are destroyed in reverse order, so the tasks at the end
// go while the channel, the key and the machine still exist.
struct MacSonioxBackfillRunner::State {
    SonioxBackfillMachine machine;
    SonioxTranscriptAssembler assembler{retainedTokenCap};
    std::optional<std::string> tempKey; // a runtime secret, never logged
    std::shared_ptr<SonioxChannel> channel;
    std::shared_ptr<Completion> completion;
    // Set once the outcome has been handed over, by run() or by finish(); a later Finish effect
    // then does nothing.
    bool resumed = false;
    // Holds an outcome reached before run() was called. It is filled only while there is no
    // completion to resume.
    std::optional<SonioxBackfillOutcome> pendingOutcome;
    std::optional<SonioxContext> pendingContext;
    // Written by run() before it posts Start, so requestIssuance() finds it on the queue.
    std::optional<std::string> planFingerprint;
    Task<void> uploadTask;
    // The runner's other work, cancelled and joined when it goes.
    Task<void> issuanceTask;
    // A timer is not cancelled when its phase passes. Its Timeout carries the epoch it was armed
    // with, by which the machine can tell it from a current one.
    std::vector<Task<void>> timerTasks;
    bool runCalled = false;
};

// The private constructor is out of reach of std::make_shared, hence the plain new. Shared
// ownership is required: the tasks take weak_from_this(), which stays empty for an object no
// shared_ptr owns.
std::shared_ptr<MacSonioxBackfillRunner> MacSonioxBackfillRunner::create(
    std::string takeID, std::shared_ptr<SonioxControlBackend> backend, ChannelFactory channelFactory,
    std::vector<std::string> languages, std::vector<float> canonical, double audioDurationSeconds,
    double sendTimeoutSeconds, Clock& clock) {
    return std::shared_ptr<MacSonioxBackfillRunner>(
        new MacSonioxBackfillRunner(std::move(takeID), std::move(backend), std::move(channelFactory),
                                    std::move(languages), std::move(canonical), audioDurationSeconds,
                                    sendTimeoutSeconds, clock));
}

// A negative send timeout is raised to 0 before the cast, since converting a negative double to an
// unsigned integer is undefined. A timeout of 1.5 s becomes 1,500,000,000 ns.
MacSonioxBackfillRunner::MacSonioxBackfillRunner(std::string takeID, std::shared_ptr<SonioxControlBackend> backend,
                                                 ChannelFactory channelFactory, std::vector<std::string> languages,
                                                 std::vector<float> canonical, double audioDurationSeconds,
                                                 double sendTimeoutSeconds, Clock& clock)
    : ingestQueue_(std::make_shared<SerialQueue>("soniox-backfill")), clock_(clock), takeID_(std::move(takeID)),
      backend_(std::move(backend)), channelFactory_(std::move(channelFactory)), languages_(std::move(languages)),
      canonical_(std::move(canonical)), audioDurationSeconds_(audioDurationSeconds),
      sendTimeoutNanos_(static_cast<std::uint64_t>(std::max(0.0, sendTimeoutSeconds) * 1e9)),
      state_(std::make_unique<State>()), weak_(this, *ingestQueue_) {}

MacSonioxBackfillRunner::~MacSonioxBackfillRunner() {
    // First, on the queue: nothing posted there finds the runner from now on, and nothing of it runs
    // there while its state goes (an input applied meanwhile would arm a timer beside this).
    ingestQueue_->sync([this] { weak_.end(); });
    // Cancelled next, so that the state's end joins them without waiting out a timer or a send bound.
    state_->uploadTask.cancel();
    // All tasks are cancelled before the first is joined, so they wind down together. No lock is
    // needed: the queue is already shut out, and a task reaches the state only through a strong
    // reference, which can no longer be obtained.
    state_->issuanceTask.cancel();
    for (auto& timer : state_->timerTasks) timer.cancel();
}

double MacSonioxBackfillRunner::finishTimerSeconds(double audioDurationSeconds) {
    // 4 s of audio gives 12 s, raised to 15; 60 s gives 40 s; from 100 s of audio on, the wait
    // stays at 60 s.
    return std::min(std::max(audioDurationSeconds * 0.5 + 10, 15.0), 60.0);
}

// --- Inputs ----------------------------------------------------------------------------------------

SonioxBackfillOutcome MacSonioxBackfillRunner::run(const SonioxBackfillPlan& plan) {
    // These are filled under the lock and waited on after it. finish() and the upload take the
    // same mutex, so blocking while holding it would deadlock. The caller must not be on the
    // runner's queue, where the outcome is produced.
    std::shared_ptr<Completion> completion;
    std::optional<SonioxBackfillOutcome> parked;
    Task<void> upload;
    {
        std::lock_guard lock(mutex_);
        if (state_->runCalled) throw std::logic_error("MacSonioxBackfillRunner::run: a runner serves one pass");
        state_->runCalled = true;
        state_->planFingerprint = plan.fingerprint();
        // This check and the storing of the completion below share one critical section. finish()
        // therefore either finds a completion to resume or has parked its outcome here, and none
        // is lost in between.
        if (state_->pendingOutcome) {
            parked = std::move(state_->pendingOutcome);
            state_->pendingOutcome.reset();
            state_->resumed = true;
            upload = std::move(state_->uploadTask);
        } else {
            completion = std::make_shared<Completion>();
            state_->completion = completion;
        }
    }
    if (parked) {
        if (upload.valid()) upload.wait();
        return *parked;
    }
    // Posted only after the completion is stored, so even a pass that ends at once has someone to
    // resume.
    ingest(Inputs::Start{plan});
    return completion->wait();
}

// Inputs raised while effects are being performed are queued behind them, so the machine is not
// re-entered. An input whose runner is gone by then is dropped.
void MacSonioxBackfillRunner::ingest(SonioxBackfillInput input) {
    ingestQueue_->post([weak = weak_.weak(), input = std::move(input)] {
        if (auto* runner = weak.get()) runner->apply(input);
    });
}

// Must run on the queue, which keeps inputs and their effects in order. The machine is changed
// under the lock because the upload task reads its state from another thread.
void MacSonioxBackfillRunner::apply(const SonioxBackfillInput& input) {
    std::vector<SonioxBackfillEffect> effects;
    {
        std::lock_guard lock(mutex_);
        effects = state_->machine.apply(input);
    }
    for (const auto& effect : effects) execute(effect);
}

// --- Effects ---------------------------------------------------------------------------------------

void MacSonioxBackfillRunner::execute(const SonioxBackfillEffect& effect) {
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Effects::RequestIssuance>) {
                requestIssuance(); // the plan's terms travel with the configuration, not the request
            } else if constexpr (std::is_same_v<E, Effects::OpenConnection>) {
                openConnection();
            } else if constexpr (std::is_same_v<E, Effects::SendConfig>) {
                // Nothing is sent yet. The context is kept for startUpload(), so this effect has
                // to come before UploadAllAudioThenEos.
                std::lock_guard lock(mutex_);
                state_->pendingContext = e.context;
            } else if constexpr (std::is_same_v<E, Effects::ArmTimer>) {
                armTimer(e.phase, e.epoch);
            } else if constexpr (std::is_same_v<E, Effects::Finish>) {
                finish(e.outcome);
            } else if constexpr (std::is_same_v<E, Effects::UploadAllAudioThenEos>) {
                startUpload();
            } else {
                // Makes the build fail when an effect type is added without a branch of its own,
                // instead of treating it as a close.
                static_assert(std::is_same_v<E, Effects::CloseConnection>);
                closeConnection();
            }
        },
        effect);
}

void MacSonioxBackfillRunner::requestIssuance() {
    std::optional<std::string> fingerprint;
    {
        std::lock_guard lock(mutex_);
        fingerprint = state_->planFingerprint;
    }
    // The backend is called in a task of its own, so the queue stays free for a cancellation or
    // other inputs while the reply is outstanding.
    Task<void> task([weak = weak_from_this(), fingerprint](CancelToken) {
        auto self = weak.lock();
        if (!self) return;
        const auto reply = self->backend_->sonioxBackfillIssuance(self->takeID_, fingerprint);
        // Stands for every reply that is neither an admission nor a consent block, so the machine
        // gets an answer in each of those cases.
        SonioxAdmissionOutcome outcome = SonioxAdmission::Unavailable{0};
        if (const auto* admitted = std::get_if<SonioxWire::AdmissionOutcome>(&reply)) {
            {
                std::lock_guard lock(self->mutex_);
                // Stored before IssuanceResolved is posted, so the key is in place by the time the
                // machine moves on to the upload.
                self->state_->tempKey = admitted->tempKey;
            }
            outcome = admitted->outcome;
        } else if (std::holds_alternative<SonioxWire::ConsentBlocked>(reply)) {
            outcome = SonioxAdmission::GroqBatch{"consent"};
        }
        self->ingest(Inputs::IssuanceResolved{std::move(outcome)});
    });
    std::lock_guard lock(mutex_);
    state_->issuanceTask = std::move(task);
}

void MacSonioxBackfillRunner::openConnection() {
    std::shared_ptr<SonioxChannel> channel;
    // A factory that throws and one that returns null end the same way, as a connectFailed input;
    // only the exception is logged.
    try {
        channel = channelFactory_();
    } catch (...) {
        detail::logUnreceivedError("soniox backfill channel", std::current_exception());
    }
    if (!channel) {
        ingest(Inputs::Failed{SonioxFailure::connectFailed});
        return;
    }
    {
        std::lock_guard lock(mutex_);
        state_->channel = channel;
    }
    // Events are handled on the queue: the runner (and with it the channel) must never be released on
    // the connection's own thread.
    channel->setReceiver([weak = weak_.weak(), queue = std::weak_ptr<SerialQueue>(ingestQueue_)](
                             const SonioxChannelEvent& event) {
        // The receiver holds queue and runner weakly. The runner's state owns the channel, so a
        // strong reference from here would keep both alive in a cycle.
        auto target = queue.lock();
        if (!target) return;
        target->post([weak, event] {
            if (auto* runner = weak.get()) runner->handleChannelEvent(event);
        });
    });
    // Opened last, with the channel stored and the receiver set, so that no early event is missed.
    channel->open();
}

void MacSonioxBackfillRunner::armTimer(SonioxBackfillPhase phase, std::int64_t epoch) {
    const double delay =
        phase == SonioxBackfillPhase::connect ? connectTimerSeconds : finishTimerSeconds(audioDurationSeconds_);
    // The deadline is taken now, so a task that starts late still fires on time.
    const std::uint64_t deadline = clock_.uptimeNanos() + static_cast<std::uint64_t>(seconds(delay).count());
    Task<void> task([weak = weak_from_this(), &clock = clock_, deadline, epoch](CancelToken token) {
        try {
            // The comparison also guards the unsigned subtraction: past the deadline it would wrap
            // round to an enormous wait.
            const std::uint64_t now = clock.uptimeNanos();
            if (now < deadline) clock.sleep(Duration(static_cast<Duration::rep>(deadline - now)), token);
        } catch (const CancellationError&) {
            // An interrupted wait counts as expired; a runner going away is gone below.
        }
        if (auto self = weak.lock()) self->ingest(Inputs::Timeout{epoch});
    });
    std::lock_guard lock(mutex_);
    state_->timerTasks.push_back(std::move(task));
}

void MacSonioxBackfillRunner::finish(const SonioxBackfillOutcome& outcome) {
    std::shared_ptr<Completion> completion;
    Task<void> upload;
    {
        std::lock_guard lock(mutex_);
        if (state_->resumed) return;
        // Cancelled whether or not anyone waits yet, so the caller's later wait for the upload is
        // not spent sending the remaining audio.
        state_->uploadTask.cancel();
        if (!state_->completion) {
            // Nobody waits yet: run() takes the outcome, and the upload to see ended, when it comes.
            state_->pendingOutcome = outcome;
            return;
        }
        completion = std::move(state_->completion);
        state_->completion.reset();
        state_->resumed = true;
        upload = std::move(state_->uploadTask);
    }
    // The caller sees the cancelled upload end before it has the outcome.
    completion->resume(outcome, std::move(upload));
}

void MacSonioxBackfillRunner::startUpload() {
    std::shared_ptr<SonioxChannel> channel;
    std::optional<std::string> tempKey;
    std::optional<SonioxContext> context;
    {
        std::lock_guard lock(mutex_);
        channel = state_->channel;
        tempKey = state_->tempKey;
        context = state_->pendingContext;
    }
    // An upload without channel, key or context cannot begin. The failure goes back as an input,
    // so the machine decides the outcome.
    if (!channel || !tempKey || !context) {
        ingest(Inputs::Failed{SonioxFailure::configRejected});
        return;
    }
    const auto plan =
        SonioxLanguagePolicy::config(languages_, SonioxFirstStreamContextMode::dictionaryTermsV2, context->terms);
    SonioxConfig config;
    config.languageHints = plan.languageHints;
    config.strictHints = plan.strictHints;
    config.enableLanguageIdentification = plan.enableLanguageIdentification;
    // With no terms left by the language policy, the context stays unset rather than being set to
    // an empty list.
    if (!plan.contextTerms.empty()) config.context = SonioxContext{plan.contextTerms};

    // Built on the queue before the task exists, so a configuration that cannot be encoded fails
    // the pass before anything is sent. The log line leaves out the exception's text, since the
    // key was an argument of the call.
    std::string message;
    try {
        message = config.messageJSON(*tempKey);
    } catch (...) {
        log_.error("soniox backfill config send failed");
        ingest(Inputs::Failed{SonioxFailure::configRejected});
        return;
    }
    Task<void> task([weak = weak_from_this(), message = std::move(message)](CancelToken token) {
        upload(weak, message, token);
    });
    // Stored on the queue, where finish() and closeConnection() also run, so neither can cancel
    // between the start of the task and this assignment.
    std::lock_guard lock(mutex_);
    state_->uploadTask = std::move(task);
}

void MacSonioxBackfillRunner::closeConnection() {
    std::shared_ptr<SonioxChannel> channel;
    {
        std::lock_guard lock(mutex_);
        // The upload is told to stop before the channel closes. The close itself is called without
        // the lock.
        state_->uploadTask.cancel();
        channel = state_->channel;
    }
    if (channel) channel->close(); // begins the close handshake and returns at once
}

// --- Upload ----------------------------------------------------------------------------------------

bool MacSonioxBackfillRunner::uploadShouldStop(const CancelToken& token) const {
    // The token is checked first, without the lock. The machine's state also stops an upload whose
    // pass has ended although its own token was not cancelled.
    if (token.stop_requested()) return true;
    std::lock_guard lock(mutex_);
    return isTerminal(state_->machine.state());
}

bool MacSonioxBackfillRunner::boundedSend(const std::function<void(const CancelToken&)>& send,
                                          const CancelToken& token) const {
    // The send gets the token made for this race, not the caller's. A value is present only when
    // the send returned normally, so an exception, the time limit and a cancellation all come out
    // as false; callers check their own token afterwards to tell a cancellation apart.
    auto outcome = runWithin<bool>(
        clock_, seconds(sendBoundSeconds),
        [send](CancelToken sendToken) {
            send(sendToken);
            return true;
        },
        token);
    return outcome.value() != nullptr;
}

void MacSonioxBackfillRunner::upload(const std::weak_ptr<MacSonioxBackfillRunner>& weak, const std::string& message,
                                     const CancelToken& token) {
    // Each step holds the runner only while it runs, so a released runner ends the upload.
    auto self = weak.lock();
    if (!self || self->uploadShouldStop(token)) return;
    // A strong copy keeps the channel usable between steps, while the runner itself is let go.
    std::shared_ptr<SonioxChannel> channel;
    {
        std::lock_guard lock(self->mutex_);
        channel = self->state_->channel;
    }
    const bool configSent =
        self->boundedSend([&](const CancelToken& t) { channel->sendConfig(message, t); }, token);
    if (token.stop_requested()) return; // a cancelled upload ends quietly, whatever its send said
    if (!configSent) {
        self->log_.error("soniox backfill config send failed");
        self->ingest(Inputs::Failed{SonioxFailure::configRejected});
        return;
    }
    // The span points into the runner's own samples, so they are read only while self is locked.
    // The loop condition needs just the size, which the span carries itself.
    const std::span<const float> audio(self->canonical_);
    self.reset();

    // 40,000 samples go out as chunks of 16,000, 16,000 and 8,000. Without audio the loop is
    // skipped and the end of stream follows the configuration directly.
    for (std::size_t start = 0; start < audio.size(); start += samplesPerChunk) {
        self = weak.lock();
        if (!self || self->uploadShouldStop(token)) return;
        const std::string bytes = pcmBytes(audio.subspan(start, std::min<std::size_t>(samplesPerChunk, audio.size() - start)));
        const bool sent = self->boundedSend([&](const CancelToken& t) { channel->sendPCM(bytes, t); }, token);
        if (token.stop_requested()) return;
        if (!sent) {
            self->log_.error("soniox backfill pcm send failed or timed out");
            self->ingest(Inputs::Failed{SonioxFailure::streamError});
            return;
        }
        self.reset();
    }

    self = weak.lock();
    if (!self || self->uploadShouldStop(token)) return;
    // Success feeds no input: the pass goes on when the service's finished frame arrives as a
    // channel event, or when the timer expires.
    const bool eosSent = self->boundedSend([&](const CancelToken& t) { channel->sendEOS(t); }, token);
    if (token.stop_requested()) return;
    if (!eosSent) {
        self->log_.error("soniox backfill eos send failed or timed out");
        self->ingest(Inputs::Failed{SonioxFailure::streamError});
    }
}

// --- Channel events --------------------------------------------------------------------------------

void MacSonioxBackfillRunner::handleChannelEvent(const SonioxChannelEvent& event) {
    // Already on the queue, so inputs are applied directly here instead of being posted behind
    // others.
    if (std::holds_alternative<SonioxChannelEvent::Opened>(event.value)) {
        apply(Inputs::ConnectionOpened{});
        return;
    }
    const auto* message = std::get_if<SonioxChannelEvent::Message>(&event.value);
    if (message == nullptr) { // closed or failed
        apply(Inputs::Failed{SonioxFailure::connectionDropped});
        return;
    }
    const SonioxFrame frame = SonioxProtocol::decode(message->bytes);
    if (const auto* result = std::get_if<SonioxResultFrame>(&frame)) {
        if (result->finished) {
            finishedFrame(*result);
            return;
        }
        // An unfinished result only adds to the transcript; the machine hears nothing of it.
        std::lock_guard lock(mutex_);
        state_->assembler.ingest(*result);
        return;
    }
    if (const auto* error = std::get_if<SonioxErrorFrame>(&frame)) {
        const std::string_view type = error->type ? SonioxProviderErrorTypes::rawValue(*error->type) : "none";
        log_.error("soniox backfill error code=" + std::to_string(error->code) + " type=" + std::string(type));
    }
    // Reached by error frames and by any frame that is not a result; only error frames are logged
    // first.
    apply(Inputs::Failed{SonioxFailure::streamError});
}

void MacSonioxBackfillRunner::finishedFrame(const SonioxResultFrame& frame) {
    SonioxFinalEvidence evidence;
    {
        std::lock_guard lock(mutex_);
        // The last frame is taken in before the evidence is read, so its tokens are judged too.
        // All transcript values are copied under one lock and belong to the same moment.
        state_->assembler.ingest(frame);
        evidence.text = state_->assembler.committedFinal(); // without the provisional suffix
        evidence.finalTokens = state_->assembler.finalTokens();
        evidence.finalAudioProcMs = state_->assembler.finalAudioProcMs();
        evidence.aggregates = state_->assembler.aggregates();
    }
    evidence.audioDurationSeconds = audioDurationSeconds_;
    evidence.admittedLanguages = languages_;
    // Judged before the evidence is moved into the input, and outside the lock, which apply()
    // takes itself. A rejected transcript ends the pass as a failure and its text is not passed
    // on.
    if (SonioxResultSafety::evaluate(evidence).isAccept()) {
        apply(Inputs::Finished{std::move(evidence)});
    } else {
        apply(Inputs::Failed{SonioxFailure::safetyRejected});
    }
}

} // namespace scrivet
