// The contextual second pass on a scripted channel in virtual time: what goes on the wire and in what
// chunks, the issuance replies, bounded sends, epoch-checked timers, cancellation, frames and result
// safety, a released runner; and one pass against the test backend's speech socket.

#include "ScriptedChannel.hpp"

#include "Support/KitTesting.hpp"
#include "Support/LogLines.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/TestBackend/TestBackendTranscribeSocket.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxCaptureFeed.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetMac/Realtime/MacSonioxBackfillRunner.hpp"
#include "ScrivetMac/Realtime/URLSessionSonioxChannel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using test::ScriptedChannel;
using test::TestTranscribeSocket;
using test::TranscribeToken;
using namespace std::chrono_literals;
using Behaviour = ScriptedChannel::Behaviour;
using Reason = SonioxBackfillAbandonReason;
using Kept = SonioxBackfillOutcomes::KeptReference;
using Contextual = SonioxBackfillOutcomes::ContextualFinished;

// The non-ASCII letter makes the api_key checks cover UTF-8 on its way through the JSON
// configuration.
const std::string tempKey = "temp-key-ü";

// Passing nullopt gives an admission to the stream that carries no key, which is a different reply
// from a refusal: the runner still opens its channel for it.
SonioxWire::AdmissionParse admitted(std::optional<std::string> key = tempKey) {
    ASRRouteSnapshot snapshot;
    snapshot.route = ASRRoute::sonioxRealtime;
    return SonioxWire::AdmissionOutcome{SonioxAdmission::Soniox{snapshot}, std::move(key)};
}

// The backend's issuance, scripted; it may hold its reply until the test lets it go.
class IssuingBackend final : public SonioxControlBackend {
public:
    explicit IssuingBackend(SonioxWire::AdmissionParse reply) : reply_(std::move(reply)) {}

    // Notes the call before it waits, so a test can see that the request has arrived while its
    // reply is still held. The calling thread stays blocked here until release(), which is why the
    // fixture's teardown releases the backend before it waits for the run.
    SonioxWire::AdmissionParse sonioxBackfillIssuance(const std::string& takeID,
                                                      const std::optional<std::string>& planFingerprint) override {
        std::unique_lock lock(mutex_);
        calls_.push_back(takeID + "|" + planFingerprint.value_or("-"));
        changed_.notify_all();
        // Waiting gives up the mutex, so calls() and release() can get in meanwhile; the predicate
        // also lets an unheld call straight through.
        changed_.wait(lock, [&] { return !held_; });
        return reply_;
    }
    // Takes effect only on calls that have not yet passed the wait, so a test must hold before it
    // starts the run.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // This and the other replies below record nothing, so calls() lists issuance requests alone.
    SonioxWire::AdmissionParse sonioxAdmission(const std::string&, const std::string&, std::int64_t,
                                               const std::vector<std::string>&) override {
        return SonioxWire::Malformed{};
    }
    SonioxWire::StateResolve sonioxClaimFallback(const std::string&, const std::string&,
                                                 std::optional<SonioxProviderErrorType>) override {
        return SonioxWire::Malformed{};
    }
    SonioxWire::CompletionEcho sonioxTranscriptionComplete(const std::string&, const std::string&,
                                                           std::optional<std::int64_t>,
                                                           const std::optional<std::string>&,
                                                           const std::optional<std::string>&, double) override {
        return {};
    }
    SonioxWire::StateResolve sonioxCancelRelease(const std::string&, double) override { return SonioxWire::Malformed{}; }
    SonioxWire::StateResolve sonioxConfirmCancelClose(const std::string&, double) override {
        return SonioxWire::Malformed{};
    }
    // ADD_FAILURE marks the test as failed without ending it, so the pass can still finish and be
    // torn down.
    void keepSessionToken() override { ADD_FAILURE() << "the second pass never cancels a take"; }

private:
    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    SonioxWire::AdmissionParse reply_;
    std::vector<std::string> calls_;
    bool held_ = false;
};

// Builds an equal plan each time, so a test can compare the wire against plan().terms and
// plan().fingerprint() without keeping the one the run was given.
SonioxBackfillPlan plan() {
    SonioxBackfillPlan p;
    p.terms = {"Zoë Kovačić", "Łódź Fabryczna", "zoe@kovacic.example"};
    p.capUsed = 3;
    return p;
}

// One final token from 500 to 900 ms in a frame that finishes the stream at 1000 ms. The default
// language is the one make() admits; any other is a way to have the transcript rejected.
std::string finishedSecondPass(const std::string& text, const std::string& language = "en") {
    return TestTranscribeSocket::finishedFrame({{text, true, 500, 900, 0.9, language}}, 1000);
}

// Voiced, speech-like samples with a few beyond full scale, as a capture may hold them.
std::vector<float> recording(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(0.6 * std::sin(static_cast<double>(i) * 0.05) * std::sin(static_cast<double>(i) * 0.0007));
    // The guard keeps short and empty recordings in bounds; the zero-sample upload case relies on
    // it.
    if (count > 2) {
        samples[1] = 1.5f;
        samples[2] = -2.0f;
    }
    return samples;
}

// What the service must receive for `samples`: 16-bit little-endian PCM.
std::string expectedPCM(const std::vector<float>& samples) {
    std::string bytes;
    for (const std::int16_t value : SonioxPCMConversion::floatToInt16(samples)) {
        // Unsigned before the shift, so that the high byte is taken without sign extension: -2
        // becomes 0xFFFE and goes out as FE, FF.
        const auto bits = static_cast<std::uint16_t>(value);
        bytes += static_cast<char>(bits & 0xFF);
        bytes += static_cast<char>(bits >> 8);
    }
    return bytes;
}

// Holds one pass at a time. A test sets up the channel and backend, then calls make(), run() and
// usually stream(), emits events as the service would, and reads outcome(). The pass runs on its
// own thread while the test moves the manual clock, so a test has to wait for a visible sign of
// progress before each advance.
class BackfillRunner : public ::testing::Test {
protected:
    // Tests with several cases also call this between them, so it has to work before the first
    // make() and more than once. Blocked writes and the held reply are let go first, because a
    // thread stuck in either could keep the runner alive and the last check would fail.
    void TearDown() override {
        channel->releaseHeld();
        backend->release();
        if (runner) runner->ingest(SonioxBackfillInputs::UserCancelled{}); // no run is left waiting
        // Taken before the reset, to observe the runner without owning it. With no runner it is
        // empty and already counts as expired.
        const std::weak_ptr<MacSonioxBackfillRunner> weak = runner;
        runner.reset();
        // outcome() leaves the future invalid, so this waits only for a run whose result nobody
        // collected.
        if (result.valid()) result.wait();
        EXPECT_TRUE(test::eventually([&] { return weak.expired(); })); // nothing outlives the clock
    }

    // The defaults agree with each other: 40'000 samples at 16'000 a second are 2.5 s. Tests may
    // pass a length that does not match the samples, since the runner is told it separately.
    void make(std::vector<float> samples = recording(40'000), double seconds = 2.5,
              std::vector<std::string> languages = {"en"}) {
        // The factory reads the fixture's channel only when the runner asks for one, so a case
        // must put its new channel in place before run(), and its new backend before make().
        runner = MacSonioxBackfillRunner::create(
            "take-Ω1", backend,
            [this] {
                ++channelsMade;
                return channel;
            },
            std::move(languages), std::move(samples), seconds, 10, clock);
    }
    // The runner's run() blocks until the outcome, hence the thread. The lambda owns a reference
    // of its own, which keeps the runner alive during the pass and is the second one that stream()
    // counts.
    void run() {
        result = std::async(std::launch::async, [r = runner] { return r->run(plan()); });
    }
    // Issued, the channel opened and the upload through its end of stream.
    void stream() {
        // A failed assertion here returns from this helper only; the test itself goes on and fails
        // at its later checks.
        ASSERT_TRUE(test::eventually([&] { return channel->count("open") == 1; }));
        channel->emit(SonioxChannelEvent::opened());
        // The upload has let go of the runner: its last send's bound no longer sleeps on the clock
        // (what remains is the fixture's reference and run's).
        ASSERT_TRUE(test::eventually([&] { return channel->count("eos") == 1 && runner.use_count() == 2; }));
    }
    // Waits in real time, since the manual clock cannot end a hang. A pass that is late is
    // cancelled so that get() can return and the test fails instead of blocking. get() empties the
    // future, so this is called once for each run.
    SonioxBackfillOutcome outcome() {
        if (result.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the pass did not end";
            runner->ingest(SonioxBackfillInputs::UserCancelled{});
        }
        return result.get();
    }
    // Counts every line of the second pass, whatever it says, so that a check for one line also
    // rules out a second, different one.
    std::size_t backfillLines() { return test::linesWithAll(log.sink(), {"soniox backfill"}); }

    test::TestEnvironment env; // first: the clock outlives the runners
    ManualClock& clock = env.clock();
    ScopedMemoryLog log;
    std::shared_ptr<IssuingBackend> backend = std::make_shared<IssuingBackend>(admitted());
    std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
    // Atomic because the factory may be called on the pass's thread while the test reads the
    // count.
    std::atomic<int> channelsMade{0};
    std::shared_ptr<MacSonioxBackfillRunner> runner;
    // Declared last and so destroyed first: a future from std::async waits for its thread, which
    // must happen while the channel, backend and clock still exist.
    std::future<SonioxBackfillOutcome> result;
};

TEST_F(BackfillRunner, UploadsConfigurationAudioInOneSecondChunksAndEndOfStreamThenReturnsTheSecondTranscript) {
    struct Case {
        std::size_t samples;
        std::vector<std::size_t> messageBytes;
    };
    // Two bytes a sample and 32'000 bytes a second: 40'000 samples are 80'000 bytes, sent as two
    // full messages and one of 16'000. Exactly one second must not be followed by an empty
    // message, and an empty recording sends none, yet still its configuration and end of stream.
    for (const Case& c : {Case{40'000, {32'000, 32'000, 16'000}}, Case{16'000, {32'000}}, Case{0, {}}}) {
        SCOPED_TRACE(c.samples);
        TearDown();
        channel = std::make_shared<ScriptedChannel>();
        const auto samples = recording(c.samples);
        make(samples);
        run();
        stream();

        std::vector<std::string> expectedKinds{"open", "config"};
        std::vector<std::size_t> sizes;
        std::string pcm;
        for (const auto& op : channel->ops())
            if (op.kind == "pcm") {
                sizes.push_back(op.bytes.size());
                pcm += op.bytes;
            }
        // One "pcm" entry for each expected message, so the comparison also proves that no audio
        // precedes the configuration or follows the end of stream.
        expectedKinds.insert(expectedKinds.end(), c.messageBytes.size(), "pcm");
        expectedKinds.push_back("eos");
        EXPECT_EQ(channel->kinds(), expectedKinds);
        EXPECT_EQ(sizes, c.messageBytes);
        EXPECT_EQ(pcm, expectedPCM(samples));

        // Index 1 is the configuration, because the kinds checked above begin with "open" and
        // "config".
        auto config = nlohmann::json::parse(channel->ops()[1].bytes);
        EXPECT_EQ(config["api_key"], tempKey);
        EXPECT_EQ(config["context"]["terms"], nlohmann::json(plan().terms)) << config.dump();
        // The backend is shared by the three cases and keeps their calls, so the last entry is
        // this one's.
        EXPECT_EQ(backend->calls().back(), "take-Ω1|" + plan().fingerprint());

        // Final tokens add up across frames: "Zoë " from this one and "Kovačić" from the finished
        // one make the text, while the provisional "maybe" is dropped.
        channel->emit(SonioxChannelEvent::message(TestTranscribeSocket::tokenFrame({{"Zoë ", true, 0, 400, 0.9, "en"}})));
        channel->emit(SonioxChannelEvent::message(TestTranscribeSocket::tokenFrame({{"maybe", false}})));
        // A provisional token in the finished frame stays out of the transcript.
        channel->emit(SonioxChannelEvent::message(TestTranscribeSocket::tokenFrame(
            {{"Kovačić", true, 500, 900, 0.9, "en"}, {" perhaps", false, 900, 1000, 0.5, "en"}}, true, 1000)));
        const auto done = outcome();
        ASSERT_TRUE(std::holds_alternative<Contextual>(done));
        const auto& evidence = std::get<Contextual>(done).evidence;
        EXPECT_EQ(evidence.text, "Zoë Kovačić"); // the provisional suffix stays out
        EXPECT_EQ(evidence.finalTokens.size(), 2u);
        EXPECT_EQ(evidence.finalAudioProcMs, 1000);
        EXPECT_EQ(evidence.admittedLanguages, std::vector<std::string>{"en"});
        // The length comes from make()'s argument, so it stays 2.5 even in the case with no
        // samples.
        EXPECT_EQ(evidence.audioDurationSeconds, 2.5);
        EXPECT_EQ(channel->count("close"), 1u);
        EXPECT_EQ(backfillLines(), 0u); // a clean pass logs nothing, the key never
    }
}

// Refusals end the pass before a channel is made. A reply without a key gets as far as an open
// channel and fails there, before anything is written to it.
TEST_F(BackfillRunner, IssuanceRepliesOtherThanAStreamEndTheRunWithTheReferenceKept) {
    struct Case {
        const char* name;
        SonioxWire::AdmissionParse reply;
        Reason reason;
        bool opensChannel;
    };
    const std::vector<Case> cases{
        {"consent", SonioxWire::ConsentBlocked{}, Reason::issuanceDeclined, false},
        {"malformed", SonioxWire::Malformed{}, Reason::issuanceDeclined, false},
        {"batch", SonioxWire::AdmissionOutcome{SonioxAdmission::GroqBatch{"capacity"}, std::nullopt},
         Reason::issuanceDeclined, false},
        {"retry later", SonioxWire::AdmissionOutcome{SonioxAdmission::RetryLater{2000}, std::nullopt},
         Reason::issuanceDeclined, false},
        {"completed", SonioxWire::AdmissionOutcome{SonioxAdmission::Completed{}, std::nullopt},
         Reason::issuanceCompleted, false},
        {"no key", admitted(std::nullopt), Reason::connectFailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        channel = std::make_shared<ScriptedChannel>();
        // The counter belongs to the fixture and would otherwise carry over from the case before.
        channelsMade = 0;
        backend = std::make_shared<IssuingBackend>(c.reply);
        make();
        run();
        // Only this case waits for the channel to open; in the others the outcome must come from
        // the reply alone.
        if (c.opensChannel) {
            ASSERT_TRUE(test::eventually([&] { return channel->count("open") == 1; }));
            channel->emit(SonioxChannelEvent::opened());
        }
        EXPECT_EQ(outcome(), SonioxBackfillOutcome(Kept{c.reason}));
        EXPECT_EQ(channelsMade, c.opensChannel ? 1 : 0);
        EXPECT_EQ(channel->count("config") + channel->count("pcm") + channel->count("eos"), 0u);
    }
}

// A send that fails and one that hangs must end alike, the hanging one after its 10 s bound.
// Trouble with the configuration counts as a failed connection, trouble with audio or end of
// stream as a broken stream.
TEST_F(BackfillRunner, AFailedOrStuckSendEndsThePassWithItsReasonAndOneLogLine) {
    struct Case {
        const char* kind;
        Behaviour behaviour;
        Reason reason;
        const char* line;
    };
    const std::vector<Case> cases{
        {"config", Behaviour::fail, Reason::connectFailed, "soniox backfill config send failed"},
        {"config", Behaviour::hold, Reason::connectFailed, "soniox backfill config send failed"},
        {"pcm", Behaviour::fail, Reason::streamError, "soniox backfill pcm send failed or timed out"},
        {"pcm", Behaviour::hold, Reason::streamError, "soniox backfill pcm send failed or timed out"},
        {"eos", Behaviour::fail, Reason::streamError, "soniox backfill eos send failed or timed out"},
        {"eos", Behaviour::hold, Reason::streamError, "soniox backfill eos send failed or timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.behaviour == Behaviour::hold ? " held" : " failing"));
        TearDown();
        channel = std::make_shared<ScriptedChannel>();
        // The log lasts for the whole test, so lines from the previous case would spoil the count
        // of one.
        log.sink().clear();
        channel->setBehaviour(c.kind, c.behaviour);
        make();
        run();
        ASSERT_TRUE(test::eventually([&] { return channel->count("open") == 1; }));
        channel->emit(SonioxChannelEvent::opened());
        if (c.behaviour == Behaviour::hold) {
            ASSERT_TRUE(test::eventually([&] { return channel->count(c.kind) == 1 && channel->writesInFlight() == 1; }));
            // The connect timer, the finish timer (15 s) and the send's bound.
            ASSERT_TRUE(clock.waitForSleepers(3));
            // Stops 1 ms short of the 10 s bound. The 3 s connect timer runs out on the way and
            // must not end the pass, and the finish timer at 15 s is still ahead, so the next
            // millisecond can only be the send's bound.
            clock.advance(9999ms);
            EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
            clock.advance(1ms);
        }
        EXPECT_EQ(outcome(), SonioxBackfillOutcome(Kept{c.reason}));
        // The default recording makes three chunks. A stuck first chunk leaves the count at one,
        // and the end of stream is reached only after all three.
        EXPECT_EQ(channel->count("pcm"), std::string(c.kind) == "config" ? 0u : std::string(c.kind) == "pcm" ? 1u : 3u);
        EXPECT_EQ(channel->count("eos"), std::string(c.kind) == "eos" ? 1u : 0u);
        EXPECT_EQ(channel->writesInFlight(), 0); // the abandoned send was cancelled
        EXPECT_EQ(test::linesWithAll(log.sink(), {c.line}), 1u);
        EXPECT_EQ(backfillLines(), 1u);
    }
}

// The timer is 15 s for no audio and for 10 s of it, 40 s for a minute, and 60 s for both two and
// twenty minutes, so it has a floor and a ceiling.
TEST_F(BackfillRunner, TheFinishTimerFollowsTheAudioAndAStaleConnectTimerChangesNothing) {
    EXPECT_EQ(MacSonioxBackfillRunner::finishTimerSeconds(0), 15);
    struct Case {
        double audioSeconds;
        std::chrono::seconds timer;
    };
    for (const Case& c : {Case{10, 15s}, Case{60, 40s}, Case{120, 60s}, Case{1200, 60s}}) {
        SCOPED_TRACE(c.audioSeconds);
        TearDown();
        channel = std::make_shared<ScriptedChannel>();
        // Only 1600 samples whatever the stated length, which shows that the timer follows the
        // length given to the runner and not the samples, and keeps the upload to one message.
        make(recording(1600), c.audioSeconds);
        run();
        stream();
        // The connect timer and the finish timer, armed when the channel opened.
        ASSERT_TRUE(test::eventually([&] { return clock.pendingSleepers() == 2; }));
        // The connect timer fires first with the epoch of a state already left.
        clock.advance(c.timer - 1ms);
        // A real wait of 50 ms gives a wrongly early outcome time to reach the future.
        EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
        clock.advance(1ms);
        EXPECT_EQ(outcome(), SonioxBackfillOutcome(Kept{Reason::finishTimeout}));
        EXPECT_EQ(channel->count("close"), 1u);
    }
}

TEST_F(BackfillRunner, AChannelThatNeverOpensTimesOutAfterThreeSeconds) {
    make();
    run();
    ASSERT_TRUE(test::eventually([&] { return channel->count("open") == 1; }));
    // The clock may move only once the timer sleeps on it; a timer armed after the advance would
    // count its three seconds from the later time.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(2999ms);
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(outcome(), SonioxBackfillOutcome(Kept{Reason::connectTimeout}));
    EXPECT_EQ(channel->kinds(), (std::vector<std::string>{"open", "close"}));
    // Opening late changes nothing: no configuration goes out on a finished pass.
    channel->emit(SonioxChannelEvent::opened());
    // Feeds the same input past the channel as well, so the finished state itself has to ignore
    // it, not just a closed channel's callback.
    runner->ingest(SonioxBackfillInputs::ConnectionOpened{});
    EXPECT_FALSE(test::eventually([&] { return channel->count("config") > 0; }, 100ms));
}

// The upload is complete in each case, so the single event emitted afterwards is what decides. A
// finished transcript can still be refused for being empty, for its language or for its wording,
// and none of these refusals is logged.
TEST_F(BackfillRunner, FramesAndChannelEndsDecideTheOutcomeAndResultSafetyJudgesTheTranscript) {
    struct Case {
        const char* name;
        SonioxChannelEvent event;
        Reason reason;
        std::string line; // the one log line, or empty for none
    };
    const std::vector<Case> cases{
        {"empty transcript", SonioxChannelEvent::message(TestTranscribeSocket::finishedFrame({}, 1000)),
         Reason::safetyRejected, ""},
        {"language outside the take's", SonioxChannelEvent::message(finishedSecondPass("Guten Morgen", "de")),
         Reason::safetyRejected, ""},
        {"canned artifact", SonioxChannelEvent::message(finishedSecondPass("Thank you for watching.")),
         Reason::safetyRejected, ""},
        {"error with type",
         SonioxChannelEvent::message(TestTranscribeSocket::errorFrame(503, "request_timeout", "slow")),
         Reason::streamError, "soniox backfill error code=503 type=request_timeout"},
        {"error without type", SonioxChannelEvent::message(TestTranscribeSocket::errorFrame(500, "", "oops")),
         Reason::streamError, "soniox backfill error code=500 type=none"},
        {"malformed", SonioxChannelEvent::message("{\"tokens\":"), Reason::streamError, ""},
        {"closed", SonioxChannelEvent::closed(), Reason::streamError, ""},
        {"failed", SonioxChannelEvent::failed(), Reason::streamError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        channel = std::make_shared<ScriptedChannel>();
        log.sink().clear();
        make();
        run();
        stream();
        channel->emit(c.event);
        EXPECT_EQ(outcome(), SonioxBackfillOutcome(Kept{c.reason}));
        EXPECT_EQ(backfillLines(), c.line.empty() ? 0u : 1u);
        if (!c.line.empty()) {
            EXPECT_EQ(test::linesWithAll(log.sink(), {c.line}), 1u);
        }
    }
}

TEST_F(BackfillRunner, CancellationEndsThePassOnceWhereverItComes) {
    // During issuance: the late reply opens nothing.
    backend->hold();
    make();
    run();
    // The recorded call proves that the pass is inside the backend's held reply, not still on its
    // way there.
    ASSERT_TRUE(test::eventually([&] { return backend->calls().size() == 1; }));
    runner->ingest(SonioxBackfillInputs::UserCancelled{});
    // Comes back while the reply is still held, so cancelling does not wait for the backend.
    EXPECT_EQ(outcome(), SonioxBackfillOutcome(Kept{Reason::userCancelled}));
    backend->release();
    EXPECT_FALSE(test::eventually([&] { return channelsMade > 0; }, 100ms));

    // While a chunk is stuck on the wire: the send is abandoned at once, quietly, before run returns.
    TearDown();
    channel = std::make_shared<ScriptedChannel>();
    log.sink().clear();
    channel->setBehaviour("pcm", Behaviour::hold);
    make();
    run();
    ASSERT_TRUE(test::eventually([&] { return channel->count("open") == 1; }));
    channel->emit(SonioxChannelEvent::opened());
    // One write in flight means that the first chunk is stuck, so the cancellation lands in the
    // middle of a send.
    ASSERT_TRUE(test::eventually([&] { return channel->writesInFlight() == 1; }));
    runner->ingest(SonioxBackfillInputs::UserCancelled{});
    EXPECT_EQ(outcome(), SonioxBackfillOutcome(Kept{Reason::userCancelled}));
    EXPECT_EQ(channel->writesInFlight(), 0);
    // The stuck chunk is the only one, no end of stream follows it, and the channel is closed
    // once.
    EXPECT_EQ(channel->kinds(), (std::vector<std::string>{"open", "config", "pcm", "close"}));
    EXPECT_EQ(backfillLines(), 0u);
    // After the outcome, a cancellation or a finished frame changes nothing.
    runner->ingest(SonioxBackfillInputs::UserCancelled{});
    channel->emit(SonioxChannelEvent::message(finishedSecondPass("Zoë")));
    EXPECT_FALSE(test::eventually([&] { return channel->count("close") > 1; }, 100ms));

    // Before anyone runs the pass: the outcome is kept for run (usually parked before it comes), and
    // the backend is asked nothing.
    TearDown();
    // A new backend, because the old one has recorded the earlier passes and the check for no
    // calls would fail.
    backend = std::make_shared<IssuingBackend>(admitted());
    make();
    runner->ingest(SonioxBackfillInputs::UserCancelled{});
    // Cancelling again must neither replace the kept outcome nor produce a second one.
    runner->ingest(SonioxBackfillInputs::UserCancelled{});
    run();
    EXPECT_EQ(outcome(), SonioxBackfillOutcome(Kept{Reason::userCancelled}));
    EXPECT_TRUE(backend->calls().empty());
    // A runner serves one pass: its outcome has been handed out, so another run() throws instead
    // of waiting for one that will not come.
    EXPECT_THROW(runner->run(plan()), std::logic_error);
}

TEST_F(BackfillRunner, AReleasedRunnerStopsFeedingItsMachine) {
    channel->setBehaviour("pcm", Behaviour::hold);
    // 200 s of audio make 200 chunks, so the upload is still near its beginning when the runner
    // goes.
    make(recording(200 * 16'000), 200);
    // Starting through the input leaves no thread holding a reference in run(), so the fixture's
    // is the one to drop.
    runner->ingest(SonioxBackfillInputs::Start{plan()}); // nobody waits in run
    ASSERT_TRUE(test::eventually([&] { return channel->count("open") == 1; }));
    channel->emit(SonioxChannelEvent::opened());
    ASSERT_TRUE(test::eventually([&] { return channel->writesInFlight() == 1; }));

    ASSERT_TRUE(clock.waitForSleepers(3)); // both timers and the send's bound

    const std::weak_ptr<MacSonioxBackfillRunner> weak = runner;
    runner.reset();
    channel->releaseHeld(); // the chunk in flight completes; the upload finds its runner gone
    ASSERT_TRUE(test::eventually([&] { return weak.expired(); }));
    // Recorded once the runner is gone; nothing that happens later may add to it.
    const auto sent = channel->kinds();
    // The upload stopped with its runner (a step that had just taken it may have finished its own).
    EXPECT_LT(channel->count("pcm"), 200u);
    EXPECT_EQ(channel->count("eos"), 0u);
    channel->emit(SonioxChannelEvent::message(finishedSecondPass("Zoë")));
    channel->emit(SonioxChannelEvent::closed());
    // Beyond the 60 s ceiling of the finish timer, so a timer that had outlived the runner would
    // fire now.
    clock.advance(120s);
    EXPECT_EQ(channel->kinds(), sent);
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

// The same upload over a real WebSocket and the system clock, with the real channel in place of
// the scripted one. The pass's timers therefore run in real time, and run() blocks the test's own
// thread until the transcript arrives.
TEST(BackfillRunnerSocket, UploadsTheRecordedTakeToTheSpeechSocketAndGetsTheSecondTranscript) {
    ScopedMemoryLog log;
    test::TestBackend server;
    TestTranscribeSocket socket{server};
    // The three final tokens join without added spaces, so the blanks inside them are what
    // separates the words of the expected text.
    socket.script(test::TranscribeScript::finishing(
        {{"Zoë ", true, 0, 600, 0.92, "en"}, {"Kovačić ", true, 600, 1400, 0.88, "en"}, {"in Łódź", true, 1400, 2300, 0.9, "en"}}));
    auto client = makeBeastWebSocketClient();
    const auto samples = recording(40'000);
    auto runner = MacSonioxBackfillRunner::create(
        "take-42", std::make_shared<IssuingBackend>(admitted()),
        [&] { return std::make_shared<URLSessionSonioxChannel>(socket.url(), client); }, {"en"}, samples, 2.5, 10,
        *SystemClock::shared());

    const auto done = runner->run(plan());
    ASSERT_TRUE(std::holds_alternative<Contextual>(done));
    EXPECT_EQ(std::get<Contextual>(done).evidence.text, "Zoë Kovačić in Łódź");

    // The server notes what it receives on its own side, so its record is read only once it shows
    // the end of stream.
    ASSERT_TRUE(socket.waitUntil([](const auto& all) { return !all.empty() && all.back().eos; }, 10s));
    const auto connection = socket.connections().back();
    EXPECT_EQ(connection.pcm(), expectedPCM(samples));
    // 40'000 samples arrive as three messages, the same division as on the scripted channel.
    EXPECT_EQ(connection.audio.size(), 3u);
    EXPECT_EQ(connection.afterEos, 0u);
    auto config = nlohmann::json::parse(connection.config.value());
    EXPECT_EQ(config["api_key"], tempKey);
    EXPECT_EQ(config["context"]["terms"], nlohmann::json(plan().terms));
    // Either sign will do: a close frame from the client or the connection having ended.
    EXPECT_TRUE(socket.waitUntil([](const auto& all) { return all.back().clientClose.has_value() || all.back().ended; }, 10s));
}

} // namespace
} // namespace scrivet
