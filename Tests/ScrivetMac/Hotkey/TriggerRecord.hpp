#pragma once
// A trigger the shortcut manager reported, as the tests record them.

#include "ScrivetMac/Hotkey/HotkeyManager.hpp"

#include <ostream>
#include <string>

namespace scrivet::test {

struct Trigger {
    HotkeyManager::TriggerPhase phase;
    std::string source;
    bool operator==(const Trigger&) const = default;
};

inline void PrintTo(const Trigger& t, std::ostream* os) { *os << int(t.phase) << ":" << t.source; }

} // namespace scrivet::test
