#pragma once
// A window's saved frame: kept in the user defaults under its frame name as "x y width height"
// (whole pixels), read back strictly (the defaults file is a file the user can damage), and the rule
// that picks where a new window goes: the saved frame while it still meets the screen, else the
// default size centred on the screen.
//
// Thread safety: pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct WindowFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowFrame&) const = default;

    // The largest coordinate and size a saved frame may have.
    static constexpr int maxExtent = 100'000;

    // The user-defaults key of a frame name.
    static std::string defaultsKey(std::string_view frameName);
    std::string encoded() const;
    // Four whole numbers in the form encoded() writes, separated by single spaces, the sizes above 0
    // and every value within maxExtent; nothing for anything else.
    static std::optional<WindowFrame> decode(std::string_view text);

    // The saved frame when there is one that overlaps `screen`; else `width` × `height` centred on it.
    static WindowFrame initial(const std::optional<WindowFrame>& saved, const WindowFrame& screen, int width, int height);
};

} // namespace scrivet
