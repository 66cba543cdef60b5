#include "ScrivetMac/Hotkey/SystemShortcuts.hpp"

#include "Platform/Linux/X11/X11GlobalShortcuts.hpp"

namespace scrivet {

std::unique_ptr<GlobalShortcuts> connectSystemShortcuts(Clock& clock, MainQueue& mainQueue) {
    return X11GlobalShortcuts::connect(clock, mainQueue);
}

} // namespace scrivet
