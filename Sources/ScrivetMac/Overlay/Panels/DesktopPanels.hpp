#pragma once
// The overlays' windows on the desktop, behind the Qt-free seam of PanelWindow.hpp: frameless tool
// windows that stay on top, show without activating, never take the focus, stand on every desktop
// (the window manager leaves them alone) and let clicks through while click-through is set. Each
// draws its model with the design system. Alpha is window opacity: without a compositor a panel is
// just shown or hidden, and its window is cut to the outline it paints, without shadows (its
// transparent pixels would show black). The window mechanics are in QtPanel.hpp; each panel's widget
// has a source of its own (OverlayPillWidget, ToastWidget, LearnedChipWidget, LivePreviewWidget).
//
// Main thread only; a QApplication must exist.

#include "ScrivetMac/Overlay/LearnedChipPanel.hpp"
#include "ScrivetMac/Overlay/LivePreviewPanel.hpp"
#include "ScrivetMac/Overlay/ToastPanel.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <functional>
#include <memory>

class QWidget;

namespace scrivet {

class Clock;
class MainQueue;
class OverlayViewModel;

// The screens and the pointer as Qt reports them (QCursor::pos(), the available geometries).
std::unique_ptr<PanelScreens> makeDesktopScreens();

// Whether a compositing manager blends the panels' translucent pixels with what lies beneath. A panel
// asks each time it is shown, as a compositor can start or stop while the application runs.
using CompositorProbe = std::function<bool()>;
// The X server's answer (one round trip) on the X11 platform; true on any other.
CompositorProbe desktopCompositorProbe();

// The recording overlay's 224 × 46 pill, drawn dark; its discard and done buttons call the view.
// The view must outlive the window; the window redraws on the view's changes and, while shown, on
// display frames of `clock` delivered to `mainQueue` (the glyphs and the waveform move).
std::unique_ptr<PanelWindow> makeOverlayWindow(OverlayViewModel& view, Clock& clock, MainQueue& mainQueue,
                                               const Appearance& appearance,
                                               CompositorProbe compositor = desktopCompositorProbe());
std::unique_ptr<ToastWindow> makeToastWindow(const Appearance& appearance,
                                             CompositorProbe compositor = desktopCompositorProbe());
std::unique_ptr<LearnedChipWindow> makeLearnedChipWindow(const Appearance& appearance,
                                                         CompositorProbe compositor = desktopCompositorProbe());
std::unique_ptr<LivePreviewWindow> makeLivePreviewWindow(CompositorProbe compositor = desktopCompositorProbe());

// The widget of a panel's window made by a factory of this module or over QtPanel (screenshots, tests).
QWidget& panelWidget(PanelWindow& window);

} // namespace scrivet
