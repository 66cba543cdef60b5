// Websocket frames as the server puts them on the wire, for raw sends.

#include "Support/TestBackend/TestBackend.hpp"

namespace scrivet::test {

// The head byte goes out unchanged, and the length takes the shortest form, big-endian: 5 is one
// byte, 300 is 126, 0x01, 0x2C, and 65536 is 127 and eight bytes. The mask bit stays clear, as
// servers do not mask.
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

// The code leads the payload in network order: 1000 becomes 0x03, 0xE8.
std::string webSocketCloseFrame(std::uint16_t code, std::string_view reason) {
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    payload += reason;
    return webSocketFrame(0x88, payload);
}

} // namespace scrivet::test
