#pragma once
// "--list-mics": the input devices, one line each, identifier and name separated by a tab, in the
// system's order; nothing (and success) when there is none.

#include "ScrivetMac/DevModes/ModeContext.hpp"

namespace scrivet {

int runListMics(const ModeContext& context);

} // namespace scrivet
