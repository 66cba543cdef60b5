/*
 * Pins the text shown to the user for key codes, chords, menu equivalents and hold keys. A single
 * key is looked up in stages, special keys before the keyboard layout, and a chord puts its
 * modifier names in front of that same key label. The layout argument may be null, in which case
 * the built-in names and the QWERTY table have to do.
 */
#include "ScrivetMac/Hotkey/KeyLabels.hpp"

#include "Support/KeyboardLayouts.hpp"

#include <gtest/gtest.h>

namespace scrivet::label_tests {
namespace {

using testsupport::layoutOf;

// The layout's claims on 49 and 36 lose to "Space" and "Return", while 16 gives "Z" because the
// layout's character is upper-cased. For ß that yields the two letters "SS". Codes 0 and 1 map to
// a blank and an escape character, which make no label, so they fall back to QWERTY's "A" and "S".
TEST(KeyLabels, KeyLabelTakesSpecialKeysThenLayoutThenQwertyThenTheNumber) {
    // A German-like layout: Y and Z swapped, ß on the minus key; it also claims the special keys.
    const auto german = layoutOf({{16, "z"}, {6, "y"}, {27, "ß"}, {49, "x"}, {36, "r"}, {0, " "}, {1, "\x1b"},
                                  {2, "d"}, {41, "ö"}});
    struct Case { std::uint32_t code; const char* label; };
    for (const Case c : {Case{49, "Space"}, {36, "Return"}, {122, "F1"}, {90, "F20"}, {16, "Z"}, {6, "Y"}, {27, "SS"},
                         {41, "Ö"}, {2, "D"}, {0, "A"}, {1, "S"}, {29, "0"}, {50, "`"}, {200, "key 200"},
                         {70000, "key 70000"}})
        EXPECT_EQ(KeyLabels::keyLabel(c.code, german), c.label) << c.code;
    // The code that read "Z" with the German-like layout reads "Y" with none.
    EXPECT_EQ(KeyLabels::keyLabel(16, nullptr), "Y");
}

// The keys without a character read as their names on a PC keyboard, never as another desktop's glyphs.
TEST(KeyLabels, SpecialKeysReadAsTheNamesOnTheirKeys) {
    struct Case { std::uint32_t code; const char* label; };
    for (const Case c : {Case{36, "Return"}, {76, "Enter"}, {48, "Tab"}, {51, "Backspace"}, {117, "Delete"},
                         {53, "Esc"}, {115, "Home"}, {119, "End"}, {116, "Page Up"}, {121, "Page Down"},
                         {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"}, {114, "Insert"},
                         {71, "Num Lock"}, {111, "F12"}})
        EXPECT_EQ(KeyLabels::keyLabel(c.code, nullptr), c.label) << c.code;
    EXPECT_EQ(KeyLabels::displayText({53, 0x100 | 0x800}, nullptr), "Ctrl+Alt+Esc");
    EXPECT_EQ(KeyLabels::displayText({36, 0x100}, nullptr), "Ctrl+Return");
}

// A menu's key equivalent and the synthesized paste, pressed with ⌘ in the design, read with Ctrl.
TEST(KeyLabels, KeysPressedWithCommandReadWithCtrl) {
    struct Case { const char* character; const char* text; };
    for (const Case c : {Case{"q", "Ctrl+Q"}, {",", "Ctrl+,"}, {"v", "Ctrl+V"}, {"ö", "Ctrl+Ö"}})
        EXPECT_EQ(KeyLabels::commandKeyText(c.character), c.text) << c.character;
    EXPECT_EQ(KeyLabels::pasteText(), "Ctrl+V");
}

// The mask on key 40 lists its bits in another order than the text, which stays Ctrl, Alt, Shift,
// Super. A bit that names no modifier, as 0x1 on key 49, leaves no trace.
TEST(KeyLabels, ChordsReadAsTheLinuxKeysInAFixedOrder) {
    const auto us = layoutOf({{2, "d"}, {1, "s"}, {40, "k"}, {46, "m"}});
    EXPECT_EQ(KeyLabels::displayText(ShortcutValidator::defaultToggle, us), "Ctrl+Shift+D");
    EXPECT_EQ(KeyLabels::displayText(ShortcutValidator::defaultCycle, us), "Ctrl+Shift+M");
    EXPECT_EQ(KeyLabels::displayText(ShortcutValidator::defaultSlate, us), "Alt+Super+S");
    EXPECT_EQ(KeyLabels::displayText({40, 0x1000 | 0x100 | 0x200 | 0x800}, us), "Ctrl+Alt+Shift+Super+K");
    EXPECT_EQ(KeyLabels::displayText({96, 0}, us), "F5");
    EXPECT_EQ(KeyLabels::displayText({49, 0x100 | 0x1}, us), "Ctrl+Space");
}

// Two hold keys share the label "Right Ctrl", so a label can't be turned back into its key.
TEST(KeyLabels, HoldKeysReadAsTheRightHandKeysTheyAreHeldAs) {
    EXPECT_EQ(KeyLabels::holdKeyLabel(HoldToTalkKey::globe), "Right Ctrl");
    EXPECT_EQ(KeyLabels::holdKeyLabel(HoldToTalkKey::rightCommand), "Right Ctrl");
    EXPECT_EQ(KeyLabels::holdKeyLabel(HoldToTalkKey::rightOption), "Right Alt");
    EXPECT_EQ(KeyLabels::holdKeyLabel(HoldToTalkKey::rightControl), "Right Super");
}

} // namespace
} // namespace scrivet::label_tests
