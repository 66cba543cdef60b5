// The Boost.Beast implementation of WebSocketClient. Each connection runs its network work on an
// I/O thread of its own (one coroutine connects and reads; one writer drains the send queue) and
// hands its events to a second thread, so a handler may block or send without stalling the reads.

#include <utility> // before Asio: its awaitable needs std::exchange

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace scrivet {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kMaxCloseReasonBytes = 123;
constexpr std::size_t kMaxPingPayloadBytes = 125;

struct WebSocketUrl {
    bool secure = false;
    std::string host; // without brackets
    std::string port;
    std::string target;
    std::string hostHeader;
};

bool asciiIEquals(std::string_view a, std::string_view b) { return headerNameEquals(a, b); }

std::optional<WebSocketUrl> parseUrl(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    WebSocketUrl out;
    const auto scheme = url.substr(0, schemeEnd);
    if (asciiIEquals(scheme, "wss")) out.secure = true;
    else if (!asciiIEquals(scheme, "ws")) return std::nullopt;
    auto rest = url.substr(schemeEnd + 3);
    if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    const auto authorityEnd = rest.find_first_of("/?");
    const auto authority = rest.substr(0, authorityEnd);
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host;
    std::string_view port;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) return std::nullopt;
    }
    if (!port.empty()) {
        if (port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
    }
    for (char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
    }
    const std::string_view defaultPort = out.secure ? "443" : "80";
    out.host = std::string(host);
    out.port = std::string(port.empty() ? defaultPort : port);
    out.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
    out.hostHeader = std::string(authority.substr(0, authority.size() - (port.empty() ? 0 : port.size() + 1)));
    if (!port.empty() && port != defaultPort) out.hostHeader += ":" + std::string(port);
    return out;
}

// A close code an endpoint may send (RFC 6455, section 7.4).
bool isSendableCloseCode(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014 && code != 1012 && code != 1013) ||
           (code >= 3000 && code <= 4999) || code == 1012 || code == 1013;
}

// Cuts a reason to the frame's limit without splitting a UTF-8 sequence.
std::string fittedReason(std::string_view reason) {
    if (reason.size() <= kMaxCloseReasonBytes) return std::string(reason);
    std::size_t end = kMaxCloseReasonBytes;
    while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
    return std::string(reason.substr(0, end));
}

TransportError closedError() { return TransportError::other("the websocket is closed"); }

// One queued frame and its outcome.
struct Outgoing {
    enum Kind { text, binary, ping, close } kind;
    std::string data;
    std::uint16_t closeCode = 1000;
    bool started = false; // I/O thread only
    bool done = false;    // under Connection::mutex_
    std::optional<TransportError> error;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(WebSocketRequest request, WebSocketEventHandler handler, std::shared_ptr<asio::ssl::context> tls)
        : request_(std::move(request)), handler_(std::move(handler)), tls_(std::move(tls)),
          work_(asio::make_work_guard(io_)), resolver_(io_), connectTimer_(io_), sendTimer_(io_) {}

    void start() {
        auto self = shared_from_this();
        pumpThread_ = std::thread([self] { self->pumpEvents(); });
        const auto url = parseUrl(request_.url);
        std::optional<TransportError> invalid;
        if (!url) invalid = TransportError::other("invalid websocket URL \"" + request_.url + "\"");
        for (const auto& header : request_.headers) {
            if (!invalid && (!isValidHeaderName(header.name) || !isValidHeaderValue(header.value))) {
                invalid = TransportError::other("invalid request header \"" + header.name + "\"");
            }
        }
        if (invalid) {
            asio::post(io_, [self, error = *invalid] { self->finish(WebSocketFailed{error}); });
        } else if (url->secure) {
            secure_.emplace(io_, *tls_);
            asio::co_spawn(io_, self->run(*secure_, *url), asio::detached);
        } else {
            plain_.emplace(io_);
            asio::co_spawn(io_, self->run(*plain_, *url), asio::detached);
        }
        ioThread_ = std::thread([self] { self->io_.run(); });
    }

    // Drops the connection silently and waits for both threads.
    void shutdown() {
        {
            std::lock_guard lock(pumpMutex_);
            pumpStopped_ = true;
            events_.clear();
        }
        pumpCv_.notify_all();
        asio::post(io_, [self = shared_from_this()] { self->abort(TransportError::cancelled()); });
        work_.reset();
        if (ioThread_.joinable()) ioThread_.join();
        if (pumpThread_.joinable()) {
            if (pumpThread_.get_id() == std::this_thread::get_id()) pumpThread_.detach();
            else pumpThread_.join();
        }
    }

    void send(Outgoing::Kind kind, std::string_view data, const CancelToken& token) {
        if (kind == Outgoing::text && !Text::isValidUTF8(data)) {
            throw TransportError::other("a websocket text message must be valid UTF-8");
        }
        auto op = std::make_shared<Outgoing>(Outgoing{kind, std::string(data)});
        enqueue(op);
        std::unique_lock lock(mutex_);
        if (!opCv_.wait(lock, token, [&] { return op->done; })) {
            lock.unlock();
            asio::post(io_, [self = shared_from_this(), op] { self->cancel(op); });
            lock.lock();
            opCv_.wait(lock, [&] { return op->done; });
        }
        if (op->error) throw *op->error;
    }

    void ping(std::string_view payload) {
        if (payload.size() > kMaxPingPayloadBytes) throw TransportError::other("a websocket ping payload is too long");
        enqueue(std::make_shared<Outgoing>(Outgoing{Outgoing::ping, std::string(payload)}));
    }

    void close(std::uint16_t code, std::string_view reason) {
        if (!isSendableCloseCode(code)) throw TransportError::other("invalid websocket close code " + std::to_string(code));
        auto op = std::make_shared<Outgoing>(Outgoing{Outgoing::close, fittedReason(reason), code});
        bool abandon = false;
        {
            std::lock_guard lock(mutex_);
            if (state_ == WebSocketState::closing || state_ == WebSocketState::closed) return;
            abandon = state_ == WebSocketState::connecting;
            state_ = WebSocketState::closing;
        }
        auto self = shared_from_this();
        if (abandon) {
            asio::post(io_, [self] {
                self->abort({TransportErrorKind::cancelled, "the websocket was closed before it opened"});
            });
        } else {
            asio::post(io_, [self, op] { self->push(op); });
        }
    }

    WebSocketState state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

private:
    // --- Caller side ---------------------------------------------------------------------------------

    void enqueue(const std::shared_ptr<Outgoing>& op) {
        {
            std::lock_guard lock(mutex_);
            if (state_ == WebSocketState::closing || state_ == WebSocketState::closed) throw closedError();
        }
        asio::post(io_, [self = shared_from_this(), op] { self->push(op); });
    }

    // --- Events --------------------------------------------------------------------------------------

    void emit(WebSocketEvent event) {
        {
            std::lock_guard lock(pumpMutex_);
            if (pumpStopped_) return;
            events_.push_back(std::move(event));
        }
        pumpCv_.notify_all();
    }

    void pumpEvents() {
        for (;;) {
            WebSocketEvent event;
            {
                std::unique_lock lock(pumpMutex_);
                pumpCv_.wait(lock, [&] { return pumpStopped_ || !events_.empty(); });
                if (pumpStopped_) return;
                event = std::move(events_.front());
                events_.pop_front();
            }
            if (handler_) {
                try {
                    handler_(event);
                } catch (...) {
                    // A handler's failure is its own; the connection goes on.
                }
            }
            if (std::holds_alternative<WebSocketClosed>(event) || std::holds_alternative<WebSocketFailed>(event)) {
                return;
            }
        }
    }

    // --- I/O thread ----------------------------------------------------------------------------------

    template <class F>
    void withStream(F&& f) {
        if (plain_) f(*plain_);
        else if (secure_) f(*secure_);
    }

    void push(const std::shared_ptr<Outgoing>& op) {
        if (terminal_) {
            complete(*op, closedError());
            return;
        }
        queue_.push_back(op);
        if (opened_) startWriter();
    }

    // Starts the writer unless it runs. The frame at the head counts as going out from here on:
    // cancelling it drops the connection, while frames behind it can still be taken back.
    void startWriter() {
        if (writing_ || queue_.empty()) return;
        writing_ = true;
        queue_.front()->started = true;
        withStream([&](auto& ws) { asio::co_spawn(io_, shared_from_this()->writeQueued(ws), asio::detached); });
    }

    void cancel(const std::shared_ptr<Outgoing>& op) {
        if (op->done) return;
        if (!op->started) {
            std::erase(queue_, op);
            complete(*op, TransportError::cancelled());
            return;
        }
        abort(TransportError::cancelled());
    }

    void complete(Outgoing& op, std::optional<TransportError> error) {
        {
            std::lock_guard lock(mutex_);
            op.done = true;
            op.error = std::move(error);
        }
        opCv_.notify_all();
    }

    // Cancels what waits on the network and closes the socket under it.
    void stopNetworkWork() {
        resolver_.cancel();
        connectTimer_.cancel();
        sendTimer_.cancel();
        withStream([](auto& ws) {
            error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
        });
    }

    // Drops the connection; the coroutines then end and report `error`.
    void abort(TransportError error) {
        if (terminal_) return;
        if (!abortReason_) abortReason_ = std::move(error);
        stopNetworkWork();
        if (!started_) finish(WebSocketFailed{*abortReason_}); // nothing is running to report it
    }

    // Reports the end once, fails what is still queued and lets go of the socket.
    void finish(WebSocketEvent event) {
        if (terminal_) return;
        terminal_ = true;
        {
            std::lock_guard lock(mutex_);
            state_ = WebSocketState::closed;
        }
        const TransportError queuedError =
            std::holds_alternative<WebSocketFailed>(event) ? std::get<WebSocketFailed>(event).error : closedError();
        for (auto& op : queue_) complete(*op, queuedError);
        queue_.clear();
        stopNetworkWork();
        emit(std::move(event));
    }

    TransportError failure(std::string what, const error_code& ec) const {
        if (abortReason_) return *abortReason_;
        return TransportError::other(std::move(what) + ": " + ec.message());
    }

    template <class WS>
    asio::awaitable<void> run(WS& ws, WebSocketUrl url) {
        auto self = shared_from_this();
        started_ = true;
        if (terminal_) co_return;
        error_code ec;
        connectTimer_.expires_after(request_.connectTimeout);
        connectTimer_.async_wait([self](const error_code& timerEc) {
            if (!timerEc && !self->opened_) self->abort(TransportError::timedOut("the websocket connection timed out"));
        });

        const auto endpoints =
            co_await resolver_.async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || abortReason_) co_return finish(WebSocketFailed{failure("could not resolve " + url.host, ec)});
        co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || abortReason_) {
            co_return finish(WebSocketFailed{failure("could not connect to " + url.host + ":" + url.port, ec)});
        }
        // Frames (audio above all) go out as they are written, not batched by Nagle's algorithm.
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);

        if constexpr (!std::is_same_v<WS, websocket::stream<beast::tcp_stream>>) {
            SSL* ssl = ws.next_layer().native_handle();
            error_code addressEc;
            asio::ip::make_address(url.host, addressEc);
            if (addressEc) {
                SSL_set_tlsext_host_name(ssl, url.host.c_str());
                SSL_set1_host(ssl, url.host.c_str());
            } else {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
            }
            ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
            co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                     asio::redirect_error(asio::use_awaitable, ec));
            if (ec || abortReason_) {
                const long verify = SSL_get_verify_result(ssl);
                if (!abortReason_ && verify != X509_V_OK) {
                    co_return finish(WebSocketFailed{TransportError(
                        TransportErrorKind::certificate,
                        std::string("the server certificate is not trusted: ") + X509_verify_cert_error_string(verify))});
                }
                co_return finish(WebSocketFailed{failure("the TLS handshake failed", ec)});
            }
        }

        ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
        ws.set_option(websocket::stream_base::decorator([headers = request_.headers](websocket::request_type& req) {
            for (const auto& header : headers) req.insert(header.name, header.value);
        }));
        ws.read_message_max(request_.maxMessageBytes);
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong) emit(WebSocketPong{std::string(payload.data(), payload.size())});
        });
        websocket::response_type response;
        co_await ws.async_handshake(response, url.hostHeader, url.target, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == websocket::error::upgrade_declined && !abortReason_) {
            co_return finish(WebSocketFailed{TransportError::other("the websocket upgrade was refused with HTTP status " +
                                                                   std::to_string(response.result_int()))});
        }
        if (ec || abortReason_) co_return finish(WebSocketFailed{failure("the websocket upgrade failed", ec)});
        HttpHeaders headers;
        for (const auto& field : response) {
            const std::string value(field.value().data(), field.value().size());
            if (!Text::isValidUTF8(value)) {
                co_return finish(WebSocketFailed{TransportError::other("a websocket upgrade header is not valid UTF-8")});
            }
            headers.push_back({std::string(field.name_string().data(), field.name_string().size()), value});
        }
        connectTimer_.cancel();
        opened_ = true;
        {
            std::lock_guard lock(mutex_);
            if (state_ == WebSocketState::connecting) state_ = WebSocketState::open;
        }
        emit(WebSocketOpened{std::move(headers)});
        startWriter();

        for (;;) {
            beast::flat_buffer buffer;
            co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            emit(WebSocketMessage{ws.got_text() ? WebSocketMessageKind::text : WebSocketMessageKind::binary,
                                  beast::buffers_to_string(buffer.data())});
        }
        if (ec == websocket::error::closed && !abortReason_) {
            co_return finish(WebSocketClosed{ws.reason().code, std::string(ws.reason().reason.data(), ws.reason().reason.size())});
        }
        // Beast ends a read that was waiting when our own close handshake completes; the writer
        // reports that end.
        if (ec == asio::error::operation_aborted && closing_ && !abortReason_) co_return;
        if (ec == websocket::error::message_too_big && !abortReason_) {
            co_return finish(WebSocketFailed{TransportError::other(
                "a websocket message is larger than " + std::to_string(request_.maxMessageBytes) + " bytes")});
        }
        finish(WebSocketFailed{failure("the websocket connection failed", ec)});
    }

    // Arms the send time-out for the frame going out now.
    void armSendTimer(const char* what) {
        const auto generation = ++sendGeneration_;
        sendTimer_.expires_after(request_.sendTimeout);
        sendTimer_.async_wait([self = shared_from_this(), generation, what](const error_code& ec) {
            if (!ec && generation == self->sendGeneration_) self->abort(TransportError::timedOut(what));
        });
    }

    template <class WS>
    asio::awaitable<void> writeQueued(WS& ws) {
        auto self = shared_from_this();
        error_code ec;
        while (!queue_.empty() && !terminal_) {
            auto op = queue_.front();
            op->started = true; // the first one already was, by startWriter
            if (op->kind == Outgoing::close) {
                // The close completes once the peer has answered, or fails after the send time-out.
                closing_ = true;
                armSendTimer("the websocket close handshake timed out");
                co_await ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(op->closeCode), op->data),
                                        asio::redirect_error(asio::use_awaitable, ec));
                if (!queue_.empty() && queue_.front() == op) queue_.pop_front();
                complete(*op, std::nullopt);
                if (ec || abortReason_) finish(WebSocketFailed{failure("the websocket close failed", ec)});
                else finish(WebSocketClosed{ws.reason().code, std::string(ws.reason().reason.data(), ws.reason().reason.size())});
                break;
            } else {
                armSendTimer("the websocket send timed out");
                if (op->kind == Outgoing::ping) {
                    co_await ws.async_ping(websocket::ping_data(op->data), asio::redirect_error(asio::use_awaitable, ec));
                } else {
                    ws.text(op->kind == Outgoing::text);
                    co_await ws.async_write(asio::buffer(op->data), asio::redirect_error(asio::use_awaitable, ec));
                }
                ++sendGeneration_;
                sendTimer_.cancel();
            }
            if (!queue_.empty() && queue_.front() == op) queue_.pop_front();
            if (ec || abortReason_) {
                const auto error = failure("the websocket send failed", ec);
                complete(*op, error);
                abort(error);
                break;
            }
            complete(*op, std::nullopt);
        }
        writing_ = false;
    }

    WebSocketRequest request_;
    WebSocketEventHandler handler_;
    std::shared_ptr<asio::ssl::context> tls_;

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    tcp::resolver resolver_;
    asio::steady_timer connectTimer_;
    asio::steady_timer sendTimer_;
    std::optional<websocket::stream<beast::tcp_stream>> plain_;
    std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure_;
    // I/O thread only.
    std::deque<std::shared_ptr<Outgoing>> queue_;
    bool started_ = false;
    bool opened_ = false;
    bool writing_ = false;
    bool closing_ = false; // our close frame is going out
    bool terminal_ = false;
    std::uint64_t sendGeneration_ = 0;
    std::optional<TransportError> abortReason_;

    mutable std::mutex mutex_; // state_ and the outcome of queued frames
    std::condition_variable_any opCv_;
    WebSocketState state_ = WebSocketState::connecting;

    std::mutex pumpMutex_;
    std::condition_variable pumpCv_;
    std::deque<WebSocketEvent> events_;
    bool pumpStopped_ = false;

    std::thread ioThread_;
    std::thread pumpThread_;
};

class BeastWebSocketConnection final : public WebSocketConnection {
public:
    explicit BeastWebSocketConnection(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
    ~BeastWebSocketConnection() override { connection_->shutdown(); }

    void sendText(std::string_view text, const CancelToken& token) override {
        connection_->send(Outgoing::text, text, token);
    }
    void sendBinary(std::string_view bytes, const CancelToken& token) override {
        connection_->send(Outgoing::binary, bytes, token);
    }
    void ping(std::string_view payload) override { connection_->ping(payload); }
    void close(std::uint16_t code, std::string_view reason) override { connection_->close(code, reason); }
    WebSocketState state() const override { return connection_->state(); }

private:
    std::shared_ptr<Connection> connection_;
};

class BeastWebSocketClient final : public WebSocketClient {
public:
    explicit BeastWebSocketClient(const WebSocketClientOptions& options)
        : tls_(std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client)) {
        error_code ec;
        if (options.tls.trustedCertificatesPem.empty()) {
            tls_->set_default_verify_paths(ec);
        } else {
            tls_->add_certificate_authority(asio::buffer(options.tls.trustedCertificatesPem), ec);
        }
        if (ec) throw TransportError::other("the trusted certificates could not be loaded: " + ec.message());
        tls_->set_verify_mode(asio::ssl::verify_peer);
    }

    std::unique_ptr<WebSocketConnection> connect(WebSocketRequest request, WebSocketEventHandler handler) override {
        auto connection = std::make_shared<Connection>(std::move(request), std::move(handler), tls_);
        connection->start();
        return std::make_unique<BeastWebSocketConnection>(std::move(connection));
    }

private:
    std::shared_ptr<asio::ssl::context> tls_;
};

} // namespace

std::shared_ptr<WebSocketClient> makeBeastWebSocketClient(WebSocketClientOptions options) {
    return std::make_shared<BeastWebSocketClient>(options);
}

} // namespace scrivet
