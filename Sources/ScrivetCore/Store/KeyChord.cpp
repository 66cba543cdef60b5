#include "ScrivetCore/Store/KeyChord.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>

namespace scrivet {
namespace {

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

void to_json(Json& j, const KeyChord& chord) { j = Json{{"keyCode", chord.keyCode}, {"modifiers", chord.modifiers}}; }

void from_json(const Json& j, KeyChord& chord) {
    JsonField::requireObject(j, "key chord");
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
    for (const auto key : allHoldToTalkKeys)
        if (toRaw(key) == raw) return key;
    return std::nullopt;
}

void to_json(Json& j, HoldToTalkKey key) { j = std::string(toRaw(key)); }
void from_json(const Json& j, HoldToTalkKey& key) { decodeRaw(j, key, "hold-to-talk key"); }

namespace ShortcutValidator {

bool isValid(const KeyChord& chord) {
    constexpr std::uint32_t allModifiers = KeyChord::command | KeyChord::shift | KeyChord::option | KeyChord::control;
    if (chord.keyCode > 127 || (chord.keyCode >= 54 && chord.keyCode <= 63)) return false;
    if ((chord.modifiers & ~allModifiers) != 0) return false;
    const bool bare = (chord.modifiers & (KeyChord::command | KeyChord::option | KeyChord::control)) == 0;
    if (bare && std::find(functionKeyCodes.begin(), functionKeyCodes.end(), chord.keyCode) == functionKeyCodes.end())
        return false;
    return true;
}

Chords sanitizedChords(const KeyChord& toggle, const KeyChord& cycle, const KeyChord& slate) {
    const bool valid = isValid(toggle) && isValid(cycle) && isValid(slate);
    const bool distinct = toggle != cycle && toggle != slate && cycle != slate;
    if (valid && distinct) return {toggle, cycle, slate};
    return {defaultToggle, defaultCycle, defaultSlate};
}

} // namespace ShortcutValidator
} // namespace scrivet
