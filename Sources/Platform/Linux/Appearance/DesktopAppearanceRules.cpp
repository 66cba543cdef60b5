/*
 * Interprets raw desktop settings; nullopt stands for a setting that says nothing, which lets the
 * next source in line decide.
 */
#include "Platform/Linux/Appearance/DesktopAppearanceRules.hpp"

#include <charconv>
#include <string>

namespace scrivet {

namespace {

// '\r' counts as blank so that lines ending in CRLF still match the group and key names.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<ColorScheme> colorSchemeFromPortal(std::optional<unsigned> value) {
    if (value == 1u) return ColorScheme::dark;
    if (value == 2u) return ColorScheme::light;
    return std::nullopt;
}

std::optional<bool> reduceMotionFromKdeGlobals(std::string_view text) {
    bool inKdeGroup = false;
    std::optional<bool> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trimmed(text.substr(0, end));
        // The rest is cut off before any `continue`, so every round moves on and the loop ends.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inKdeGroup = line == "[KDE]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inKdeGroup || equals == std::string_view::npos) continue;
        if (trimmed(line.substr(0, equals)) != "AnimationDurationFactor") continue;
        const auto value = trimmed(line.substr(equals + 1));
        double factor = 0;
        // The whole value must be a number: "0" and "0.0" give true, "0.5" gives false, while "0x"
        // or an empty value clears what an earlier line set.
        const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), factor);
        // The last assignment wins, as in KDE's own reader.
        if (error == std::errc{} && rest == value.data() + value.size())
            found = factor == 0;
        else
            found.reset();
    }
    return found;
}

bool reduceMotionFrom(std::optional<bool> gnomeEnableAnimations, std::optional<bool> kdeReduceMotion) {
    // GNOME's flag says that motion is wanted, so it is inverted; when present it decides alone.
    if (gnomeEnableAnimations) return !*gnomeEnableAnimations;
    return kdeReduceMotion.value_or(false);
}

} // namespace scrivet
