#pragma once
// Platform words and device names of synced rows, and the short label made of them
// ("macOS · Studio"). This platform's word is "linux" (display name "Linux"), beside the defined
// words of the other platforms; rows made here are stamped with `platformCurrent`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet::OriginDevice {

inline constexpr std::string_view platformMacOS = "macos";
inline constexpr std::string_view platformIOS = "ios";
inline constexpr std::string_view platformAndroid = "android";
inline constexpr std::string_view platformWindows = "windows";
inline constexpr std::string_view platformLinux = "linux";
// The word this build stamps on its own rows and reports.
inline constexpr std::string_view platformCurrent = platformLinux;
inline constexpr std::size_t maxNameScalars = 64;

// Exact, case-sensitive: "macos" → "macOS", …, "linux" → "Linux"; anything else → "".
std::string_view platformDisplayName(std::string_view platform);
// Words split at white space and line breaks, joined by one space, cut to the first 64 scalars.
std::string normalizedName(const std::optional<std::string>& name);
// "<display name> · <normalized name>", the display name alone when the name is empty, and ""
// for an unknown platform word.
std::string label(std::string_view platform, const std::optional<std::string>& name);

} // namespace scrivet::OriginDevice
