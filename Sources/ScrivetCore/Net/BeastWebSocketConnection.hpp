#pragma once
// Private to the Beast websocket sources: one connection's state and the logic that does not depend
// on the kind of stream. The stream work lives in the sources that include Beast:
//   BeastWebSocketConnection.cpp      URLs, the send queue, events, the end of a connection
//   BeastWebSocketSession.hpp         the connect, read and write coroutines over one stream type,
//                                     and the layer under it that bounds the close's teardown
//   BeastWebSocketPlain*.cpp          ws:// (and connections whose request is malformed): making a
//                                     connection with its connect coroutine; the framing
//   BeastWebSocketTls*.cpp            the same for wss://, with the TLS handshake and verification
//   BeastWebSocketClient.cpp          the client, its TLS context and the public connection

#include "ScrivetCore/Net/WebSocketClient.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace boost::asio::ssl {
class context;
} // namespace boost::asio::ssl

namespace scrivet::beastws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct WebSocketUrl {
    bool secure = false;
    std::string host; // without brackets
    std::string port;
    std::string target;
    std::string hostHeader;
};

std::optional<WebSocketUrl> parseUrl(std::string_view url);

TransportError closedError();

// A close code an endpoint may send (RFC 6455, section 7.4).
bool isSendableCloseCode(std::uint16_t code);
// The protocol error of a server's close frame whose code is not one an endpoint may send.
TransportError forbiddenCloseCodeError(std::optional<std::uint16_t> code);

// Logs what a detached coroutine threw: nobody else could receive it.
void logCoroutineError(std::string_view coroutine, const std::exception_ptr& error);

// One queued frame and its outcome.
struct Outgoing {
    enum Kind { text, binary, ping, close } kind;
    std::string data;
    std::uint16_t closeCode = 1000;
    bool started = false;   // I/O thread only
    bool done = false;      // under ConnectionCore::mutex_
    bool cancelled = false; // under ConnectionCore::mutex_: taken back or dropped for its sender's token
    std::optional<TransportError> error;
};

// The connection without its stream. Each connection runs its network work on an I/O thread of
// its own (one coroutine connects and reads; one writer drains the send queue) and hands its
// events to a second thread, so a handler may block or send without stalling the reads.
//
// Thread safety: start, shutdown, send, ping, close and state may be called from any thread;
// fields marked "I/O thread only" are touched only by handlers running on io_.
class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    ConnectionCore(WebSocketRequest request, WebSocketEventHandler handler);
    virtual ~ConnectionCore() = default;
    ConnectionCore(const ConnectionCore&) = delete;
    ConnectionCore& operator=(const ConnectionCore&) = delete;

    // Starts both threads; with `invalid` the connection fails at once without touching the network.
    void start(const std::optional<WebSocketUrl>& url, std::optional<TransportError> invalid);
    // Drops the connection silently and waits for both threads.
    void shutdown();

    void send(Outgoing::Kind kind, std::string_view data, const CancelToken& token);
    void ping(std::string_view payload);
    void close(std::uint16_t code, std::string_view reason);
    WebSocketState state() const;

protected:
    // --- Stream hooks (I/O thread) ---------------------------------------------------------------
    // Starts the coroutine that connects and reads.
    virtual void spawnRun(WebSocketUrl url) = 0;
    // Starts the coroutine that writes the queue.
    virtual void spawnWriter() = 0;
    // Closes the socket under the stream, if there is one.
    virtual void closeSocket() = 0;

    // --- For the stream coroutines (I/O thread) --------------------------------------------------
    void emit(WebSocketEvent event);
    // Queues a message for the handler, unless `maxQueuedEvents` wait already: then the
    // connection is dropped with an error naming the backlog, and false returned.
    bool emitMessage(WebSocketMessage message);
    // The same, unless the waiting events are full (see `eventsNeedRoom`) or `maxQueuedEvents`
    // wait: for pongs, which a server may send unasked and without end while a message is read.
    void emitUnlessFull(WebSocketEvent event);
    // Whether the messages waiting for the handler hold `maxMessageBytes` or more; if so the reader
    // must wait on `readRoom_` (the handler thread wakes it once they hold half of that) before
    // reading on, so that a server cannot fill memory faster than the handler takes its messages.
    bool eventsNeedRoom();
    void startWriter();
    void complete(Outgoing& op, std::optional<TransportError> error);
    // Drops the connection; the coroutines then end and report `error`.
    void abort(TransportError error);
    // Reports the end once, fails what is still queued and lets go of the socket.
    void finish(WebSocketEvent event);
    TransportError failure(std::string what, const boost::system::error_code& ec) const;
    // Arms the time-out of the frame going out now (or of our close handshake).
    void armSendTimer(const char* what, std::chrono::milliseconds timeout);
    void disarmSendTimer();
    void markOpened();

    WebSocketRequest request_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    tcp::resolver resolver_;
    asio::steady_timer connectTimer_;
    asio::steady_timer sendTimer_;
    // Never expires; cancelled to wake a reader waiting for room (see `eventsNeedRoom`).
    asio::steady_timer readRoom_;
    // I/O thread only.
    std::deque<std::shared_ptr<Outgoing>> queue_;
    bool started_ = false;
    bool opened_ = false;
    bool writing_ = false;
    bool closing_ = false; // our close frame is going out
    bool terminal_ = false;
    std::uint64_t sendGeneration_ = 0;
    std::optional<TransportError> abortReason_;

private:
    void enqueue(const std::shared_ptr<Outgoing>& op);
    void push(const std::shared_ptr<Outgoing>& op);
    void cancel(const std::shared_ptr<Outgoing>& op);
    void stopNetworkWork();
    void pumpEvents();
    // Queues `event` unless the handler stopped, or `unlessFull` and the waiting events are full
    // (by bytes or count).
    void emit(WebSocketEvent event, bool unlessFull);
    bool eventsFullLocked() const; // under pumpMutex_
    bool eventsAtCountLocked() const; // under pumpMutex_

    WebSocketEventHandler handler_;

    mutable std::mutex mutex_; // state_ and the outcome of queued frames
    std::condition_variable_any opCv_;
    WebSocketState state_ = WebSocketState::connecting;

    std::mutex pumpMutex_;
    std::condition_variable pumpCv_;
    std::deque<WebSocketEvent> events_;
    std::size_t queuedBytes_ = 0; // held by the events in events_
    bool readerWaiting_ = false;  // the reader waits for room
    bool pumpStopped_ = false;

    std::thread ioThread_;
    std::thread pumpThread_;
};

// A connection over ws:// (BeastWebSocketPlain.cpp); also the one that fails a malformed request.
std::shared_ptr<ConnectionCore> makePlainConnection(WebSocketRequest request, WebSocketEventHandler handler);
// A connection over wss:// (BeastWebSocketTls.cpp).
std::shared_ptr<ConnectionCore> makeTlsConnection(WebSocketRequest request, WebSocketEventHandler handler,
                                                  std::shared_ptr<asio::ssl::context> tls);

} // namespace scrivet::beastws
