// The test backend's wss:// sessions.

#include "Support/TestBackend/TestBackendSocketSession.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace scrivet::test {

// The stream arrives with its TLS layer, so the shared session code reads and writes through it.
// Everything is moved into the session, which leaves this coroutine's parameters without their
// contents.
asio::awaitable<void> TestBackend::Impl::serveWebSocket(beast::ssl_stream<beast::tcp_stream> stream,
                                                        HttpRequestMessage request, RecordedRequest recorded,
                                                        WebSocketScript script) {
    return serveSocketSession(*this, std::move(stream), std::move(request), std::move(recorded), std::move(script));
}

} // namespace scrivet::test
