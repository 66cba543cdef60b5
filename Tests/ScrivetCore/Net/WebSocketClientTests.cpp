// The Beast websocket client against the loopback test backend. Every wait is bounded.

#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/TestBackend/TestBackend.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test::WebSocketPeer;
using test::WebSocketScript;

// Used both as the limit on test waits and as the default connect and send time-out in request().
// Waiting ends as soon as its condition holds, so a generous value costs time mainly when
// something fails.
constexpr auto kWait = 5s;

// Collects a connection's events from its thread.
class EventLog {
public:
    // The returned callback holds a plain pointer to this log, so the log must outlive the
    // connection that calls it. The tests declare the log before the connection, which makes the
    // connection go first at scope end.
    WebSocketEventHandler handler() {
        return [this](const WebSocketEvent& event) {
            {
                std::lock_guard lock(mutex_);
                events_.push_back(event);
            }
            // Notifying after the inner scope has released the mutex lets a woken waiter take the
            // lock at once instead of blocking on it again.
            cv_.notify_all();
        };
    }

    bool waitForOpen() {
        // An end also stops this wait, so a connection that fails to open is reported straight
        // away rather than after the full five seconds. The result of the wait is ignored; the
        // next line decides by looking for an opened event.
        waitUntil([&] { return count<WebSocketOpened>() > 0 || terminalCountLocked() > 0; });
        return !all<WebSocketOpened>().empty();
    }
    bool waitForMessages(std::size_t n) { return waitUntil([&] { return count<WebSocketMessage>() >= n; }); }
    bool waitForEnd() { return waitUntil([&] { return terminalCountLocked() > 0; }); }
    bool waitForPong() { return waitUntil([&] { return count<WebSocketPong>() > 0; }); }

    std::vector<WebSocketMessage> messages() const { return all<WebSocketMessage>(); }
    std::vector<WebSocketPong> pongs() const { return all<WebSocketPong>(); }
    std::optional<WebSocketClosed> closed() const { return last<WebSocketClosed>(); }
    std::optional<WebSocketFailed> failed() const { return last<WebSocketFailed>(); }
    // This takes the lock itself, so it must not be called from a waitUntil predicate, which runs
    // with the mutex already held. terminalCountLocked() is the form for that place.
    std::size_t terminalCount() const {
        std::lock_guard lock(mutex_);
        return terminalCountLocked();
    }

private:
    template <class P>
    bool waitUntil(P predicate) {
        // The predicate runs with the mutex held, before the first sleep and again after each
        // wake-up, so an event recorded before the call is not missed. It returns the predicate's
        // last value, which is false when kWait runs out first.
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kWait, predicate);
    }
    template <class E>
    std::size_t count() const {
        // Reads events_ without locking, so the caller must hold mutex_. Taking the lock here
        // would lock a non-recursive mutex twice when called from inside waitUntil.
        return static_cast<std::size_t>(
            std::count_if(events_.begin(), events_.end(), [](const auto& e) { return std::holds_alternative<E>(e); }));
    }
    std::size_t terminalCountLocked() const { return count<WebSocketClosed>() + count<WebSocketFailed>(); }
    template <class E>
    std::vector<E> all() const {
        // Locks and copies the matches out, so the caller can inspect them while the connection's
        // thread keeps appending. The price is that two calls in a row may see different sets.
        std::lock_guard lock(mutex_);
        std::vector<E> out;
        for (const auto& event : events_) {
            if (const auto* e = std::get_if<E>(&event)) out.push_back(*e);
        }
        return out;
    }
    template <class E>
    std::optional<E> last() const {
        auto items = all<E>();
        if (items.empty()) return std::nullopt;
        return items.back();
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<WebSocketEvent> events_;
};

// Each case over ws and over wss.
template <class Case>
std::vector<std::pair<Case, bool>> cartesian(const std::vector<Case>& cases) {
    std::vector<std::pair<Case, bool>> out;
    // Goes through the whole list over ws first, then again over wss. Six cases give twelve pairs,
    // with pairs 0 to 5 plain and 6 to 11 secure.
    for (const bool secure : {false, true}) {
        for (const auto& c : cases) out.emplace_back(c, secure);
    }
    return out;
}

// Each test gets a fresh backend and client. The order of the two members matters: the client's
// initializer asks the backend for its certificate authority, so the backend must be built first,
// and it is then destroyed last.
class WebSocketClientTest : public ::testing::Test {
protected:
    WebSocketRequest request(std::string url) const {
        WebSocketRequest r;
        r.url = std::move(url);
        r.connectTimeout = kWait;
        r.sendTimeout = kWait;
        return r;
    }

    // Connects to `path` with `script` and waits until both ends have the connection.
    std::unique_ptr<WebSocketConnection> open(const std::string& path, WebSocketScript script, EventLog& log,
                                              std::shared_ptr<WebSocketPeer>& peer, WebSocketRequest r = {}) {
        // The path gets its script before connect() runs, so the server already knows how to
        // answer when the upgrade request arrives.
        backend.webSocket(path, std::move(script));
        // A default request has an empty url and is replaced by a plain ws one with the usual
        // time-outs. A caller that wants wss or its own limits passes a request with the url
        // filled in, and that one is used unchanged.
        if (r.url.empty()) r = request(backend.wsUrl(path));
        auto connection = client->connect(r, log.handler());
        // These are EXPECT checks because the ASSERT macros return without a value, which a
        // function returning a connection cannot do. After a failure here peer may be null, so
        // tests that rely on it may check it again.
        EXPECT_TRUE(log.waitForOpen());
        peer = backend.waitForWebSocket(path, kWait);
        EXPECT_NE(peer, nullptr);
        return connection;
    }

    test::TestBackend backend;
    std::shared_ptr<WebSocketClient> client = makeBeastWebSocketClient({{backend.certificateAuthorityPem()}});
};

TEST_F(WebSocketClientTest, TextAndBinaryFramesMakeTheRoundTripOverWsAndWss) {
    backend.webSocket("/echo", WebSocketScript::echo());
    // The explicit length of 8 keeps the leading zero byte. Built from the literal alone, the
    // string would stop there and be empty, and the test would no longer show that binary data
    // passes unchanged.
    const std::string binary("\x00\x01\xff\xfe pcm", 8);
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "wss" : "ws");
        EventLog log;
        auto r = request(secure ? backend.wssUrl("/echo?key=k") : backend.wsUrl("/echo?key=k"));
        r.headers = {{"Authorization", "Bearer token"}};
        auto connection = client->connect(r, log.handler());
        // Sent before the upgrade has finished: it waits for it.
        connection->sendText(R"({"config":"héllo"})");
        connection->sendBinary(binary);
        // An empty text is still a message of its own: it must come back as the third echo and be
        // counted by the server, not be swallowed as nothing to send.
        connection->sendText("");
        ASSERT_TRUE(log.waitForMessages(3));
        EXPECT_EQ(connection->state(), WebSocketState::open);
        // Compares content, type and order together, so a binary frame returned as text, or an
        // early send overtaken by a later one, fails here.
        EXPECT_EQ(log.messages(), (std::vector<WebSocketMessage>{WebSocketMessage::text(R"({"config":"héllo"})"),
                                                                  WebSocketMessage::binary(binary),
                                                                  WebSocketMessage::text("")}));

        auto peer = backend.waitForWebSocket("/echo", kWait);
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(peer->handshake().query, "key=k");
        EXPECT_EQ(peer->handshake().header("Authorization"), "Bearer token");
        EXPECT_EQ(peer->handshake().tls, secure);
        EXPECT_EQ(peer->received().size(), 3u);

        connection->close(1000, "done");
        ASSERT_TRUE(log.waitForEnd());
        // If the connection failed instead of closing, the message and kind of that failure are
        // added to the test output, since closed() being empty says nothing about the cause.
        ASSERT_TRUE(log.closed()) << (log.failed() ? "failed: " + log.failed()->error.message() + " " + std::string(toRaw(log.failed()->error.kind())) : "no failure");
        EXPECT_EQ(log.closed()->code, 1000);
        // The close frame is read from the peer after its side has ended. Looking earlier could
        // find that the frame had not yet arrived.
        ASSERT_TRUE(peer->waitUntilEnded(kWait));
        EXPECT_EQ(peer->receivedClose()->code, 1000);
        EXPECT_EQ(peer->receivedClose()->reason, "done");
        EXPECT_EQ(connection->state(), WebSocketState::closed);
    }
}

TEST_F(WebSocketClientTest, AServerCloseEndsTheConnectionWithItsCodeAndReasonAndLaterSendsFail) {
    EventLog log;
    std::shared_ptr<WebSocketPeer> peer;
    WebSocketScript script;
    // The server closes in answer to the first message, so the sendText below is what triggers the
    // end, and the connection is known to have been open before it.
    script.onMessage = [](WebSocketPeer& p, const WebSocketMessage&) { p.close(4001, "go away"); };
    auto connection = open("/closing", script, log, peer);
    connection->sendText("bye?");
    ASSERT_TRUE(log.waitForEnd());
    ASSERT_TRUE(log.closed());
    EXPECT_EQ(log.closed()->code, 4001);
    EXPECT_EQ(log.closed()->reason, "go away");
    EXPECT_EQ(connection->state(), WebSocketState::closed);

    // Turns the outcome of a send into a value, so that both the fact that it threw and the kind
    // of error can be checked. Both returns must have the same type, hence the spelled-out empty
    // optional.
    const auto sendAfter = [&] {
        try {
            connection->sendText("too late");
        } catch (const TransportError& error) {
            return std::optional(error);
        }
        return std::optional<TransportError>();
    };
    ASSERT_TRUE(sendAfter());
    EXPECT_EQ(sendAfter()->kind(), TransportErrorKind::other);
    EXPECT_THROW(connection->ping(), TransportError);
    // Closing an ended connection must neither throw nor add a second end event; the count on the
    // next line proves the latter.
    connection->close(); // nothing left to close
    EXPECT_EQ(log.terminalCount(), 1u);
}

TEST_F(WebSocketClientTest, SendsAfterTheClientClosedFailAndCloseIsOnce) {
    EventLog log;
    std::shared_ptr<WebSocketPeer> peer;
    auto connection = open("/quiet", WebSocketScript{}, log, peer);
    connection->close(4000, "first");
    // The second close is made while the first may still be under way. The server must see 4000
    // and "first", so a later call neither replaces the code nor sends another frame.
    connection->close(4002, "second");
    EXPECT_THROW(connection->sendBinary("pcm"), TransportError);
    ASSERT_TRUE(log.waitForEnd());
    ASSERT_TRUE(peer->waitUntilEnded(kWait));
    EXPECT_EQ(peer->receivedClose()->code, 4000);
    EXPECT_EQ(peer->receivedClose()->reason, "first");
    // The rejected binary send must leave no trace on the server: it is refused on the client side
    // and not queued behind the close frame.
    EXPECT_TRUE(peer->received().empty());
    EXPECT_EQ(log.terminalCount(), 1u);
}

TEST_F(WebSocketClientTest, APingIsAnsweredWithAPong) {
    EventLog log;
    std::shared_ptr<WebSocketPeer> peer;
    auto connection = open("/ping", WebSocketScript{}, log, peer);
    connection->ping("p1");
    ASSERT_TRUE(log.waitForPong());
    EXPECT_EQ(log.pongs().front().payload, "p1");
}

TEST_F(WebSocketClientTest, ASendThatCannotGoOutTimesOutOrIsCancelledAndDropsTheConnection) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "timed out");
        EventLog log;
        std::shared_ptr<WebSocketPeer> peer;
        WebSocketScript script;
        // The server stops reading as soon as the connection opens, so what the client sends piles
        // up in the socket buffers and is never drained.
        script.onOpen = [](WebSocketPeer& p) { p.pauseReading(); };
        auto r = request(backend.wsUrl("/stuck"));
        // The two cases need different limits. When testing cancellation, the time-out of five
        // seconds must lie well beyond the canceller's 200 ms checks, or the send would time out
        // first; otherwise 300 ms keeps the test short.
        r.sendTimeout = cancel ? kWait : 300ms;
        auto connection = open("/stuck", script, log, peer, r);

        // The server reads nothing, so once the socket buffers are full a send cannot finish.
        // The canceller acts only on a send that has been stuck for a while, one already going
        // out; each send has a token of its own, so a send that finishes just as its token is
        // cancelled does not leave the next one cancelled before it started.
        constexpr int kSends = 512;
        // Sized once and never resized, because the canceller thread picks an element while the
        // main thread uses others. It is declared before the canceller, so that thread is joined
        // before the sources are destroyed.
        std::vector<CancelSource> sources(kSends);
        std::atomic<int> sending{0};
        std::atomic<bool> finished{false};
        std::jthread canceller;
        if (cancel) {
            canceller = std::jthread([&] {
                while (!finished) {
                    // The counter is sampled twice, 200 ms apart. If it reads 7 both times, the
                    // seventh send has not returned in that span, and its source is at index 6,
                    // because the counter is raised before each send.
                    const int before = sending;
                    std::this_thread::sleep_for(200ms);
                    if (before > 0 && before == sending) sources[before - 1].request_stop();
                }
            });
        }
        // 512 sends of one MiB offer the sockets 512 MiB, far more than they are expected to
        // buffer, so some send gets stuck long before the loop runs out. The loop stops at the
        // first error or cancellation.
        const std::string megabyte(1024 * 1024, 'p');
        std::optional<TransportError> error;
        bool cancelled = false;
        for (int i = 0; i < kSends && !error && !cancelled; ++i) {
            ++sending;
            try {
                connection->sendBinary(megabyte, sources[i].get_token());
            } catch (const TransportError& e) {
                error = e;
            } catch (const CancellationError&) {
                cancelled = true;
            }
        }
        // Ends the canceller's loop, which may still be asleep for up to 200 ms. Its thread is
        // joined when the scope is left; without this flag that join would wait forever.
        finished = true;
        // The sender and the event log see different things. A cancelled send throws
        // CancellationError to its caller while the connection reports a failure of kind other; a
        // timed-out send gives timedOut in both places.
        if (cancel) {
            EXPECT_TRUE(cancelled);
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), TransportErrorKind::timedOut);
        }
        ASSERT_TRUE(log.waitForEnd());
        ASSERT_TRUE(log.failed());
        // A frame cut off half-way cannot be finished: the connection fails, as a transport fault.
        EXPECT_EQ(log.failed()->error.kind(), cancel ? TransportErrorKind::other : TransportErrorKind::timedOut);
        if (cancel) {
            EXPECT_THAT(log.failed()->error.message(), HasSubstr("cancelled"));
        }
        EXPECT_EQ(connection->state(), WebSocketState::closed);
        EXPECT_THROW(connection->sendText("after"), TransportError);
    }
}

TEST_F(WebSocketClientTest, TextThatIsNotUtf8IsRefusedWithoutHarmingTheConnection) {
    EventLog log;
    std::shared_ptr<WebSocketPeer> peer;
    auto connection = open("/echo", WebSocketScript::echo(), log, peer);
    // The byte 0xC3 starts a two-byte UTF-8 sequence and nothing follows it. The refusal must
    // happen before anything is sent, as the valid text that follows arrives as the first echo.
    EXPECT_THROW(connection->sendText("caf\xc3"), TransportError);
    connection->sendText("café");
    ASSERT_TRUE(log.waitForMessages(1));
    EXPECT_EQ(log.messages().front().data, "café");
}

TEST_F(WebSocketClientTest, ConnectionsThatCannotOpenFailWithAClearError) {
    std::uint16_t closedPort;
    {
        // This backend exists just long enough to be given a port. Once it is destroyed nothing of
        // this test listens there, which yields an address that refuses connections without
        // hard-coding a number.
        test::TestBackend gone;
        closedPort = gone.port();
    }
    WebSocketScript refusing;
    refusing.rejectStatus = 401;
    backend.webSocket("/refused", refusing);
    backend.webSocket("/fine", WebSocketScript{});
    // This client is made without the backend's certificate authority. The path it connects to is
    // otherwise good, so the certificate is the one reason for that case to fail.
    auto systemTrust = makeBeastWebSocketClient();

    struct Case {
        const char* name;
        std::shared_ptr<WebSocketClient> client;
        std::string url;
        TransportErrorKind kind;
        std::string text;
    };
    // The list goes from the server's refusals, through connection and certificate faults, to URLs
    // that cannot be used at all. The port 99999 is above 65535, the highest a TCP port can be, so
    // the URL itself is rejected.
    const std::vector<Case> cases = {
        {"upgrade refused", client, backend.wsUrl("/refused"), TransportErrorKind::other, "401"},
        {"no route", client, backend.wsUrl("/nowhere"), TransportErrorKind::other, "404"},
        {"nobody listening", client, "ws://127.0.0.1:" + std::to_string(closedPort) + "/", TransportErrorKind::other,
         "could not connect"},
        {"untrusted certificate", systemTrust, backend.wssUrl("/fine"), TransportErrorKind::certificate, "certificate"},
        {"not a websocket URL", client, "http://127.0.0.1/", TransportErrorKind::other, "invalid websocket URL"},
        {"bad port", client, "ws://127.0.0.1:99999/", TransportErrorKind::other, "invalid websocket URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        // Even an unusable URL does not make connect() throw. It returns a connection that reports
        // its failure to the handler, so callers have a single place to deal with errors.
        auto connection = c.client->connect(request(c.url), log.handler());
        ASSERT_TRUE(log.waitForEnd());
        ASSERT_TRUE(log.failed());
        EXPECT_EQ(log.failed()->error.kind(), c.kind);
        EXPECT_THAT(log.failed()->error.message(), HasSubstr(c.text));
        EXPECT_EQ(connection->state(), WebSocketState::closed);
        EXPECT_THROW(connection->sendText("x"), TransportError);
    }
}

TEST_F(WebSocketClientTest, BadInputFromTheServerEndsTheConnectionWithAClearError) {
    WebSocketScript invalidText;
    invalidText.onOpen = [](WebSocketPeer& p) { p.send(WebSocketMessage::text("caf\xc3")); };
    WebSocketScript tooLarge;
    tooLarge.onOpen = [](WebSocketPeer& p) { p.send(WebSocketMessage::binary(std::string(4096, 'x'))); };
    WebSocketScript dropped;
    dropped.onOpen = [](WebSocketPeer& p) { p.drop(); };
    WebSocketScript badHeader;
    badHeader.responseHeaders = {{"X-Name", "caf\xc3"}};
    // Fragments of one message that never ends, each under the limit.
    WebSocketScript endlessFragments;
    endlessFragments.holdOpen = true;
    endlessFragments.onOpen = [](WebSocketPeer& p) {
        // With a limit of 1024 bytes, the first fragment of 600 passes and the second brings the
        // total to 1200. The client must add up the fragments as they arrive, because a check of
        // each frame alone would let them all through.
        p.sendRaw(test::webSocketFrame(0x01, std::string(600, 'a')));
        for (int i = 0; i < 4; ++i) p.sendRaw(test::webSocketFrame(0x00, std::string(600, 'a')));
    };
    // A frame header that announces more bytes than any message may hold, and no bytes.
    WebSocketScript hugeFrame;
    hugeFrame.holdOpen = true;
    // No payload follows, so the client has to refuse on the announced length alone. One that
    // waited for the bytes, or reserved room for them, would not report the limit in time.
    hugeFrame.onOpen = [](WebSocketPeer& p) { p.sendRaw(std::string("\x82\x7f\x7f\xff\xff\xff\xff\xff\xff\xff", 10)); };

    const std::vector<std::tuple<const char*, WebSocketScript, std::string>> cases = {
        {"text frame that is not UTF-8", invalidText, "failed"},
        {"message over the limit", tooLarge, "larger than 1024 bytes"},
        {"connection dropped without a close frame", dropped, "failed"},
        {"upgrade header that is not UTF-8", badHeader, "not valid UTF-8"},
        {"fragments of one message over the limit", endlessFragments, "larger than 1024 bytes"},
        {"frame header announcing a huge frame", hugeFrame, "larger than 1024 bytes"},
    };
    for (const auto& [name, script, text] : cases) {
        SCOPED_TRACE(name);
        backend.webSocket("/bad", script);
        EventLog log;
        auto r = request(backend.wsUrl("/bad"));
        // The expected error texts name 1024 bytes, so this limit and the strings in the table
        // must change together. The oversized message of 4096 bytes and the fragments are chosen
        // to exceed it.
        r.maxMessageBytes = 1024;
        r.closeTimeout = 150ms; // a server holding the connection open after the client's close frame
        auto connection = client->connect(r, log.handler());
        ASSERT_TRUE(log.waitForEnd());
        ASSERT_TRUE(log.failed());
        EXPECT_EQ(log.failed()->error.kind(), TransportErrorKind::other);
        EXPECT_THAT(log.failed()->error.message(), HasSubstr(text));
        // Nothing of the bad input may reach the handler, neither the invalid text nor a part of a
        // message that grew too large.
        EXPECT_TRUE(log.messages().empty());
    }
}

// The server keeps TCP open after the close frames (or a broken frame) and answers nothing more:
// the close time-out ends the connection, as it stood. The bound is short so the test stays quick;
// what is checked is the event, not its timing.
TEST_F(WebSocketClientTest, AServerThatHoldsTheConnectionOpenAfterTheCloseFramesIsLeftAfterTheCloseTimeOut) {
    struct Case {
        const char* name;
        std::function<void(WebSocketConnection&, WebSocketPeer&)> act;
        // Selects which end is expected: a code means a closed event carrying it, and empty means
        // a failure whose message contains the text in the next field.
        std::optional<std::uint16_t> closedWith; // otherwise failed
        std::string failure;
        // Empty means the server must not have received a close frame at all, which is checked
        // just as strictly as a given code.
        std::optional<std::uint16_t> clientCloseCode; // the close frame the server then receives
    };
    // The code in the event is the server's, and the code the server receives is the client's.
    // When the server starts with 4001, both are 4001 because the client echoes it. When the
    // client starts with 1000 and the server answers 4002, the event says 4002 while the server
    // has received 1000.
    const std::vector<Case> cases = {
        {"the server closes",
         [](WebSocketConnection&, WebSocketPeer& p) { p.sendRaw(test::webSocketCloseFrame(4001, "bye")); }, 4001, "",
         4001},
        {"the server answers our close",
         [](WebSocketConnection& c, WebSocketPeer& p) {
             c.close(1000, "done");
             // Waiting for the client's frame makes the server's frame a reply. Sent earlier, it
             // could cross the client's close, and the case would test something else.
             ASSERT_TRUE(p.waitForReceivedClose(kWait));
             p.sendRaw(test::webSocketCloseFrame(4002, "ok"));
         },
         4002, "", 1000},
        {"the server closes, then ends TCP without ending TLS",
         [](WebSocketConnection&, WebSocketPeer& p) {
             p.sendRaw(test::webSocketCloseFrame(4003, "gone"));
             // The drop comes after the client's answering close frame has arrived, so the close
             // frames have been exchanged both ways. An abrupt end of TCP after that must still
             // count as closed with 4003 and not as a failure.
             ASSERT_TRUE(p.waitForReceivedClose(kWait));
             p.drop();
         },
         4003, "", 4003},
        {"a frame with a reserved opcode",
         [](WebSocketConnection&, WebSocketPeer& p) { p.sendRaw(test::webSocketFrame(0x83, "x")); }, std::nullopt,
         "failed", 1002},
        {"a close frame with a reserved code",
         [](WebSocketConnection&, WebSocketPeer& p) { p.sendRaw(test::webSocketCloseFrame(1005)); }, std::nullopt,
         "the protocol does not allow", 1002},
        {"a close frame with a code above the range",
         [](WebSocketConnection&, WebSocketPeer& p) { p.sendRaw(test::webSocketCloseFrame(5000)); }, std::nullopt,
         "the protocol does not allow", std::nullopt},
    };
    for (const auto& [c, secure] : cartesian(cases)) {
        SCOPED_TRACE(std::string(c.name) + (secure ? " (wss)" : " (ws)"));
        EventLog log;
        std::shared_ptr<WebSocketPeer> peer;
        WebSocketScript script;
        // Keeps the server from ending the connection by itself, so that in the cases without
        // drop() the client's close time-out is what brings the end.
        script.holdOpen = true;
        auto r = request(secure ? backend.wssUrl("/held") : backend.wsUrl("/held"));
        r.closeTimeout = 150ms;
        auto connection = open("/held", script, log, peer, r);
        ASSERT_NE(peer, nullptr);
        c.act(*connection, *peer);
        ASSERT_TRUE(log.waitForEnd());
        // The outcome decides which event is read. Asking for the other one would dereference an
        // empty optional, so each branch asserts its own event first.
        if (c.closedWith) {
            ASSERT_TRUE(log.closed()) << log.failed()->error.message();
            EXPECT_EQ(log.closed()->code, *c.closedWith);
        } else {
            ASSERT_TRUE(log.failed());
            EXPECT_EQ(log.failed()->error.kind(), TransportErrorKind::other);
            EXPECT_THAT(log.failed()->error.message(), HasSubstr(c.failure));
        }
        EXPECT_EQ(connection->state(), WebSocketState::closed);
        EXPECT_EQ(log.terminalCount(), 1u);
        // The server never ended the connection: the client did.
        ASSERT_TRUE(peer->waitUntilEnded(kWait));
        if (c.clientCloseCode) {
            ASSERT_TRUE(peer->receivedClose());
            EXPECT_EQ(peer->receivedClose()->code, *c.clientCloseCode);
        } else {
            EXPECT_FALSE(peer->receivedClose());
        }
    }
}

// Our close that the server never answers, on a connection it keeps open, fails as timed out.
TEST_F(WebSocketClientTest, OurCloseThatTheServerNeverAnswersTimesOut) {
    EventLog log;
    std::shared_ptr<WebSocketPeer> peer;
    WebSocketScript script;
    script.holdOpen = true;
    auto r = request(backend.wsUrl("/held"));
    r.closeTimeout = 150ms;
    auto connection = open("/held", script, log, peer, r);
    // Unlike the cases above, no close frame ever comes back, so there is no server code to
    // report. The time-out therefore becomes a failure of kind timedOut instead of a closed event.
    connection->close(4000, "bye");
    ASSERT_TRUE(log.waitForEnd());
    ASSERT_TRUE(log.failed());
    EXPECT_EQ(log.failed()->error.kind(), TransportErrorKind::timedOut);
    ASSERT_TRUE(peer->waitUntilEnded(kWait));
    EXPECT_EQ(peer->receivedClose()->code, 4000);
}

// RFC 6455, section 7.4: a close frame's code must be one an endpoint may send.
TEST_F(WebSocketClientTest, CloseCodesTheProtocolDoesNotAllowFailTheConnection) {
    // The values sit on both sides of the limits: 999 and 1000, 2999 and 3000, 4999 and 5000. The
    // refused ones between 1004 and 1015 are reserved by the protocol and may not appear in a
    // frame even though their neighbours may.
    const std::vector<std::pair<std::optional<std::uint16_t>, bool>> cases = {
        {1000, true},  {1001, true},  {1003, true},  {1007, true},  {1011, true},  {1013, true},
        {3000, true},  {4999, true},  {std::nullopt, true}, // a close frame without a code
        {0, false},    {999, false},  {1004, false}, {1005, false}, {1006, false}, {1015, false},
        {2999, false}, {5000, false}, {65535, false},
    };
    for (const auto& [code, allowed] : cases) {
        SCOPED_TRACE(code ? std::to_string(*code) : "no code");
        EventLog log;
        std::shared_ptr<WebSocketPeer> peer;
        WebSocketScript script;
        script.holdOpen = true;
        auto r = request(backend.wsUrl("/codes"));
        r.closeTimeout = 150ms;
        auto connection = open("/codes", script, log, peer, r);
        ASSERT_NE(peer, nullptr);
        // A close frame may have an empty body, which is legal and differs from one that carries
        // the code 0. The first is built as a bare frame with no payload; the second goes through
        // webSocketCloseFrame and must be refused.
        peer->sendRaw(code ? test::webSocketCloseFrame(*code, "why") : test::webSocketFrame(0x88, ""));
        ASSERT_TRUE(log.waitForEnd());
        if (allowed) {
            ASSERT_TRUE(log.closed()) << log.failed()->error.message();
            // A close without a code is reported as 0. That cannot be confused with a code from
            // the server, since an explicit 0 fails the connection.
            EXPECT_EQ(log.closed()->code, code.value_or(0));
        } else {
            ASSERT_TRUE(log.failed());
            EXPECT_EQ(log.failed()->error.kind(), TransportErrorKind::other);
            EXPECT_THAT(log.failed()->error.message(), HasSubstr("the protocol does not allow"));
        }
        EXPECT_EQ(log.terminalCount(), 1u);
    }
}

TEST_F(WebSocketClientTest, DestroyingAnOpenConnectionStopsItsEvents) {
    EventLog log;
    std::shared_ptr<WebSocketPeer> peer;
    auto connection = open("/chatty", WebSocketScript{}, log, peer);
    // The messages are sent so that some are likely still on their way when the connection is
    // destroyed, which is the moment a late event could slip through.
    for (int i = 0; i < 100; ++i) peer->send(WebSocketMessage::text("m" + std::to_string(i)));
    connection.reset();
    // Taken after the destructor has returned. How many messages got in before does not matter;
    // what matters is that the number stays the same once the server has seen the end, and that
    // destruction itself reports neither closed nor failed.
    const auto seen = log.messages().size();
    ASSERT_TRUE(peer->waitUntilEnded(kWait));
    EXPECT_EQ(log.messages().size(), seen);
    EXPECT_EQ(log.terminalCount(), 0u);
}

TEST_F(WebSocketClientTest, ASendWaitingForTheUpgradeIsTakenBackWhenCancelled) {
    test::Gate accept;
    WebSocketScript script = WebSocketScript::echo();
    // Holds back the server's answer to the upgrade until the gate is opened, which keeps the
    // connection in its connecting state for as long as the test needs.
    script.acceptGate = accept;
    backend.webSocket("/slow", script);
    EventLog log;
    auto connection = client->connect(request(backend.wsUrl("/slow")), log.handler());

    CancelSource source;
    std::jthread canceller([&] {
        // The delay gives the main thread time to enter sendText and wait there. The second send
        // then uses the same token, already cancelled, and so covers the other path, where
        // cancellation comes before the call.
        std::this_thread::sleep_for(50ms);
        source.request_stop();
    });
    // Without cancellation this send would wait for the upgrade, which waits for the gate.
    EXPECT_THROW(connection->sendText("taken back", source.get_token()), CancellationError);
    EXPECT_THROW(connection->sendText("cancelled before", source.get_token()), CancellationError);

    accept.open();
    ASSERT_TRUE(log.waitForOpen());
    connection->sendText("after");
    ASSERT_TRUE(log.waitForMessages(1));
    auto peer = backend.waitForWebSocket("/slow", kWait);
    ASSERT_NE(peer, nullptr);
    // The server must have received "after" and nothing else. This shows that both cancelled texts
    // were really withdrawn and not just reported as cancelled and sent once the upgrade finished.
    EXPECT_EQ(peer->received(), (std::vector<WebSocketMessage>{WebSocketMessage::text("after")}));
    EXPECT_EQ(log.terminalCount(), 0u);
}

TEST_F(WebSocketClientTest, ClosingBeforeTheUpgradeEndsOnceAsFailedAndNeverOpens) {
    test::Gate accept;
    WebSocketScript script;
    script.acceptGate = accept;
    backend.webSocket("/slow", script);
    EventLog log;
    auto connection = client->connect(request(backend.wsUrl("/slow")), log.handler());
    connection->close(1000, "never mind");
    EXPECT_THROW(connection->sendText("x"), TransportError);
    // The end is awaited while the gate is still shut, so the close must take effect without any
    // answer from the server.
    ASSERT_TRUE(log.waitForEnd());
    accept.open(); // the server may now answer: nothing more reaches the handler
    ASSERT_TRUE(log.failed());
    EXPECT_EQ(log.failed()->error.kind(), TransportErrorKind::other);
    EXPECT_THAT(log.failed()->error.message(), HasSubstr("closed before it opened"));
    // Returns at once, because the failure already recorded satisfies the wait, and it is false
    // because no opened event was recorded.
    EXPECT_FALSE(log.waitForOpen());
    EXPECT_EQ(log.terminalCount(), 1u);
    EXPECT_EQ(connection->state(), WebSocketState::closed);
}

TEST_F(WebSocketClientTest, AThrowingHandlerIsLoggedAndTheConnectionGoesOn) {
    ScopedMemoryLog memory;
    backend.webSocket("/echo", WebSocketScript::echo());
    EventLog log;
    // Records the event before the wrapper throws, so the log stays complete and shows what was
    // delivered after the exception. The wrapper refers to this local by reference, so it must
    // outlive the connection.
    auto recording = log.handler();
    auto connection = client->connect(request(backend.wsUrl("/echo")), [&](const WebSocketEvent& event) {
        recording(event);
        if (std::holds_alternative<WebSocketOpened>(event)) throw std::runtime_error("handler broke");
    });
    connection->sendText("still here");
    // The echo comes after the opened event whose handler threw, so its arrival proves the
    // connection survived, and by then the exception text must be in the captured log.
    ASSERT_TRUE(log.waitForMessages(1));
    EXPECT_TRUE(memory.sink().contains("handler broke"));
}

// A consumer that is stuck until release(): a handler that waits at each message, or the reader
// of an event stream that starts reading only then. Afterwards it takes every event as it comes.
class HeldConsumer {
public:
    // Both forms feed the same take() and wait on the same release, so one test body can check
    // handler and stream alike. The difference is where they get stuck: the handler at its first
    // message, the reader before it asks for any event.
    HeldConsumer(WebSocketClient& client, const WebSocketRequest& request, bool asStream) {
        if (asStream) {
            auto made = client.connectStream(request);
            connection_ = std::move(made.connection);
            // The stream is moved into the thread, which becomes its sole owner; the lambda is
            // mutable because reading changes the stream. The stop token is the jthread's own, so
            // destroying reader_ also ends a next() that is waiting, and the resulting
            // CancellationError is the normal way out.
            reader_ = std::jthread([this, events = std::move(made.events)](std::stop_token stop) mutable {
                waitForRelease();
                try {
                    while (auto event = events.next(stop)) take(std::move(*event));
                } catch (const CancellationError&) {
                }
            });
        } else {
            connection_ = client.connect(request, [this](const WebSocketEvent& event) {
                // Opened, closed and failed events are taken without waiting. Once released, the
                // wait returns immediately for all later messages as well, because released_ is
                // never reset.
                if (std::holds_alternative<WebSocketMessage>(event)) waitForRelease();
                take(event);
            });
        }
    }
    // A handler held back would hold up the connection's end.
    ~HeldConsumer() { release(); }

    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }
    // Waits until what was received satisfies `done`. The bound only guards against a hang: a
    // sanitized client on a loaded machine takes minutes over a flood of megabyte messages.
    bool waitUntil(const std::function<bool(const std::vector<WebSocketEvent>&)>& done) {
        std::unique_lock lock(mutex_);
        // The condition runs with the mutex held and is handed the events directly. It must work
        // on that argument and not call events() or messages(), which would lock the same mutex
        // again.
        return cv_.wait_for(lock, 600s, [&] { return done(events_); });
    }
    std::vector<WebSocketEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<WebSocketMessage> messages() const {
        std::vector<WebSocketMessage> out;
        // Goes through events(), which locks and copies, so this method needs no lock of its own
        // and must not take one around the call.
        for (const auto& event : events())
            if (const auto* m = std::get_if<WebSocketMessage>(&event)) out.push_back(*m);
        return out;
    }

private:
    void waitForRelease() {
        std::unique_lock lock(mutex_);
        // If nobody calls release() within a minute the consumer goes on anyway, so a broken test
        // ends with a failed check instead of a thread stuck for good.
        cv_.wait_for(lock, 60s, [&] { return released_; });
    }
    void take(WebSocketEvent event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        cv_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<WebSocketEvent> events_;
    // Declared after the mutex, the condition variable and the events, so it is destroyed before
    // them. The handler may still run while the connection is being taken down, and it uses all
    // three.
    std::unique_ptr<WebSocketConnection> connection_;
    std::jthread reader_; // stopped and joined first
};

// Works on the vector it is given and takes no lock, which makes it usable inside
// HeldConsumer::waitUntil.
std::size_t messageCount(const std::vector<WebSocketEvent>& events) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const WebSocketEvent& e) {
        return std::holds_alternative<WebSocketMessage>(e);
    }));
}

// A server that sends far more than the client may hold while the client's consumer is stuck: the
// client stops reading, so the server's writes stall on the full socket buffers instead of the
// client's memory filling; once the consumer goes on, every message arrives whole and in order.
struct Flood {
    static constexpr std::size_t messages = 64;
    static constexpr std::size_t size = 1000 * 1000; // under the client's limit of 1 MiB

    // Each message is a million equal letters followed by its index. Number 63 is a million times
    // 'l', since 63 % 26 is 11, then "63", so 1,000,002 bytes against a limit of 1,048,576. The
    // letter alone repeats every 26 messages; the index makes each one distinct.
    static WebSocketMessage message(std::size_t i) { return WebSocketMessage::binary(std::string(size, static_cast<char>('a' + i % 26)) + std::to_string(i)); }

    // Waits until the server's writes have stopped moving (or all went out) and returns how many went.
    static std::size_t writtenOnceStalled(const WebSocketPeer& peer) {
        std::size_t last = 0;
        // Ten unchanged samples in a row, about one second, count as stalled, and progress in
        // between starts the count again. The loop also ends when all 64 are written, or after 300
        // rounds, about 30 seconds.
        for (int still = 0, rounds = 0; still < 10 && rounds < 300 && last < messages; ++rounds) {
            std::this_thread::sleep_for(100ms);
            const auto now = peer.writtenCount();
            still = now == last ? still + 1 : 0;
            last = now;
        }
        return last;
    }
};

TEST_F(WebSocketClientTest, AConsumerThatFallsBehindStopsTheReadsInsteadOfFillingMemory) {
    for (const bool asStream : {false, true}) {
        SCOPED_TRACE(asStream ? "event stream" : "handler");
        const std::string path = asStream ? "/flood-stream" : "/flood";
        WebSocketScript script;
        script.onOpen = [](WebSocketPeer& p) {
            for (std::size_t i = 0; i < Flood::messages; ++i) p.send(Flood::message(i));
        };
        backend.webSocket(path, script);
        auto r = request(backend.wsUrl(path));
        r.maxMessageBytes = 1024 * 1024;
        HeldConsumer consumer(*client, r, asStream);
        const auto peer = backend.waitForWebSocket(path, kWait);
        ASSERT_NE(peer, nullptr);
        // The client holds at most about its message limit, plus what the socket buffers take.
        EXPECT_LT(Flood::writtenOnceStalled(*peer), Flood::messages / 2);
        consumer.release();
        EXPECT_TRUE(consumer.waitUntil([](const auto& events) { return messageCount(events) == Flood::messages; }));
        const auto received = consumer.messages();
        // Stops the test on a wrong count before the loop indexes the vector up to
        // Flood::messages.
        ASSERT_EQ(received.size(), Flood::messages);
        for (std::size_t i = 0; i < Flood::messages; ++i) ASSERT_EQ(received[i], Flood::message(i)) << i;
    }
}

// A consumer that stops taking events while the server floods it with small messages: once
// `maxQueuedEvents` wait for it, the connection fails with the backlog named and the socket is
// closed while the consumer is still stuck. Once it goes on it gets what was queued, in order, then
// the failure; nothing past the bound (and what the consumer or the stream already held) was kept.
TEST_F(WebSocketClientTest, AConsumerThatStopsTakingEventsEndsTheConnectionWithABacklogError) {
    constexpr std::size_t bound = 50;
    // Twenty times the bound, so the flood runs well past it. It has to stay a constant
    // expression, because the onOpen lambda reads it without capturing it.
    constexpr std::size_t sent = 1000;
    for (const bool asStream : {false, true}) {
        SCOPED_TRACE(asStream ? "event stream" : "handler");
        const std::string path = asStream ? "/backlog-stream" : "/backlog";
        WebSocketScript script;
        script.onOpen = [](WebSocketPeer& p) {
            for (std::size_t i = 0; i < sent; ++i) p.send(WebSocketMessage::text(std::to_string(i)));
        };
        backend.webSocket(path, script);
        auto r = request(backend.wsUrl(path));
        r.maxQueuedEvents = bound;
        HeldConsumer consumer(*client, r, asStream);
        const auto peer = backend.waitForWebSocket(path, kWait);
        ASSERT_NE(peer, nullptr);
        // Checked before release(), so the end of the connection cannot be due to the consumer
        // having caught up.
        EXPECT_TRUE(peer->waitUntilEnded(kWait)) << "the client keeps the socket of a consumer that does not read";
        consumer.release();
        // The failure is queued behind the events that were already waiting, so seeing it last
        // means the backlog has been handed over in full.
        EXPECT_TRUE(consumer.waitUntil([](const auto& events) {
            return !events.empty() && std::holds_alternative<WebSocketFailed>(events.back());
        }));
        const auto messages = consumer.messages();
        // Message i must carry the number i, so what arrives is an unbroken run from 0. A client
        // that dropped old messages to make room for new ones would fail at the first gap.
        for (std::size_t i = 0; i < messages.size(); ++i) ASSERT_EQ(messages[i].data, std::to_string(i));
        // Held beyond the queue: the message in the handler, or the stream's eight events.
        EXPECT_GE(messages.size(), bound);
        // With a bound of 50, a handler may end up with at most 51 messages and a stream with at
        // most 58.
        EXPECT_LE(messages.size(), bound + (asStream ? 8 : 1));
        const auto events = consumer.events();
        ASSERT_FALSE(events.empty());
        const auto* failed = std::get_if<WebSocketFailed>(&events.back());
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->error.kind(), TransportErrorKind::other);
        // The number in the text is the bound set above, so the two must be changed together.
        EXPECT_EQ(failed->error.message(), "the websocket consumer fell behind: 50 events were waiting");
    }
}

// --- Events as a stream ------------------------------------------------------------------------------

TEST_F(WebSocketClientTest, TheEventStreamDeliversOpenedThenMessagesInOrderThenTheEndAndFinishes) {
    WebSocketScript script;
    script.onOpen = [](WebSocketPeer& p) {
        for (int i = 0; i < 20; ++i) p.send(WebSocketMessage::text("m" + std::to_string(i)));
        p.send(WebSocketMessage::binary(std::string("\x00\x01", 2)));
        p.close(4001, "done");
    };
    backend.webSocket("/stream", script);
    auto [connection, events] = client->connectStream(request(backend.wsUrl("/stream")));
    std::vector<WebSocketEvent> seen;
    while (auto event = events.next()) seen.push_back(std::move(*event));

    // One opened event, twenty texts, one binary message and one close make 23, which puts the
    // binary message at index 21 and the close at index 22.
    ASSERT_EQ(seen.size(), 23u);
    EXPECT_TRUE(std::holds_alternative<WebSocketOpened>(seen.front()));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(std::holds_alternative<WebSocketMessage>(seen[i + 1]));
        EXPECT_EQ(std::get<WebSocketMessage>(seen[i + 1]), WebSocketMessage::text("m" + std::to_string(i)));
    }
    EXPECT_EQ(std::get<WebSocketMessage>(seen[21]), WebSocketMessage::binary(std::string("\x00\x01", 2)));
    ASSERT_TRUE(std::holds_alternative<WebSocketClosed>(seen[22]));
    EXPECT_EQ(std::get<WebSocketClosed>(seen[22]).code, 4001);
    // Asking again after the end gives an empty result at once instead of waiting or throwing.
    EXPECT_EQ(events.next(), std::nullopt);
}

TEST_F(WebSocketClientTest, TheEventStreamEndsAfterAFailure) {
    // The port is out of range, so no connection is attempted. The failure still comes as an
    // ordinary first event, with no opened event before it, and then the stream ends.
    auto [connection, events] = client->connectStream(request("ws://127.0.0.1:99999/"));
    auto event = events.next();
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<WebSocketFailed>(*event));
    EXPECT_THAT(std::get<WebSocketFailed>(*event).error.message(), HasSubstr("invalid websocket URL"));
    EXPECT_EQ(events.next(), std::nullopt);
}

TEST_F(WebSocketClientTest, TheEventStreamsNextThrowsCancellationWhenItsTokenAsks) {
    backend.webSocket("/quiet", WebSocketScript{});
    auto [connection, events] = client->connectStream(request(backend.wsUrl("/quiet")));
    // The opened event is taken first; otherwise the next() under test could return it instead of
    // waiting.
    auto opened = events.next();
    ASSERT_TRUE(opened && std::holds_alternative<WebSocketOpened>(*opened));
    CancelSource source;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        source.request_stop();
    });
    // Nothing more arrives on this connection: only the token can end the wait.
    EXPECT_THROW(events.next(source.get_token()), CancellationError);
    // Cancelling a wait gives up that one call. The connection is left open, in contrast to
    // cancelling the stream itself.
    EXPECT_EQ(connection->state(), WebSocketState::open);
}

TEST_F(WebSocketClientTest, WhenTheEventConsumerStopsTheConnectionIsClosedAndNothingBreaks) {
    for (const bool dropStream : {false, true}) {
        SCOPED_TRACE(dropStream ? "the stream is dropped" : "the stream is cancelled");
        backend.webSocket("/chatty", WebSocketScript{});
        auto session = client->connectStream(request(backend.wsUrl("/chatty")));
        auto opened = session.events.next();
        ASSERT_TRUE(opened && std::holds_alternative<WebSocketOpened>(*opened));
        auto peer = backend.waitForWebSocket("/chatty", kWait);
        ASSERT_NE(peer, nullptr);
        // These fifty messages are never read. They are there so that the consumer leaves with
        // events still pending, which must not keep the close from going out.
        for (int i = 0; i < 50; ++i) peer->send(WebSocketMessage::text("m" + std::to_string(i)));
        // Assigning an empty stream destroys the old one, which stands for a consumer that simply
        // goes away. The other branch keeps the stream and cancels it; both must lead to a close
        // with code 1000 although close() is never called.
        if (dropStream) session.events = AsyncStream<WebSocketEvent>();
        else session.events.cancel();
        ASSERT_TRUE(peer->waitUntilEnded(kWait));
        ASSERT_TRUE(peer->receivedClose());
        EXPECT_EQ(peer->receivedClose()->code, 1000);
        // The server has its close reply; the client may still be finishing the handshake.
        EXPECT_NE(session.connection->state(), WebSocketState::open);
        EXPECT_THROW(session.connection->sendText("after"), TransportError);
    }
}

} // namespace
} // namespace scrivet
