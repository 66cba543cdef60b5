/*
 * Sends PCM audio from a ring to a Soniox channel and feeds what comes back into a state machine.
 * Inputs such as channel events, stops, cancels and failures are applied on one serial queue, and
 * the effects they yield run there one after another until a newer input cuts them off. Blocking
 * calls post their operation to that queue and wait for it; the async ones only post. Writes to
 * the channel take turns on a send lane, run on a worker and race a timer. Channel events pass
 * through an inbox and, when activation is fenced, are held until it finishes.
 */
#include "ScrivetMac/Realtime/MacSonioxStreamTransport.hpp"

#include "ScrivetCore/Support/PostAndReply.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace scrivet {

namespace {

// Runs `step` again and again without growing the stack when steps finish at once: `step(next)`
// returns false when there is nothing more to do (then `done` runs), or starts one pass and calls
// `next` when that pass has finished, now or later.
struct AsyncLoop : std::enable_shared_from_this<AsyncLoop> {
    std::function<bool(std::function<void()>)> step;
    std::function<void()> done;
    // True while the loop in drive() is executing. A `next` called in that time just sets `again`,
    // and the loop makes the pass itself.
    bool running = false;
    bool again = false;

    // After this returns, the `next` callbacks alone keep the loop alive. A step that drops its
    // `next` without calling it frees the loop, and `done` does not run.
    static void start(std::function<bool(std::function<void()>)> step, std::function<void()> done) {
        auto loop = std::make_shared<AsyncLoop>();
        loop->step = std::move(step);
        loop->done = std::move(done);
        loop->drive();
    }

    // Three passes that finish at once are three turns of this one loop, at the same stack depth.
    // A pass that finishes later finds `running` false, and its `next` enters here afresh. Each
    // pass must call `next` once.
    void drive() {
        if (running) {
            again = true;
            return;
        }
        running = true;
        do {
            again = false;
            if (!step([self = shared_from_this()] { self->drive(); })) {
                running = false;
                // Both functions leave the loop before `done` runs, so what the step captured is
                // already released when the continuation starts.
                auto finished = std::move(done);
                step = nullptr;
                if (finished) finished();
                return;
            }
        } while (again);
        running = false;
    }
};

// One bounded send's race between the send's reply and its timer, both on the transport's queue:
// whichever comes first settles it and resumes.
struct SendRace {
    // Set by the side that comes first. The other side sees it and returns, so `done` is called at
    // most once.
    bool settled = false;
    // The timer's callback holds the race weakly; a strong reference would make the race and its
    // own timer keep each other alive.
    std::unique_ptr<Clock::Timer> timer;
    // Stopped when the timer wins, so that a write still blocked on its worker is told to give up.
    CancelSource sendCancel;
    std::function<void(bool)> done;
};

// One blocking call's wait for its operation on the queue.
struct QueueCall {
    std::mutex mutex;
    // The _any variant is needed because the wait also ends when a cancel token stops.
    std::condition_variable_any finished;
    bool done = false;
};

// Writes each sample low byte first, whatever the byte order of the host: 0x1234 becomes 34 12,
// and -2 becomes FE FF.
std::string littleEndianBytes(const std::vector<std::int16_t>& samples) {
    std::string bytes(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Unsigned, so that the shift below brings in zeros instead of copies of the sign bit: -2
        // is 0xFFFE here.
        const auto value = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<char>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

// Gives the timeout phase of the states that have one. Any other state gives nothing, and then no
// state timer runs.
std::optional<SonioxTimeoutPolicy::Phase> timedPhase(const SonioxTransportState& state) {
    using namespace SonioxTransportStates;
    if (std::holds_alternative<Connecting>(state)) return SonioxTimeoutPolicy::Phase::connecting;
    if (std::holds_alternative<Configuring>(state)) return SonioxTimeoutPolicy::Phase::configuring;
    if (std::holds_alternative<Draining>(state)) return SonioxTimeoutPolicy::Phase::draining;
    return std::nullopt;
}

// Negative seconds count as zero; 1.5 gives 1,500,000,000 ns.
Duration nanos(double seconds) {
    return Duration(static_cast<std::int64_t>(std::max(seconds, 0.0) * 1e9));
}

} // namespace

std::shared_ptr<MacSonioxStreamTransport> MacSonioxStreamTransport::create(
    std::shared_ptr<Channel> channel, std::shared_ptr<SonioxPCMRing> ring, SonioxConfig config, std::string tempKey,
    Callbacks callbacks, std::uint64_t pumpIntervalMs, double sendTimeoutSeconds, bool activationFenced,
    double eosWatchdogSeconds, Clock& clock) {
    return std::shared_ptr<MacSonioxStreamTransport>(new MacSonioxStreamTransport(
        std::move(channel), std::move(ring), std::move(config), std::move(tempKey), std::move(callbacks), pumpIntervalMs,
        sendTimeoutSeconds, activationFenced, eosWatchdogSeconds, clock));
}

// The send timeout is raised to at least 0.05 s (50,000,000 ns), so zero or a negative value does
// not fail every send at once. Without a fence, activation counts as finished from the start and
// events are processed as they come.
MacSonioxStreamTransport::MacSonioxStreamTransport(std::shared_ptr<Channel> channel, std::shared_ptr<SonioxPCMRing> ring,
                                                   SonioxConfig config, std::string tempKey, Callbacks callbacks,
                                                   std::uint64_t pumpIntervalMs, double sendTimeoutSeconds,
                                                   bool activationFenced, double eosWatchdogSeconds, Clock& clock)
    : queue_(std::make_shared<SerialQueue>("soniox-transport")),
      clock_(clock),
      channel_(std::move(channel)),
      ring_(std::move(ring)),
      config_(std::move(config)),
      tempKey_(std::move(tempKey)),
      callbacks_(std::move(callbacks)),
      eosWatchdogSeconds_(eosWatchdogSeconds),
      pumpIntervalNanos_(pumpIntervalMs * 1'000'000),
      sendTimeoutNanos_(static_cast<std::uint64_t>(std::max(sendTimeoutSeconds, 0.05) * 1e9)),
      activationFenced_(activationFenced),
      activationFinished_(!activationFenced),
      weak_(this, *queue_) {}

MacSonioxStreamTransport::~MacSonioxStreamTransport() {
    // On the queue: no posted work, timer or reply finds the transport from now on, and none is under
    // way. Then the sends and the close in flight see their token stop and are waited for.
    queue_->sync([this] {
        weak_.end();
        callbacks_ = {};
        pumpTimer_.reset();
        stateTimer_.reset();
        eosWatchdogTimer_.reset();
        discardTimer_.reset();
    });
    // The receiver holds a weak handle and its own reference to the queue, so an event that
    // arrives just before this line is posted and then finds no transport.
    channel_->setReceiver({});
    jobs_.shutdown();
}

// --- Plumbing ------------------------------------------------------------------------------------

void MacSonioxStreamTransport::postToSelf(std::function<void(MacSonioxStreamTransport&)> work) {
    // Work that reaches the queue after the transport's end is dropped, and the completion it
    // carries is dropped with it.
    queue_->post([weak = weak_.weak(), work = std::move(work)] {
        if (auto* transport = weak.get()) work(*transport);
    });
}

// Runs `start` on the queue and blocks the calling thread until the operation calls its
// completion, which may be well after `start` itself returned.
bool MacSonioxStreamTransport::waitOnQueue(std::function<void(MacSonioxStreamTransport&, Next)> start,
                                           const CancelToken& token) {
    // The operation could not begin while its own queue is blocked here, so the wait would not
    // end.
    if (queue_->isCurrent()) throw std::logic_error("MacSonioxStreamTransport: a blocking call on its own queue");
    // Shared with the operation, which may finish after a waiter whose token stopped has gone.
    auto call = std::make_shared<QueueCall>();
    postToSelf([call, start = std::move(start)](MacSonioxStreamTransport& transport) {
        start(transport, [call] {
            std::lock_guard lock(call->mutex);
            call->done = true;
            call->finished.notify_all();
        });
    });
    std::unique_lock lock(call->mutex);
    // True when the operation finished, false when the token stopped first. Stopping ends the
    // wait, not the operation, which goes on running on the queue.
    return call->finished.wait(lock, token, [&] { return call->done; });
}

double MacSonioxStreamTransport::uptimeSeconds() const {
    return static_cast<double>(clock_.uptimeNanos()) / 1e9;
}

// From another thread the read is a piece of queue work of its own, so it cannot fall into the
// middle of an input being applied.
SonioxTransportState MacSonioxStreamTransport::state() const {
    if (queue_->isCurrent()) return machine_.state();
    SonioxTransportState current;
    queue_->sync([&] { current = machine_.state(); });
    return current;
}

// Returns when the input's effects have run or a newer input has cut them off. The callbacks run
// on the queue, so calling this from one of them throws; use ingestAsync there.
void MacSonioxStreamTransport::ingest(SonioxTransportInput input) {
    waitOnQueue([input = std::move(input)](MacSonioxStreamTransport& t, Next done) {
        t.ingestOnQueue(input, std::move(done));
    });
}

// Goes past the inbox. While activation is unfinished it returns as soon as the event is held, not
// when it has been processed.
void MacSonioxStreamTransport::deliver(SonioxChannelEvent event) {
    waitOnQueue([event = std::move(event)](MacSonioxStreamTransport& t, Next done) mutable {
        t.deliverOnQueue(std::move(event), std::move(done));
    });
}

void MacSonioxStreamTransport::finishActivation(std::optional<SonioxFailure> failure, bool recordingStopped) {
    waitOnQueue([failure, recordingStopped](MacSonioxStreamTransport& t, Next done) {
        t.finishActivationOnQueue(failure, recordingStopped, std::move(done));
    });
}

bool MacSonioxStreamTransport::cancelProvingClose(double timeoutSeconds, const CancelToken& token) {
    // Shared, because the operation may store its answer after a waiter whose token stopped has
    // left.
    auto proof = std::make_shared<std::atomic<bool>>(false);
    const bool answered = waitOnQueue(
        [timeoutSeconds, proof](MacSonioxStreamTransport& t, Next done) {
            t.cancelProvingCloseOnQueue(timeoutSeconds, [proof, done = std::move(done)](bool value) {
                proof->store(value);
                done();
            });
        },
        token);
    // A wait that was cut short gives false, even if the proof arrives later.
    return answered && proof->load();
}

// When this returns, no callback is under way on the queue and later effects find none to call.
void MacSonioxStreamTransport::forgetCallbacks() {
    queue_->sync([this] { callbacks_ = {}; });
}

void MacSonioxStreamTransport::ingestAsync(SonioxTransportInput input, std::function<void()> done) {
    postToSelf([input = std::move(input), done = std::move(done)](MacSonioxStreamTransport& t) mutable {
        // An empty `done` is replaced by one that does nothing, because the chain of effects calls
        // it without a check.
        t.ingestOnQueue(input, done ? std::move(done) : Next([] {}));
    });
}

void MacSonioxStreamTransport::deliverAsync(SonioxChannelEvent event, std::function<void()> done) {
    postToSelf([event = std::move(event), done = std::move(done)](MacSonioxStreamTransport& t) mutable {
        t.deliverOnQueue(std::move(event), done ? std::move(done) : Next([] {}));
    });
}

void MacSonioxStreamTransport::finishActivationAsync(std::optional<SonioxFailure> failure, bool recordingStopped,
                                                     std::function<void()> done) {
    postToSelf([failure, recordingStopped, done = std::move(done)](MacSonioxStreamTransport& t) mutable {
        t.finishActivationOnQueue(failure, recordingStopped, done ? std::move(done) : Next([] {}));
    });
}

void MacSonioxStreamTransport::cancelProvingCloseAsync(double timeoutSeconds, std::function<void(bool)> done) {
    postToSelf([timeoutSeconds, done = std::move(done)](MacSonioxStreamTransport& t) mutable {
        t.cancelProvingCloseOnQueue(timeoutSeconds, done ? std::move(done) : std::function<void(bool)>([](bool) {}));
    });
}

// --- Ingest and effects ----------------------------------------------------------------------------

void MacSonioxStreamTransport::ingestOnQueue(const SonioxTransportInput& input, Next done) {
    // The state changes here, before the first effect runs, so effects and callbacks already see
    // the new state.
    auto effects = std::make_shared<std::vector<SonioxTransportEffect>>(machine_.apply(input));
    // Advanced for an input without effects too. Say input A got epoch 5 and effects x and y; if
    // input B takes epoch 6 while x is under way, y is skipped when x finishes, and A's `done`
    // still runs.
    const std::int64_t ingestEpoch = epoch_.advance();
    // Must follow the epoch's advance, because the timer remembers the epoch it was armed in.
    armTimeoutForCurrentState();
    auto index = std::make_shared<std::size_t>(0);
    // The first effect always runs; each later one only while no newer input has been taken.
    AsyncLoop::start(
        [this, effects, index, ingestEpoch](Next next) {
            if (*index >= effects->size()) return false;
            if (*index > 0 && !epoch_.isCurrent(ingestEpoch)) return false;
            const auto& effect = (*effects)[(*index)++];
            execute(effect, ingestEpoch, std::move(next));
            return true;
        },
        std::move(done));
}

// Replaces the timer at every input, so the time runs from the latest input and not from the entry
// into the state: a result frame taken while draining starts the full draining time again.
void MacSonioxStreamTransport::armTimeoutForCurrentState() {
    stateTimer_.reset();
    const auto phase = timedPhase(machine_.state());
    if (!phase) return;
    const std::int64_t armedEpoch = epoch_.current;
    const SonioxFailure failure = SonioxTimeoutPolicy::failure(*phase);
    stateTimer_ = clock_.schedule(nanos(SonioxTimeoutPolicy::seconds(*phase)), std::nullopt, *queue_,
                                  [weak = weak_.weak(), armedEpoch, failure] {
                                      auto* transport = weak.get();
                                      // A firing may already be waiting on the queue when a newer
                                      // input replaces the timer; its old epoch gives it away
                                      // here.
                                      if (!transport || !transport->epoch_.isCurrent(armedEpoch)) return;
                                      transport->ingestOnQueue(SonioxTransportInputs::Failed{failure}, [] {});
                                  });
}

// Runs one effect and calls `done` when it has ended. Sends and the close end later, after their
// replies; the callbacks run to their end right here.
void MacSonioxStreamTransport::execute(const SonioxTransportEffect& effect, std::int64_t ingestEpoch, Next done) {
    using namespace SonioxTransportEffects;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, OpenConnection>) {
                // The inbox drops events until it is opened, and the receiver has to be in place
                // before open() can cause the first event.
                startInboxConsumer();
                // Events are copied and posted, which brings them to the transport's queue from
                // whatever thread the channel uses.
                channel_->setReceiver([weak = weak_.weak(), queue = queue_](const SonioxChannelEvent& event) {
                    queue->post([weak, event]() mutable {
                        if (auto* t = weak.get()) t->acceptFromChannel(std::move(event));
                    });
                });
                channel_->open();
                // Done without waiting for the connection; its opening arrives later as an event
                // and becomes an input of its own.
                done();
            } else if constexpr (std::is_same_v<E, SendConfig>) {
                sendConfigEffect(std::move(done));
            } else if constexpr (std::is_same_v<E, FlushBacklog>) {
                flushBacklogEffect(ingestEpoch, std::move(done));
            } else if constexpr (std::is_same_v<E, SendEos>) {
                sendEosEffect(std::move(done));
            } else if constexpr (std::is_same_v<E, CloseConnection>) {
                closeConnectionEffect(std::move(done));
            } else {
                // A callback that is not set is skipped, and the effect still counts as done, so
                // the effects after it go on.
                if constexpr (std::is_same_v<E, ClaimGroqFallback>) {
                    if (callbacks_.claimGroqFallback) callbacks_.claimGroqFallback(e.reason);
                } else if constexpr (std::is_same_v<E, RetryClaimFallback>) {
                    if (callbacks_.retryClaimFallback) callbacks_.retryClaimFallback(e.reason, e.afterMs);
                } else if constexpr (std::is_same_v<E, DeferClaimToDurableRecovery>) {
                    if (callbacks_.deferClaimToDurableRecovery) callbacks_.deferClaimToDurableRecovery(e.reason);
                } else if constexpr (std::is_same_v<E, BeginGroqFallback>) {
                    if (callbacks_.beginGroqFallback) callbacks_.beginGroqFallback(e.reason);
                } else if constexpr (std::is_same_v<E, DeliverResult>) {
                    if (callbacks_.deliverResult) callbacks_.deliverResult(e.result);
                } else if constexpr (std::is_same_v<E, SealChunkPlan>) {
                    if (callbacks_.sealChunkPlan) callbacks_.sealChunkPlan();
                } else if constexpr (std::is_same_v<E, ResolveCompletion>) {
                    if (callbacks_.resolveCompletion) callbacks_.resolveCompletion();
                }
                done();
            }
        },
        effect);
}

// Building the message and sending it have the same failure, configRejected. In both cases `done`
// is handed to the failure's input and runs after that input's effects.
void MacSonioxStreamTransport::sendConfigEffect(Next done) {
    std::string message;
    try {
        message = config_.messageJSON(tempKey_);
    } catch (...) {
        log_.error("soniox config send failed");
        ingestOnQueue(SonioxTransportInputs::Failed{SonioxFailure::configRejected}, std::move(done));
        return;
    }
    enqueueSend([this, message = std::move(message), done = std::move(done)](Next laneFree) mutable {
        // The connection may have been closed while this job waited for the lane.
        if (closed_) {
            laneFree();
            done();
            return;
        }
        boundedSend(
            std::nullopt,
            [channel = channel_, message = std::move(message)](const CancelToken& token) {
                channel->sendConfig(message, token);
            },
            [this, laneFree = std::move(laneFree), done = std::move(done)](bool sent) {
                // The lane is free before the chain goes on, since the effects that follow may
                // queue sends of their own.
                laneFree();
                if (sent) {
                    // drainForDiscardProof reads this: before the config is out, a cancel does not
                    // ask the other side to finish.
                    configSentOnWire_ = true;
                    done();
                    return;
                }
                log_.error("soniox config send failed");
                ingestOnQueue(SonioxTransportInputs::Failed{SonioxFailure::configRejected}, done);
            });
    });
}

// Sends the audio the ring has gathered so far, then hands over to the pump for what comes after
// it.
void MacSonioxStreamTransport::flushBacklogEffect(std::int64_t ingestEpoch, Next done) {
    drainOnce([this, ingestEpoch, done = std::move(done)](DrainOutcome outcome) {
        if (outcome) {
            ingestOnQueue(SonioxTransportInputs::Failed{*outcome}, done);
            return;
        }
        // A newer input was taken while the backlog went out (a stop, a cancel, a failure): the pump
        // belongs to that input's effects now, and starting one here could send audio after the end
        // of stream.
        if (epoch_.isCurrent(ingestEpoch)) startPump();
        done();
    });
}

void MacSonioxStreamTransport::sendEosEffect(Next done) {
    // Stops further ticks. A pump drain already on the lane runs to its end and is not followed by
    // another.
    haltPump();
    // The last drain and the end of stream are one job of the send lane, queued behind a pump drain
    // still in flight, so nothing is written between them and nothing after them.
    enqueueSend([this, done = std::move(done)](Next laneFree) mutable {
        // Calls drainFrames directly because this job holds the lane. drainOnce would queue behind
        // this very job, and neither would ever end.
        drainFrames([this, laneFree = std::move(laneFree), done = std::move(done)](DrainOutcome outcome) mutable {
            if (outcome) {
                laneFree();
                ingestOnQueue(SonioxTransportInputs::Failed{*outcome}, done);
                return;
            }
            // A drain that was skipped for either of these reasons reports no failure, so both are
            // checked again. This also prevents a second end of stream when a cancel has already
            // sent one.
            if (eosSentOnWire_ || closed_) {
                laneFree();
                done();
                return;
            }
            boundedSend(
                std::nullopt, [channel = channel_](const CancelToken& token) { channel->sendEOS(token); },
                [this, laneFree = std::move(laneFree), done = std::move(done)](bool sent) {
                    laneFree();
                    if (!sent) {
                        log_.error("soniox eos send failed");
                        // A failed end of stream is reported as eosTimeout, as if the answer to it
                        // had not come in time.
                        ingestOnQueue(SonioxTransportInputs::Failed{SonioxFailure::eosTimeout}, done);
                        return;
                    }
                    eosSentOnWire_ = true;
                    armEosWatchdog();
                    if (callbacks_.eosSent) callbacks_.eosSent();
                    done();
                });
        });
    });
}

// Closes once the lane is clear. When cancelProvingClose left a timeout, the stream is first asked
// to finish, and the close waits for that answer or the timeout.
void MacSonioxStreamTransport::closeConnectionEffect(Next done) {
    stopPump([this, done = std::move(done)]() mutable {
        if (discardProofTimeout_ && !closed_) {
            const double timeout = *discardProofTimeout_;
            discardProofTimeout_.reset();
            // This still runs inside stopPump's lane job, so an end of stream queued by the call
            // starts only after the job has given the lane up.
            drainForDiscardProof(timeout, [this, done = std::move(done)](bool proof) mutable {
                discardProof_ = proof;
                closeOnce(std::move(done));
            });
            return;
        }
        closeOnce(std::move(done));
    });
}

// --- Send lane, drains and bounded sends -------------------------------------------------------------

void MacSonioxStreamTransport::enqueueSend(std::function<void(Next)> job) {
    // On an idle lane the job starts within this call; otherwise it waits behind the jobs that
    // came before it.
    sendLane_.push_back(std::move(job));
    runNextSend();
}

// Starts the oldest job when the lane is free. A job may hold the lane over many sends, and until
// it calls the function it was given, no later job starts.
void MacSonioxStreamTransport::runNextSend() {
    while (!sendInFlight_ && !sendLane_.empty()) {
        auto job = std::move(sendLane_.front());
        sendLane_.pop_front();
        sendInFlight_ = true;
        // Without this flag, a second call from an old job could free the lane under a newer one,
        // and two writes could overlap.
        auto freed = std::make_shared<bool>(false);
        job([this, freed] {
            if (*freed) return; // each job frees the lane once
            *freed = true;
            sendInFlight_ = false;
            runNextSend();
        });
    }
}

// Takes a turn on the lane for one drain and gives it back before reporting, so that `done` may
// queue sends.
void MacSonioxStreamTransport::drainOnce(std::function<void(DrainOutcome)> done) {
    enqueueSend([this, done = std::move(done)](Next laneFree) mutable {
        drainFrames([laneFree = std::move(laneFree), done = std::move(done)](DrainOutcome outcome) {
            laneFree();
            done(outcome);
        });
    });
}

// Must be called by the job that holds the lane. Reports nothing when all frames went out or there
// was nothing to do, else the failure that ended the pass.
void MacSonioxStreamTransport::drainFrames(std::function<void(DrainOutcome)> done) {
    // Nothing may follow the end of stream, and nothing goes out on a closed connection.
    if (eosSentOnWire_ || closed_) {
        done(std::nullopt);
        return;
    }
    // Checked before frames are taken, so after an overflow none of the remaining audio is sent.
    if (ring_->overflowed()) {
        done(SonioxFailure::backpressureOverflow);
        return;
    }
    struct Pass {
        std::vector<SonioxPCMFrame> frames;
        std::size_t index = 0;
        DrainOutcome outcome;
        bool stopped = false;
    };
    auto pass = std::make_shared<Pass>();
    // The pass owns these frames from here on. When one fails, those behind it are neither sent
    // nor put back.
    pass->frames = ring_->drain();
    AsyncLoop::start(
        [this, pass](Next next) {
            if (pass->stopped || pass->index >= pass->frames.size()) return false;
            const SonioxPCMFrame& frame = pass->frames[pass->index++];
            const double maxLag = ring_->maxLagSeconds();
            // hostTime has to come from the same uptime clock, in seconds, or the age means
            // nothing.
            const double age = uptimeSeconds() - frame.hostTime;
            if (maxLag < age) {
                log_.error("soniox drain: frame aged past the lag ceiling");
                pass->outcome = SonioxFailure::backpressureLag;
                // Ends the loop by its ordinary way, so the outcome is reported in one place and
                // once.
                pass->stopped = true;
                next();
                return true;
            }
            // A frame may use only the lag it has left. With a ceiling of 3 s and an age of 1.2 s
            // the budget is 1.8 s, or 1,800,000,000 ns; the send timeout applies instead when it
            // is shorter.
            const auto budget = static_cast<std::uint64_t>(std::max(maxLag - age, 0.0) * 1e9);
            boundedSend(
                std::min(sendTimeoutNanos_, budget),
                [channel = channel_, bytes = littleEndianBytes(frame.samples)](const CancelToken& token) {
                    channel->sendPCM(bytes, token);
                },
                [this, pass, next = std::move(next)](bool sent) {
                    if (!sent) {
                        log_.error("soniox pcm send failed or exceeded the frame's lag budget");
                        pass->outcome = SonioxFailure::streamError;
                        pass->stopped = true;
                    }
                    next();
                });
            // True after a failed send as well; the next pass sees `stopped` and ends the loop.
            return true;
        },
        [pass, done = std::move(done)] { done(pass->outcome); });
}

// Runs `send` on a worker and calls `done` on the queue: true when the write returned within its
// bound, false when it threw, was stopped or took too long. After a timeout `done` can run while
// the worker is still leaving the write. If the transport ends first, `done` is not called.
void MacSonioxStreamTransport::boundedSend(std::optional<std::uint64_t> boundNanos,
                                           std::function<void(const CancelToken&)> send,
                                           std::function<void(bool)> done) {
    auto race = std::make_shared<SendRace>();
    race->done = std::move(done);
    const std::uint64_t bound = boundNanos.value_or(sendTimeoutNanos_);
    // The bound runs from the moment the send is issued: armed before a worker can take the send.
    race->timer = clock_.schedule(Duration(static_cast<std::int64_t>(bound)), std::nullopt, *queue_,
                                  [weak = weak_.weak(), pending = std::weak_ptr<SendRace>(race)] {
                                      auto unsettled = pending.lock();
                                      if (!weak.get() || !unsettled || unsettled->settled) return;
                                      unsettled->settled = true;
                                      unsettled->sendCancel.request_stop();
                                      unsettled->done(false);
                                  });
    postAndReply(
        jobs_, *queue_, weak_.weak(),
        [send = std::move(send), bounded = race->sendCancel.get_token(), wire = wire_](const CancelToken& owner) {
            // The send stops when its bound passes or the transport goes; one whose bound passed
            // before a worker took it, or that comes after the close, is not started at all.
            const LinkedCancel stop(bounded, owner);
            {
                std::lock_guard lock(wire->mutex);
                // The check and the count share one hold of the lock. Either the close sees this
                // write counted and waits for it, or this write sees the close and does not start.
                if (wire->closed) return false;
                ++wire->writing;
            }
            // Takes the write off the count on every way out, exceptions included; a count left
            // too high would make closeOnce wait forever.
            struct Written {
                WireGate& wire;
                ~Written() {
                    {
                        std::lock_guard lock(wire.mutex);
                        --wire.writing;
                    }
                    wire.changed.notify_all();
                }
            } written{*wire};
            try {
                checkCancellation(stop.token());
                send(stop.token());
                return true;
            } catch (...) {
                return false; // the caller logs the failed send
            }
        },
        [race](MacSonioxStreamTransport&, bool sent) {
            // The timer has already reported this send as failed, so the late reply is ignored
            // even if the write succeeded.
            if (race->settled) return;
            race->settled = true;
            race->timer.reset();
            race->done(sent);
        });
}

// --- Pump ----------------------------------------------------------------------------------------

void MacSonioxStreamTransport::startPump() {
    // At most one pump runs, and none starts after the close or the end of stream.
    if (pumpActive_ || closed_ || eosSentOnWire_) return;
    pumpActive_ = true;
    // Names this pump. Raising the number is how haltPump makes its ticks and drains stale.
    const std::uint64_t generation = ++pumpGeneration_;
    postToSelf([generation](MacSonioxStreamTransport& t) { t.pumpTick(generation); });
}

// One round of the pump: check the lag, drain the ring, then set the timer for the next round. The
// interval counts from the end of the drain, so with 100 ms and a drain of 30 ms the rounds are
// 130 ms apart.
void MacSonioxStreamTransport::pumpTick(std::uint64_t generation) {
    if (generation != pumpGeneration_ || closed_) return endPump(generation);
    if (ring_->evaluateLag(uptimeSeconds())) {
        endPump(generation);
        reportFailureLater(SonioxFailure::backpressureLag);
        return;
    }
    drainOnce([this, generation](DrainOutcome outcome) {
        if (outcome) {
            endPump(generation);
            reportFailureLater(*outcome);
            return;
        }
        // The pump may have been halted while the drain was under way. Without this check the
        // stale round would set a timer that haltPump had just removed.
        if (generation != pumpGeneration_ || closed_) return endPump(generation);
        pumpTimer_ = clock_.schedule(Duration(static_cast<std::int64_t>(pumpIntervalNanos_)), std::nullopt, *queue_,
                                     [weak = weak_.weak(), generation] {
                                         if (auto* transport = weak.get()) transport->pumpTick(generation);
                                     });
    });
}

void MacSonioxStreamTransport::endPump(std::uint64_t generation) {
    // A stale round must not mark a newer pump as ended: when pump 3 was halted and pump 4 runs,
    // endPump(3) changes nothing.
    if (generation == pumpGeneration_) pumpActive_ = false;
}

// Makes waiting ticks and the round under way stale, but does not wait for a drain on the lane;
// stopPump does that.
void MacSonioxStreamTransport::haltPump() {
    ++pumpGeneration_;
    pumpActive_ = false;
    pumpTimer_.reset();
}

void MacSonioxStreamTransport::stopPump(Next done) {
    haltPump();
    // Waits for a drain of the pump already on the send lane to end. The lane is handed on only after
    // `done` ran, so a close there comes before any later write.
    enqueueSend([done = std::move(done)](Next laneFree) {
        done();
        laneFree();
    });
}

// Posted, so that the failure is applied after the current piece of queue work has returned.
// Nothing waits for its effects.
void MacSonioxStreamTransport::reportFailureLater(SonioxFailure failure) {
    postToSelf([failure](MacSonioxStreamTransport& t) {
        t.ingestOnQueue(SonioxTransportInputs::Failed{failure}, [] {});
    });
}

// --- Inbox, events and the fence -----------------------------------------------------------------

void MacSonioxStreamTransport::startInboxConsumer() {
    if (inboxOpen_) return;
    inboxOpen_ = true;
}

void MacSonioxStreamTransport::acceptFromChannel(SonioxChannelEvent event) {
    // Events before the connection was asked to open, or after the close began, are dropped.
    if (!inboxOpen_ || inboxFinished_) return;
    inbox_.push_back(std::move(event));
    runInboxConsumer();
}

// Delivers the inbox in order, the next event only when the effects of the one before have ended.
// A single loop runs at a time; events added meanwhile are picked up by it.
void MacSonioxStreamTransport::runInboxConsumer() {
    if (inboxConsumerActive_) return;
    inboxConsumerActive_ = true;
    AsyncLoop::start(
        [this](Next next) {
            if (inboxFinished_ || inbox_.empty()) return false;
            auto event = std::move(inbox_.front());
            inbox_.pop_front();
            deliverOnQueue(std::move(event), std::move(next));
            return true;
        },
        [this] { inboxConsumerActive_ = false; });
}

// Until the fence is lifted, events go to the end of the held list. This includes those that come
// while finishActivationOnQueue is releasing it, so a new event cannot overtake a held one.
void MacSonioxStreamTransport::deliverOnQueue(SonioxChannelEvent event, Next done) {
    if (!activationFinished_) {
        activationEvents_.push_back(std::move(event));
        done();
        return;
    }
    processReleased(event, std::move(done));
}

void MacSonioxStreamTransport::processReleased(const SonioxChannelEvent& event, Next done) {
    using Message = SonioxChannelEvent::Message;
    using Opened = SonioxChannelEvent::Opened;
    using namespace SonioxTransportInputs;
    // During a cancel's drain, events serve only to find the proof and do not reach the state
    // machine.
    if (discardDrainActive_) {
        observeDiscardDrain(event);
        done();
        return;
    }
    if (std::holds_alternative<Opened>(event.value)) return ingestOnQueue(ConnectionOpened{}, std::move(done));
    const auto* message = std::get_if<Message>(&event.value);
    // An event that is neither an opening nor a message counts as the loss of the connection.
    if (!message) return ingestOnQueue(Failed{SonioxFailure::connectionDropped}, std::move(done));

    const SonioxFrame frame = SonioxProtocol::decode(message->bytes);
    if (const auto* result = std::get_if<SonioxResultFrame>(&frame)) {
        if (result->finished) {
            // Noted before the callback runs, so a cancel taken later already has its proof.
            providerFinishedSeen_ = true;
            std::optional<SonioxTransportInput> answer;
            if (callbacks_.streamFinished) answer = callbacks_.streamFinished(*result);
            // For the final frame the callback chooses the input. Without a callback or an answer
            // the state machine is told nothing, and frameReceived is not called for it either.
            if (answer) return ingestOnQueue(*answer, std::move(done));
            done();
            return;
        }
        if (callbacks_.frameReceived) callbacks_.frameReceived(*result);
        return ingestOnQueue(FrameReceived{*result}, std::move(done));
    }
    if (const auto* error = std::get_if<SonioxErrorFrame>(&frame)) {
        const std::string_view type = error->type ? SonioxProviderErrorTypes::rawValue(*error->type) : "none";
        log_.error("soniox error code=" + std::to_string(error->code) + " type=" + std::string(type));
        // The error's type is passed on before the failure is taken, so the receiver knows it when
        // the failure's effects run.
        if (error->type && callbacks_.providerError) callbacks_.providerError(*error->type);
    }
    // Also reached by a frame that is neither a result nor an error.
    ingestOnQueue(Failed{SonioxFailure::streamError}, std::move(done));
}

// Lifts the fence in a fixed order: the failure if there is one, then the stop, then the held
// events. Each step starts when the effects of the one before have ended or been cut off.
void MacSonioxStreamTransport::finishActivationOnQueue(std::optional<SonioxFailure> failure, bool recordingStopped,
                                                       Next done) {
    // Does nothing on a stream without a fence or on a repeated call. A second call during the
    // first returns at once and does not wait for it.
    if (!activationFenced_ || activationFinished_ || activationFinishing_) {
        done();
        return;
    }
    activationFinishing_ = true;
    auto releaseHeld = [this, done = std::move(done)]() mutable {
        AsyncLoop::start(
            [this](Next next) {
                if (activationEvents_.empty()) return false;
                auto event = std::move(activationEvents_.front());
                activationEvents_.pop_front();
                processReleased(event, std::move(next));
                return true;
            },
            [this, done = std::move(done)] {
                // Set only when the held list is empty; setting it earlier would let new events
                // pass those still waiting.
                activationFinished_ = true;
                activationFinishing_ = false;
                runInboxConsumer();
                done();
            });
    };
    auto afterFailure = [this, recordingStopped, releaseHeld = std::move(releaseHeld)]() mutable {
        if (recordingStopped) {
            ingestOnQueue(SonioxTransportInputs::RecordingStopped{}, std::move(releaseHeld));
        } else {
            releaseHeld();
        }
    };
    if (failure) {
        ingestOnQueue(SonioxTransportInputs::Failed{*failure}, std::move(afterFailure));
    } else {
        afterFailure();
    }
}

// --- Watchdog, close and the cancel drain -----------------------------------------------------------

void MacSonioxStreamTransport::armEosWatchdog() {
    // Zero or a negative value switches the watchdog off. Unlike the state timer it is not
    // restarted by inputs, so it bounds the whole time since the end of stream, even while result
    // frames keep arriving.
    if (eosWatchdogSeconds_ <= 0) return;
    const std::int64_t token = ++eosWatchdogToken_;
    eosWatchdogTimer_ = clock_.schedule(nanos(eosWatchdogSeconds_), std::nullopt, *queue_,
                                        [weak = weak_.weak(), token] {
                                            if (auto* transport = weak.get()) transport->expireEosWatchdog(token);
                                        });
}

void MacSonioxStreamTransport::expireEosWatchdog(std::int64_t token) {
    // A newer arming or a close has made this firing stale.
    if (token != eosWatchdogToken_ || closed_) return;
    if (!std::holds_alternative<SonioxTransportStates::Draining>(machine_.state())) return;
    ingestOnQueue(SonioxTransportInputs::Failed{SonioxFailure::eosTimeout}, [] {});
}

// Closes the channel on a worker and calls `done` after that. A repeated call finds the flag set
// and reports at once, without waiting for the first close to end.
void MacSonioxStreamTransport::closeOnce(Next done) {
    if (closed_) {
        done();
        return;
    }
    closed_ = true;
    // Events still waiting are discarded, and the inbox loop stops at its next pass.
    inboxFinished_ = true;
    inbox_.clear();
    // The close may wait for the other side; the transport takes other work meanwhile.
    postAndReply(
        jobs_, *queue_, weak_.weak(),
        [channel = channel_, wire = wire_](const CancelToken&) {
            // A send under way ends first: its bound or the transport's end stops it.
            {
                std::unique_lock lock(wire->mutex);
                // Set before the wait, so no new write can begin while the ones under way run out.
                wire->closed = true;
                wire->changed.wait(lock, [&] { return wire->writing == 0; });
            }
            try {
                channel->close();
            } catch (...) {
                // A close that throws is logged and still counts as done, so the effects waiting
                // on it go on.
                detail::logUnreceivedError("soniox channel close", std::current_exception());
            }
        },
        [done = std::move(done)](MacSonioxStreamTransport&) { done(); });
}

void MacSonioxStreamTransport::cancelProvingCloseOnQueue(double timeoutSeconds, std::function<void(bool)> done) {
    // Left here for closeConnectionEffect, which picks it up if the cancel leads to a close. On a
    // closed connection there is nothing left to ask.
    discardProofTimeout_ = closed_ ? std::nullopt : std::optional<double>(timeoutSeconds);
    ingestOnQueue(SonioxTransportInputs::UserCancelled{}, [this, done = std::move(done)] {
        // Removes a timeout that no close used, so a later close does not drain for a cancel
        // already answered.
        discardProofTimeout_.reset();
        // A final frame seen at any earlier time is proof as well as one that came during the
        // drain.
        done(discardProof_ || providerFinishedSeen_);
    });
}

// Asks the stream to end without sending the audio still in the ring, then waits for the final
// frame. `done` gets true when that frame was seen and false on a timeout, a failed send, an error
// or a lost connection.
void MacSonioxStreamTransport::drainForDiscardProof(double timeoutSeconds, std::function<void(bool)> done) {
    if (providerFinishedSeen_) return done(true);
    if (!configSentOnWire_ || !(timeoutSeconds > 0)) return done(false);
    const std::uint64_t timeoutNanos = static_cast<std::uint64_t>(timeoutSeconds * 1e9);
    // Fixed before the end of stream goes out, so the answer gets the time that is left: with 2 s
    // and a send that took 0.5 s, the wait lasts at most 1.5 s.
    const std::uint64_t deadline = clock_.uptimeNanos() + timeoutNanos;
    // On before the send, because the answer can arrive before the send's reply does.
    discardDrainActive_ = true;
    auto finish = [this, done = std::move(done)](bool proof) {
        discardDrainActive_ = false;
        done(proof);
    };
    // Looks first at what has already been observed, since the final frame or an error may have
    // come while no waiter was set.
    auto awaitProof = [this, deadline, finish]() {
        if (providerFinishedSeen_) return finish(true);
        if (discardEndedWithoutProof_) return finish(false);
        const std::uint64_t now = clock_.uptimeNanos();
        if (now >= deadline) return finish(false);
        discardWaiter_ = finish;
        discardTimer_ = clock_.schedule(Duration(static_cast<std::int64_t>(deadline - now)), std::nullopt, *queue_,
                                        [weak = weak_.weak()] {
                                            if (auto* transport = weak.get()) transport->resolveDiscardWaiter(false);
                                        });
    };
    if (eosSentOnWire_) return awaitProof();
    enqueueSend([this, timeoutNanos, finish, awaitProof](Next laneFree) mutable {
        // A stop's end of stream may have gone out while this waited for the lane.
        if (eosSentOnWire_) {
            laneFree();
            return awaitProof();
        }
        boundedSend(
            timeoutNanos, [channel = channel_](const CancelToken& token) { channel->sendEOS(token); },
            [this, laneFree = std::move(laneFree), finish, awaitProof](bool sent) {
                laneFree();
                if (!sent) return finish(false);
                // Keeps later drains and sendEosEffect from writing. The eosSent callback and the
                // watchdog are left out here; the deadline bounds this wait.
                eosSentOnWire_ = true;
                awaitProof();
            });
    });
}

// Openings and unfinished results are passed over. A final result gives the proof; anything else
// ends the wait without it.
void MacSonioxStreamTransport::observeDiscardDrain(const SonioxChannelEvent& event) {
    if (std::holds_alternative<SonioxChannelEvent::Opened>(event.value)) return;
    if (const auto* message = std::get_if<SonioxChannelEvent::Message>(&event.value)) {
        const SonioxFrame frame = SonioxProtocol::decode(message->bytes);
        if (const auto* result = std::get_if<SonioxResultFrame>(&frame)) {
            if (!result->finished) return;
            providerFinishedSeen_ = true;
            resolveDiscardWaiter(true);
            return;
        }
    }
    // Kept as a flag too, for when the end comes before awaitProof has set its waiter.
    discardEndedWithoutProof_ = true;
    resolveDiscardWaiter(false);
}

// Called by both the timer and the observed events. The waiter is taken out before it is called,
// so the first caller answers and a later one finds nothing to do.
void MacSonioxStreamTransport::resolveDiscardWaiter(bool value) {
    if (!discardWaiter_) return;
    auto waiter = std::move(discardWaiter_);
    discardWaiter_ = nullptr;
    discardTimer_.reset();
    waiter(value);
}

} // namespace scrivet
