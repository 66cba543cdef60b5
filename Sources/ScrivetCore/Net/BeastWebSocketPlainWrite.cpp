// The write coroutine of ws:// websocket connections.

#include "ScrivetCore/Net/BeastWebSocketSession.hpp"

namespace scrivet::beastws {

template asio::awaitable<void> StreamConnection<PlainWebSocket>::writeQueued();

} // namespace scrivet::beastws
