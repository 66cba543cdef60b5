#pragma once
// How stored shortcuts meet an X keyboard, without X headers: each stored key code names a key
// position (its XKB key name, "AC01" for the key that types A on a US keyboard), so a chord is grabbed
// on the key whose label the layout shows; the stored modifier bits become X modifier masks (⌘ Control,
// ⇧ Shift, ⌥ Alt, ⌃ Super); the six modifier keys that can be held to talk report modifier-flag words.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace scrivet::X11KeyMap {

// The XKB key name of the key position a stored key code stands for, or nothing.
std::optional<std::string_view> xkbKeyName(std::uint32_t keyCode);
// The stored key code of a key position, the inverse of xkbKeyName: how a key pressed on this keyboard
// is stored as a shortcut; nothing for a position no stored code names (a modifier key among them).
std::optional<std::uint32_t> keyCodeOfXkbName(std::string_view xkbName);

// X modifier masks (core protocol bits).
inline constexpr std::uint16_t shiftMask = 1 << 0;
inline constexpr std::uint16_t lockMask = 1 << 1;
inline constexpr std::uint16_t controlMask = 1 << 2;
inline constexpr std::uint16_t mod1Mask = 1 << 3; // Alt
inline constexpr std::uint16_t mod2Mask = 1 << 4; // Num Lock
inline constexpr std::uint16_t mod4Mask = 1 << 6; // Super
// The masks a chord is grabbed with: the chord's own modifiers with each Caps Lock and Num Lock state.
inline constexpr std::uint16_t lockVariants[] = {0, lockMask, mod2Mask, lockMask | mod2Mask};

std::uint16_t modifierMask(std::uint32_t carbonModifiers);

// A modifier key that reports its state: its XKB key name, the stored key code its events carry and
// the flag bits it holds while down. The right Ctrl key also holds the Fn flag: it is the Fn key here.
struct ModifierKey {
    std::string_view xkbName;
    std::uint32_t keyCode;
    std::uint64_t flags;
};
std::span<const ModifierKey> modifierKeys();

// The flag word of the modifier keys held, one bit per entry of modifierKeys().
std::uint64_t flagsOfHeld(std::uint32_t heldBits);

} // namespace scrivet::X11KeyMap
