// Websocket frames as they stand on the wire: the server's, made for raw sends, and the client's,
// read while the server holds a connection open.

#include "Support/TestBackend/TestBackendSocketSession.hpp"

namespace scrivet::test {

std::string webSocketFrame(std::uint8_t head, std::string_view payload) {
    std::string frame(1, static_cast<char>(head));
    if (payload.size() < 126) {
        frame += static_cast<char>(payload.size());
    } else if (payload.size() <= 0xFFFF) {
        frame += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
    frame += payload;
    return frame;
}

std::string webSocketCloseFrame(std::uint16_t code, std::string_view reason) {
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    payload += reason;
    return webSocketFrame(0x88, payload);
}

std::optional<ClientFrame> takeClientFrame(std::string& bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    if (bytes.size() < 2) return std::nullopt;
    std::size_t at = 2;
    std::uint64_t length = byte(1) & 0x7F;
    const std::size_t lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (bytes.size() < at + lengthBytes) return std::nullopt;
    if (lengthBytes > 0) length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | byte(at++);
    const bool masked = (byte(1) & 0x80) != 0;
    const std::size_t maskAt = at;
    if (masked) at += 4;
    if (bytes.size() < at || bytes.size() - at < length) return std::nullopt;
    ClientFrame frame{static_cast<std::uint8_t>(byte(0) & 0x0F), bytes.substr(at, static_cast<std::size_t>(length))};
    if (masked) {
        for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= bytes[maskAt + i % 4];
    }
    bytes.erase(0, at + static_cast<std::size_t>(length));
    return frame;
}

} // namespace scrivet::test
