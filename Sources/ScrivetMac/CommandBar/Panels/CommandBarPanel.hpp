#pragma once
// The command bar's panel, without Qt: a 420 × 479 window at the bottom centre of the screen under the
// pointer, 6 px above its available area's bottom, that fades in over 0.18 s and out over 0.2 s on the
// injected clock. Clicks pass through it until the pointer reaches the resting bar; while the bar is
// open the window takes them, until the pointer leaves the window's frame. While shown, every pointer
// move is checked: the resting bar swells as the pointer nears it and opens when the pointer is on it.
// `generation` counts shows and hides, so that a fade-out's end orders the window out only if nothing
// came after it.
//
// Thread safety: main thread only.

#include "ScrivetMac/CommandBar/BarControls.hpp"
#include "ScrivetMac/CommandBar/CommandBarModel.hpp"
#include "ScrivetMac/CommandBar/CommandBarPorts.hpp"
#include "ScrivetMac/Overlay/PanelWindow.hpp"

#include "Platform/Pointer/PointerMonitor.hpp"

#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string_view>

namespace scrivet {

namespace CommandBarMenuText {
inline constexpr std::string_view hide = "Hide command bar";
inline constexpr std::string_view settings = "Command bar settings…";
} // namespace CommandBarMenuText

// The bar's window: it shows the bar's view over the panel's model, whose hosting rules it exposes,
// and opens the context menu on a secondary click.
class CommandBarWindow : public PanelWindow {
public:
    virtual CommandBarHosting& hosting() = 0;
};

// Makes the bar's window over the panel's model and callbacks (both outlive the window).
using CommandBarWindowFactory =
    std::function<std::unique_ptr<CommandBarWindow>(CommandBarModel&, const CommandBarCallbacks&)>;

class CommandBarPanel final : public CommandBarPanelPort {
public:
    static constexpr PanelSize panelSize{420, 479};
    static constexpr double bottomOffset = 6;
    static constexpr Duration fadeIn = std::chrono::milliseconds(180);
    static constexpr Duration fadeOut = std::chrono::milliseconds(200);

    // Builds the window at once, transparent and passing clicks through.
    CommandBarPanel(CommandBarCallbacks callbacks, const CommandBarWindowFactory& makeWindow,
                    const PanelScreens& screens, PointerMonitor& pointer, Clock& clock,
                    MainQueue& mainQueue);
    ~CommandBarPanel() override;
    CommandBarPanel(const CommandBarPanel&) = delete;
    CommandBarPanel& operator=(const CommandBarPanel&) = delete;

    CommandBarModel& model() override { return model_; }
    void refreshPill() override;
    void show() override;
    void hide() override;
    void hideAtOnce() override;
    bool isShown() const override { return isShown_; }

    // The check of one pointer move (desktop coordinates); the pointer monitor calls it while shown.
    void pointerMoved(PointerLocation at);

    long generation() const { return generation_; }
    CommandBarWindow& window() { return *window_; }

private:
    void setHovering(bool hovering);
    void resetToResting();
    void startProximityMonitor();
    void stopProximityMonitor();

    const CommandBarCallbacks callbacks_; // the window's view keeps a reference to its actions
    CommandBarModel model_;
    const PanelScreens& screens_;
    PointerMonitor& pointer_;
    MainQueue& mainQueue_;
    std::unique_ptr<CommandBarWindow> window_;
    PanelAnimator animator_;
    bool isShown_ = false;
    bool monitoring_ = false;
    long generation_ = 0;
    SequenceChecker sequence_;
    WeakFactory<CommandBarPanel> weak_{this}; // last: the fade's end posts to the panel
};

} // namespace scrivet
