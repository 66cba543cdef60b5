// Websocket connections over plain TCP (ws://): making one, and its connect-and-upgrade coroutine.

#include "ScrivetCore/Net/BeastWebSocketSession.hpp"

namespace scrivet::beastws {

// Compiled in BeastWebSocketPlainFrames.cpp.
extern template asio::awaitable<void> StreamConnection<PlainWebSocket>::readMessages();
extern template asio::awaitable<void> StreamConnection<PlainWebSocket>::writeQueued();

template asio::awaitable<bool> StreamConnection<PlainWebSocket>::connectAndUpgrade(WebSocketUrl);

namespace {

class PlainConnection final : public StreamConnection<PlainWebSocket> {
public:
    using StreamConnection::StreamConnection;

private:
    asio::awaitable<std::optional<TransportError>> secure(const WebSocketUrl&) override { co_return std::nullopt; }
};

} // namespace

std::shared_ptr<ConnectionCore> makePlainConnection(WebSocketRequest request, WebSocketEventHandler handler) {
    return std::make_shared<PlainConnection>(std::move(request), std::move(handler));
}

} // namespace scrivet::beastws
