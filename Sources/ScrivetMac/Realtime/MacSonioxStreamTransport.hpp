#pragma once
// One streamed take over the realtime speech websocket: owns the take's SonioxTransportMachine, feeds
// it every input and channel event and performs its effects (open, configuration, the 20 ms audio pump
// from the PCM ring, end of stream, close); everything else reaches the take coordinator through
// Callbacks. Around the machine it adds state timers, the end-of-stream watchdog, bounded sends, the
// activation fence and the cancel drain that tries to prove the service finished before closing.
//
// All writes to the channel go through one send lane: a drain, the configuration and the end of
// stream run one after the other, never beside each other, so PCM stays in order and none follows
// the end of stream.
//
// The transport owns what it starts: the sends and the close run as tasks of its TaskScope and reply
// on its queue (postAndReply); its timers, the channel's events and its own posts reach it through
// WeakRefs bound to the queue. Its destructor ends those handles on the queue, then cancels the tasks
// and waits for them, so nothing of the transport runs once it is gone.
//
// Thread safety: the state lives on the transport's own SerialQueue. The public blocking operations
// may be called from any thread except that queue (they throw std::logic_error there); the Async
// forms may be called from anywhere and complete on the queue. The channel's receiver may run on any
// thread. Callbacks are called on the queue and must return without waiting. The transport is
// released off its queue (nothing of its own holds it there). Every timer and uptime reading goes
// through the injected Clock, which must outlive the transport.

#include "ScrivetCore/Pipeline/Soniox/SonioxPCMRing.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxProtocol.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTimeouts.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTransportMachine.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetMac/Realtime/SonioxChannel.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace scrivet {

class MacSonioxStreamTransport {
public:
    // The websocket as the transport sees it; the real one is URLSessionSonioxChannel.
    using Channel = SonioxChannel;

    struct Callbacks {
        std::function<void(const SonioxResultFrame&)> frameReceived;
        std::function<std::optional<SonioxTransportInput>(const SonioxResultFrame&)> streamFinished;
        std::function<void()> resolveCompletion;
        std::function<void(SonioxFailure)> claimGroqFallback;
        std::function<void(SonioxFailure, std::int64_t)> retryClaimFallback;
        std::function<void(SonioxFailure)> deferClaimToDurableRecovery;
        std::function<void(SonioxFailure)> beginGroqFallback;
        std::function<void()> sealChunkPlan;
        std::function<void(const SonioxAcceptedResult&)> deliverResult;
        std::function<void(SonioxProviderErrorType)> providerError;
        std::function<void()> eosSent;
    };

    // The coordinator passes pumpIntervalMs 20, sendTimeoutSeconds 10, activationFenced true and
    // eosWatchdogSeconds 5. A send timeout below 0.05 s becomes 0.05 s.
    static std::shared_ptr<MacSonioxStreamTransport> create(std::shared_ptr<Channel> channel,
                                                            std::shared_ptr<SonioxPCMRing> ring, SonioxConfig config,
                                                            std::string tempKey, Callbacks callbacks,
                                                            std::uint64_t pumpIntervalMs, double sendTimeoutSeconds,
                                                            bool activationFenced, double eosWatchdogSeconds,
                                                            Clock& clock);
    ~MacSonioxStreamTransport();
    MacSonioxStreamTransport(const MacSonioxStreamTransport&) = delete;
    MacSonioxStreamTransport& operator=(const MacSonioxStreamTransport&) = delete;

    SonioxTransportState state() const;
    std::uint64_t sendTimeoutNanos() const { return sendTimeoutNanos_; }

    // Each returns once the operation, including every wait inside it, has finished.
    void ingest(SonioxTransportInput input);
    void deliver(SonioxChannelEvent event);
    void finishActivation(std::optional<SonioxFailure> failure, bool recordingStopped);
    // True when the service's finished frame was seen, before or during the cancel drain; false when
    // `token` stops first (the drain goes on without a waiter).
    bool cancelProvingClose(double timeoutSeconds, const CancelToken& token = {});

    void ingestAsync(SonioxTransportInput input, std::function<void()> done = {});
    void deliverAsync(SonioxChannelEvent event, std::function<void()> done = {});
    void finishActivationAsync(std::optional<SonioxFailure> failure, bool recordingStopped,
                               std::function<void()> done = {});
    void cancelProvingCloseAsync(double timeoutSeconds, std::function<void(bool)> done);

    // No callback is called from now on; one under way has returned when this returns. For an owner
    // of the callbacks that goes while others still hold the transport. Not on the queue's own work.
    void forgetCallbacks();

private:
    using Next = std::function<void()>;
    using DrainOutcome = std::optional<SonioxFailure>; // empty: all queued audio was sent

    MacSonioxStreamTransport(std::shared_ptr<Channel> channel, std::shared_ptr<SonioxPCMRing> ring, SonioxConfig config,
                             std::string tempKey, Callbacks callbacks, std::uint64_t pumpIntervalMs,
                             double sendTimeoutSeconds, bool activationFenced, double eosWatchdogSeconds, Clock& clock);

    // Runs `work` on the queue while the transport lives.
    void postToSelf(std::function<void(MacSonioxStreamTransport&)> work);
    // Runs `start(done)` on the queue and waits until it calls `done`; false when `token` stops first.
    bool waitOnQueue(std::function<void(MacSonioxStreamTransport&, Next)> start, const CancelToken& token = {});
    double uptimeSeconds() const;

    void ingestOnQueue(const SonioxTransportInput& input, Next done);
    void armTimeoutForCurrentState();
    void execute(const SonioxTransportEffect& effect, std::int64_t ingestEpoch, Next done);
    void sendConfigEffect(Next done);
    void flushBacklogEffect(std::int64_t ingestEpoch, Next done);
    void sendEosEffect(Next done);
    void closeConnectionEffect(Next done);

    // The send lane: jobs run one at a time in the order they were queued; each calls its argument
    // when it has finished.
    void enqueueSend(std::function<void(Next)> job);
    void runNextSend();
    void drainFrames(std::function<void(DrainOutcome)> done);
    void drainOnce(std::function<void(DrainOutcome)> done);
    void boundedSend(std::optional<std::uint64_t> boundNanos, std::function<void(const CancelToken&)> send,
                     std::function<void(bool)> done);

    void startPump();
    void pumpTick(std::uint64_t generation);
    void endPump(std::uint64_t generation);
    void haltPump();
    void stopPump(Next done);
    void reportFailureLater(SonioxFailure failure);

    void startInboxConsumer();
    void acceptFromChannel(SonioxChannelEvent event);
    void runInboxConsumer();
    void deliverOnQueue(SonioxChannelEvent event, Next done);
    void processReleased(const SonioxChannelEvent& event, Next done);
    void finishActivationOnQueue(std::optional<SonioxFailure> failure, bool recordingStopped, Next done);

    void armEosWatchdog();
    void expireEosWatchdog(std::int64_t token);
    void closeOnce(Next done);
    void cancelProvingCloseOnQueue(double timeoutSeconds, std::function<void(bool)> done);
    void drainForDiscardProof(double timeoutSeconds, std::function<void(bool)> done);
    void observeDiscardDrain(const SonioxChannelEvent& event);
    void resolveDiscardWaiter(bool value);

    std::shared_ptr<SerialQueue> queue_;
    Clock& clock_;
    Log log_{"com.scrivet.mac", "soniox"};

    SonioxTransportMachine machine_;
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<SonioxPCMRing> ring_;
    SonioxConfig config_;
    std::string tempKey_;
    Callbacks callbacks_;
    SonioxTimerEpoch epoch_;
    bool closed_ = false;
    bool configSentOnWire_ = false;
    bool eosSentOnWire_ = false;
    bool providerFinishedSeen_ = false;
    bool discardDrainActive_ = false;
    std::function<void(bool)> discardWaiter_;
    std::optional<double> discardProofTimeout_;
    bool discardProof_ = false;
    bool discardEndedWithoutProof_ = false;
    std::int64_t eosWatchdogToken_ = 0;
    double eosWatchdogSeconds_;
    std::uint64_t pumpIntervalNanos_;
    std::uint64_t sendTimeoutNanos_;
    bool activationFenced_;
    bool activationFinished_;
    bool activationFinishing_ = false;
    std::deque<SonioxChannelEvent> activationEvents_;

    // Inbox: channel events in arrival order, taken by one consumer that waits for each.
    bool inboxOpen_ = false;
    bool inboxFinished_ = false;
    bool inboxConsumerActive_ = false;
    std::deque<SonioxChannelEvent> inbox_;

    // Pump: at most one; a new generation makes every tick of the older ones stale.
    bool pumpActive_ = false;
    std::uint64_t pumpGeneration_ = 0;
    std::unique_ptr<Clock::Timer> pumpTimer_;

    std::deque<std::function<void(Next)>> sendLane_;
    bool sendInFlight_ = false;

    std::unique_ptr<Clock::Timer> stateTimer_;
    std::unique_ptr<Clock::Timer> eosWatchdogTimer_;
    std::unique_ptr<Clock::Timer> discardTimer_;

    // Orders the channel's writes before its close, on the workers: a send that began ends before the
    // close goes out, and none begins after it.
    struct WireGate {
        std::mutex mutex;
        std::condition_variable changed;
        int writing = 0;
        bool closed = false;
    };
    std::shared_ptr<WireGate> wire_ = std::make_shared<WireGate>();

    TaskScope jobs_{"soniox transport"}; // the sends and the close under way
    WeakFactory<MacSonioxStreamTransport> weak_; // last: bound to the queue, ended there first
};

} // namespace scrivet
