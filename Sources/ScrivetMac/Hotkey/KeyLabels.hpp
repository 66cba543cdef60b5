#pragma once
// What the user reads for a shortcut. Key labels follow the special-key table, then the current
// layout's text (upper-cased), then the US QWERTY table, then "key <code>". Chords read as the keys a
// Linux user presses, in the order Ctrl+Alt+Shift+Super+key (⌘ is Ctrl, ⌥ Alt, ⇧ Shift, ⌃ Super):
// the default toggle ⌘⇧D reads "Ctrl+Shift+D".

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

} // namespace scrivet::KeyLabels
