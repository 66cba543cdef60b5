#pragma once
// The command bar's windows on the desktop: the Qt panels, the pointer polled on the X display while the
// bar is shown, and the selection's bounds over AT-SPI. Made by the tray application's launch; the
// delegate's tests hand it fakes instead.
//
// Thread safety: main thread only.

#include "ScrivetMac/CommandBar/CommandBarWiring.hpp"

#include <functional>
#include <memory>

namespace scrivet {

class Accessibility;
class Appearance;
class Clock;
class MainQueue;
class PanelScreens;

// What the bar's windows are made with; each outlives the panels.
struct CommandBarDesktop {
    Clock& clock;
    MainQueue& mainQueue;
    const PanelScreens& screens;
    const Appearance& appearance;
    Accessibility& accessibility;
};

using CommandBarPanelsMaker = std::function<std::shared_ptr<CommandBarPanels>(const CommandBarDesktop&)>;

// The desktop's maker: Qt windows, the X11 pointer poll and the AT-SPI selection locator.
std::shared_ptr<CommandBarPanels> makeDesktopCommandBarPanels(const CommandBarDesktop& desktop);

} // namespace scrivet
