#pragma once
// The shortcuts the shortcut manager works with: the toggle, cycle-style and Slate chords and the
// hold-to-talk key.

#include "ScrivetCore/Store/KeyChord.hpp"

namespace scrivet {

struct ShortcutConfig {
    KeyChord toggle = ShortcutValidator::defaultToggle;
    KeyChord cycle = ShortcutValidator::defaultCycle;
    KeyChord slate = ShortcutValidator::defaultSlate;
    HoldToTalkKey holdKey = HoldToTalkKey::globe;

    bool operator==(const ShortcutConfig&) const = default;
};

} // namespace scrivet
