// The test backend's wss:// sessions.

#include "Support/TestBackend/TestBackendSocketSession.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace scrivet::test {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using TlsSocketSession = SocketSession<TlsStream>;

// Compiled in TestBackendWebSocketTlsWrite.cpp.
extern template asio::awaitable<void> SocketSession<TlsStream>::writeAll(std::shared_ptr<TlsSocketSession>);

asio::awaitable<void> TestBackend::Impl::serveWebSocket(beast::ssl_stream<beast::tcp_stream> stream,
                                                        HttpRequestMessage request, RecordedRequest recorded,
                                                        WebSocketScript script) {
    return serveSocketSession(*this, std::move(stream), std::move(request), std::move(recorded), std::move(script));
}

} // namespace scrivet::test
