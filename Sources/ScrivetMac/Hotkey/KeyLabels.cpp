/*
 * Builds display text from key codes, modifier bits and characters, keeping no state beyond two
 * constant tables. keyLabel tries its sources from the most fixed to the most general and always
 * ends with some text, and displayText puts the modifier names before that label. commandKeyText
 * starts from a character instead of a code, so it bypasses the tables and the layout and shares
 * only the modifier naming.
 */
#include "ScrivetMac/Hotkey/KeyLabels.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <unordered_map>

namespace scrivet::KeyLabels {
namespace {

// Keys that never show a layout character, by the names on a PC keyboard's keys. Help and Clear stand
// for the Insert and Num Lock keys, which is what they are grabbed as; the keypad's Enter is "Enter".
const std::unordered_map<std::uint32_t, std::string_view>& specialLabels() {
    // Built on the first call and kept for the process; the views point at string literals, so
    // they stay valid as long.
    static const std::unordered_map<std::uint32_t, std::string_view> table{
        {36, "Return"}, {48, "Tab"}, {49, "Space"}, {51, "Backspace"}, {53, "Esc"}, {117, "Delete"},
        {115, "Home"}, {119, "End"}, {116, "Page Up"}, {121, "Page Down"}, {123, "Left"}, {124, "Right"},
        {125, "Down"}, {126, "Up"},
        {71, "Num Lock"}, {76, "Enter"}, {114, "Insert"}, {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"},
        {96, "F5"}, {97, "F6"},  {98, "F7"},    {100, "F8"}, {101, "F9"}, {109, "F10"}, {103, "F11"},
        {111, "F12"}, {105, "F13"}, {107, "F14"}, {113, "F15"}, {106, "F16"}, {64, "F17"}, {79, "F18"},
        {80, "F19"}, {90, "F20"}};
    return table;
}

// Key codes do not follow the alphabet (A is 0, B is 11), so the letters have to be looked up.
// This table serves keys for which the layout gives no usable text.
const std::unordered_map<std::uint32_t, std::string_view>& qwertyLabels() {
    static const std::unordered_map<std::uint32_t, std::string_view> table{
        {0, "A"},  {11, "B"}, {8, "C"},  {2, "D"},  {14, "E"}, {3, "F"},  {5, "G"},  {4, "H"},  {34, "I"},
        {38, "J"}, {40, "K"}, {37, "L"}, {46, "M"}, {45, "N"}, {31, "O"}, {35, "P"}, {12, "Q"}, {15, "R"},
        {1, "S"},  {17, "T"}, {32, "U"}, {9, "V"},  {13, "W"}, {7, "X"},  {16, "Y"}, {6, "Z"},  {29, "0"},
        {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"}, {25, "9"},
        {27, "-"}, {24, "="}, {33, "["}, {30, "]"}, {42, "\\"}, {41, ";"}, {39, "'"}, {43, ","}, {47, "."},
        {44, "/"}, {50, "`"}};
    return table;
}

// The layout's text upper-cased; nothing when it is blank or holds a control character.
std::optional<std::string> layoutLabel(std::uint32_t keyCode, const LayoutText& layout) {
    // Codes beyond 16 bits are not offered to the layout, and an empty layout function is caught
    // here because calling one would throw.
    if (keyCode > 65535 || !layout) return std::nullopt;
    const auto text = layout(keyCode);
    if (!text || Text::isBlank(*text)) return std::nullopt;
    for (const char32_t cp : Text::codePoints(*text))
        if (Text::generalCategory(cp) == Text::GeneralCategory::control) return std::nullopt;
    return Text::uppercased(*text);
}

} // namespace

// A layout that gives "a" for code 12 yields "A", although the QWERTY table has "Q" there; without
// a layout the result is "Q". Code 200 is in neither table, so with no layout text it reads "key
// 200".
std::string keyLabel(std::uint32_t keyCode, const LayoutText& layout) {
    if (const auto it = specialLabels().find(keyCode); it != specialLabels().end()) return std::string(it->second);
    if (auto label = layoutLabel(keyCode, layout)) return std::move(*label);
    if (const auto it = qwertyLabels().find(keyCode); it != qwertyLabels().end()) return std::string(it->second);
    return "key " + std::to_string(keyCode);
}

// The order of the tests fixes the order of the names, whatever the bit values are. Other bits are
// ignored, and no known bit gives an empty list.
std::vector<std::string_view> modifierNames(std::uint32_t carbon) {
    std::vector<std::string_view> names;
    if (carbon & KeyChord::command) names.push_back("Ctrl");
    if (carbon & KeyChord::option) names.push_back("Alt");
    if (carbon & KeyChord::shift) names.push_back("Shift");
    if (carbon & KeyChord::control) names.push_back("Super");
    return names;
}

// Each modifier brings its own "+", so a chord without modifiers is just the key label. Command
// and shift with code 2 and no layout build "Ctrl+", "Ctrl+Shift+" and then "Ctrl+Shift+D".
std::string displayText(const KeyChord& chord, const LayoutText& layout) {
    std::string text;
    for (const auto name : modifierNames(chord.modifiers)) {
        text += name;
        text += '+';
    }
    return text + keyLabel(chord.keyCode, layout);
}

std::string_view holdKeyLabel(HoldToTalkKey key) {
    switch (key) {
    case HoldToTalkKey::globe:
    case HoldToTalkKey::rightCommand: return "Right Ctrl";
    case HoldToTalkKey::rightOption: return "Right Alt";
    case HoldToTalkKey::rightControl: return "Right Super";
    }
    // Reached only by a value outside the cases above, which then reads like the globe key.
    return "Right Ctrl";
}

// The command bit always yields one name, so front() has an element to return. Taking it from
// modifierNames keeps this text in step with displayText.
std::string commandKeyText(std::string_view character) {
    return std::string(modifierNames(KeyChord::command).front()) + "+" + Text::uppercased(character);
}

std::string pasteText() { return commandKeyText("v"); }

} // namespace scrivet::KeyLabels
