#pragma once
// What the desktop's answers about a permission mean to the user, and what to do instead, wherever the
// permission is asked for: onboarding's screens and the settings page's permissions section share
// these notes, each place ending them with what happens there by itself once the desktop answers.
//
// Thread safety: plain functions.

#include "Platform/Accessibility/AccessibilitySwitch.hpp"

#include <string>
#include <string_view>

namespace scrivet {

// The buttons that act on a missing permission, the same wherever it is asked for.
namespace PermissionLabels {
inline constexpr std::string_view allowAccessibility = "Allow accessibility";
inline constexpr std::string_view openSoundSettings = "Open Sound Settings";
inline constexpr std::string_view openAccessibilitySettings = "Open Accessibility Settings";
} // namespace PermissionLabels

// What happens by itself where the note is read, as a sentence and as the end of one ("This screen
// moves on by itself", "this screen moves on by itself").
struct PermissionNotePlace {
    std::string_view sentence;
    std::string_view clause;
};

// What "Allow accessibility" achieved (the switch read back), or what to do instead.
std::string accessibilityNote(AccessibilitySwitchOutcome outcome, const PermissionNotePlace& place);
// The microphone does not answer: what to check, in the desktop's sound settings where a tool that
// shows them is installed, else the sound server and the microphone themselves.
std::string microphoneOffNote(bool canOpenSoundSettings, const PermissionNotePlace& place);

} // namespace scrivet
