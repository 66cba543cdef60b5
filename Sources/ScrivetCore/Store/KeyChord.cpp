/*
 * Reads, names and checks the keyboard shortcuts and the hold-to-talk key. Two sets of modifier
 * bits are in use: chords store the Carbon ones, while events carry the Cocoa flags, and
 * carbonModifiers translates from the second to the first. A captured chord can then go through
 * validate, which tests the chord by itself before comparing it with the others. sanitizedChords
 * applies the same rules to a set of three and falls back to the defaults.
 */
#include "ScrivetCore/Store/KeyChord.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

namespace scrivet {
namespace {

// The JSON library keeps signed and unsigned integers apart, so both kinds are range-checked.
// Negative numbers, values above 4294967295 and fractions such as 5.0 all end at the throw.
std::uint32_t readUInt32(const Json& object, std::string_view key) {
    const auto& value = JsonField::require(object, key);
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return std::uint32_t(n);
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= std::int64_t(std::numeric_limits<std::uint32_t>::max())) return std::uint32_t(n);
    }
    throw ScrivetError::decoding("\"" + std::string(key) + "\" is not an unsigned 32-bit integer");
}

} // namespace

// The glyph order is fixed by these tests, not by the bit values, and bits other than these four
// add nothing.
std::vector<std::string_view> KeyChord::modifierGlyphs(std::uint32_t carbon) {
    std::vector<std::string_view> glyphs;
    if (carbon & control) glyphs.push_back("⌃");
    if (carbon & option) glyphs.push_back("⌥");
    if (carbon & shift) glyphs.push_back("⇧");
    if (carbon & command) glyphs.push_back("⌘");
    return glyphs;
}

void to_json(Json& j, const KeyChord& chord) { j = Json{{"keyCode", chord.keyCode}, {"modifiers", chord.modifiers}}; }

void from_json(const Json& j, KeyChord& chord) {
    JsonField::requireObject(j, "key chord");
    // Both numbers are read before the assignment, so a throw leaves the chord unchanged.
    chord = KeyChord{readUInt32(j, "keyCode"), readUInt32(j, "modifiers")};
}

std::string_view toRaw(HoldToTalkKey key) {
    switch (key) {
    case HoldToTalkKey::globe: return "globe";
    case HoldToTalkKey::rightCommand: return "rightCommand";
    case HoldToTalkKey::rightOption: return "rightOption";
    case HoldToTalkKey::rightControl: return "rightControl";
    }
    return "globe";
}

template <> std::optional<HoldToTalkKey> fromRaw<HoldToTalkKey>(std::string_view raw) {
    // Compares against toRaw, so a key can be read back only if it is in allHoldToTalkKeys.
    for (const auto key : allHoldToTalkKeys)
        if (toRaw(key) == raw) return key;
    return std::nullopt;
}

void to_json(Json& j, HoldToTalkKey key) { j = std::string(toRaw(key)); }
void from_json(const Json& j, HoldToTalkKey& key) { decodeRaw(j, key, "hold-to-talk key"); }

std::string_view traceName(HoldToTalkKey key) {
    switch (key) {
    case HoldToTalkKey::globe: return "fn";
    case HoldToTalkKey::rightCommand: return "rightcommand";
    case HoldToTalkKey::rightOption: return "rightoption";
    case HoldToTalkKey::rightControl: return "rightcontrol";
    }
    return "fn";
}

// These codes all lie within 54 to 63, the range ownFault refuses, so a hold-to-talk key can never
// also be the key of a valid chord.
std::uint32_t keyCode(HoldToTalkKey key) {
    switch (key) {
    case HoldToTalkKey::globe: return 63;
    case HoldToTalkKey::rightCommand: return 54;
    case HoldToTalkKey::rightOption: return 61;
    case HoldToTalkKey::rightControl: return 62;
    }
    return 63;
}

bool isDown(HoldToTalkKey key, std::uint64_t flagsRaw) {
    using namespace ModifierFlags;
    const auto sided = [flagsRaw](std::uint64_t rightBit, std::uint64_t leftBit, std::uint64_t generic) {
        // The generic flag is set for either side, so it cannot tell left from right. When a side
        // bit is present it decides: with only left Command held the result for rightCommand is
        // false, although the generic flag is set.
        if ((flagsRaw & (rightBit | leftBit)) != 0) return (flagsRaw & rightBit) != 0;
        // Events without side bits leave only the generic flag to go by, so either side then
        // counts as the right key.
        return (flagsRaw & generic) != 0;
    };
    switch (key) {
    case HoldToTalkKey::globe: return (flagsRaw & secondaryFn) != 0;
    case HoldToTalkKey::rightCommand: return sided(rightCommandDevice, leftCommandDevice, command);
    case HoldToTalkKey::rightOption: return sided(rightAlternateDevice, leftAlternateDevice, alternate);
    case HoldToTalkKey::rightControl: return sided(rightControlDevice, leftControlDevice, control);
    }
    return false;
}

namespace ShortcutCapture {

// Flags without a counterpart here, such as the Fn flag, are dropped. The result therefore holds
// only bits that ownFault accepts.
std::uint32_t carbonModifiers(std::uint64_t cocoaFlags) {
    std::uint32_t carbon = 0;
    if (cocoaFlags & ModifierFlags::command) carbon |= KeyChord::command;
    if (cocoaFlags & ModifierFlags::shift) carbon |= KeyChord::shift;
    if (cocoaFlags & ModifierFlags::alternate) carbon |= KeyChord::option;
    if (cocoaFlags & ModifierFlags::control) carbon |= KeyChord::control;
    return carbon;
}

} // namespace ShortcutCapture

namespace ShortcutValidator {
namespace {

// System and standard editing shortcuts: twelve listed chords, then ⌘ with fifteen letters.
const std::unordered_set<KeyChord>& reserved() {
    static const std::unordered_set<KeyChord> chords = [] {
        constexpr auto cmd = KeyChord::command, shift = KeyChord::shift, opt = KeyChord::option;
        std::unordered_set<KeyChord> set{{48, cmd}, {48, cmd | shift}, {49, cmd},         {49, cmd | opt},
                                         {50, cmd}, {50, cmd | shift}, {53, cmd | opt},   {20, cmd | shift},
                                         {21, cmd | shift}, {23, cmd | shift}, {6, cmd | shift}, {43, cmd}};
        // Lookup compares key and modifiers exactly, so {0, cmd} is reserved while {0, cmd |
        // shift} is not.
        for (const std::uint32_t key : {0, 8, 9, 7, 6, 1, 3, 12, 13, 17, 45, 31, 35, 4, 46}) set.insert({key, cmd});
        return set;
    }();
    return chords;
}

// Rules 1 to 3 of validate(): nothing when the chord passes them.
std::optional<Verdict> ownFault(const KeyChord& chord) {
    constexpr std::uint32_t allModifiers = KeyChord::command | KeyChord::shift | KeyChord::option | KeyChord::control;
    // Accepts key codes 0 to 127 except 54 to 63, with no modifier bits beyond the four.
    if (chord.keyCode > 127 || (chord.keyCode >= 54 && chord.keyCode <= 63) || (chord.modifiers & ~allModifiers) != 0)
        return InvalidKey{};
    // Shift alone still counts as bare, since Shift with a letter is ordinary typing. Only the
    // keys in functionKeyCodes may go without one of the other three.
    const bool bare = (chord.modifiers & (KeyChord::command | KeyChord::option | KeyChord::control)) == 0;
    if (bare && std::find(functionKeyCodes.begin(), functionKeyCodes.end(), chord.keyCode) == functionKeyCodes.end())
        return NeedsModifier{};
    if (reserved().contains(chord)) return SystemReserved{};
    return std::nullopt;
}

} // namespace

// `others` must not contain the chord's own entry, or it would conflict with itself. When several
// match, the first one's label is reported.
Verdict validate(const KeyChord& chord, const std::vector<LabeledChord>& others) {
    if (auto fault = ownFault(chord)) return std::move(*fault);
    for (const auto& other : others)
        if (other.chord == chord) return Conflict{other.label};
    return Ok{};
}

bool isValid(const KeyChord& chord) { return !ownFault(chord).has_value(); }

Chords sanitizedChords(const KeyChord& toggle, const KeyChord& cycle, const KeyChord& slate) {
    // Checked in this order, stopping at the first failure.
    const bool valid = isValid(toggle) && isValid(cycle) && isValid(slate);
    // Validity says nothing about the three chords clashing with each other, so that is tested
    // separately.
    const bool distinct = toggle != cycle && toggle != slate && cycle != slate;
    if (valid && distinct) return {toggle, cycle, slate};
    // All three are replaced even when one fails, because a default put in for one alone could
    // equal a chord that was kept.
    return {defaultToggle, defaultCycle, defaultSlate};
}

} // namespace ShortcutValidator
} // namespace scrivet
