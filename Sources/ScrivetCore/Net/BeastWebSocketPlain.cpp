// Websocket connections over plain TCP (ws://).

#include "ScrivetCore/Net/BeastWebSocketSession.hpp"

namespace scrivet::beastws {

namespace {

class PlainConnection final : public StreamConnection<websocket::stream<beast::tcp_stream>> {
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
