/*
 * Reads the "sub" claim out of a dotted token without checking its signature. sub() cuts the token
 * at the dots, rewrites the second piece from the URL-safe alphabet to the standard one, pads it,
 * and passes it through decodeBase64() and parseJson(). A step that cannot go on ends in nullopt,
 * so callers cannot tell a malformed token from a missing claim.
 */
#include "ScrivetCore/Net/Jwt.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace scrivet::Jwt {
namespace {

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            // Padding only at the end, at most two.
            if (i + 2 < text.size()) return std::nullopt;
            ++padding;
            continue;
        }
        if (padding > 0) return std::nullopt;
        const auto at = base64Alphabet.find(c);
        if (at == std::string_view::npos) return std::nullopt;
        // At most 12 bits are pending at a time, so the 24-bit mask drops only bits already
        // written out. "TQ==" gives 19 and 16, which make 1232; shifted right by the 4 spare bits
        // that is 77, "M".
        buffer = ((buffer << 6) | static_cast<unsigned>(at)) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    if (padding > 2) return std::nullopt;
    return out;
}

std::optional<std::string> sub(std::string_view token) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= token.size()) {
        auto end = token.find('.', start);
        if (end == std::string_view::npos) end = token.size();
        // Empty pieces are skipped, so the payload is the second non-empty piece.
        if (end > start) pieces.push_back(token.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    std::string payload(pieces[1]);
    for (char& c : payload) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (payload.size() % 4 != 0) payload.push_back('=');
    // A payload of 5 characters was padded with three "=", which decodeBase64 refuses.
    const auto bytes = decodeBase64(payload);
    if (!bytes) return std::nullopt;
    Json object;
    try {
        object = parseJson(*bytes);
    } catch (const ScrivetError&) {
        return std::nullopt;
    }
    if (!object.is_object()) return std::nullopt;
    const auto claim = object.find("sub");
    if (claim == object.end() || !claim->is_string()) return std::nullopt;
    return claim->get<std::string>();
}

} // namespace scrivet::Jwt
