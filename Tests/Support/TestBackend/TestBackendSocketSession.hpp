/*
 * Serves an accepted upgrade from handshake to the end of its TCP connection. One coroutine
 * accepts, publishes the peer and reads, while a second is started on demand to write queued
 * actions. Tests act from any thread: their actions are posted to the stream's executor, so the
 * session's own fields need no lock, and what tests read back lies in the peer state under its
 * mutex. A script with holdOpen swaps the normal reading for a raw frame reader that never answers
 * the client.
 */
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

// One frame from the client, unmasked.
struct ClientFrame {
    std::uint8_t opcode = 0;
    std::string payload;
};
// Takes the first whole frame off `bytes`, if there is one.
inline std::optional<ClientFrame> takeClientFrame(std::string& bytes) {
    // Bytes go through an unsigned type, as a signed char of 0x80 or more would sign-extend and
    // spoil the length arithmetic.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    if (bytes.size() < 2) return std::nullopt;
    std::size_t at = 2;
    std::uint64_t length = byte(1) & 0x7F;
    // A 7-bit length of 126 or 127 means that the real length follows in 2 or 8 bytes, high byte
    // first: 126, 0x01, 0x00 gives 256.
    const std::size_t lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (bytes.size() < at + lengthBytes) return std::nullopt;
    if (lengthBytes > 0) length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | byte(at++);
    const bool masked = (byte(1) & 0x80) != 0;
    const std::size_t maskAt = at;
    if (masked) at += 4;
    // Subtracting instead of adding keeps a huge 64-bit length from overflowing the check. Nothing
    // has been erased yet, so the caller can append more bytes and try again.
    if (bytes.size() < at || bytes.size() - at < length) return std::nullopt;
    ClientFrame frame{static_cast<std::uint8_t>(byte(0) & 0x0F), bytes.substr(at, static_cast<std::size_t>(length))};
    if (masked) {
        // The four mask bytes repeat over the payload, so byte 5 is XORed with mask byte 1.
        for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= bytes[maskAt + i % 4];
    }
    bytes.erase(0, at + static_cast<std::size_t>(length));
    return frame;
}

// Owned by shared_ptr: the serving coroutine and a running writeAll each hold one, while posted
// actions hold only a weak reference.
template <class Stream>
struct SocketSession : std::enable_shared_from_this<SocketSession<Stream>> {
    websocket::stream<Stream> ws;
    asio::steady_timer resumeTimer;
    std::weak_ptr<WebSocketPeer::State> peerState; // counts the messages written
    std::deque<PeerAction> outgoing;
    bool writing = false;
    bool paused = false;
    bool dropped = false;

    explicit SocketSession(Stream&& stream) : ws(std::move(stream)), resumeTimer(ws.get_executor()) {}

    // Must run on the stream's executor. Sends, closes and raw bytes share one queue and one
    // writer, because a Beast stream allows a single write at a time and the order of the actions
    // has to hold.
    void perform(PeerAction action) {
        switch (action.kind) {
        case PeerAction::send:
        case PeerAction::close:
        case PeerAction::raw:
            outgoing.push_back(std::move(action));
            if (!writing) {
                writing = true;
                asio::co_spawn(ws.get_executor(), writeAll(this->shared_from_this()), asio::detached);
            }
            return;
        case PeerAction::drop:
            dropped = true;
            // Closing the socket makes a pending read fail; cancelling the timer wakes a paused
            // reader, which then sees `dropped` and stops waiting.
            dropConnection(ws.next_layer());
            resumeTimer.cancel();
            return;
        // Checked between messages only, so a read already under way still delivers its message.
        case PeerAction::pause: paused = true; return;
        case PeerAction::resume:
            paused = false;
            resumeTimer.cancel();
            return;
        }
    }

    // Writes the queued frames and closes.
    static asio::awaitable<void> writeAll(std::shared_ptr<SocketSession> self);
    // Reads and records the client's frames without answering them, until the connection ends.
    asio::awaitable<void> holdOpen(WebSocketPeer::State& state);
};

template <class Stream>
asio::awaitable<void> serveSocketSession(TestBackend::Impl& impl, Stream stream, HttpRequestMessage request,
                                         RecordedRequest recorded, WebSocketScript script) {
    auto session = std::make_shared<SocketSession<Stream>>(std::move(stream));
    auto& ws = session->ws;
    boost::system::error_code ec;
    // Polled, so the gate can be opened from another thread while the server's thread goes on
    // serving other connections.
    if (script.acceptGate) {
        while (!script.acceptGate->isOpen()) co_await sleepFor(Millis(5));
    }
    // No handshake or idle timeout and no keep-alive pings: a silent connection stays up until a
    // script or the client ends it.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    ws.set_option(websocket::stream_base::decorator([headers = script.responseHeaders](websocket::response_type& reply) {
        for (const auto& header : headers) reply.insert(header.name, header.value);
    }));
    ws.read_message_max(256 * 1024 * 1024);
    co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    auto state = std::make_shared<WebSocketPeer::State>();
    state->handshake = recorded;
    session->peerState = state;
    // The weak reference keeps a peer held by a test from keeping the session alive. Posting never
    // runs the action inside the call, so perform() does not run beneath the state mutex that
    // act() holds.
    state->deliver = [executor = ws.get_executor(), weak = std::weak_ptr(session)](PeerAction action) {
        asio::post(executor, [weak, action = std::move(action)]() mutable {
            if (auto alive = weak.lock()) alive->perform(std::move(action));
        });
    };
    auto peer = std::make_shared<WebSocketPeer>(state);
    if (!impl.addPeer(recorded.path, state, peer)) co_return;
    if (script.onOpen) script.onOpen(*peer);
    if (script.holdOpen) co_await session->holdOpen(*state);

    // Skipped after holdOpen, which leaves `ec` clear, so the close it recorded is not overwritten
    // below.
    while (!script.holdOpen) {
        while (session->paused && !session->dropped) {
            // A timer that never expires serves as a wake-up signal: only a cancel by resume or
            // drop ends the wait. Its error is replaced by the result of the next read.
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
        // Called without the state mutex, since sending through the peer locks it.
        if (script.onMessage) script.onMessage(*peer, message);
    }
    {
        std::lock_guard lock(state->mutex);
        // Only a finished close handshake fills in `close`; after a drop or a network error the
        // peer ends without one.
        if (ec == websocket::error::closed) {
            state->close = WebSocketPeer::Close{ws.reason().code, str(ws.reason().reason)};
        }
        state->ended = true;
        // Actions requested from here on are discarded by act().
        state->deliver = nullptr;
    }
    state->cv.notify_all();
    dropConnection(ws.next_layer());
}

template <class Stream>
asio::awaitable<void> SocketSession<Stream>::writeAll(std::shared_ptr<SocketSession> self) {
    boost::system::error_code ec;
    while (!self->outgoing.empty()) {
        // Moved into the coroutine's frame, because the buffer must stay valid until the write
        // completes.
        PeerAction action = std::move(self->outgoing.front());
        self->outgoing.pop_front();
        if (action.kind == PeerAction::raw) {
            // Written beneath the websocket layer, so the bytes go out without a frame header and
            // are not counted as a message.
            co_await asio::async_write(self->ws.next_layer(), asio::buffer(action.message.data),
                                       asio::redirect_error(asio::use_awaitable, ec));
        } else if (action.kind == PeerAction::close) {
            co_await self->ws.async_close(
                websocket::close_reason(static_cast<websocket::close_code>(action.code), action.reason),
                asio::redirect_error(asio::use_awaitable, ec));
        } else {
            self->ws.text(action.message.kind == WebSocketMessageKind::text);
            co_await self->ws.async_write(asio::buffer(action.message.data),
                                          asio::redirect_error(asio::use_awaitable, ec));
            if (auto state = self->peerState.lock(); state && !ec) {
                std::lock_guard lock(state->mutex);
                ++state->written;
            }
        }
        if (ec) break;
    }
    // After an error the remaining actions are discarded. Nothing suspends between the loop's last
    // check and clearing `writing`, so perform() cannot queue an action that no writer would pick
    // up.
    self->outgoing.clear();
    self->writing = false;
}

template <class Stream>
asio::awaitable<void> SocketSession<Stream>::holdOpen(WebSocketPeer::State& state) {
    boost::system::error_code ec;
    std::string bytes;
    char chunk[4096];
    while (!dropped) {
        // Reading beneath the websocket layer keeps Beast from seeing the client's pings and close
        // frames, which it would answer by itself.
        const auto n = co_await ws.next_layer().async_read_some(asio::buffer(chunk),
                                                                asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        bytes.append(chunk, n);
        // One read may bring several frames or only part of one; an incomplete tail stays in
        // `bytes` for the next read.
        while (auto frame = takeClientFrame(bytes)) {
            std::lock_guard lock(state.mutex);
            if (frame->opcode == 0x8) {
                const auto& p = frame->payload;
                // The code is two bytes, high byte first: 0x03, 0xE8 gives 1000. A close frame
                // without a code is recorded as 0, and any text after the code is the reason.
                const std::uint16_t code = p.size() >= 2 ? static_cast<std::uint16_t>(
                                                               (static_cast<std::uint8_t>(p[0]) << 8) |
                                                               static_cast<std::uint8_t>(p[1]))
                                                         : 0;
                state.close = WebSocketPeer::Close{code, p.size() > 2 ? p.substr(2) : std::string()};
            } else if (frame->opcode == 0x1 || frame->opcode == 0x2) {
                state.received.push_back({frame->opcode == 0x1 ? WebSocketMessageKind::text : WebSocketMessageKind::binary,
                                          std::move(frame->payload)});
            }
            state.cv.notify_all();
        }
    }
    // Over TLS that may have been the end of TLS only (the client's close_notify): TCP stays open
    // until the client, drop() or the backend's end closes it. The socket is read without waiting
    // first, as the end of TCP may have come with the last bytes.
    auto& socket = beast::get_lowest_layer(ws).socket();
    ec = {};
    // Makes the synchronous read below return would_block instead of stalling the server's thread.
    socket.non_blocking(true, ec);
    while (!ec && !dropped) {
        socket.read_some(asio::buffer(chunk), ec);
        if (ec == asio::error::would_block) {
            // A successful wait clears `ec`, so the loop reads again; end of stream or an error
            // ends it. Bytes read here are discarded.
            co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    dropped = true;
}

} // namespace scrivet::test
