/*
 * Turns launch arguments and environment into gallery choices, and schedules the printing of
 * window ids. The choices are plain functions of their input; only the printing touches a clock, a
 * queue and a stream.
 */
#include "ScrivetMac/Gallery/GalleryModes.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace scrivet {

namespace GalleryModes {

namespace {

struct ModeWord {
    std::string_view word;
    GalleryMode mode;
};

// The words in their order of precedence.
constexpr std::array<ModeWord, 7> modeWords{{
    {"settings", GalleryMode::dashboard},
    {"dashboard", GalleryMode::dashboard},
    {"slate", GalleryMode::slate},
    {"signin", GalleryMode::signIn},
    {"onboarding", GalleryMode::onboarding},
    {"commandbar", GalleryMode::commandBar},
    {"polishpreview", GalleryMode::polishPreview},
}};

} // namespace

GalleryMode mode(const std::vector<std::string>& arguments) {
    // The table is the outer loop, so its order decides, not the order of the arguments: "slate"
    // followed by "settings" gives dashboard.
    for (const auto& candidate : modeWords)
        if (std::find(arguments.begin(), arguments.end(), candidate.word) != arguments.end()) return candidate.mode;
    return GalleryMode::hud;
}

std::optional<ColorScheme> forcedScheme(const ProcessEnvironment& environment) {
    const auto found = environment.find(std::string(appearanceVariable));
    if (found == environment.end()) return std::nullopt;
    // The comparison is case-sensitive, so "Dark" or an empty value gives light.
    return found->second == "dark" ? ColorScheme::dark : ColorScheme::light;
}

Duration lineDelay(GalleryMode mode) {
    using std::chrono::milliseconds;
    switch (mode) {
    case GalleryMode::dashboard:
    case GalleryMode::slate:
    case GalleryMode::onboarding: return milliseconds(800);
    case GalleryMode::signIn: return milliseconds(600);
    case GalleryMode::commandBar:
    case GalleryMode::polishPreview: return milliseconds(700);
    case GalleryMode::hud: return milliseconds(1600);
    }
    // Reached only if the value matches no enumerator, since the switch returns for each one.
    return milliseconds(800);
}

// Key "HUD" with id 42 gives "HUD_WINDOW_ID=42".
std::string windowIdLine(std::string_view key, std::uint64_t windowID) {
    return std::string(key) + "_WINDOW_ID=" + std::to_string(windowID);
}

} // namespace GalleryModes

std::unique_ptr<Clock::Timer> printWindowLinesAfter(Clock& clock, WorkQueue& queue, Duration delay,
                                                    std::vector<GalleryWindowLine> lines, std::ostream& out) {
    // The callback owns the lines because it runs after this function has returned, but it holds
    // the stream only by reference.
    return clock.schedule(delay, std::nullopt, queue, [lines = std::move(lines), &out] {
        // The id is asked for here, not when scheduling, so whatever each windowID callback
        // captures must still be alive now.
        for (const auto& line : lines) out << GalleryModes::windowIdLine(line.key, line.windowID()) << '\n';
        out.flush();
    });
}

} // namespace scrivet
