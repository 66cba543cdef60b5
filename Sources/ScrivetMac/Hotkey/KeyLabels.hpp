#pragma once
// Every key name the user reads. Key labels follow the special-key table (the names on a PC keyboard's
// keys: "Return", "Esc", "Backspace", "Page Up", ...), then the current layout's text (upper-cased),
// then the US QWERTY table, then "key <code>". Chords read as the keys a Linux user presses, in the
// order Ctrl+Alt+Shift+Super+key (⌘ is Ctrl, ⌥ Alt, ⇧ Shift, ⌃ Super): the default toggle ⌘⇧D reads
// "Ctrl+Shift+D". A key the design presses with ⌘ (a menu's key equivalent, the synthesized paste)
// reads the same way: "Ctrl+Q", "Ctrl+V".

#include "ScrivetCore/Store/KeyChord.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::KeyLabels {

// The current layout's text of a key code, or nothing (GlobalShortcuts::layoutText).
using LayoutText = std::function<std::optional<std::string>(std::uint32_t keyCode)>;

std::string keyLabel(std::uint32_t keyCode, const LayoutText& layout);
// The modifier names of Carbon bits in the order Ctrl, Alt, Shift, Super.
std::vector<std::string_view> modifierNames(std::uint32_t carbon);
// "Ctrl+Shift+D": the modifier names and the key label joined by "+".
std::string displayText(const KeyChord& chord, const LayoutText& layout);
// The key a Linux user holds for each hold-to-talk key: globe and right ⌘ are the right Ctrl key.
std::string_view holdKeyLabel(HoldToTalkKey key);
// The key that types `character`, pressed with ⌘: the Ctrl modifier and the character, a letter
// upper-cased ("q" reads "Ctrl+Q", "," reads "Ctrl+,"). Menus and synthesized keys name the character,
// which the keyboard layout places, so no key code is looked up.
std::string commandKeyText(std::string_view character);
// The paste that insertion synthesizes and that a text left on the clipboard asks for: "Ctrl+V".
std::string pasteText();

} // namespace scrivet::KeyLabels
