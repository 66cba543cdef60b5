#pragma once
// The insert mode's desktop on Linux: a Qt GUI application on the X11 platform (the clipboard), the
// inserter over AT-SPI, XTest and the X11 workspace, and a main queue run beside Qt's events.

#include "ScrivetMac/DevModes/InsertRunner.hpp"

#include <memory>

namespace scrivet {

class Clock;

// `clock` outlives the desktop. Throws std::runtime_error saying why when no X display can be opened.
std::unique_ptr<InsertDesktop> makeLinuxInsertDesktop(Clock& clock);

} // namespace scrivet
