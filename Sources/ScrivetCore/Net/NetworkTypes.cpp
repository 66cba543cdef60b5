/*
 * Compares, looks up and validates HTTP headers, and turns transport failures into text and into
 * the application's error type. Lookups go through headerNameEquals, so they share one ASCII case
 * rule, while the two validators work byte by byte and change nothing.
 */
#include "ScrivetCore/Net/NetworkTypes.hpp"

namespace scrivet {

namespace {
// Header names are ASCII protocol tokens, not text: a byte-wise ASCII fold is exact for them.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

bool headerNameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (headerNameEquals(header.name, name)) return header.value;
    }
    return std::nullopt;
}

bool isValidHeaderName(std::string_view name) {
    if (name.empty()) return false;
    constexpr std::string_view separators = "\"(),/:;<=>?@[\\]{}";
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || separators.find(c) != std::string_view::npos) return false;
    }
    return true;
}

bool isValidHeaderValue(std::string_view value) {
    for (char c : value) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control bytes; with it they pass.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
    }
    return true;
}

std::string_view toRaw(TransportErrorKind kind) {
    switch (kind) {
    case TransportErrorKind::timedOut: return "timedOut";
    case TransportErrorKind::certificate: return "certificate";
    case TransportErrorKind::other: return "other";
    }
    return "other";
}

// what_ reads the members, not the moved-from parameter, so kind_ and message_ must stay declared
// before it.
TransportError::TransportError(TransportErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)), what_(std::string(toRaw(kind_)) + ": " + message_) {}

ScrivetError toScrivetError(const TransportError& error) {
    switch (error.kind()) {
    case TransportErrorKind::timedOut: return ScrivetError::timeout();
    case TransportErrorKind::certificate:
    case TransportErrorKind::other: break;
    }
    // A certificate failure becomes an ordinary network error here, so code that needs
    // isPermanent() must ask before converting.
    return ScrivetError::network(error.message());
}

} // namespace scrivet
