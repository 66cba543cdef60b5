#pragma once
// The loopback test backend: an HTTP and websocket server on 127.0.0.1 whose replies each test
// scripts, and which records everything it received. One port serves plain HTTP and TLS (told
// apart by the first byte), so http://, https://, ws:// and wss:// reach the same routes.

#include "ScrivetCore/Net/NetworkTypes.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::test {

using Millis = std::chrono::milliseconds;

// A point a scripted reply waits at until the test opens it. Copies share one gate.
class Gate {
public:
    Gate();
    void open();
    bool isOpen() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct RecordedRequest {
    std::string method;
    std::string path;  // the target before '?'
    std::string query; // the target after '?', as sent
    HttpHeaders headers;
    std::string body;
    bool tls = false;

    std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

// One piece of a streamed body: sent after `delay`, and after `gate` opens when there is one. While
// a gate is shut the server watches for the client leaving, and then drops the connection.
struct BodyPiece {
    std::string bytes;
    Millis delay{0};
    std::optional<Gate> gate;
};

struct ScriptedResponse {
    int status = 200;
    HttpHeaders headers;
    // The whole body, sent with its Content-Length (unless pieces are given).
    std::string body;
    // A large body sent after `body`, shared by every reply instead of copied for each.
    std::shared_ptr<const std::string> sharedBody;
    // A body streamed in pieces, chunked unless `contentLength` announces a length instead.
    std::vector<BodyPiece> pieces;
    std::optional<std::size_t> contentLength;
    // A wait before the head is sent.
    Millis headerDelay{0};
    // Close the connection once the body bytes are out, without ending the body (no last chunk,
    // or fewer bytes than announced).
    bool dropAfterBody = false;
    // Bytes written as they stand instead of a formatted reply; the connection closes after them.
    std::optional<std::string> raw;
    // When positive, every byte of the reply (raw ones included) goes out `dripBytes` at a time,
    // with this pause between two writes.
    Millis dripEvery{0};
    std::size_t dripBytes = 1;

    static ScriptedResponse text(int status, std::string body);
    static ScriptedResponse json(int status, std::string jsonText);
    // A text/event-stream reply streamed in the given pieces.
    static ScriptedResponse eventStream(std::vector<BodyPiece> pieces);
    static ScriptedResponse redirect(int status, std::string location);
};

using RouteHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

// The server's side of one websocket connection. Its methods may be called from any thread,
// including the script's callbacks; they act on the server's thread.
class WebSocketPeer {
public:
    struct Close {
        std::uint16_t code = 0;
        std::string reason;
    };

    const RecordedRequest& handshake() const;
    void send(WebSocketMessage message);
    // Begins the close handshake after the frames queued before it.
    void close(std::uint16_t code, std::string reason = {});
    // Closes the TCP connection at once, without a close frame.
    void drop();
    // Stops reading frames (the client's sends then back up) until resumeReading().
    void pauseReading();
    void resumeReading();
    // Writes `bytes` as they stand, after the frames queued before: frames made with
    // webSocketFrame, broken ones, a close frame with any code. Only on a connection whose script
    // holds it open: elsewhere the server's own answers (pongs, its close frame) could be written
    // at the same time.
    void sendRaw(std::string bytes);

    std::vector<WebSocketMessage> received() const;
    // How many of the messages given to send() have been written whole to the socket.
    std::size_t writtenCount() const;
    bool waitForMessages(std::size_t count, Millis timeout) const;
    // The close frame the client sent, once it arrived.
    std::optional<Close> receivedClose() const;
    bool waitForReceivedClose(Millis timeout) const;
    // Waits until the connection has ended (closed or dropped, by either side).
    bool waitUntilEnded(Millis timeout) const;

    struct State;
    explicit WebSocketPeer(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

// A frame as the server puts it on the wire (unmasked) for WebSocketPeer::sendRaw. `head` is the
// first byte: FIN (0x80), the reserved bits and the opcode (0x1 text, 0x2 binary, 0x8 close, ...).
std::string webSocketFrame(std::uint8_t head, std::string_view payload);
// A close frame with any code, allowed or not.
std::string webSocketCloseFrame(std::uint16_t code, std::string_view reason = {});

struct WebSocketScript {
    // When not 0, the upgrade is refused with this status.
    int rejectStatus = 0;
    // Extra headers of the upgrade reply.
    HttpHeaders responseHeaders;
    // When given, the upgrade is answered only once the gate opens.
    std::optional<Gate> acceptGate;
    // Called on the server's thread when a connection opens, and for every message it receives.
    std::function<void(WebSocketPeer&)> onOpen;
    std::function<void(WebSocketPeer&, const WebSocketMessage&)> onMessage;
    // Once open, the server answers nothing and never ends the connection itself: it reads the
    // client's frames and records them (messages in received(), a close frame in receivedClose(),
    // onMessage is not called) and keeps TCP open until the client or drop() ends it, or the
    // backend stops. Send with WebSocketPeer::sendRaw.
    bool holdOpen = false;

    // Sends every message back as it came.
    static WebSocketScript echo();
};

// How the whole backend fails while it is down.
enum class Outage {
    // Unreachable: every new connection is reset as soon as it is accepted, and a request on a
    // connection opened before the outage is dropped unanswered. Nothing is recorded.
    unreachable,
    // Up but failing: every HTTP request is recorded and answered 503, websocket upgrades are
    // refused with 503.
    failing,
};

// Faults drawn at random for every HTTP request (websocket upgrades and requests met by an outage
// draw none), from a seeded generator: the same seed gives the same faults to the same sequence of
// requests. Each request draws at most one fault; every chance is 0 unless set, so none is drawn.
struct RandomFaults {
    std::uint64_t seed = 0;
    // The route's reply, its head sent `stall` later.
    double stallChance = 0;
    Millis stall{0};
    // The connection closes unanswered, or halfway through the bytes of the route's reply (one or
    // the other at random).
    double dropChance = 0;
    // Answered 401 without running the route, as a server that refuses the token.
    double unauthorizedChance = 0;
};

// How many of each fault the backend has drawn.
struct InjectedFaults {
    std::size_t stalls = 0;
    std::size_t dropsUnanswered = 0;
    std::size_t dropsInReply = 0;
    std::size_t unauthorized = 0;
    bool operator==(const InjectedFaults&) const = default;
};

// Thread safety: every method may be called from any thread while the server runs on its own;
// route handlers and websocket scripts run on the server's thread.
class TestBackend {
public:
    struct Options {
        std::uint16_t port = 0; // 0: a free port
        RandomFaults faults;
        // Off for a server that runs for long (the standalone stand-in): requests() then stays empty,
        // and its memory does not grow with every upload.
        bool recordRequests = true;
    };

    TestBackend();
    explicit TestBackend(Options options);
    // Stops the server and drops every connection.
    ~TestBackend();
    TestBackend(const TestBackend&) = delete;
    TestBackend& operator=(const TestBackend&) = delete;

    std::uint16_t port() const;
    std::string httpUrl(std::string_view path = "/") const;
    std::string httpsUrl(std::string_view path = "/") const;
    std::string wsUrl(std::string_view path = "/") const;
    std::string wssUrl(std::string_view path = "/") const;
    // The authority clients trust for https and wss.
    const std::string& certificateAuthorityPem() const;

    // Replies to `method` (or "*" for any) on `path` (the target without its query). A later
    // route for the same method and path replaces the earlier one. A path ending in "*" serves every
    // path under its prefix that no exact route serves. Unrouted requests get 404.
    void route(std::string method, std::string path, ScriptedResponse response);
    void route(std::string method, std::string path, RouteHandler handler);
    // Each request takes the next reply; the last one repeats.
    void routeSequence(std::string method, std::string path, std::vector<ScriptedResponse> responses);
    void webSocket(std::string path, WebSocketScript script);

    // Every HTTP request received, websocket upgrades included, in arrival order.
    std::vector<RecordedRequest> requests() const;
    bool waitForRequests(std::size_t count, Millis timeout) const;
    void clearRequests();
    // How many TCP connections the server has accepted, and how many of them have ended (closed by
    // either side; a client that leaves while a gated piece waits is noticed within milliseconds).
    std::size_t connectionCount() const;
    std::size_t closedConnectionCount() const;
    bool waitForClosedConnections(std::size_t count, Millis timeout) const;
    // The oldest websocket connection on `path` not handed out yet, waiting for one to open.
    std::shared_ptr<WebSocketPeer> waitForWebSocket(std::string_view path, Millis timeout);

    // Takes the whole backend down: open websockets are dropped (no close frame) and no route or
    // websocket script runs until restart(), so nothing is written; the port stays bound. A reply
    // already being written finishes. A route may call it.
    void goDown(Outage outage = Outage::unreachable);
    // Serves again on the same port, every route with the state it kept.
    void restart();
    std::optional<Outage> outage() const;

    // The random faults drawn so far (Options::faults).
    InjectedFaults injectedFaults() const;

    // The server's state, known only to the backend's own sources (TestBackendServer.hpp).
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace scrivet::test
