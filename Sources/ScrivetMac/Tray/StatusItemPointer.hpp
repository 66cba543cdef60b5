#pragma once
// The short flash that shows the user where the tray icon sits (onboarding points at it): a panel
// with an upward arrow and the words "Velmora is here" just under the icon, fading in over 0.2 s and,
// 2.5 s after it appeared, out over 0.3 s, then ordered out. Each flash has its own panel. No Qt: the
// panel is reached through the PanelWindow seam and timed on the injected clock.
//
// Thread safety: main thread only.

#include "ScrivetMac/Overlay/PanelWindow.hpp"

#include <chrono>
#include <memory>

namespace scrivet {

class Clock;
class MainQueue;

// Where a panel of `size` stands for an icon at `icon` (screen coordinates, y down) on a screen whose
// usable area is `screen`: centred under the icon, 2 points below it. On a tray along the bottom edge,
// where that would leave the screen, it stands 2 points above the icon instead; it is kept inside the
// screen sideways.
PanelPoint statusItemPointerOrigin(const PanelRect& icon, PanelSize size, const PanelRect& screen);

class StatusItemPointerFlash {
public:
    static constexpr Duration fadeIn = std::chrono::milliseconds(200);
    static constexpr Duration fadeOutAfter = std::chrono::milliseconds(2500);
    static constexpr Duration fadeOut = std::chrono::milliseconds(300);

    // Places `window` for `icon`, orders it front click-through at opacity 0 and starts the fade in.
    StatusItemPointerFlash(std::unique_ptr<PanelWindow> window, const PanelRect& icon, const PanelRect& screen,
                           Clock& clock, MainQueue& mainQueue);
    ~StatusItemPointerFlash();
    StatusItemPointerFlash(const StatusItemPointerFlash&) = delete;
    StatusItemPointerFlash& operator=(const StatusItemPointerFlash&) = delete;

    // True once the fade out has ended and the panel is off screen.
    bool finished() const { return finished_; }

private:
    std::unique_ptr<PanelWindow> window_;
    PanelAnimator animator_;
    std::unique_ptr<Clock::Timer> fadeOutTimer_;
    bool finished_ = false;
};

} // namespace scrivet
