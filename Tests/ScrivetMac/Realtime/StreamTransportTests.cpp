/*
 * Takes a MacSonioxStreamTransport through whole takes against a scripted channel, a manual clock
 * and a recorder of its callbacks, then checks the wire, the calls and the final state. The
 * fixture's helpers build on one another: make creates the transport, admit starts it, configure
 * opens the socket, stream delivers a first result and drain stops the recording. Work on other
 * threads is polled with eventually, while timers move only when a test advances the clock. Before
 * asserting that nothing happened, a test calls settle so that posted work has run. Scripted
 * behaviours and the recorder's finished answer must be set before the step that uses them.
 */
#include "ScriptedChannel.hpp"

#include "Support/KitTesting.hpp"
#include "Support/LogLines.hpp"
#include "Support/TestEnvironment.hpp"
#include "ScrivetMac/Realtime/MacSonioxStreamTransport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using test::ScriptedChannel;
using namespace std::chrono_literals;
namespace In = SonioxTransportInputs;
namespace St = SonioxTransportStates;

// Both variants carry the same final token and differ in the finished flag alone, so a test that
// sends both sees the effect of that flag. The non-ASCII letter also takes multi-byte text through
// the parser.
std::string resultFrame(bool finished) {
    return std::string(R"({"tokens":[{"text":"Zoë","is_final":true}],"finished":)") + (finished ? "true" : "false") + "}";
}

// What the coordinator's side saw, in order.
struct Recorder {
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    // What streamFinished returns to the transport. Left empty, the transport stays in draining; a
    // StreamFinished input moves it on to awaiting completion. Set it before the finished frame is
    // emitted.
    std::optional<SonioxTransportInput> finishedAnswer;

    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Searches a copy from all(), which has already released the mutex, so callbacks can keep
    // adding calls during the search. The match is on the whole string, including the failure name
    // after the colon.
    bool has(const std::string& call) const {
        const auto list = all();
        return std::find(list.begin(), list.end(), call) != list.end();
    }
    // rfind with position 0 can match only at the start, so this is a prefix test:
    // "claim:eosTimeout" counts and "retry" does not.
    std::size_t claims() const {
        std::size_t count = 0;
        for (const auto& call : all()) count += call.rfind("claim:", 0) == 0 ? 1 : 0;
        return count;
    }

    // Each callback holds the recorder by shared pointer, so a late call stays valid after
    // restart() has put a new recorder in the fixture. The recorder keeps no callbacks itself, so
    // no ownership cycle arises.
    MacSonioxStreamTransport::Callbacks callbacks(const std::shared_ptr<Recorder>& self) {
        MacSonioxStreamTransport::Callbacks c;
        c.frameReceived = [self](const SonioxResultFrame&) { self->add("frame"); };
        c.streamFinished = [self](const SonioxResultFrame&) {
            // add() takes and releases the mutex by itself, so it must come before the guard
            // below; called under that guard it would deadlock.
            self->add("finished");
            std::lock_guard lock(self->mutex);
            return self->finishedAnswer;
        };
        c.resolveCompletion = [self] { self->add("resolve"); };
        c.claimGroqFallback = [self](SonioxFailure f) { self->add("claim:" + std::string(toRaw(f))); };
        c.retryClaimFallback = [self](SonioxFailure, std::int64_t) { self->add("retry"); };
        c.deferClaimToDurableRecovery = [self](SonioxFailure) { self->add("defer"); };
        c.beginGroqFallback = [self](SonioxFailure) { self->add("begin"); };
        c.sealChunkPlan = [self] { self->add("seal"); };
        c.deliverResult = [self](const SonioxAcceptedResult&) { self->add("deliver"); };
        c.providerError = [self](SonioxProviderErrorType type) {
            self->add("providerError:" + std::string(SonioxProviderErrorTypes::rawValue(type)));
        };
        c.eosSent = [self] { self->add("eosSent"); };
        return c;
    }
};

class StreamTransport : public ::testing::Test {
protected:
    void SetUp() override {
        clock.advance(100s); // frames are stamped with positive uptimes
        Log::addSink(sink);
    }
    // The order matters. Held sends are released and waited for while the channel is still the
    // fixture's current one, then the transport goes, and the sink is removed last so that it
    // still receives lines logged during the transport's release.
    void TearDown() override {
        channel->releaseHeld();
        EXPECT_TRUE(test::eventually([&] { return channel->writesInFlight() == 0; }));
        transport.reset();
        Log::removeSink(sink);
    }

    // A fresh take: new channel, recorder, ring and log lines (for tables of cases in one test).
    void restart() {
        // Ends the previous case on its own channel and recorder before they are replaced. It also
        // takes the sink out, which is why it is added again below. The clock is not reset, so the
        // durations of the next case count from where the last one left it.
        TearDown();
        channel = std::make_shared<ScriptedChannel>();
        recorder = std::make_shared<Recorder>();
        ring = std::make_shared<SonioxPCMRing>(64, 320, 8.0);
        sink->clear();
        Log::addSink(sink);
    }
    // Takes the channel, ring and recorder that are current at this moment, so in a table of cases
    // it must follow restart(). A watchdog of 0 turns that timer off.
    void make(double sendTimeoutSeconds = 10, bool fenced = true, double watchdogSeconds = 5) {
        transport = MacSonioxStreamTransport::create(channel, ring, SonioxConfig{}, "temp-key",
                                                     recorder->callbacks(recorder), 20, sendTimeoutSeconds, fenced,
                                                     watchdogSeconds, clock);
    }
    void admit() {
        ASRRouteSnapshot snapshot;
        snapshot.route = ASRRoute::sonioxRealtime;
        transport->ingest(In::AdmissionResolved{SonioxAdmission::Soniox{snapshot}});
    }
    // Admitted, fence down, the socket opened and the configuration on the wire.
    void configure() {
        admit();
        // Lowers the fence; until then a fenced transport holds back the opened event emitted next
        // and no configuration is sent.
        transport->finishActivation(std::nullopt, false);
        channel->emit(SonioxChannelEvent::opened());
        // A failed ASSERT in a helper returns from the helper alone, so the calling test carries
        // on and may report further failures that follow from this one.
        ASSERT_TRUE(test::eventually([&] { return std::holds_alternative<St::Configuring>(transport->state()); }));
        ASSERT_TRUE(test::eventually([&] { return channel->count("config") == 1; }));
    }
    void stream() {
        configure();
        // The first unfinished result frame is what takes the transport from configuring to
        // streaming. It also leaves one "frame" call in the recorder, which later comparisons have
        // to allow for.
        channel->emit(SonioxChannelEvent::message(resultFrame(false)));
        ASSERT_TRUE(test::eventually([&] { return std::holds_alternative<St::Streaming>(transport->state()); }));
    }
    void drain() {
        stream();
        transport->ingest(In::RecordingStopped{});
        // Waits for the callback rather than for the state, so the end of stream has already gone
        // out when a test continues from here.
        ASSERT_TRUE(test::eventually([&] { return recorder->has("eosSent"); }));
    }
    // Every one of the 160 samples holds the sequence number, so the first sample read by
    // pcmSequence() identifies the frame. An age sets the enqueue stamp back from the current
    // uptime: at 100 s, an age of 8.5 stamps the frame 91.5 s.
    void pushFrame(std::int16_t sequence, double ageSeconds = 0) {
        const std::vector<std::int16_t> samples(160, sequence);
        const double now = static_cast<double>(clock.uptimeNanos()) / 1e9;
        ASSERT_EQ(ring->tryEnqueue(samples, now - ageSeconds), SonioxPCMRing::Admission::admitted);
    }
    // Runs what timers and events posted so far; what they start on workers may still be under way.
    void settle() { (void)transport->state(); }
    bool claimed(const std::string& failure) { return test::eventually([&] { return recorder->has("claim:" + failure); }); }

    test::TestEnvironment env; // first: the clock outlives the transports, whose tasks end before it
    ManualClock& clock = env.clock();
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    std::shared_ptr<SonioxPCMRing> ring = std::make_shared<SonioxPCMRing>(64, 320, 8.0);
    std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<MacSonioxStreamTransport> transport;
};

// The requested bound of 0.01 s is 10 ms and gets raised to 50 ms, or 50,000,000 ns. The held
// configuration send therefore survives 49 ms and fails at 50 ms, long before the 3 s connecting
// timer could matter.
TEST_F(StreamTransport, SendBoundHasAFiftyMillisecondFloorAndAnUnfencedTransportTakesTheFirstEvent) {
    make(0.01, /*fenced*/ false);
    EXPECT_EQ(transport->sendTimeoutNanos(), 50'000'000u);
    channel->setBehaviour("config", ScriptedChannel::Behaviour::hold);
    admit();
    channel->emit(SonioxChannelEvent::opened()); // no finishActivation: the fence was never up
    ASSERT_TRUE(test::eventually([&] { return channel->count("config") == 1; }));
    clock.advance(49ms);
    settle();
    EXPECT_EQ(recorder->claims(), 0u);
    clock.advance(1ms);
    EXPECT_TRUE(claimed("configRejected"));
    EXPECT_EQ(test::linesWithAll(*sink, {"soniox config send failed"}), 1u);
}

// Each case is probed 1 ms before its duration, where no claim may exist, and again at the
// duration, where exactly one must. The watchdog is off because at 5 s it would claim the same
// eosTimeout well before the 15 s draining timer.
TEST_F(StreamTransport, EachStateTimerFiresItsFailureAtItsDurationOnly) {
    struct Case {
        const char* name;
        std::function<void()> reach;
        std::chrono::milliseconds after;
        const char* failure;
    };
    // The steps capture the fixture and not a transport, so each acts on the one made after
    // restart() for its own case.
    const Case cases[] = {
        {"connecting", [this] { admit(); }, 3000ms, "connectFailed"},
        {"configuring", [this] { configure(); }, 10000ms, "configRejected"},
        {"draining", [this] { drain(); }, 15000ms, "eosTimeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        make(10, true, /*watchdog off*/ 0);
        c.reach();
        clock.advance(c.after - 1ms);
        settle();
        EXPECT_EQ(recorder->claims(), 0u);
        clock.advance(1ms);
        EXPECT_TRUE(claimed(c.failure));
        EXPECT_EQ(recorder->claims(), 1u);
    }
}

// The first timer is due at 3 s. The input at 2 s arms a new one due at 5 s, so the check at 2 +
// 1.5 = 3.5 s lies beyond the old deadline and finds no claim, and the last advance reaches 5 s
// exactly.
TEST_F(StreamTransport, AnInputIgnoredByTheMachineStillMakesEarlierTimersStale) {
    make();
    admit(); // connecting: 3 s
    clock.advance(2s);
    transport->ingest(In::FrameReceived{}); // ignored while connecting, but re-arms
    clock.advance(1500ms);
    settle();
    EXPECT_EQ(recorder->claims(), 0u) << "the first timer acted although a newer input came";
    clock.advance(1500ms);
    EXPECT_TRUE(claimed("connectFailed"));
}

TEST_F(StreamTransport, OpenedAfterTheStopSendsConfigurationBacklogAndEndOfStreamInOrder) {
    make();
    admit();
    // The stop is known before the socket opens, and both frames are queued after it. They still
    // count as backlog: the opening sends the configuration, then the frames, then the end of
    // stream, with no wait for a first result.
    transport->finishActivation(std::nullopt, /*recordingStopped*/ true);
    pushFrame(1);
    pushFrame(2);
    channel->emit(SonioxChannelEvent::opened());
    ASSERT_TRUE(test::eventually([&] { return recorder->has("eosSent"); }));
    EXPECT_EQ(channel->kinds(), (std::vector<std::string>{"open", "config", "pcm", "pcm", "eos"}));
    EXPECT_EQ(channel->pcmSequence(), (std::vector<std::int16_t>{1, 2}));
    EXPECT_TRUE(std::holds_alternative<St::Draining>(transport->state()));
}

TEST_F(StreamTransport, AFailedConfigurationDropsTheBacklogAndEndOfStreamOfTheSameList) {
    make();
    channel->setBehaviour("config", ScriptedChannel::Behaviour::fail);
    admit();
    transport->finishActivation(std::nullopt, true);
    pushFrame(1);
    channel->emit(SonioxChannelEvent::opened());
    EXPECT_TRUE(claimed("configRejected"));
    ASSERT_TRUE(test::eventually([&] { return channel->count("close") == 1; }));
    // The channel logs a send before making it fail, so "config" appears here although it threw.
    // The missing pcm and eos show that the failure cut off the sends planned behind it.
    EXPECT_EQ(channel->kinds(), (std::vector<std::string>{"open", "config", "close"}));
    EXPECT_FALSE(recorder->has("eosSent"));
    EXPECT_EQ(test::linesWithAll(*sink, {"soniox config send failed"}), 1u);
}

TEST_F(StreamTransport, AFrameOlderThanTheLagCeilingEndsTheStreamUnsent) {
    make();
    admit();
    transport->finishActivation(std::nullopt, false);
    // 8.5 s is past the 8 s ceiling, so the frame is given up before any send begins. The ring
    // still admits it, because the age is checked when the frame is drained.
    pushFrame(1, /*age*/ 8.5);
    channel->emit(SonioxChannelEvent::opened());
    EXPECT_TRUE(claimed("backpressureLag"));
    EXPECT_EQ(channel->count("pcm"), 0u);
    EXPECT_EQ(test::linesWithAll(*sink, {"soniox drain: frame aged past the lag ceiling"}), 1u);
}

// A frame 7.9 s old has 0.1 s left of the 8 s ceiling, and that remainder replaces the 10 s send
// timeout. The held send is still allowed after 99 ms and has failed after 101 ms. The failure is
// streamError, unlike the backpressureLag of a frame already too old to send.
TEST_F(StreamTransport, AFrameNearTheLagCeilingIsBoundedByWhatRemainsOfItsBudget) {
    make(/*send timeout*/ 10);
    channel->setBehaviour("pcm", ScriptedChannel::Behaviour::hold);
    admit();
    transport->finishActivation(std::nullopt, false);
    pushFrame(1, /*age*/ 7.9);
    channel->emit(SonioxChannelEvent::opened());
    ASSERT_TRUE(test::eventually([&] { return channel->count("pcm") == 1; }));
    clock.advance(99ms);
    settle();
    EXPECT_EQ(recorder->claims(), 0u);
    clock.advance(2ms);
    EXPECT_TRUE(claimed("streamError"));
    EXPECT_EQ(test::linesWithAll(*sink, {"soniox pcm send failed or exceeded the frame's lag budget"}), 1u);
}

// Both frames end in the same streamError claim. The type decides the rest: without one the log
// says none and no providerError call is made, with one the callback receives its raw value.
TEST_F(StreamTransport, ErrorFramesEndTheStreamAndNameTheirTypeWhenTheyHaveOne) {
    struct Case {
        std::string frame;
        std::string logged;
        std::optional<std::string> providerError;
    };
    const Case cases[] = {
        {R"({"error_code":503,"error_message":"busy"})", "soniox error code=503 type=none", std::nullopt},
        {R"({"error_code":429,"error_message":"slow down","error_type":"limit_exceeded"})",
         "soniox error code=429 type=limit_exceeded", "providerError:limit_exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        restart();
        make();
        stream();
        channel->emit(SonioxChannelEvent::message(c.frame));
        EXPECT_TRUE(claimed("streamError"));
        EXPECT_EQ(test::linesWithAll(*sink, {c.logged}), 1u);
        const auto calls = recorder->all();
        // Counting by prefix also catches a providerError call with an unexpected type, which
        // looking for the exact string would miss.
        const auto errors = std::count_if(calls.begin(), calls.end(),
                                          [](const std::string& s) { return s.rfind("providerError:", 0) == 0; });
        EXPECT_EQ(errors, c.providerError ? 1 : 0);
        if (c.providerError) {
            EXPECT_TRUE(recorder->has(*c.providerError));
        }
    }
}

TEST_F(StreamTransport, TheFinishedFrameGoesOnlyToStreamFinishedAndANoAnswerIngestsNothing) {
    make();
    drain();
    const auto before = recorder->all();
    // Reaching the draining state already produced a frame call, so the count is compared with its
    // earlier value and not with zero.
    const auto framesBefore = std::count(before.begin(), before.end(), "frame");
    channel->emit(SonioxChannelEvent::message(resultFrame(true)));
    ASSERT_TRUE(test::eventually([&] { return recorder->has("finished"); }));
    settle();
    const auto calls = recorder->all();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "frame"), framesBefore);
    EXPECT_TRUE(std::holds_alternative<St::Draining>(transport->state()));
    // The finished frame counted as seen although nothing was ingested: the cancel proves it at once.
    EXPECT_TRUE(transport->cancelProvingClose(1.5));
    // The stop had already sent the end of stream, so the cancel relies on that one and adds no
    // second.
    EXPECT_EQ(channel->count("eos"), 1u);
}

// All three events arrive while the fence is up and must wait. Once activation reports the stop,
// the configuration and end of stream go out first, and the held frame and close are handled after
// them.
TEST_F(StreamTransport, EventsHeldByTheFenceFollowTheGivenStopInArrivalOrderAndOnlyOnce) {
    make();
    admit();
    channel->emit(SonioxChannelEvent::opened());
    channel->emit(SonioxChannelEvent::message(resultFrame(false)));
    channel->emit(SonioxChannelEvent::closed());
    settle();
    EXPECT_EQ(channel->count("config"), 0u) << "an event passed the fence";
    transport->finishActivation(std::nullopt, /*recordingStopped*/ true);
    ASSERT_TRUE(claimed("connectionDropped"));
    const auto calls = recorder->all();
    // The stop seals the plan and ends the stream; the held frame and close follow it (a fallback
    // after the capture ended seals again).
    EXPECT_EQ(calls, (std::vector<std::string>{"seal", "eosSent", "frame", "seal", "claim:connectionDropped"}));
    // Activation takes effect once: a repeated call changes nothing, even when it carries a
    // failure.
    transport->finishActivation(SonioxFailure::aborted, true);
    settle();
    EXPECT_EQ(recorder->all(), calls);
}

TEST_F(StreamTransport, CancelProvingCloseBeforeTheConfigurationClosesWithoutProof) {
    make();
    admit();
    // With no configuration sent there is no stream to end, so the cancel closes at once, sends no
    // end of stream and answers false.
    EXPECT_FALSE(transport->cancelProvingClose(1.5));
    EXPECT_EQ(channel->count("close"), 1u);
    EXPECT_EQ(channel->count("eos"), 0u);
}

// The answer is true only when the service confirms the end with a finished frame. A close, an
// error frame or 1.5 s without an answer gives false. In each case the channel is closed and the
// state is user-cancelled, with no fallback claimed.
TEST_F(StreamTransport, CancelProvingCloseSendsTheEndOfStreamAndWaitsForTheFinishedFrame) {
    enum class Ending { finished, closed, errorFrame, timeout };
    const std::pair<Ending, bool> cases[] = {
        {Ending::finished, true}, {Ending::closed, false}, {Ending::errorFrame, false}, {Ending::timeout, false}};
    for (const auto& [ending, proof] : cases) {
        SCOPED_TRACE(static_cast<int>(ending));
        restart();
        make();
        stream();
        // Shared with the callback, so the promise stays alive even if a failed ASSERT leaves the
        // test before the answer comes.
        auto result = std::make_shared<std::promise<bool>>();
        auto answer = result->get_future();
        transport->cancelProvingCloseAsync(1.5, [result](bool value) { result->set_value(value); });
        // The ending is sent after the cancel's own end of stream is on the wire, so it arrives
        // while the cancel is waiting for it.
        ASSERT_TRUE(test::eventually([&] { return channel->count("eos") == 1; }));
        switch (ending) {
        case Ending::finished: channel->emit(SonioxChannelEvent::message(resultFrame(true))); break;
        case Ending::closed: channel->emit(SonioxChannelEvent::closed()); break;
        case Ending::errorFrame: channel->emit(SonioxChannelEvent::message(R"({"error_code":500,"error_message":"x"})")); break;
        case Ending::timeout: break;
        }
        if (ending == Ending::timeout) {
            // Posted work gets its turn before the clock jumps by the full 1.5 s; a wait begun
            // after the jump would find no more time passing.
            settle();
            clock.advance(1500ms);
        }
        // These 5 s are real time and guard against a hang; the manual clock plays no part in
        // them.
        ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(answer.get(), proof);
        EXPECT_TRUE(test::eventually([&] { return channel->count("close") == 1; }));
        EXPECT_FALSE(recorder->has("eosSent")) << "the cancel's end of stream is not the stop's";
        EXPECT_EQ(recorder->claims(), 0u) << "the drain's events reached the machine";
        EXPECT_TRUE(std::holds_alternative<St::UserCancelled>(transport->state()));
    }
}

TEST_F(StreamTransport, CancelProvingCloseInAFinalizedTakeClosesNothing) {
    make();
    // With this answer the finished frame leads to awaiting completion and a resolve call. The
    // completion then finalizes the take, and a cancel after that answers true and leaves the
    // channel open.
    recorder->finishedAnswer = In::StreamFinished{SonioxFinalEvidence{}};
    drain();
    channel->emit(SonioxChannelEvent::message(resultFrame(true)));
    ASSERT_TRUE(test::eventually([&] { return recorder->has("resolve"); }));
    transport->ingest(In::CompletionResolved{"completed"});
    ASSERT_TRUE(std::holds_alternative<St::Finalized>(transport->state()));
    EXPECT_TRUE(transport->cancelProvingClose(1.5));
    EXPECT_EQ(channel->count("close"), 0u);
    EXPECT_TRUE(recorder->has("deliver"));
}

// The watchdog and the draining timer claim the same eosTimeout, so the time tells them apart:
// nothing at 4.9 s and a claim by 5.1 s can only be the 5 s watchdog, as the state timer needs 15
// s.
TEST_F(StreamTransport, TheEndOfStreamWatchdogActsOnlyWhileDraining) {
    make(10, true, /*watchdog*/ 5);
    drain();
    clock.advance(4900ms);
    settle();
    EXPECT_EQ(recorder->claims(), 0u);
    clock.advance(200ms);
    EXPECT_TRUE(claimed("eosTimeout"));

    restart();
    // restart() has installed a new recorder, so the answer has to be set again on that one.
    recorder->finishedAnswer = In::StreamFinished{SonioxFinalEvidence{}};
    make(10, true, 5);
    drain();
    channel->emit(SonioxChannelEvent::message(resultFrame(true)));
    ASSERT_TRUE(test::eventually([&] { return recorder->has("resolve"); }));
    // 6 s is past the watchdog's deadline, yet the finished frame has already moved the transport
    // out of draining, so no claim may follow.
    clock.advance(6s);
    settle();
    EXPECT_EQ(recorder->claims(), 0u);
    EXPECT_TRUE(std::holds_alternative<St::AwaitingCompletion>(transport->state()));
}

TEST_F(StreamTransport, ClosingTwiceClosesTheChannelOnce) {
    make();
    stream();
    transport->ingest(In::Failed{SonioxFailure::aborted});
    ASSERT_TRUE(test::eventually([&] { return channel->count("close") == 1; }));
    EXPECT_FALSE(transport->cancelProvingClose(1.5)); // the claim state takes the cancel and closes again
    EXPECT_TRUE(std::holds_alternative<St::UserCancelled>(transport->state()));
    EXPECT_EQ(channel->count("close"), 1u);
}

// Its release ends what the transport started: the held send sees its token stop and is waited for,
// its bound and its channel's events find nothing, and nothing reaches the callbacks any more.
TEST_F(StreamTransport, AReleasedTransportStopsItsSendInFlightAndHearsNothingAfterwards) {
    make();
    channel->setBehaviour("config", ScriptedChannel::Behaviour::hold);
    admit();
    transport->finishActivation(std::nullopt, false);
    channel->emit(SonioxChannelEvent::opened());
    ASSERT_TRUE(test::eventually([&] { return channel->writesInFlight() == 1; }));
    const auto before = recorder->all();

    transport.reset();
    // Read without polling: the release itself must wait for the held send. The script is never
    // released here, so the stopped token is what ends that send.
    EXPECT_EQ(channel->writesInFlight(), 0);
    clock.advance(20s); // past the send's bound and every state timer
    channel->emit(SonioxChannelEvent::message(resultFrame(true)));
    channel->emit(SonioxChannelEvent::closed());
    EXPECT_EQ(recorder->all(), before);
    EXPECT_EQ(channel->count("config"), 1u);
}

TEST_F(StreamTransport, StreamingPumpsQueuedFramesEveryIntervalInOrder) {
    make();
    stream();
    // One frame is queued at a time, so a pcm count of i means that frame i has gone out before
    // the next one is pushed.
    for (std::int16_t i = 1; i <= 5; ++i) {
        pushFrame(i);
        // The next tick is armed once the previous send has come back: time moves until it has run.
        ASSERT_TRUE(test::eventually([&] {
            clock.advance(20ms);
            return channel->count("pcm") == static_cast<std::size_t>(i);
        }));
    }
    EXPECT_EQ(channel->pcmSequence(), (std::vector<std::int16_t>{1, 2, 3, 4, 5}));
}

// A stop that arrives while the backlog is still going out: its drain and end of stream wait for the
// send in flight, and the backlog, now stale, starts no pump that could send after the end of stream.
TEST_F(StreamTransport, AStopDuringTheBacklogWaitsForItAndLeavesNoPumpBehind) {
    make();
    admit();
    transport->finishActivation(std::nullopt, false);
    pushFrame(1);
    pushFrame(2);
    pushFrame(3);
    // Set before the socket opens, so the first backlog frame is caught in its send while frames 2
    // and 3 are still in the ring.
    channel->setBehaviour("pcm", ScriptedChannel::Behaviour::hold);
    channel->emit(SonioxChannelEvent::opened());
    ASSERT_TRUE(test::eventually([&] { return channel->count("pcm") == 1; }));
    std::promise<void> stopped;
    // The completion refers to a local promise, so the test waits for it further down before going
    // on. Frame 4 is queued after the stop but before the final drain and is still sent; frame 5
    // comes after the end of stream and must stay unsent.
    transport->ingestAsync(In::RecordingStopped{}, [&] { stopped.set_value(); });
    pushFrame(4);
    settle();
    EXPECT_EQ(channel->count("eos"), 0u) << "the end of stream overtook a frame in flight";
    // Also switches later pcm sends to succeed, so frames 2 to 4 pass without being held in turn.
    channel->releaseHeld();
    ASSERT_TRUE(test::eventually([&] { return recorder->has("eosSent"); }));
    stopped.get_future().wait();
    pushFrame(5);
    // Ten advances of 20 ms give a leftover pump time to tick, while their 200 ms stay far below
    // the 5 s watchdog.
    for (int i = 0; i < 10; ++i) {
        clock.advance(20ms);
        settle();
    }
    EXPECT_EQ(channel->pcmSequence(), (std::vector<std::int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(channel->kinds().back(), "eos");
    EXPECT_EQ(channel->maxConcurrentWrites(), 1);
}

// Random interleavings of capture, time, service events, stops, cancels and failing sends: whatever
// happens, no audio follows the end of stream or the close, the channel is closed at most once,
// frames leave in capture order and writes never overlap.
TEST_F(StreamTransport, RandomEventSequencesKeepTheWireInvariants) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        restart();
        recorder->finishedAnswer = In::StreamFinished{SonioxFinalEvidence{}};
        // Even seeds run with the fence and odd seeds without it.
        make(10, seed % 2 == 0, 5);
        // A fixed seed makes the generator repeat its numbers on each run, though the timing of
        // worker threads can still differ.
        std::mt19937 random(seed);
        admit();
        std::int16_t sequence = 0;
        for (int step = 0; step < 120; ++step) {
            switch (random() % 12) {
            case 0:
            case 1:
            case 2: {
                // The number goes up even when the ring refuses the frame, so gaps on the wire are
                // legitimate and the check below asks only for rising numbers.
                const std::vector<std::int16_t> samples(160, ++sequence);
                (void)ring->tryEnqueue(samples, static_cast<double>(clock.uptimeNanos()) / 1e9);
                break;
            }
            case 3: clock.advance(std::chrono::milliseconds(random() % 60)); break;
            case 4: channel->emit(SonioxChannelEvent::opened()); break;
            case 5: channel->emit(SonioxChannelEvent::message(resultFrame(false))); break;
            case 6: if (random() % 4 == 0) channel->emit(SonioxChannelEvent::message(resultFrame(true))); break;
            case 7: transport->ingestAsync(In::RecordingStopped{}); break;
            case 8: if (random() % 6 == 0) transport->cancelProvingCloseAsync(1.5, [](bool) {}); break;
            case 9:
                if (random() % 8 == 0) {
                    // A lone brace is not valid JSON, so this choice delivers either a close or a
                    // message that cannot be parsed.
                    channel->emit(random() % 2 ? SonioxChannelEvent::closed() : SonioxChannelEvent::message("{"));
                }
                break;
            case 10: transport->finishActivationAsync(std::nullopt, random() % 3 == 0); break;
            case 11:
                if (random() % 10 == 0) channel->setBehaviour("pcm", ScriptedChannel::Behaviour::fail);
                if (random() % 10 == 0) transport->ingestAsync(In::CompletionResolved{"completed"});
                break;
            }
            if (random() % 3 == 0) settle();
        }
        // 40 steps of 500 ms make 20 s, longer than the 15 s draining timer and the 10 s send
        // bound. Settling after each step lets timers armed by earlier ones fire in turn.
        for (int i = 0; i < 40; ++i) {
            clock.advance(500ms);
            settle();
        }
        channel->releaseHeld();
        ASSERT_TRUE(test::eventually([&] { return channel->writesInFlight() == 0; }));
        settle();

        const auto ops = channel->ops();
        // Both flags are updated after the checks, so each operation is judged against those
        // before it and the first end of stream or close does not fail itself.
        bool eosSeen = false;
        bool closeSeen = false;
        for (const auto& op : ops) {
            if (op.kind == "pcm") {
                EXPECT_FALSE(eosSeen) << "audio after the end of stream";
            }
            if (op.kind == "pcm" || op.kind == "config" || op.kind == "eos") {
                EXPECT_FALSE(closeSeen) << "write after close";
            }
            eosSeen = eosSeen || op.kind == "eos";
            closeSeen = closeSeen || op.kind == "close";
        }
        EXPECT_LE(channel->count("close"), 1u);
        const auto pcm = channel->pcmSequence();
        // The strict comparison also catches a frame sent twice.
        for (std::size_t i = 1; i < pcm.size(); ++i) EXPECT_LT(pcm[i - 1], pcm[i]) << "frames out of order";
        EXPECT_LE(channel->maxConcurrentWrites(), 1);
    }
}

} // namespace
} // namespace scrivet
