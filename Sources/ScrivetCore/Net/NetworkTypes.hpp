#pragma once
// Values shared by the HTTP and websocket clients: headers, TLS trust and the transport's errors.

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};
using HttpHeaders = std::vector<HttpHeader>;

// The value of the first header called `name`; header names compare without regard to ASCII case.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);
bool headerNameEquals(std::string_view a, std::string_view b);
// A header name is an HTTP token; a value holds no line break, NUL or other control byte but tab.
bool isValidHeaderName(std::string_view name);
bool isValidHeaderValue(std::string_view value);

// Which certificate authorities a client trusts.
struct TlsOptions {
    // PEM text of the only authorities to trust; empty: the system's store.
    std::string trustedCertificatesPem;
};

// How a transfer failed. A certificate failure is permanent: retrying cannot cure it. A wait that
// the caller cancelled is no transport failure: it throws CancellationError (Support/Concurrency).
enum class TransportErrorKind { timedOut, certificate, other };
std::string_view toRaw(TransportErrorKind kind);

class TransportError : public std::exception {
public:
    TransportError(TransportErrorKind kind, std::string message);

    TransportErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    bool isPermanent() const { return kind_ == TransportErrorKind::certificate; }
    // The kind and the message, "timedOut: the request timed out": what a log line says of it.
    const char* what() const noexcept override { return what_.c_str(); }

    static TransportError timedOut(std::string message = "the request timed out") {
        return {TransportErrorKind::timedOut, std::move(message)};
    }
    static TransportError other(std::string message) { return {TransportErrorKind::other, std::move(message)}; }

private:
    TransportErrorKind kind_;
    std::string message_;
    std::string what_;
};

// The usual mapping: timed out → timeout, anything else → network with the transport's text.
// (A caller's own cancellation arrives as CancellationError, never as a TransportError.)
ScrivetError toScrivetError(const TransportError& error);

} // namespace scrivet
