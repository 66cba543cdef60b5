// The framing coroutines of ws:// websocket connections: reading messages, writing frames and the
// close handshake. Together because the close handshake reads too.

#include "ScrivetCore/Net/BeastWebSocketSession.hpp"

namespace scrivet::beastws {

template asio::awaitable<void> StreamConnection<PlainWebSocket>::readMessages();
template asio::awaitable<void> StreamConnection<PlainWebSocket>::writeQueued();

} // namespace scrivet::beastws
