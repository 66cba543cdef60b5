#include "Platform/Hotkeys/GlobalShortcuts.hpp"
