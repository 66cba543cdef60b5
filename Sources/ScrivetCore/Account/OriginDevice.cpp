/*
 * Turns stored platform words into display names and combines them with a cleaned device name.
 * label gives up on an unknown word before it looks at the name, and adds the separator only if
 * the cleaned name has text.
 */
#include "ScrivetCore/Account/OriginDevice.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <vector>

namespace scrivet::OriginDevice {

std::string_view platformDisplayName(std::string_view platform) {
    if (platform == platformMacOS) return "macOS";
    if (platform == platformIOS) return "iOS";
    if (platform == platformAndroid) return "Android";
    if (platform == platformWindows) return "Windows";
    if (platform == platformLinux) return "Linux";
    return "";
}

std::string normalizedName(const std::optional<std::string>& name) {
    if (!name) return {};
    std::vector<char32_t> joined;
    bool pendingSpace = false;
    for (char32_t cp : Text::codePoints(*name)) {
        if (Text::isWhiteSpace(cp) || Text::isNewline(cp)) {
            // Noted only after a first word and written before the next one: "  My \n PC " becomes
            // "My PC".
            pendingSpace = !joined.empty();
            continue;
        }
        if (pendingSpace) joined.push_back(U' ');
        pendingSpace = false;
        joined.push_back(cp);
    }
    // Cut after joining, so dropped white space does not count, and by scalars, so no UTF-8
    // sequence is split.
    if (joined.size() > maxNameScalars) joined.resize(maxNameScalars);
    return Text::fromCodePoints(joined);
}

std::string label(std::string_view platform, const std::optional<std::string>& name) {
    const std::string_view display = platformDisplayName(platform);
    if (display.empty()) return {};
    const std::string normalized = normalizedName(name);
    if (normalized.empty()) return std::string(display);
    return std::string(display) + " \u00b7 " + normalized;
}

} // namespace scrivet::OriginDevice
