/*
 * Translates stored key codes and modifier bits into their X11 counterparts, and key positions
 * back into codes. One table pairs the codes with XKB position names; its inverse is built from it
 * on first use, so the two directions cannot drift apart. The list of six modifier keys fixes the
 * bit order of a held-keys mask, here and in X11GlobalShortcuts.
 */
#include "Platform/Linux/X11/X11KeyMap.hpp"

#include "ScrivetCore/Store/KeyChord.hpp"

#include <array>
#include <unordered_map>

namespace scrivet::X11KeyMap {

namespace {

// The codes do not follow the positions strictly: 4 is AC06 while 5 is AC05. Each name must stay
// unique, as the inverse keeps one code per name, and the views rely on literals, which live as
// long as the program. The six modifier keys are not listed, so registerHotKey() answers -1 for
// them.
const std::unordered_map<std::uint32_t, std::string_view>& namesByCode() {
    static const std::unordered_map<std::uint32_t, std::string_view> names{
        // Letters, digits and punctuation by their US position.
        {0, "AC01"}, {1, "AC02"}, {2, "AC03"}, {3, "AC04"}, {4, "AC06"}, {5, "AC05"}, {6, "AB01"}, {7, "AB02"},
        {8, "AB03"}, {9, "AB04"}, {10, "LSGT"}, {11, "AB05"}, {12, "AD01"}, {13, "AD02"}, {14, "AD03"},
        {15, "AD04"}, {16, "AD06"}, {17, "AD05"}, {18, "AE01"}, {19, "AE02"}, {20, "AE03"}, {21, "AE04"},
        {22, "AE06"}, {23, "AE05"}, {24, "AE12"}, {25, "AE09"}, {26, "AE07"}, {27, "AE11"}, {28, "AE08"},
        {29, "AE10"}, {30, "AD12"}, {31, "AD09"}, {32, "AD07"}, {33, "AD11"}, {34, "AD08"}, {35, "AD10"},
        {37, "AC09"}, {38, "AC07"}, {39, "AC11"}, {40, "AC08"}, {41, "AC10"}, {42, "BKSL"}, {43, "AB08"},
        {44, "AB10"}, {45, "AB06"}, {46, "AB07"}, {47, "AB09"}, {50, "TLDE"},
        // Editing and navigation keys; Help is Insert and Clear is Num Lock on a PC keyboard.
        {36, "RTRN"}, {48, "TAB"}, {49, "SPCE"}, {51, "BKSP"}, {53, "ESC"}, {114, "INS"}, {115, "HOME"},
        {116, "PGUP"}, {117, "DELE"}, {119, "END"}, {121, "PGDN"}, {123, "LEFT"}, {124, "RGHT"}, {125, "DOWN"},
        {126, "UP"}, {71, "NMLK"},
        // Keypad.
        {65, "KPDL"}, {67, "KPMU"}, {69, "KPAD"}, {75, "KPDV"}, {76, "KPEN"}, {78, "KPSU"}, {81, "KPEQ"},
        {82, "KP0"}, {83, "KP1"}, {84, "KP2"}, {85, "KP3"}, {86, "KP4"}, {87, "KP5"}, {88, "KP6"}, {89, "KP7"},
        {91, "KP8"}, {92, "KP9"},
        // F1 to F20.
        {122, "FK01"}, {120, "FK02"}, {99, "FK03"}, {118, "FK04"}, {96, "FK05"}, {97, "FK06"}, {98, "FK07"},
        {100, "FK08"}, {101, "FK09"}, {109, "FK10"}, {103, "FK11"}, {111, "FK12"}, {105, "FK13"}, {107, "FK14"},
        {113, "FK15"}, {106, "FK16"}, {64, "FK17"}, {79, "FK18"}, {80, "FK19"}, {90, "FK20"}};
    return names;
}

} // namespace

std::optional<std::string_view> xkbKeyName(std::uint32_t keyCode) {
    if (const auto it = namesByCode().find(keyCode); it != namesByCode().end()) return it->second;
    return std::nullopt;
}

std::optional<std::uint32_t> keyCodeOfXkbName(std::string_view xkbName) {
    static const auto codes = [] {
        std::unordered_map<std::string_view, std::uint32_t> inverse;
        for (const auto& [code, name] : namesByCode()) inverse.emplace(name, code);
        return inverse;
    }();
    if (const auto it = codes.find(xkbName); it != codes.end()) return it->second;
    return std::nullopt;
}

// Stored command becomes Control and stored control becomes Mod4, so command plus shift gives
// controlMask | shiftMask. Bits other than these four are ignored.
std::uint16_t modifierMask(std::uint32_t carbonModifiers) {
    std::uint16_t mask = 0;
    if (carbonModifiers & KeyChord::command) mask |= controlMask;
    if (carbonModifiers & KeyChord::shift) mask |= shiftMask;
    if (carbonModifiers & KeyChord::option) mask |= mod1Mask;
    if (carbonModifiers & KeyChord::control) mask |= mod4Mask;
    return mask;
}

std::span<const ModifierKey> modifierKeys() {
    using namespace ModifierFlags;
    // The order matters: entry i is bit i in flagsOfHeld() and in the event thread's held mask.
    // LCTL reports as command, in line with modifierMask().
    static constexpr std::array<ModifierKey, 6> keys{{
        {"LCTL", 55, command | leftCommandDevice},
        {"RCTL", 54, command | rightCommandDevice | secondaryFn},
        {"LALT", 58, alternate | leftAlternateDevice},
        {"RALT", 61, alternate | rightAlternateDevice},
        {"LWIN", 59, control | leftControlDevice},
        {"RWIN", 62, control | rightControlDevice},
    }};
    return keys;
}

std::uint64_t flagsOfHeld(std::uint32_t heldBits) {
    std::uint64_t flags = 0;
    const auto keys = modifierKeys();
    // Held bits 9 (1 | 8) combine the flags of LCTL and RALT; bits from 6 up are ignored.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (heldBits & (1u << i)) flags |= keys[i].flags;
    return flags;
}

} // namespace scrivet::X11KeyMap
