#pragma once
// Global shortcuts as stored and synced: a virtual key code and Carbon modifier bits (⌘ 256, ⇧ 512,
// ⌥ 2048, ⌃ 4096), the hold-to-talk key, and the rules that decide which chords may be shortcuts. The
// X11 layer translates these codes; the stored form stays the same on every platform. Labels that need
// the keyboard layout live with the desktop's shortcut manager (ScrivetMac/Hotkey).

#include "ScrivetCore/Support/RawValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

struct KeyChord {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    static constexpr std::uint32_t command = 256;
    static constexpr std::uint32_t shift = 512;
    static constexpr std::uint32_t option = 2048;
    static constexpr std::uint32_t control = 4096;

    // The glyphs of the set bits in the fixed order ⌃ ⌥ ⇧ ⌘, whatever order they were pressed in;
    // other bits are ignored. The stored and compared form of a chord's modifiers.
    static std::vector<std::string_view> modifierGlyphs(std::uint32_t carbon);

    bool operator==(const KeyChord&) const = default;
};

// {"keyCode": n, "modifiers": n}; anything else (a missing key, a negative or too large or
// fractional number) throws ScrivetError decoding.
void to_json(Json& j, const KeyChord& chord);
void from_json(const Json& j, KeyChord& chord);

// The modifier-flag words of keyboard events (generic flags and the device bits of each side), the
// form in which the hold-to-talk key's state reaches the shortcut manager.
namespace ModifierFlags {
inline constexpr std::uint64_t secondaryFn = 0x800000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t alternate = 0x80000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t leftCommandDevice = 0x08;
inline constexpr std::uint64_t rightCommandDevice = 0x10;
inline constexpr std::uint64_t leftAlternateDevice = 0x20;
inline constexpr std::uint64_t rightAlternateDevice = 0x40;
inline constexpr std::uint64_t leftControlDevice = 0x01;
inline constexpr std::uint64_t rightControlDevice = 0x2000;
} // namespace ModifierFlags

enum class HoldToTalkKey { globe, rightCommand, rightOption, rightControl };
inline constexpr std::array<HoldToTalkKey, 4> allHoldToTalkKeys{HoldToTalkKey::globe, HoldToTalkKey::rightCommand,
                                                                HoldToTalkKey::rightOption, HoldToTalkKey::rightControl};
std::string_view toRaw(HoldToTalkKey key);
template <> std::optional<HoldToTalkKey> fromRaw<HoldToTalkKey>(std::string_view raw);
void to_json(Json& j, HoldToTalkKey key);
void from_json(const Json& j, HoldToTalkKey& key);

// "fn" for globe, the raw value in lower case for the others: the prefix of the key's trigger sources.
std::string_view traceName(HoldToTalkKey key);
// The key code of the key's flags-changed events: 63 (Fn), 54, 61, 62.
std::uint32_t keyCode(HoldToTalkKey key);
// Whether the key is held according to an event's flags: globe by the Fn flag; a right-hand key by
// its right device bit when the flags carry either device bit of that modifier, else by the generic flag.
bool isDown(HoldToTalkKey key, std::uint64_t flagsRaw);

namespace ShortcutCapture {
// The Carbon bits of an event's modifier flags (⌘ ⇧ ⌥ ⌃); Caps Lock, Fn and the rest are dropped.
std::uint32_t carbonModifiers(std::uint64_t cocoaFlags);
} // namespace ShortcutCapture

namespace ShortcutValidator {

inline constexpr KeyChord defaultToggle{2, KeyChord::command | KeyChord::shift};  // ⌘⇧D
inline constexpr KeyChord defaultCycle{46, KeyChord::command | KeyChord::shift};  // ⌘⇧M
inline constexpr KeyChord defaultSlate{1, KeyChord::control | KeyChord::option};  // ⌃⌥S

// F1 to F20, the only keys that may form a shortcut without ⌘, ⌥ or ⌃.
inline constexpr std::array<std::uint32_t, 20> functionKeyCodes{122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                                                103, 111, 105, 107, 113, 106, 64, 79, 80, 90};

// The answer of validate(): the chord may be used, or why not.
struct Ok { bool operator==(const Ok&) const = default; };
struct NeedsModifier { bool operator==(const NeedsModifier&) const = default; };
struct SystemReserved { bool operator==(const SystemReserved&) const = default; };
struct InvalidKey { bool operator==(const InvalidKey&) const = default; };
struct Conflict {
    std::string label; // the shortcut that already uses the chord
    bool operator==(const Conflict&) const = default;
};
using Verdict = std::variant<Ok, NeedsModifier, SystemReserved, InvalidKey, Conflict>;

struct LabeledChord {
    std::string label;
    KeyChord chord;
};

// The first rule that applies: invalidKey (key code above 127 or a modifier key 54–63, or a bit other
// than the four modifiers), needsModifier (none of ⌘ ⌥ ⌃ and not F1–F20), systemReserved (one of 27
// system and editing chords), conflict with the first of `others` holding the same chord, else ok.
Verdict validate(const KeyChord& chord, const std::vector<LabeledChord>& others);

// Whether the chord passes every rule but the conflict rule.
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
