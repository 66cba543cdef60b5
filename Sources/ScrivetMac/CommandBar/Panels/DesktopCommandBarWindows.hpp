#pragma once
// The command bar's three windows on the desktop, behind the Qt-free seams of the panels: each hosts
// its view (CommandBarView, CommandInputView, PolishPreviewView) in a frameless tool window that stays on
// top and is shown without activating. The bar and the preview card never take the focus and the window
// manager leaves them alone; the instruction card is managed, so that it becomes the active window
// when its panel asks (the field focused) and takes the typing. Without a compositor each window is cut to what it paints: a card to its rounded card, the
// bar to its hover zone at rest and to its whole frame while open or busy. The bar's secondary click
// opens its context menu ("Hide command bar", "Command bar settings…").
//
// Main thread only; a QApplication must exist.

#include "ScrivetMac/CommandBar/Panels/CommandBarPanel.hpp"
#include "ScrivetMac/CommandBar/Panels/CommandInputPanel.hpp"
#include "ScrivetMac/CommandBar/Panels/PolishPreviewPanel.hpp"
#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"

#include "Platform/Appearance/Appearance.hpp"

class QMenu;
class QWidget;

namespace scrivet {

// The bar's windows: its view draws with `appearance`, its popups' timers run on `clock` and `mainQueue`
// (all three outlive the windows).
CommandBarWindowFactory desktopCommandBarWindows(const Appearance& appearance, Clock& clock, MainQueue& mainQueue,
                                                 CompositorProbe compositor = desktopCompositorProbe());
CommandInputWindowFactory desktopCommandInputWindows(CompositorProbe compositor = desktopCompositorProbe());
PolishPreviewWindowFactory desktopPolishPreviewWindows(const Appearance& appearance, Clock& clock, MainQueue& mainQueue,
                                                       CompositorProbe compositor = desktopCompositorProbe());

// The view inside a window of these factories (tests, screenshots); panelWidget() gives the window.
QWidget& hostedView(PanelWindow& window);
// The bar's context menu (tests).
QMenu& commandBarMenu(CommandBarWindow& window);

} // namespace scrivet
