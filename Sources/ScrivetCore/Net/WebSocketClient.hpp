#pragma once
// The websocket seam: one connection per connect(), its events delivered in order on a thread of
// the connection, and sends that block until their frame is written.

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Net/NetworkTypes.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace scrivet {

struct WebSocketRequest {
    std::string url; // ws://host[:port]/path?query or wss://…
    HttpHeaders headers;
    // Resolving, connecting, TLS and the upgrade together.
    std::chrono::milliseconds connectTimeout{10'000};
    // The longest time one frame may take to go out; past it the connection is dropped and the
    // send fails as timed out.
    std::chrono::milliseconds sendTimeout{10'000};
    // The longest wait in each step of the close handshake, begun by either side or by a frame
    // that breaks the protocol: for the server's close frame after ours, and then for the server
    // to end the TCP connection. Past the first the connection fails as timed out; past the
    // second this side ends it and reports the end as it stood (closed with the server's code
    // once its close frame came, failed after a protocol error).
    std::chrono::milliseconds closeTimeout{5'000};
    // A larger incoming message fails the connection. It also bounds the bytes of the events that
    // wait for the handler: while they hold this much the connection stops reading, so at most
    // about twice this is held, and a burst of large messages only slows the server down.
    std::size_t maxMessageBytes = 16 * 1024 * 1024;
    // The events that may wait for the handler, besides the one it is handling (and the eight an
    // event stream holds). A message that finds this many waiting fails the connection at once:
    // the socket is closed, the events already waiting are delivered, then WebSocketFailed (kind
    // other, "the websocket consumer fell behind: 4096 events were waiting"). A consumer that has
    // stopped taking events thus ends the connection instead of the client keeping the stream for
    // it. Healthy streams stay far below: the realtime speech service sends result frames at the
    // pace of the audio sent every 20 ms (4,096 are over a minute of speech even at one frame per
    // audio message), the change channel a message per changed row and a heartbeat reply, and
    // each consumer takes every event as it comes.
    std::size_t maxQueuedEvents = 4096;
};

enum class WebSocketMessageKind { text, binary };

struct WebSocketMessage {
    WebSocketMessageKind kind = WebSocketMessageKind::text;
    std::string data;
    bool operator==(const WebSocketMessage&) const = default;
    static WebSocketMessage text(std::string data) { return {WebSocketMessageKind::text, std::move(data)}; }
    static WebSocketMessage binary(std::string data) { return {WebSocketMessageKind::binary, std::move(data)}; }
};

// The upgrade succeeded.
struct WebSocketOpened {
    HttpHeaders headers; // of the server's upgrade reply
};
// A pong arrived (the answer to ping()).
struct WebSocketPong {
    std::string payload;
};
// The close handshake ended, begun by either side: the peer's code and reason (code 0 when its
// close frame had none). A close frame with a code the protocol does not allow (below 1000,
// 1004-1006, 1014-2999, 5000 and above) is a protocol error: the connection fails instead.
struct WebSocketClosed {
    std::uint16_t code = 0;
    std::string reason;
};
// The connection failed: it could not open, broke, was dropped after a time-out or a cancelled
// send, or was closed by this side before it opened ("closed before it opened", kind other).
struct WebSocketFailed {
    TransportError error;
};
// A connection reports opened at most once, then messages and pongs, then exactly one of closed
// or failed, after which nothing.
using WebSocketEvent = std::variant<WebSocketOpened, WebSocketMessage, WebSocketPong, WebSocketClosed, WebSocketFailed>;
using WebSocketEventHandler = std::function<void(const WebSocketEvent&)>;

enum class WebSocketState { connecting, open, closing, closed };

// Thread safety: every method but the destructor may be called from any thread, the handler's
// included; sends from several threads go out one at a time in the order they were queued.
class WebSocketConnection {
public:
    // Drops the connection when it is still up (no close handshake) and waits for its threads: no
    // event is delivered after it returns. Do not destroy a connection from its own handler.
    virtual ~WebSocketConnection() = default;

    // Sends one frame, one writer at a time, and returns once it is written. A send made while
    // the connection is still opening waits for the upgrade. Throws TransportError: other once
    // the connection is closing or closed, or for a text that is not valid UTF-8; timed out after
    // the send time-out (the connection is then dropped). Throws CancellationError when `token`
    // asks: a frame still queued is taken back, one already going out drops the connection (it
    // cannot be finished; the connection then fails with kind other).
    virtual void sendText(std::string_view text, const CancelToken& token = {}) = 0;
    virtual void sendBinary(std::string_view bytes, const CancelToken& token = {}) = 0;
    // Queues a ping; its pong arrives as an event. Throws like the sends when closing or closed.
    virtual void ping(std::string_view payload = {}) = 0;
    // Begins the close handshake after the frames already queued; returns at once. Later calls,
    // and calls once closed, do nothing. Closing a connection that is still opening abandons it:
    // it ends failed (kind other, "closed before it opened"), never opened.
    virtual void close(std::uint16_t code = 1000, std::string_view reason = {}) = 0;
    virtual WebSocketState state() const = 0;
};

// A connection and its events as a stream (WebSocketClient::connectStream).
struct WebSocketEventStream {
    std::unique_ptr<WebSocketConnection> connection;
    // The connection's events in order; it finishes after the closed or failed event.
    AsyncStream<WebSocketEvent> events;
};

// Thread safety: a client may be shared; connect may run on many threads at once.
class WebSocketClient {
public:
    virtual ~WebSocketClient() = default;
    // Starts connecting and returns at once; `handler` receives the connection's events on a
    // thread of the connection, one at a time. A malformed request fails through the handler too.
    virtual std::unique_ptr<WebSocketConnection> connect(WebSocketRequest request, WebSocketEventHandler handler) = 0;

    // connect, with the events delivered to a stream instead of a handler. When the consumer stops
    // listening (cancels or drops the stream) the connection is closed with 1000 and its later
    // events are dropped; the connection object stays valid until its owner destroys it.
    WebSocketEventStream connectStream(WebSocketRequest request);
};

struct WebSocketClientOptions {
    TlsOptions tls;
};

// The Boost.Beast client (ws and wss).
std::shared_ptr<WebSocketClient> makeBeastWebSocketClient(WebSocketClientOptions options = {});

} // namespace scrivet
