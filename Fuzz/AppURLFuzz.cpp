// The URL scheme's reader: the text a second launch or the desktop hands over.
//
// Input: the URL's bytes. Invariants: reading never throws; a text longer than the limit is refused
// as too long; an accepted text is printable ASCII that starts with its scheme (any case) and a
// colon; the scheme is lower-case and well formed; a host is non-empty, appears in the text, and
// holds no character that ends or splits an authority; written back as "scheme://host" it reads
// as the same scheme and host, and names the same command.

#include "FuzzSupport.hpp"

#include "ScrivetMac/Triggers/AppURL.hpp"

using namespace scrivet;

namespace {

bool isSchemeChar(char c, bool first) {
    const bool alpha = c >= 'a' && c <= 'z';
    return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    const auto read = Fuzz::mustSucceed("reading a URL", [&] { return AppURL::read(text); });

    if (text.size() > AppURL::maxLength) {
        Fuzz::check(std::holds_alternative<AppURL::Refusal>(read) &&
                        std::get<AppURL::Refusal>(read) == AppURL::Refusal::tooLong,
                    "an over-long text was not refused as too long");
        return 0;
    }
    const auto* url = std::get_if<AppURL>(&read);
    if (!url) return 0;

    for (char c : text) Fuzz::check(c >= 0x21 && c <= 0x7e, "an accepted text holds a byte outside printable ASCII");
    Fuzz::check(!url->scheme.empty() && text.size() > url->scheme.size() && text[url->scheme.size()] == ':',
                "the scheme is not the text's start before a colon", url->scheme);
    for (std::size_t i = 0; i < url->scheme.size(); ++i) {
        Fuzz::check(isSchemeChar(url->scheme[i], i == 0), "a malformed scheme", url->scheme);
        Fuzz::check(lowerASCII(text[i]) == url->scheme[i], "the scheme differs from the text's", url->scheme);
    }

    if (url->host) {
        const auto& host = *url->host;
        Fuzz::check(!host.empty(), "an empty host was kept");
        Fuzz::check(text.find(host) != std::string_view::npos, "a host that is not in the text", host);
        Fuzz::check(host.find_first_of("/?#@[]") == std::string::npos, "a host holds an authority delimiter", host);
    }

    // Written back in its plain form, the URL reads the same.
    std::string plain = url->scheme + ":";
    if (url->host) {
        const bool literal = url->host->find(':') != std::string::npos;
        plain += literal ? "//[" + *url->host + "]" : "//" + *url->host;
    }
    const auto again = AppURL::read(plain);
    const auto* reread = std::get_if<AppURL>(&again);
    Fuzz::check(reread != nullptr, "the plain form of an accepted URL was refused", plain);
    Fuzz::check(*reread == *url, "the plain form reads differently", plain);
    Fuzz::check(reread->command() == url->command(), "the plain form names another command", plain);
    return 0;
}
