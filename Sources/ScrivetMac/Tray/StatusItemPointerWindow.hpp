#pragma once
// The flash's panel on this desktop: an upward arrow and "Velmora is here" on the panel glass of the
// desktop's scheme, a capsule as high as the text, in a panel window of ScrivetMac/Overlay/Panels
// (frameless, on top, never focused; cut to the capsule without a compositor).
//
// Main thread only; a QApplication must exist.

#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"

#include <memory>

namespace scrivet {

class Appearance;

// `appearance` outlives the window.
std::unique_ptr<PanelWindow> makeStatusItemPointerWindow(const Appearance& appearance,
                                                         CompositorProbe compositor = desktopCompositorProbe());

} // namespace scrivet
