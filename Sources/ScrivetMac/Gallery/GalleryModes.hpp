#pragma once
// What a "--gallery" launch opens, decided from the command line and the environment without Qt: the
// family of windows a mode word picks, the appearance SCRIVET_APPEARANCE forces, and the lines that
// name each window's X11 id on standard output, printed once the windows have had time to map.

#include "ScrivetMac/Launch/IsolatedStore.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class WorkQueue;

// The families, in the order their words are tested: the first that any argument equals wins.
enum class GalleryMode { dashboard, slate, signIn, onboarding, commandBar, polishPreview, hud };

namespace GalleryModes {

inline constexpr std::string_view appearanceVariable = "SCRIVET_APPEARANCE";

// "settings" or "dashboard", "slate", "signin", "onboarding", "commandbar", "polishpreview", in this
// order of precedence, each compared with whole arguments; none of them: the overlay sheet.
GalleryMode mode(const std::vector<std::string>& arguments);

// Exactly "dark": dark; any other value: light; unset: none (the desktop's scheme stays).
std::optional<ColorScheme> forcedScheme(const ProcessEnvironment& environment);

// How long after opening its windows a mode prints their lines.
Duration lineDelay(GalleryMode mode);

// `<key>_WINDOW_ID=<id>`, without the newline.
std::string windowIdLine(std::string_view key, std::uint64_t windowID);

} // namespace GalleryModes

// One line to print: the key and the window whose id it names (read when the line is printed).
struct GalleryWindowLine {
    std::string key;
    std::function<std::uint64_t()> windowID;
};

// Prints `lines` on `out` after `delay` on `clock`, delivered to `queue`: one line each, in order,
// then one flush (standard output may be a pipe). The returned timer cancels the printing when
// destroyed first. `out` must outlive the timer.
std::unique_ptr<Clock::Timer> printWindowLinesAfter(Clock& clock, WorkQueue& queue, Duration delay,
                                                    std::vector<GalleryWindowLine> lines, std::ostream& out);

} // namespace scrivet
