// The writes of the test backend's wss:// sessions.

#include "Support/TestBackend/TestBackendSocketSession.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace scrivet::test {

using TlsSocketSession = SocketSession<beast::ssl_stream<beast::tcp_stream>>;

template asio::awaitable<void> TlsSocketSession::writeAll(std::shared_ptr<TlsSocketSession>);

} // namespace scrivet::test
