#pragma once
// Private to the test backend's sources: the server's state and the coroutines that serve one
// connection. The backend is spread over these sources:
//   TestBackend.cpp                the public API: scripts, gates, peers, routes, recorded requests
//   TestBackendHttp.cpp            accepting, telling TLS from plain, HTTP requests and replies
//   TestBackendSocketSession.hpp   the server's side of a websocket over one stream type
//   TestBackendWebSocketPlain.cpp  ws:// sessions
//   TestBackendWebSocketTls.cpp    wss:// sessions

#include <utility> // before Asio: its awaitable needs std::exchange

#include "Support/TestBackend/TestBackend.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace scrivet::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using HttpRequestMessage = http::request<http::string_body>;

struct PeerAction {
    enum Kind { send, close, drop, pause, resume, raw } kind;
    WebSocketMessage message;
    std::uint16_t code = 0;
    std::string reason;
};

struct WebSocketPeer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    RecordedRequest handshake;
    std::vector<WebSocketMessage> received;
    std::size_t written = 0; // messages sent, handed whole to the socket
    std::optional<Close> close;
    bool ended = false;
    // Hands an action to the connection on the server's thread; empty once either has ended.
    std::function<void(PeerAction)> deliver;

    void act(PeerAction action) {
        std::lock_guard lock(mutex);
        if (deliver) deliver(std::move(action));
    }
};

struct Route {
    std::string method;
    std::string path;
    RouteHandler handler;
};

inline std::string str(beast::string_view s) { return std::string(s.data(), s.size()); }

// Waits on the server's thread without blocking it.
asio::awaitable<void> sleepFor(Millis delay);

// Closes a stream's TCP connection at once.
template <class Stream>
void dropConnection(Stream& stream) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).socket().close(ignored);
}

// Counts connections that ended. Shared with each connection's coroutine, whose frame may outlive
// the server's other state when the server stops.
struct ConnectionEnds {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t count = 0;

    void add() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        cv.notify_all();
    }
};

struct TestBackend::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::atomic<std::size_t> connections{0};
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::vector<Route> routes;
    std::vector<std::pair<std::string, WebSocketScript>> sockets;
    std::vector<RecordedRequest> requests;
    std::deque<std::pair<std::string, std::shared_ptr<WebSocketPeer>>> unclaimedPeers;
    std::vector<std::shared_ptr<WebSocketPeer::State>> peers;
    std::shared_ptr<ConnectionEnds> ends = std::make_shared<ConnectionEnds>();
    bool stopped = false;
    std::optional<Outage> outage; // guarded by `mutex`
    const RandomFaults faults;
    const bool recordRequests;
    std::mt19937_64 faultRandom; // guarded by `mutex`
    InjectedFaults injected;     // guarded by `mutex`

    std::optional<Outage> currentOutage() const {
        std::lock_guard lock(mutex);
        return outage;
    }

    explicit Impl(Options options);
    ~Impl();

    enum class Fault { none, stall, dropUnanswered, dropInReply, unauthorized };
    // The fault of the next HTTP request, counted.
    Fault drawFault();

    void record(const RecordedRequest& request);
    RouteHandler findRoute(const std::string& method, const std::string& path);
    std::optional<WebSocketScript> findSocket(const std::string& path);
    // Hands a peer that opened to waitForWebSocket; false once the server is stopping or down.
    bool addPeer(const std::string& path, const std::shared_ptr<WebSocketPeer::State>& state,
                 const std::shared_ptr<WebSocketPeer>& peer);

    // TestBackendHttp.cpp
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serveConnection(tcp::socket socket);

    // TestBackendWebSocketPlain.cpp and TestBackendWebSocketTls.cpp: serve an upgrade on a
    // stream that has read its request.
    asio::awaitable<void> serveWebSocket(beast::tcp_stream stream, HttpRequestMessage request, RecordedRequest recorded,
                                         WebSocketScript script);
    asio::awaitable<void> serveWebSocket(beast::ssl_stream<beast::tcp_stream> stream, HttpRequestMessage request,
                                         RecordedRequest recorded, WebSocketScript script);
};

} // namespace scrivet::test
