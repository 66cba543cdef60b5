// Websocket connections over TLS (wss://): making one, its connect-and-upgrade coroutine and the
// TLS handshake, with the server's name or address verified.

#include "ScrivetCore/Net/BeastWebSocketTlsStream.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace scrivet::beastws {

// Compiled in BeastWebSocketTlsFrames.cpp.
extern template asio::awaitable<void> StreamConnection<TlsWebSocket>::readMessages();
extern template asio::awaitable<void> StreamConnection<TlsWebSocket>::writeQueued();

// The body is in the session header; this line compiles it for the TLS stream, and it calls
// secure() between the TCP connection and the upgrade.
template asio::awaitable<bool> StreamConnection<TlsWebSocket>::connectAndUpgrade(WebSocketUrl);

namespace {

class TlsConnection final : public StreamConnection<TlsWebSocket> {
public:
    // The base is initialized first, so it reads `*tls` before the move empties the pointer; `tls`
    // must not be null.
    TlsConnection(WebSocketRequest request, WebSocketEventHandler handler, std::shared_ptr<asio::ssl::context> tls)
        : StreamConnection(std::move(request), std::move(handler), *tls), tls_(std::move(tls)) {}

private:
    asio::awaitable<std::optional<TransportError>> secure(const WebSocketUrl& url) override {
        SSL* ssl = ws_.next_layer().next_layer().native_handle();
        error_code ec;
        asio::ip::make_address(url.host, ec);
        if (ec) {
            SSL_set_tlsext_host_name(ssl, url.host.c_str());
            SSL_set1_host(ssl, url.host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
        }
        // Has to come before the handshake, which then fails on a certificate that does not
        // verify.
        ws_.next_layer().next_layer().set_verify_mode(asio::ssl::verify_peer);
        co_await ws_.next_layer().next_layer().async_handshake(asio::ssl::stream_base::client,
                                                  asio::redirect_error(asio::use_awaitable, ec));
        // The connect timer may abort while the handshake is suspended, so a clear `ec` alone does
        // not mean success.
        if (!ec && !abortReason_) co_return std::nullopt;
        // Tells a certificate failure from other handshake errors; an abort takes precedence and
        // is reported by failure() below.
        const long verify = SSL_get_verify_result(ssl);
        if (!abortReason_ && verify != X509_V_OK) {
            co_return TransportError(TransportErrorKind::certificate,
                                     std::string("the server certificate is not trusted: ") +
                                         X509_verify_cert_error_string(verify));
        }
        co_return failure("the TLS handshake failed", ec);
    }

    std::shared_ptr<asio::ssl::context> tls_; // outlives the stream that refers to it
};

} // namespace

std::shared_ptr<ConnectionCore> makeTlsConnection(WebSocketRequest request, WebSocketEventHandler handler,
                                                  std::shared_ptr<asio::ssl::context> tls) {
    // Shared ownership from the start: the coroutines call shared_from_this() to keep the
    // connection alive while they run.
    return std::make_shared<TlsConnection>(std::move(request), std::move(handler), std::move(tls));
}

} // namespace scrivet::beastws
