/*
 * Builds the command bar's panels and selection locator from the services in CommandBarDesktop.
 * Each make method creates a new object and gives the caller sole ownership, while the services
 * behind it stay borrowed. The pointer monitor belongs to the maker itself and is passed to each
 * bar, which ties the maker's lifetime to the bar's.
 */
#include "ScrivetMac/Delegate/DesktopCommandBarPanels.hpp"

#include "ScrivetMac/CommandBar/Panels/AccessibilitySelectionLocator.hpp"
#include "ScrivetMac/CommandBar/Panels/CommandBarPanel.hpp"
#include "ScrivetMac/CommandBar/Panels/CommandInputPanel.hpp"
#include "ScrivetMac/CommandBar/Panels/DesktopCommandBarWindows.hpp"
#include "ScrivetMac/CommandBar/Panels/PolishPreviewPanel.hpp"

#include "Platform/Linux/X11/X11PointerMonitor.hpp"

namespace scrivet {

namespace {

class DesktopPanels final : public CommandBarPanels {
public:
    explicit DesktopPanels(const CommandBarDesktop& desktop)
        : desktop_(desktop), pointer_(desktop.clock, desktop.mainQueue) {}

    std::unique_ptr<CommandBarPanelPort> makeBar(CommandBarCallbacks callbacks) override {
        return std::make_unique<CommandBarPanel>(
            std::move(callbacks), desktopCommandBarWindows(desktop_.appearance, desktop_.clock, desktop_.mainQueue),
            desktop_.screens, pointer_, desktop_.clock, desktop_.mainQueue);
    }
    std::unique_ptr<CommandInputPanelPort> makeInput() override {
        return std::make_unique<CommandInputPanel>(desktopCommandInputWindows(), desktop_.screens, desktop_.clock,
                                                   desktop_.mainQueue);
    }
    std::unique_ptr<PolishPreviewPanelPort> makePreview() override {
        return std::make_unique<PolishPreviewPanel>(desktopPolishPreviewWindows(desktop_.appearance, desktop_.clock, desktop_.mainQueue), desktop_.screens,
                                                    desktop_.clock, desktop_.mainQueue);
    }
    std::unique_ptr<SelectionLocator> makeLocator() override {
        return std::make_unique<AccessibilitySelectionLocator>(desktop_.accessibility, desktop_.clock);
    }

private:
    // A copy of the struct, but its members are references: copying it does not extend the life of
    // any service.
    CommandBarDesktop desktop_;
    X11PointerMonitor pointer_; // outlives the bar: the wiring lets its panels go before this maker
};

} // namespace

// Returns the interface, so DesktopPanels stays private to this file. The signature fits
// CommandBarPanelsMaker, which lets another maker take its place.
std::shared_ptr<CommandBarPanels> makeDesktopCommandBarPanels(const CommandBarDesktop& desktop) {
    return std::make_shared<DesktopPanels>(desktop);
}

} // namespace scrivet
