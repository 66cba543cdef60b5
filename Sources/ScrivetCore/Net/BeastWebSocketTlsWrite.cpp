// The write coroutine of wss:// websocket connections.

#include "ScrivetCore/Net/BeastWebSocketTlsStream.hpp"

namespace scrivet::beastws {

template asio::awaitable<void> StreamConnection<TlsWebSocket>::writeQueued();

} // namespace scrivet::beastws
