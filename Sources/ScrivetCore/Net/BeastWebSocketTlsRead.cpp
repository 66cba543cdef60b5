// The read coroutine of wss:// websocket connections.

#include "ScrivetCore/Net/BeastWebSocketTlsStream.hpp"

namespace scrivet::beastws {

template asio::awaitable<void> StreamConnection<TlsWebSocket>::readMessages();

} // namespace scrivet::beastws
