#pragma once
// Private to TestBackendWebSocketPlain.cpp and TestBackendWebSocketTls.cpp: the server's side of one
// websocket connection over a stream type, compiled once for each.

#include "Support/TestBackend/TestBackendServer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace scrivet::test {

namespace websocket = beast::websocket;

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

    // Writes the queued frames and closes.
    static asio::awaitable<void> writeAll(std::shared_ptr<SocketSession> self);
};

template <class Stream>
asio::awaitable<void> serveSocketSession(TestBackend::Impl& impl, Stream stream, HttpRequestMessage request,
                                         RecordedRequest recorded, WebSocketScript script) {
    auto session = std::make_shared<SocketSession<Stream>>(std::move(stream));
    auto& ws = session->ws;
    boost::system::error_code ec;
    if (script.acceptGate) {
        while (!script.acceptGate->isOpen()) co_await sleepFor(Millis(5));
    }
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
    if (!impl.addPeer(recorded.path, state, peer)) co_return;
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

template <class Stream>
asio::awaitable<void> SocketSession<Stream>::writeAll(std::shared_ptr<SocketSession> self) {
    boost::system::error_code ec;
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

} // namespace scrivet::test
