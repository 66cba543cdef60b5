/*
 * Makes UUIDs from OpenSSL random bytes and converts between 16 bytes and dashed hex text. Parsing
 * accepts any version or variant bits, so the nil UUID's text reads back too.
 */
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Support/HexDigit.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace scrivet {

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes for a UUID");
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    // Keeps the low six bits, so 0xFF becomes 0xBF and the fourth text group starts with 8, 9, A
    // or B.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

namespace {

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes precede these bytes, landing at text offsets 8, 13, 18 and 23, where parse
        // expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

} // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The exact length bounds both later accesses: the last pair is read at 34 and 35, and 32
    // digits fill exactly 16 bytes.
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t b = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[b++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::uppercaseString() const { return format(bytes_, "0123456789ABCDEF"); }
std::string Uuid::lowercaseString() const { return format(bytes_, "0123456789abcdef"); }

} // namespace scrivet
