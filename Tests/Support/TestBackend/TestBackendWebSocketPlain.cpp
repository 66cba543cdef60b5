// The test backend's ws:// sessions.

#include "Support/TestBackend/TestBackendSocketSession.hpp"

namespace scrivet::test {

// Takes over the connection and the upgrade request already read from it; the session code is
// shared with the TLS overload, and only the stream type differs.
asio::awaitable<void> TestBackend::Impl::serveWebSocket(beast::tcp_stream stream, HttpRequestMessage request,
                                                        RecordedRequest recorded, WebSocketScript script) {
    return serveSocketSession(*this, std::move(stream), std::move(request), std::move(recorded), std::move(script));
}

} // namespace scrivet::test
