#include <utility> // before Asio: its awaitable needs std::exchange

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestCertificates.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace scrivet::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// --- Gate ------------------------------------------------------------------------------------------

struct Gate::State {
    std::atomic<bool> open{false};
};

Gate::Gate() : state_(std::make_shared<State>()) {}
void Gate::open() { state_->open = true; }
bool Gate::isOpen() const { return state_->open; }

// --- Scripted replies ------------------------------------------------------------------------------

ScriptedResponse ScriptedResponse::text(int status, std::string body) {
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = std::move(body);
    return response;
}

ScriptedResponse ScriptedResponse::json(int status, std::string jsonText) {
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = std::move(jsonText);
    return response;
}

ScriptedResponse ScriptedResponse::eventStream(std::vector<BodyPiece> pieces) {
    ScriptedResponse response;
    response.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    response.pieces = std::move(pieces);
    return response;
}

ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Location", std::move(location)}};
    return response;
}

WebSocketScript WebSocketScript::echo() {
    WebSocketScript script;
    script.onMessage = [](WebSocketPeer& peer, const WebSocketMessage& message) { peer.send(message); };
    return script;
}

// --- WebSocketPeer ---------------------------------------------------------------------------------

namespace {
struct PeerAction {
    enum Kind { send, close, drop, pause, resume } kind;
    WebSocketMessage message;
    std::uint16_t code = 0;
    std::string reason;
};
} // namespace

struct WebSocketPeer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    RecordedRequest handshake;
    std::vector<WebSocketMessage> received;
    std::optional<Close> close;
    bool ended = false;
    // Hands an action to the connection on the server's thread; empty once either has ended.
    std::function<void(PeerAction)> deliver;

    void act(PeerAction action) {
        std::lock_guard lock(mutex);
        if (deliver) deliver(std::move(action));
    }
};

WebSocketPeer::WebSocketPeer(std::shared_ptr<State> state) : state_(std::move(state)) {}
const RecordedRequest& WebSocketPeer::handshake() const { return state_->handshake; }
void WebSocketPeer::send(WebSocketMessage message) { state_->act({PeerAction::send, std::move(message)}); }
void WebSocketPeer::close(std::uint16_t code, std::string reason) {
    state_->act({PeerAction::close, {}, code, std::move(reason)});
}
void WebSocketPeer::drop() { state_->act({PeerAction::drop}); }
void WebSocketPeer::pauseReading() { state_->act({PeerAction::pause}); }
void WebSocketPeer::resumeReading() { state_->act({PeerAction::resume}); }

std::vector<WebSocketMessage> WebSocketPeer::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

bool WebSocketPeer::waitForMessages(std::size_t count, Millis timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

std::optional<WebSocketPeer::Close> WebSocketPeer::receivedClose() const {
    std::lock_guard lock(state_->mutex);
    return state_->close;
}

bool WebSocketPeer::waitUntilEnded(Millis timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->ended; });
}

// --- The server ------------------------------------------------------------------------------------

namespace {

struct Route {
    std::string method;
    std::string path;
    RouteHandler handler;
};

std::string str(beast::string_view s) { return std::string(s.data(), s.size()); }

asio::awaitable<void> sleepFor(Millis delay) {
    if (delay.count() <= 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(delay);
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> waitForPiece(const BodyPiece& piece) {
    co_await sleepFor(piece.delay);
    while (piece.gate && !piece.gate->isOpen()) co_await sleepFor(Millis(5));
}

template <class Stream>
void dropConnection(Stream& stream) {
    error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).socket().close(ignored);
}

// The head of a scripted reply, with framing added unless the script wrote its own.
std::string formatHead(const ScriptedResponse& response, bool chunked) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
    head += str(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(response.status))));
    head += "\r\n";
    for (const auto& header : response.headers) head += header.name + ": " + header.value + "\r\n";
    const bool scriptedFraming =
        findHeader(response.headers, "Content-Length") || findHeader(response.headers, "Transfer-Encoding");
    if (!scriptedFraming) {
        if (chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            std::size_t length = response.body.size();
            for (const auto& piece : response.pieces) length += piece.bytes.size();
            head += "Content-Length: " + std::to_string(response.contentLength.value_or(length)) + "\r\n";
        }
    }
    head += "\r\n";
    return head;
}

std::string chunkOf(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string size;
    for (std::size_t n = bytes.size(); n > 0 || size.empty(); n >>= 4) size.insert(size.begin(), hex[n & 0xf]);
    return size + "\r\n" + std::string(bytes) + "\r\n";
}

} // namespace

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
    bool stopped = false;

    explicit Impl(Options options) {
        const auto& certificates = testCertificates();
        tls.use_certificate_chain(asio::buffer(certificates.serverCertificatePem));
        tls.use_private_key(asio::buffer(certificates.serverKeyPem), asio::ssl::context::pem);
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        asio::co_spawn(io, acceptLoop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
            for (auto& peer : peers) {
                std::lock_guard peerLock(peer->mutex);
                peer->deliver = nullptr;
            }
        }
        io.stop();
        thread.join();
    }

    void record(const RecordedRequest& request) {
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        cv.notify_all();
    }

    RouteHandler findRoute(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        for (const auto& route : routes) {
            if (route.path == path && route.method == method) return route.handler;
        }
        for (const auto& route : routes) {
            if (route.path == path && route.method == "*") return route.handler;
        }
        return nullptr;
    }

    std::optional<WebSocketScript> findSocket(const std::string& path) {
        std::lock_guard lock(mutex);
        for (const auto& [socketPath, script] : sockets) {
            if (socketPath == path) return script;
        }
        return std::nullopt;
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            ++connections;
            socket.set_option(tcp::no_delay(true), ec); // streamed pieces go out as they are written
            asio::co_spawn(io, serveConnection(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serveConnection(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        error_code ec;
        const bool isTls = co_await beast::async_detect_ssl(stream, buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (!isTls) {
            co_await serve(stream, buffer, false);
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), tls);
        const std::size_t used = co_await secure.async_handshake(asio::ssl::stream_base::server, buffer.data(),
                                                                 asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        buffer.consume(used);
        co_await serve(secure, buffer, true);
    }

    template <class Stream>
    asio::awaitable<void> serve(Stream& stream, beast::flat_buffer& buffer, bool isTls) {
        for (;;) {
            error_code ec;
            http::request_parser<http::string_body> parser;
            parser.header_limit(1024 * 1024);
            parser.body_limit(256 * 1024 * 1024);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            auto request = parser.release();

            RecordedRequest recorded;
            recorded.method = str(request.method_string());
            const auto target = str(request.target());
            const auto question = target.find('?');
            recorded.path = target.substr(0, question);
            if (question != std::string::npos) recorded.query = target.substr(question + 1);
            for (const auto& field : request) recorded.headers.push_back({str(field.name_string()), str(field.value())});
            recorded.body = request.body();
            recorded.tls = isTls;
            record(recorded);

            if (websocket::is_upgrade(request)) {
                auto script = findSocket(recorded.path);
                if (script && script->rejectStatus == 0) {
                    co_await serveWebSocket(std::move(stream), std::move(request), std::move(recorded), std::move(*script));
                    co_return;
                }
                auto refusal = ScriptedResponse::text(script ? script->rejectStatus : 404, "websocket refused");
                refusal.headers.push_back({"Connection", "close"});
                co_await writeReply(stream, refusal, false);
                dropConnection(stream);
                co_return;
            }

            auto handler = findRoute(recorded.method, recorded.path);
            ScriptedResponse response =
                handler ? handler(recorded) : ScriptedResponse::text(404, "no route for " + recorded.method + " " + recorded.path);
            co_await sleepFor(response.headerDelay);
            const bool keep = co_await writeReply(stream, response, recorded.method == "HEAD");
            if (!keep || !request.keep_alive()) {
                dropConnection(stream);
                co_return;
            }
        }
    }

    // Writes one scripted reply; false when the connection must close after it.
    template <class Stream>
    asio::awaitable<bool> writeReply(Stream& stream, const ScriptedResponse& response, bool headOnly) {
        error_code ec;
        auto token = asio::redirect_error(asio::use_awaitable, ec);
        if (response.raw) {
            co_await asio::async_write(stream, asio::buffer(*response.raw), token);
            co_return false;
        }
        const bool scriptedFraming =
            findHeader(response.headers, "Content-Length") || findHeader(response.headers, "Transfer-Encoding");
        const bool chunked = !scriptedFraming && !response.pieces.empty() && !response.contentLength;
        const std::string head = formatHead(response, chunked);
        co_await asio::async_write(stream, asio::buffer(head), token);
        if (ec) co_return false;
        if (headOnly) co_return true;
        if (!response.body.empty()) {
            co_await asio::async_write(stream, asio::buffer(response.body), token);
            if (ec) co_return false;
        }
        for (const auto& piece : response.pieces) {
            co_await waitForPiece(piece);
            const std::string bytes = chunked ? chunkOf(piece.bytes) : piece.bytes;
            if (piece.bytes.empty() && chunked) continue; // an empty chunk would end the body
            co_await asio::async_write(stream, asio::buffer(bytes), token);
            if (ec) co_return false;
        }
        if (response.dropAfterBody) co_return false;
        if (chunked) {
            co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")), token);
            if (ec) co_return false;
        }
        co_return true;
    }

    // The server's side of one websocket connection.
    template <class Stream>
    struct SocketSession : std::enable_shared_from_this<SocketSession<Stream>> {
        websocket::stream<Stream> ws;
        asio::steady_timer resumeTimer;
        std::deque<PeerAction> outgoing;
        bool writing = false;
        bool paused = false;
        bool dropped = false;

        explicit SocketSession(Stream&& stream) : ws(std::move(stream)), resumeTimer(ws.get_executor()) {}

        void perform(PeerAction action) {
            switch (action.kind) {
            case PeerAction::send:
            case PeerAction::close:
                outgoing.push_back(std::move(action));
                if (!writing) {
                    writing = true;
                    asio::co_spawn(ws.get_executor(), writeAll(this->shared_from_this()), asio::detached);
                }
                return;
            case PeerAction::drop:
                dropped = true;
                dropConnection(ws.next_layer());
                resumeTimer.cancel();
                return;
            case PeerAction::pause: paused = true; return;
            case PeerAction::resume:
                paused = false;
                resumeTimer.cancel();
                return;
            }
        }

        static asio::awaitable<void> writeAll(std::shared_ptr<SocketSession> self) {
            error_code ec;
            while (!self->outgoing.empty()) {
                PeerAction action = std::move(self->outgoing.front());
                self->outgoing.pop_front();
                if (action.kind == PeerAction::close) {
                    co_await self->ws.async_close(
                        websocket::close_reason(static_cast<websocket::close_code>(action.code), action.reason),
                        asio::redirect_error(asio::use_awaitable, ec));
                } else {
                    self->ws.text(action.message.kind == WebSocketMessageKind::text);
                    co_await self->ws.async_write(asio::buffer(action.message.data),
                                                  asio::redirect_error(asio::use_awaitable, ec));
                }
                if (ec) break;
            }
            self->outgoing.clear();
            self->writing = false;
        }
    };

    template <class Stream>
    asio::awaitable<void> serveWebSocket(Stream&& stream, http::request<http::string_body> request,
                                         RecordedRequest recorded, WebSocketScript script) {
        auto session = std::make_shared<SocketSession<std::decay_t<Stream>>>(std::move(stream));
        auto& ws = session->ws;
        error_code ec;
        ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
        ws.set_option(websocket::stream_base::decorator([headers = script.responseHeaders](websocket::response_type& reply) {
            for (const auto& header : headers) reply.insert(header.name, header.value);
        }));
        ws.read_message_max(256 * 1024 * 1024);
        co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;

        auto state = std::make_shared<WebSocketPeer::State>();
        state->handshake = recorded;
        state->deliver = [executor = ws.get_executor(), weak = std::weak_ptr(session)](PeerAction action) {
            asio::post(executor, [weak, action = std::move(action)]() mutable {
                if (auto alive = weak.lock()) alive->perform(std::move(action));
            });
        };
        auto peer = std::make_shared<WebSocketPeer>(state);
        {
            std::lock_guard lock(mutex);
            if (stopped) co_return;
            peers.push_back(state);
            unclaimedPeers.emplace_back(recorded.path, peer);
        }
        cv.notify_all();
        if (script.onOpen) script.onOpen(*peer);

        for (;;) {
            while (session->paused && !session->dropped) {
                session->resumeTimer.expires_at(asio::steady_timer::time_point::max());
                co_await session->resumeTimer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            beast::flat_buffer buffer;
            co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            WebSocketMessage message{ws.got_text() ? WebSocketMessageKind::text : WebSocketMessageKind::binary,
                                     beast::buffers_to_string(buffer.data())};
            {
                std::lock_guard lock(state->mutex);
                state->received.push_back(message);
            }
            state->cv.notify_all();
            if (script.onMessage) script.onMessage(*peer, message);
        }
        {
            std::lock_guard lock(state->mutex);
            if (ec == websocket::error::closed) {
                state->close = WebSocketPeer::Close{ws.reason().code, str(ws.reason().reason)};
            }
            state->ended = true;
            state->deliver = nullptr;
        }
        state->cv.notify_all();
        dropConnection(ws.next_layer());
    }
};

// --- TestBackend -----------------------------------------------------------------------------------

TestBackend::TestBackend() : TestBackend(Options{}) {}
TestBackend::TestBackend(Options options) : impl_(std::make_unique<Impl>(options)) {}
TestBackend::~TestBackend() = default;

std::uint16_t TestBackend::port() const { return impl_->port; }

namespace {
std::string urlOf(std::string_view scheme, std::uint16_t port, std::string_view path) {
    std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
    if (path.empty() || path.front() != '/') url += '/';
    url += path;
    return url;
}
} // namespace

std::string TestBackend::httpUrl(std::string_view path) const { return urlOf("http", port(), path); }
std::string TestBackend::httpsUrl(std::string_view path) const { return urlOf("https", port(), path); }
std::string TestBackend::wsUrl(std::string_view path) const { return urlOf("ws", port(), path); }
std::string TestBackend::wssUrl(std::string_view path) const { return urlOf("wss", port(), path); }
const std::string& TestBackend::certificateAuthorityPem() const { return testCertificates().authorityPem; }

void TestBackend::route(std::string method, std::string path, ScriptedResponse response) {
    route(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

void TestBackend::route(std::string method, std::string path, RouteHandler handler) {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->routes, [&](const Route& r) { return r.method == method && r.path == path; });
    impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void TestBackend::routeSequence(std::string method, std::string path, std::vector<ScriptedResponse> responses) {
    if (responses.empty()) throw std::invalid_argument("routeSequence needs at least one reply");
    auto next = std::make_shared<std::size_t>(0);
    route(std::move(method), std::move(path), [responses = std::move(responses), next](const RecordedRequest&) {
        const auto index = std::min(*next, responses.size() - 1);
        ++*next;
        return responses[index];
    });
}

void TestBackend::webSocket(std::string path, WebSocketScript script) {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->sockets, [&](const auto& entry) { return entry.first == path; });
    impl_->sockets.emplace_back(std::move(path), std::move(script));
}

std::vector<RecordedRequest> TestBackend::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

bool TestBackend::waitForRequests(std::size_t count, Millis timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

void TestBackend::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

std::size_t TestBackend::connectionCount() const { return impl_->connections; }

std::shared_ptr<WebSocketPeer> TestBackend::waitForWebSocket(std::string_view path, Millis timeout) {
    std::unique_lock lock(impl_->mutex);
    std::shared_ptr<WebSocketPeer> found;
    impl_->cv.wait_for(lock, timeout, [&] {
        for (auto it = impl_->unclaimedPeers.begin(); it != impl_->unclaimedPeers.end(); ++it) {
            if (it->first == path) {
                found = it->second;
                impl_->unclaimedPeers.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

} // namespace scrivet::test
