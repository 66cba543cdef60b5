#pragma once
// The global-shortcut seam of this desktop, for the application to build its shortcut manager on.

#include "Platform/Hotkeys/GlobalShortcuts.hpp"

#include <memory>

namespace scrivet {

class Clock;
class MainQueue;

// The X11 implementation on $DISPLAY; nothing without an X server (the shortcuts then stay off).
std::unique_ptr<GlobalShortcuts> connectSystemShortcuts(Clock& clock, MainQueue& mainQueue);

} // namespace scrivet
