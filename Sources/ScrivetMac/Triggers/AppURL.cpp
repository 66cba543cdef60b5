/*
 * Reads a URL text into a lower-case scheme and an optional host, or into a reason for refusing
 * it, and maps the host to a command. AppURL::read checks length, characters, scheme and authority
 * in that order, so the first check to fail names the refusal. Path, query and fragment must pass
 * the character check but are not kept. The command depends on the host alone, not on the scheme.
 */
#include "ScrivetMac/Triggers/AppURL.hpp"

namespace scrivet {

namespace {

// Plain ASCII ranges, so the answer does not depend on the locale as that of std::isalpha does.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Printable ASCII only, and every '%' starts an escape of two hexadecimal digits.
bool isURLText(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x21 || c > 0x7e) return false;
        // "%41" passes, while "%4" at the end of the text fails because its second digit would lie
        // past the end. Escapes are checked here, not decoded.
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
    }
    return true;
}

// True for an empty text, which is why hostOf accepts a colon with no port after it.
bool allDigits(std::string_view text) {
    for (char c : text)
        if (!isDigit(c)) return false;
    return true;
}

// The host of an authority ("user@host:port"); nothing for a malformed one, an empty string when
// the authority names no host.
std::optional<std::string> hostOf(std::string_view authority) {
    // The last '@' ends the user part, so "a@b@host" leaves "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view rest;
    if (!authority.empty() && authority.front() == '[') {
        // An IP literal: its brackets are no part of the host.
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:80" the bracket closes at index 4, so the host is "::1" and the rest ":80".
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
        if (host.empty() || host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
        if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    }
    // In both branches a non-empty rest starts with the colon, so dropping one character leaves
    // the port.
    if (!rest.empty() && !allDigits(rest.substr(1))) return std::nullopt;
    return std::string(host);
}

} // namespace

std::variant<AppURL, AppURL::Refusal> AppURL::read(std::string_view text) {
    if (text.size() > maxLength) return Refusal::tooLong;
    if (!isURLText(text)) return Refusal::notURLText;

    const auto colon = text.find(':');
    // An empty text has no colon and is refused here before front() is evaluated.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text.front())) return Refusal::noScheme;
    AppURL url;
    for (char c : text.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return Refusal::noScheme;
        url.scheme.push_back(lowerASCII(c));
    }

    const auto rest = text.substr(colon + 1);
    if (rest.starts_with("//")) {
        const auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
        auto host = hostOf(authority);
        if (!host) return Refusal::badAuthority;
        if (!host->empty()) url.host = std::move(*host);
    }
    return url;
}

std::optional<AppURL::Command> AppURL::command() const {
    // A URL without a host means toggle, but an unknown host gives nothing and does not fall back
    // to it.
    if (!host || *host == "toggle" || *host == "dictate") return Command::toggle;
    if (*host == "start") return Command::start;
    if (*host == "stop") return Command::stop;
    return std::nullopt;
}

std::string_view toRaw(AppURL::Refusal refusal) {
    switch (refusal) {
    case AppURL::Refusal::tooLong: return "too-long";
    case AppURL::Refusal::notURLText: return "not-url-text";
    case AppURL::Refusal::noScheme: return "no-scheme";
    case AppURL::Refusal::badAuthority: return "bad-authority";
    }
    return "unknown";
}

std::string_view toRaw(AppURL::Command command) {
    switch (command) {
    case AppURL::Command::start: return "start";
    case AppURL::Command::stop: return "stop";
    case AppURL::Command::toggle: return "toggle";
    }
    return "unknown";
}

} // namespace scrivet
