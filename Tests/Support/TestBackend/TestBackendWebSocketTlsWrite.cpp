// The writes of the test backend's wss:// sessions.

#include "Support/TestBackend/TestBackendSocketSession.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace scrivet::test {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using TlsSocketSession = SocketSession<TlsStream>;

template asio::awaitable<void> SocketSession<TlsStream>::writeAll(std::shared_ptr<TlsSocketSession>);

} // namespace scrivet::test
