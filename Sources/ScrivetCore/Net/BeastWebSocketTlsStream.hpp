#pragma once
// Private to the Beast wss:// sources: the TLS websocket stream type.

#include "ScrivetCore/Net/BeastWebSocketSession.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace scrivet::beastws {

using TlsWebSocket = websocket::stream<BoundedTeardownStream<beast::ssl_stream<beast::tcp_stream>>>;

} // namespace scrivet::beastws
