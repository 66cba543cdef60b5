// The writes of the test backend's ws:// sessions.

#include "Support/TestBackend/TestBackendSocketSession.hpp"

namespace scrivet::test {

template asio::awaitable<void> SocketSession<beast::tcp_stream>::writeAll(std::shared_ptr<PlainSocketSession>);

} // namespace scrivet::test
