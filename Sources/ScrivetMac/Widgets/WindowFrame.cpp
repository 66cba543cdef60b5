/*
 * Turns a window frame into one line of text and back, and picks the frame a window opens with.
 * decode() checks its result by encoding it again, so the two must change together. A refused text
 * gives nullopt, which initial() treats like no saved frame.
 */
#include "ScrivetMac/Widgets/WindowFrame.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

namespace scrivet {

std::string WindowFrame::defaultsKey(std::string_view frameName) {
    return "windowFrame." + std::string(frameName);
}

std::string WindowFrame::encoded() const {
    return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " + std::to_string(height);
}

std::optional<WindowFrame> WindowFrame::decode(std::string_view text) {
    std::array<int, 4> values{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            if (at == end || *at != ' ') return std::nullopt;
            ++at;
        }
        // from_chars takes a leading minus but no plus or space, so "- 1" and "+1" are refused.
        const auto [next, error] = std::from_chars(at, end, values[i]);
        if (error != std::errc() || next == at) return std::nullopt;
        // Widened before abs because the magnitude of the lowest int doesn't fit an int.
        if (std::abs(static_cast<long long>(values[i])) > maxExtent) return std::nullopt;
        at = next;
    }
    if (at != end) return std::nullopt;
    WindowFrame frame{values[0], values[1], values[2], values[3]};
    if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
    // Only the form encoded() writes: no leading zeros, no "-0".
    if (frame.encoded() != text) return std::nullopt;
    return frame;
}

WindowFrame WindowFrame::initial(const std::optional<WindowFrame>& saved, const WindowFrame& screen, int width,
                                 int height) {
    if (saved) {
        // Strict comparisons, so frames that only touch don't overlap: on a screen spanning x 0 to
        // 1440, a saved x of 1439 passes and 1440 doesn't.
        const bool overlaps = saved->x < screen.x + screen.width && screen.x < saved->x + saved->width &&
                              saved->y < screen.y + screen.height && screen.y < saved->y + saved->height;
        if (overlaps) return *saved;
    }
    // A size above the screen's gives a negative offset: 1000 wide on 800 starts 100 left of the
    // screen.
    return {screen.x + (screen.width - width) / 2, screen.y + (screen.height - height) / 2, width, height};
}

} // namespace scrivet
