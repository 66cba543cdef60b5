#pragma once
// Private to the Beast websocket sources: the coroutines of a connection over one websocket stream
// type. Beast's templates are slow to compile, so per stream type the coroutines are compiled in
// two sources: BeastWebSocket{Plain,Tls}.cpp connect and upgrade (and make the connection),
// BeastWebSocket{Plain,Tls}Frames.cpp read and write. The framing coroutines are named there in
// explicit instantiations and declared `extern template` in the first so that they compile once.

#include <utility> // before Asio: its awaitable needs std::exchange

#include "ScrivetCore/Net/BeastWebSocketConnection.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <functional>

namespace scrivet::beastws {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

// The stream under a websocket stream, with a time limit on the close handshake's last step. Beast
// ends a close (either side's, or the one that follows a frame breaking the protocol) by waiting
// for the server to end the TCP connection (and TLS), without a time limit. Here that wait ends
// after `teardownTimeout` by closing the socket. However the teardown ends, Beast is told it ended
// cleanly and so reports how the close stood (the server's close frame, or the protocol error):
// by then the close frames have been exchanged, or this side has failed the connection, and a
// server that ends TCP without ending TLS (common) or never ends it changes neither.
template <class Next>
class BoundedTeardownStream {
public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    template <class... Args>
    explicit BoundedTeardownStream(Args&&... args) : next_(std::forward<Args>(args)...), timer_(next_.get_executor()) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    // The time the teardown may take, and what to do as it begins.
    void boundTeardown(std::chrono::milliseconds timeout, std::function<void()> onTeardown) {
        teardownTimeout_ = timeout;
        onTeardown_ = std::move(onTeardown);
    }

    template <class Handler>
    friend void async_teardown(beast::role_type role, BoundedTeardownStream& stream, Handler&& handler) {
        if (stream.onTeardown_) stream.onTeardown_();
        stream.timer_.expires_after(stream.teardownTimeout_);
        stream.timer_.async_wait([&stream](const boost::system::error_code& ec) {
            if (ec) return;
            boost::system::error_code ignored;
            beast::get_lowest_layer(stream.next_).socket().close(ignored);
        });
        auto executor = asio::get_associated_executor(handler, stream.get_executor());
        using websocket::async_teardown;
        async_teardown(role, stream.next_,
                       asio::bind_executor(executor, [&stream, handler = std::forward<Handler>(handler)](
                                                         const boost::system::error_code&) mutable {
                           stream.timer_.cancel();
                           std::move(handler)(boost::system::error_code{});
                       }));
    }
    friend void teardown(beast::role_type role, BoundedTeardownStream& stream, boost::system::error_code& ec) {
        using websocket::teardown;
        teardown(role, stream.next_, ec);
    }

private:
    Next next_;
    asio::steady_timer timer_;
    std::chrono::milliseconds teardownTimeout_{5'000};
    std::function<void()> onTeardown_;
};

template <class WS>
class StreamConnection : public ConnectionCore {
public:
    template <class... StreamArgs>
    StreamConnection(WebSocketRequest request, WebSocketEventHandler handler, StreamArgs&&... streamArgs)
        : ConnectionCore(std::move(request), std::move(handler)), ws_(io_, std::forward<StreamArgs>(streamArgs)...) {}

protected:
    // The steps between the TCP connection and the upgrade (TLS for wss); what it returns ends
    // the attempt.
    virtual asio::awaitable<std::optional<TransportError>> secure(const WebSocketUrl& url) = 0;

    void spawnRun(WebSocketUrl url) override {
        asio::co_spawn(io_, run(std::move(url)),
                       [](const std::exception_ptr& error) { logCoroutineError("connect and read", error); });
    }

    void spawnWriter() override {
        asio::co_spawn(io_, writeQueued(), [](const std::exception_ptr& error) { logCoroutineError("write", error); });
    }

    void closeSocket() override {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    WS ws_;

private:
    asio::awaitable<void> run(WebSocketUrl url) {
        auto self = shared_from_this();
        started_ = true;
        if (terminal_) co_return;
        if (co_await connectAndUpgrade(std::move(url))) co_await readMessages();
    }

    // The end after the server's close frame: closed with its code, or failed for a code the
    // protocol does not allow (0 stands for a close frame without a code).
    WebSocketEvent closedEvent() const {
        const auto code = ws_.reason().code;
        if (code != 0 && !isSendableCloseCode(code)) return WebSocketFailed{forbiddenCloseCodeError(code)};
        return WebSocketClosed{code, std::string(ws_.reason().reason.data(), ws_.reason().reason.size())};
    }

    // What a read or close that ended with `ec` reports.
    TransportError endError(std::string what, const error_code& ec) const {
        if (!abortReason_ && ec == websocket::error::bad_close_code) return forbiddenCloseCodeError(std::nullopt);
        return failure(std::move(what), ec);
    }

    // Connects, secures and upgrades; false when the connection ended instead (reported).
    asio::awaitable<bool> connectAndUpgrade(WebSocketUrl url);
    // Reads messages until the connection ends, and reports that end.
    asio::awaitable<void> readMessages();
    // Sends the queued frames in order.
    asio::awaitable<void> writeQueued();
};

template <class WS>
asio::awaitable<bool> StreamConnection<WS>::connectAndUpgrade(WebSocketUrl url) {
    auto self = shared_from_this();
    error_code ec;
    connectTimer_.expires_after(request_.connectTimeout);
    connectTimer_.async_wait([this, self](const error_code& timerEc) {
        if (!timerEc && !opened_) abort(TransportError::timedOut("the websocket connection timed out"));
    });

    const auto endpoints =
        co_await resolver_.async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || abortReason_) {
        finish(WebSocketFailed{failure("could not resolve " + url.host, ec)});
        co_return false;
    }
    co_await beast::get_lowest_layer(ws_).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || abortReason_) {
        finish(WebSocketFailed{failure("could not connect to " + url.host + ":" + url.port, ec)});
        co_return false;
    }
    // Frames (audio above all) go out as they are written, not batched by Nagle's algorithm.
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);

    if (auto error = co_await secure(url)) {
        finish(WebSocketFailed{std::move(*error)});
        co_return false;
    }

    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([headers = request_.headers](websocket::request_type& req) {
        for (const auto& header : headers) req.insert(header.name, header.value);
    }));
    ws_.read_message_max(request_.maxMessageBytes);
    // The close handshake's last step is bounded there; the time-out of our own close ends with it.
    ws_.next_layer().boundTeardown(request_.closeTimeout, [this] { disarmSendTimer(); });
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) emitUnlessFull(WebSocketPong{std::string(payload.data(), payload.size())});
        // A close frame with a code no endpoint may send fails the connection; Beast would echo it.
        if (kind == websocket::frame_type::close && ws_.reason().code != 0 && !isSendableCloseCode(ws_.reason().code)) {
            abort(forbiddenCloseCodeError(ws_.reason().code));
        }
    });
    websocket::response_type response;
    co_await ws_.async_handshake(response, url.hostHeader, url.target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::upgrade_declined && !abortReason_) {
        finish(WebSocketFailed{TransportError::other("the websocket upgrade was refused with HTTP status " +
                                                     std::to_string(response.result_int()))});
        co_return false;
    }
    if (ec || abortReason_) {
        finish(WebSocketFailed{failure("the websocket upgrade failed", ec)});
        co_return false;
    }
    HttpHeaders headers;
    for (const auto& field : response) {
        std::string value(field.value().data(), field.value().size());
        if (!Text::isValidUTF8(value)) {
            finish(WebSocketFailed{TransportError::other("a websocket upgrade header is not valid UTF-8")});
            co_return false;
        }
        headers.push_back({std::string(field.name_string().data(), field.name_string().size()), std::move(value)});
    }
    markOpened();
    emit(WebSocketOpened{std::move(headers)});
    startWriter();
    co_return true;
}

template <class WS>
asio::awaitable<void> StreamConnection<WS>::readMessages() {
    auto self = shared_from_this();
    error_code ec;
    for (;;) {
        beast::flat_buffer buffer;
        co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        // A backlog drops the connection; the end below reports why.
        if (!emitMessage(WebSocketMessage{ws_.got_text() ? WebSocketMessageKind::text : WebSocketMessageKind::binary,
                                          beast::buffers_to_string(buffer.data())}))
            break;
        // Reads on only once the handler has made room; a dropped connection wakes the wait and
        // the next read then fails.
        while (!abortReason_ && !terminal_ && eventsNeedRoom()) {
            error_code woken;
            co_await readRoom_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
        }
    }
    if (ec == websocket::error::closed && !abortReason_) co_return finish(closedEvent());
    // Beast ends a read that was waiting when our own close handshake completes; the writer
    // reports that end.
    if (ec == asio::error::operation_aborted && closing_ && !abortReason_) co_return;
    if (ec == websocket::error::message_too_big && !abortReason_) {
        co_return finish(WebSocketFailed{TransportError::other(
            "a websocket message is larger than " + std::to_string(request_.maxMessageBytes) + " bytes")});
    }
    finish(WebSocketFailed{endError("the websocket connection failed", ec)});
}

template <class WS>
asio::awaitable<void> StreamConnection<WS>::writeQueued() {
    auto self = shared_from_this();
    error_code ec;
    while (!queue_.empty() && !terminal_) {
        auto op = queue_.front();
        op->started = true; // the first one already was, by startWriter
        if (op->kind == Outgoing::close) {
            // The close completes once the peer has answered, or fails after the close time-out.
            closing_ = true;
            armSendTimer("the websocket close handshake timed out", request_.closeTimeout);
            co_await ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(op->closeCode), op->data),
                                     asio::redirect_error(asio::use_awaitable, ec));
            if (!queue_.empty() && queue_.front() == op) queue_.pop_front();
            complete(*op, std::nullopt);
            if (ec || abortReason_) finish(WebSocketFailed{endError("the websocket close failed", ec)});
            else finish(closedEvent());
            break;
        }
        armSendTimer("the websocket send timed out", request_.sendTimeout);
        if (op->kind == Outgoing::ping) {
            co_await ws_.async_ping(websocket::ping_data(op->data), asio::redirect_error(asio::use_awaitable, ec));
        } else {
            ws_.text(op->kind == Outgoing::text);
            co_await ws_.async_write(asio::buffer(op->data), asio::redirect_error(asio::use_awaitable, ec));
        }
        disarmSendTimer();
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

using PlainWebSocket = websocket::stream<BoundedTeardownStream<beast::tcp_stream>>;

} // namespace scrivet::beastws
