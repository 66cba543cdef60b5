#include "ScrivetCore/Net/WebSocketClient.hpp"

#include <mutex>

namespace scrivet {

namespace {

// Lets the stream's end reach the connection for as long as the connection exists.
struct ConnectionLink {
    std::mutex mutex;
    WebSocketConnection* connection = nullptr;
    // Stopped before the connection goes, so that its event thread, waiting for room in the
    // stream, does not hold up the connection's end.
    CancelSource dropped;
};

// Events waiting in a connection's stream; beyond them the connection stops reading.
constexpr std::size_t streamCapacity = 8;

// Forwards to the real connection, and cuts the link before that connection goes.
class LinkedConnection final : public WebSocketConnection {
public:
    LinkedConnection(std::unique_ptr<WebSocketConnection> inner, std::shared_ptr<ConnectionLink> link)
        : inner_(std::move(inner)), link_(std::move(link)) {
        std::lock_guard lock(link_->mutex);
        link_->connection = inner_.get();
    }
    ~LinkedConnection() override {
        link_->dropped.request_stop();
        {
            std::lock_guard lock(link_->mutex);
            link_->connection = nullptr;
        }
        inner_.reset();
    }

    void sendText(std::string_view text, const CancelToken& token) override { inner_->sendText(text, token); }
    void sendBinary(std::string_view bytes, const CancelToken& token) override { inner_->sendBinary(bytes, token); }
    void ping(std::string_view payload) override { inner_->ping(payload); }
    void close(std::uint16_t code, std::string_view reason) override { inner_->close(code, reason); }
    WebSocketState state() const override { return inner_->state(); }

private:
    std::unique_ptr<WebSocketConnection> inner_;
    std::shared_ptr<ConnectionLink> link_;
};

bool isTerminal(const WebSocketEvent& event) {
    return std::holds_alternative<WebSocketClosed>(event) || std::holds_alternative<WebSocketFailed>(event);
}

} // namespace

WebSocketEventStream WebSocketClient::connectStream(WebSocketRequest request) {
    auto made = AsyncStream<WebSocketEvent>::makeStream();
    AsyncStream<WebSocketEvent> events = std::move(made.first);
    const StreamContinuation<WebSocketEvent> continuation = made.second;
    auto link = std::make_shared<ConnectionLink>();
    // close() only queues the handshake and returns, so it may run under the link's lock.
    continuation.setOnTermination([link] {
        std::lock_guard lock(link->mutex);
        if (link->connection) link->connection->close(1000);
    });
    // The handler runs on the connection's event thread: waiting there for room stops the reads.
    auto connection = connect(std::move(request), [continuation, dropped = link->dropped.get_token()](const WebSocketEvent& event) {
        // False once the consumer stopped listening or the connection goes: nothing to do.
        continuation.yieldWhenRoom(event, streamCapacity, dropped);
        if (isTerminal(event)) continuation.finish();
    });
    return {std::make_unique<LinkedConnection>(std::move(connection), std::move(link)), std::move(events)};
}

} // namespace scrivet
