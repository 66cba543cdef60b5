#pragma once
// How the desktop's settings become an appearance: pure rules, without D-Bus or files.

#include "Platform/Appearance/Appearance.hpp"

#include <optional>
#include <string_view>

namespace scrivet {

// The portal's "org.freedesktop.appearance" "color-scheme": 1 prefers dark, 2 prefers light, 0 (no
// preference) or anything else says nothing.
std::optional<ColorScheme> colorSchemeFromPortal(std::optional<unsigned> value);

// KDE's `AnimationDurationFactor` of the [KDE] group in the text of kdeglobals: a factor of 0 turns
// animations off. Absent when the file does not set it or the value is not a number.
std::optional<bool> reduceMotionFromKdeGlobals(std::string_view text);

// GNOME's "enable-animations" (as the portal reports it), else KDE's factor, else motion stays on.
bool reduceMotionFrom(std::optional<bool> gnomeEnableAnimations, std::optional<bool> kdeReduceMotion);

} // namespace scrivet
