// The realtime stream's websocket channel against the test backend's speech socket: what goes on the
// wire and in what form, the events the receiver gets (and stops getting once the channel closed),
// failures, sends on a channel never opened, and the address from the environment.

#include "ScrivetMac/Realtime/URLSessionSonioxChannel.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include "Support/TestBackend/TestBackendTranscribeSocket.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace scrivet {
namespace {

using test::TestTranscribeSocket;
using test::TranscribeConnection;
using test::TranscribeScript;
using test::TranscribeStep;
using Connections = std::vector<TranscribeConnection>;
using Event = SonioxChannelEvent;

// An upper bound, not a delay: the waits return as soon as their condition holds, so the ten
// seconds are used up only when something expected never comes. It is longer than the five seconds
// the close script gives the client.
constexpr auto wait = std::chrono::seconds(10);
const std::string config = R"({"api_key":"temp-key","audio_format":"pcm_s16le","model":"stt-rt-v5"})";

// Collects the events a receiver is given.
class Events {
public:
    // The lambda captures this without owning it, so the Events object must outlive its use by the
    // channel. The tests declare their Events before the channel, which is therefore destroyed
    // first.
    SonioxChannelReceiver receiver() {
        return [this](const Event& event) {
            {
                // The inner scope ends the lock before the notification, so a woken waiter can
                // take the mutex at once.
                std::lock_guard guard(mutex_);
                events_.push_back(event);
            }
            changed_.notify_all();
        };
    }
    // Counts the events since construction, not new ones: after an opened event, waitFor(2) waits
    // for one more. False means the time ran out.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return events_.size() >= count; });
    }
    // Until the connection's end (closed or failed) is among the events.
    bool waitForEnd() {
        std::unique_lock lock(mutex_);
        // Looks through the whole list and not only at its last entry, so an event wrongly
        // delivered after the end still lets the wait finish and then shows up in the comparison
        // with all().
        return changed_.wait_for(lock, wait, [&] {
            return std::any_of(events_.begin(), events_.end(),
                               [](const Event& e) { return e == Event::closed() || e == Event::failed(); });
        });
    }
    // A copy taken under the lock, because the channel may still be delivering while a test
    // compares.
    std::vector<Event> all() const {
        std::lock_guard guard(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

class ChannelTest : public ::testing::Test {
protected:
    // The channel comes back unopened and without a receiver. Tests set the receiver before
    // open(), or the opened event could be missed.
    std::unique_ptr<URLSessionSonioxChannel> makeChannel() {
        return std::make_unique<URLSessionSonioxChannel>(socket.url(), client);
    }
    // Judges only the newest connection; the emptiness check must come first, since back() on an
    // empty vector is undefined. It waits because the server's record can trail the events the
    // client has already received.
    bool serverSaw(const std::function<bool(const TranscribeConnection&)>& done) {
        return socket.waitUntil([&](const Connections& all) { return !all.empty() && done(all.back()); }, wait);
    }

    // Members are built in this order and destroyed in reverse: the log covers the life of the
    // others, and the backend must exist before the socket that is constructed on it.
    ScopedMemoryLog log;
    test::TestBackend backend;
    TestTranscribeSocket socket{backend};
    std::shared_ptr<WebSocketClient> client = makeBeastWebSocketClient();
};

// The script ties each server answer to something the client sent (the configuration, the third
// audio frame, the end of stream), so the order of the received events is fixed and can be
// compared exactly.
TEST_F(ChannelTest, StreamsTheConfigurationPCMAndTheEndOfStreamInOrder) {
    const std::string finished = TestTranscribeSocket::finishedFrame({{"Zoë's café", true}}, 640);
    TranscribeScript script;
    script.onConfig = {TranscribeStep::send(TestTranscribeSocket::tokenFrame({{"Zo", false}}))};
    // Frames are numbered from 1. The explicit length of 3 is needed because the bytes start with
    // a NUL, at which a plain C string would end.
    script.onAudioFrame[3] = {TranscribeStep::sendBinary(std::string("\0\x01\xff", 3))};
    script.onEos = {TranscribeStep::send(finished), TranscribeStep::close(1000)};
    socket.script(script);
    Events events;
    auto channel = makeChannel();
    channel->setReceiver(events.receiver());
    channel->open();
    channel->sendConfig(config);
    std::string sent;
    // Each frame is filled with its own index, so a lost or swapped frame changes the joined
    // bytes. Ten frames of 6400 bytes make the 64000 expected in the statistics and the log.
    for (int frame = 0; frame < 10; ++frame) {
        const std::string pcm(6400, static_cast<char>(frame));
        channel->sendPCM(pcm);
        sent += pcm;
    }
    channel->sendEOS();

    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.all(), (std::vector<Event>{Event::opened(),
                                                Event::message(TestTranscribeSocket::tokenFrame({{"Zo", false}})),
                                                Event::message(std::string("\0\x01\xff", 3)),
                                                Event::message(finished), Event::closed()}));
    // The client can see the close before the server has finished its record, so the record is
    // copied only once it is marked as ended.
    ASSERT_TRUE(serverSaw([](const TranscribeConnection& c) { return c.ended; }));
    const auto seen = socket.connections().back();
    EXPECT_EQ(seen.config, config);
    // The joined bytes alone would not show frames merged or split on the way; the count of ten
    // does.
    EXPECT_EQ(seen.audio.size(), 10u);
    EXPECT_EQ(seen.pcm(), sent);
    EXPECT_TRUE(seen.eos);
    // Nothing may follow the end of stream, neither audio nor text.
    EXPECT_EQ(seen.afterEos, 0u);
    EXPECT_TRUE(seen.strayText.empty());
    EXPECT_EQ(channel->pcmStats(), (URLSessionSonioxChannel::PCMStats{10, 64000}));
    EXPECT_TRUE(log.sink().contains("soniox ws eos sent after frames=10 bytes=64000"));
    // Every text frame with a "finished" key is logged (the token frame's is false); the binary one is not.
    const auto lines = log.sink().messages("soniox");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "soniox ws recv finished frame"), 2);
    EXPECT_TRUE(log.sink().contains("soniox ws closed code=1000 reasonBytes=0"));
}

TEST_F(ChannelTest, ClosesOnceWith1000AndThenReportsNothing) {
    // The server answers the close handshake, or holds it and keeps talking; either way nothing that
    // comes after the channel's close is reported.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held close" : "answered close");
        TranscribeScript script;
        script.holdClose = held;
        script.onConfig = {TranscribeStep::awaitClientClose(std::chrono::seconds(5)),
                           TranscribeStep::send(TestTranscribeSocket::tokenFrame({{"late", true}})),
                           TranscribeStep::close(1000)};
        socket.script(script);
        // Connections pile up in the fixture over both rounds. In the second round this is 1, so
        // the wait below needs a second connection and cannot be satisfied by the first round's
        // close.
        const auto before = socket.connections().size();
        Events events;
        auto channel = makeChannel();
        channel->setReceiver(events.receiver());
        channel->open();
        // The opened event must be in before the close; otherwise it might be dropped as well, and
        // the exact comparison below would depend on timing.
        ASSERT_TRUE(events.waitFor(1));
        channel->sendConfig(config);
        channel->close();
        // The repeated close must neither throw nor add an event.
        channel->close();
        ASSERT_TRUE(socket.waitUntil(
            [&](const Connections& all) { return all.size() > before && all.back().clientClose.has_value(); }, wait));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the late frame and close have gone out
        const auto seen = socket.connections().back();
        EXPECT_EQ(seen.clientClose->code, 1000);
        EXPECT_EQ(events.all(), std::vector<Event>{Event::opened()});
        // A close that this side began leaves neither end-of-connection line in the log, whichever
        // way the server behaves.
        EXPECT_FALSE(log.sink().contains("soniox ws closed"));
        EXPECT_FALSE(log.sink().contains("soniox ws receive failed"));
        EXPECT_THROW(channel->sendPCM("pcm"), TransportError); // the connection is closing or closed
    }
}

TEST_F(ChannelTest, SendsOnAChannelNeverOpenedThrowAndSendNothing) {
    auto channel = makeChannel();
    const std::vector<std::function<void()>> sends = {[&] { channel->sendConfig(config); },
                                                      [&] { channel->sendPCM(std::string(640, '\0')); },
                                                      [&] { channel->sendEOS(); }};
    for (const auto& send : sends) EXPECT_THROW(send(), TransportError);
    // Closing before opening is allowed and final: the open() that follows must not connect.
    channel->close();
    channel->open(); // a closed channel is not reopened
    EXPECT_THROW(channel->sendEOS(), TransportError);
    // The 640 bytes refused above are not counted.
    EXPECT_EQ(channel->pcmStats(), URLSessionSonioxChannel::PCMStats{});
    EXPECT_TRUE(socket.connections().empty());
}

TEST_F(ChannelTest, AConnectionThatFailsIsReportedOnceAsFailed) {
    struct Case {
        const char* name;
        TranscribeScript script;
    };
    TranscribeScript refused;
    refused.rejectStatus = 503;
    TranscribeScript dropped;
    dropped.onConfig = {TranscribeStep::drop()};
    for (const auto& c : {Case{"refused", refused}, Case{"dropped", dropped}}) {
        SCOPED_TRACE(c.name);
        socket.script(c.script);
        Events events;
        auto channel = makeChannel();
        channel->setReceiver(events.receiver());
        channel->open();
        // Only the dropped case gets as far as opening. Its script hangs up on receiving the
        // configuration, so that has to be sent; a refused handshake fails without any send.
        if (c.script.rejectStatus == 0) {
            ASSERT_TRUE(events.waitFor(1));
            channel->sendConfig(config);
        }
        ASSERT_TRUE(events.waitForEnd());
        const auto all = events.all();
        // Together these two checks say that nothing follows the failure and that it is not
        // repeated.
        EXPECT_EQ(all.back(), Event::failed());
        EXPECT_EQ(std::count(all.begin(), all.end(), Event::failed()), 1);
        EXPECT_TRUE(log.sink().contains("soniox ws receive failed domain="));
    }
}

TEST_F(ChannelTest, EventsGoOnlyToTheLatestReceiverAndAreDroppedWithoutOne) {
    TranscribeScript script;
    script.onConfig = {TranscribeStep::send(TestTranscribeSocket::tokenFrame({{"one", true}}))};
    script.onAudioFrame[1] = {TranscribeStep::send(TestTranscribeSocket::tokenFrame({{"two", true}}))};
    script.onAudioFrame[2] = {TranscribeStep::send(TestTranscribeSocket::tokenFrame({{"three", true}}))};
    script.onEos = {TranscribeStep::send(TestTranscribeSocket::finishedFrame()), TranscribeStep::close(1000)};
    socket.script(script);
    Events first;
    Events second;
    Events third;
    auto channel = makeChannel();
    channel->setReceiver(first.receiver());
    channel->open();
    channel->sendConfig(config);
    // Two events, opened and "one", are all that is due before the switch, so the first receiver's
    // count must still be 2 at the end.
    ASSERT_TRUE(first.waitFor(2));
    channel->setReceiver(second.receiver());
    channel->sendPCM("pcm-1");
    ASSERT_TRUE(second.waitFor(1));
    channel->setReceiver(nullptr);
    channel->sendPCM("pcm-2"); // its answer may go nowhere
    // Set without waiting for the answer to "pcm-2", so "three" may reach either no receiver or
    // this one.
    channel->setReceiver(third.receiver());
    channel->sendEOS();
    ASSERT_TRUE(third.waitForEnd());

    EXPECT_EQ(first.all().size(), 2u);
    EXPECT_EQ(second.all(), std::vector<Event>{Event::message(TestTranscribeSocket::tokenFrame({{"two", true}}))});
    const auto last = third.all();
    ASSERT_GE(last.size(), 2u);
    // Counted from the end because "three" may or may not stand in front: with three events this
    // is index 1, with two it is index 0.
    EXPECT_EQ(last[last.size() - 2], Event::message(TestTranscribeSocket::finishedFrame()));
    EXPECT_EQ(last.back(), Event::closed());
}

TEST_F(ChannelTest, AnUnreadableConfigurationIsAnsweredWithAnErrorFrameAndAClose) {
    Events events;
    auto channel = makeChannel();
    channel->setReceiver(events.receiver());
    channel->open();
    // No script is set, so the answer is the test backend's own. The error arrives as an ordinary
    // message and the connection then ends as closed, not as failed.
    channel->sendConfig(R"({"model":"stt-rt-v5"})"); // no key
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.all(),
              (std::vector<Event>{Event::opened(),
                                  Event::message(TestTranscribeSocket::errorFrame(400, "invalid_request",
                                                                                  "the configuration could not be read")),
                                  Event::closed()}));
}

TEST(ChannelEndpointTest, TheEnvironmentNamesAnotherWebSocketAddress) {
    const std::string builtIn(URLSessionSonioxChannel::endpoint);
    const std::string variable(URLSessionSonioxChannel::endpointVariable);
    struct Case {
        // The environment is passed in as a map, so the cases leave the process's real variables
        // alone.
        std::map<std::string, std::string> environment;
        std::string expected;
    };
    const Case cases[] = {
        {{}, builtIn},
        {{{variable, "ws://127.0.0.1:4312/transcribe-websocket"}}, "ws://127.0.0.1:4312/transcribe-websocket"},
        {{{variable, "wss://speech.example/transcribe-websocket"}}, "wss://speech.example/transcribe-websocket"},
        {{{variable, "https://speech.example/transcribe-websocket"}}, builtIn},
        {{{variable, ""}}, builtIn},
        {{{variable, "ws://"}}, builtIn},
    };
    for (const auto& c : cases) EXPECT_EQ(URLSessionSonioxChannel::resolvedEndpoint(c.environment), c.expected);
    EXPECT_TRUE(builtIn.starts_with("wss://"));
    EXPECT_TRUE(builtIn.ends_with("/transcribe-websocket"));
}

} // namespace
} // namespace scrivet
