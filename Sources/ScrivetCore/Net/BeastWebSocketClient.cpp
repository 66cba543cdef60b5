// The Boost.Beast implementation of WebSocketClient: the TLS context shared by a client's
// connections, and the public face of one connection. The map of the connection's sources is in
// BeastWebSocketConnection.hpp.

#include "ScrivetCore/Net/BeastWebSocketConnection.hpp"

#include <boost/asio/ssl/context.hpp>

namespace scrivet {

namespace {

using beastws::ConnectionCore;
using beastws::Outgoing;

// Turns a request into a running connection: connect parses the URL, checks the headers, builds a
// TLS or plain ConnectionCore, starts it and returns a thin wrapper that forwards to it. A
// malformed URL or header does not make connect throw; it is handed to start and reaches the
// handler as a failure event. Destroying the wrapper shuts the core down, so a connection lasts no
// longer than the object its caller holds.
class BeastWebSocketConnection final : public WebSocketConnection {
public:
    explicit BeastWebSocketConnection(std::shared_ptr<ConnectionCore> connection) : connection_(std::move(connection)) {}
    ~BeastWebSocketConnection() override { connection_->shutdown(); }

    void sendText(std::string_view text, const CancelToken& token) override {
        connection_->send(Outgoing::text, text, token);
    }
    void sendBinary(std::string_view bytes, const CancelToken& token) override {
        connection_->send(Outgoing::binary, bytes, token);
    }
    void ping(std::string_view payload) override { connection_->ping(payload); }
    void close(std::uint16_t code, std::string_view reason) override { connection_->close(code, reason); }
    WebSocketState state() const override { return connection_->state(); }

private:
    std::shared_ptr<ConnectionCore> connection_;
};

class BeastWebSocketClient final : public WebSocketClient {
public:
    explicit BeastWebSocketClient(const WebSocketClientOptions& options)
        : tls_(std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client)) {
        boost::system::error_code ec;
        // Given PEM certificates take the place of the default authorities instead of adding to
        // them. Both branches report through ec, which the check below turns into an exception.
        if (options.tls.trustedCertificatesPem.empty()) {
            tls_->set_default_verify_paths(ec);
        } else {
            tls_->add_certificate_authority(boost::asio::buffer(options.tls.trustedCertificatesPem), ec);
        }
        if (ec) throw TransportError::other("the trusted certificates could not be loaded: " + ec.message());
        tls_->set_verify_mode(boost::asio::ssl::verify_peer);
    }

    std::unique_ptr<WebSocketConnection> connect(WebSocketRequest request, WebSocketEventHandler handler) override {
        const auto url = beastws::parseUrl(request.url);
        std::optional<TransportError> invalid;
        // The first fault found is the one reported, so a bad URL hides bad headers.
        if (!url) invalid = TransportError::other("invalid websocket URL \"" + request.url + "\"");
        for (const auto& header : request.headers) {
            if (!invalid && (!isValidHeaderName(header.name) || !isValidHeaderValue(header.value))) {
                invalid = TransportError::other("invalid request header \"" + header.name + "\"");
            }
        }
        // Testing invalid first keeps url from being dereferenced when parsing failed. The parsed
        // URL owns its strings, so moving the request here leaves it intact.
        auto connection = !invalid && url->secure
                              ? beastws::makeTlsConnection(std::move(request), std::move(handler), tls_)
                              : beastws::makePlainConnection(std::move(request), std::move(handler));
        connection->start(url, std::move(invalid));
        return std::make_unique<BeastWebSocketConnection>(std::move(connection));
    }

private:
    // Shared with the TLS connections, so that the client need not outlive them.
    std::shared_ptr<boost::asio::ssl::context> tls_;
};

} // namespace

std::shared_ptr<WebSocketClient> makeBeastWebSocketClient(WebSocketClientOptions options) {
    return std::make_shared<BeastWebSocketClient>(options);
}

} // namespace scrivet
