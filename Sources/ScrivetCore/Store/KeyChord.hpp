#pragma once
// Global shortcuts as stored and synced: a virtual key code and Carbon modifier bits (⌘ 256, ⇧ 512,
// ⌥ 2048, ⌃ 4096), the hold-to-talk key, and the repair of a stored shortcut triple. The X11 layer
// translates these codes; the stored form stays the same on every platform.

#include "ScrivetCore/Support/RawValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace scrivet {

struct KeyChord {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    static constexpr std::uint32_t command = 256;
    static constexpr std::uint32_t shift = 512;
    static constexpr std::uint32_t option = 2048;
    static constexpr std::uint32_t control = 4096;

    bool operator==(const KeyChord&) const = default;
};

// {"keyCode": n, "modifiers": n}; anything else (a missing key, a negative or too large or
// fractional number) throws ScrivetError decoding.
void to_json(Json& j, const KeyChord& chord);
void from_json(const Json& j, KeyChord& chord);

enum class HoldToTalkKey { globe, rightCommand, rightOption, rightControl };
inline constexpr std::array<HoldToTalkKey, 4> allHoldToTalkKeys{HoldToTalkKey::globe, HoldToTalkKey::rightCommand,
                                                                HoldToTalkKey::rightOption, HoldToTalkKey::rightControl};
std::string_view toRaw(HoldToTalkKey key);
template <> std::optional<HoldToTalkKey> fromRaw<HoldToTalkKey>(std::string_view raw);
void to_json(Json& j, HoldToTalkKey key);
void from_json(const Json& j, HoldToTalkKey& key);

namespace ShortcutValidator {

inline constexpr KeyChord defaultToggle{2, KeyChord::command | KeyChord::shift};  // ⌘⇧D
inline constexpr KeyChord defaultCycle{46, KeyChord::command | KeyChord::shift};  // ⌘⇧M
inline constexpr KeyChord defaultSlate{1, KeyChord::control | KeyChord::option};  // ⌃⌥S

// F1 to F20, the only keys that may form a shortcut without ⌘, ⌥ or ⌃.
inline constexpr std::array<std::uint32_t, 20> functionKeyCodes{122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                                                103, 111, 105, 107, 113, 106, 64, 79, 80, 90};

// A key code below 128 that is not a modifier key (54 to 63), only the four modifier bits, and at
// least one of ⌘, ⌥, ⌃ unless the key is a function key.
bool isValid(const KeyChord& chord);

struct Chords {
    KeyChord toggle;
    KeyChord cycle;
    KeyChord slate;
    bool operator==(const Chords&) const = default;
};

// The three chords unchanged when each is valid and no two are equal, else the three defaults.
Chords sanitizedChords(const KeyChord& toggle, const KeyChord& cycle, const KeyChord& slate);

} // namespace ShortcutValidator
} // namespace scrivet

template <> struct std::hash<scrivet::KeyChord> {
    std::size_t operator()(const scrivet::KeyChord& chord) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t(chord.keyCode) << 32) | chord.modifiers);
    }
};
