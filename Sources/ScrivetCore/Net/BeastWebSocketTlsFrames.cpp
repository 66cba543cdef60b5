// The framing coroutines of wss:// websocket connections: reading messages, writing frames and the
// close handshake. Together because the close handshake reads too.

#include "ScrivetCore/Net/BeastWebSocketTlsStream.hpp"

namespace scrivet::beastws {

template asio::awaitable<void> StreamConnection<TlsWebSocket>::readMessages();
template asio::awaitable<void> StreamConnection<TlsWebSocket>::writeQueued();

} // namespace scrivet::beastws
