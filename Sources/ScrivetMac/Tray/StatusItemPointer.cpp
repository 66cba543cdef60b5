/*
 * Places a small panel beside an icon and takes it through fade in, wait, fade out and ordering
 * out. The constructor starts the whole course on the given clock and queue, and the destructor
 * can cut it short at any point.
 */
#include "ScrivetMac/Tray/StatusItemPointer.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>

namespace scrivet {

PanelPoint statusItemPointerOrigin(const PanelRect& icon, PanelSize size, const PanelRect& screen) {
    constexpr double gap = 2;
    double y = icon.bottom() + gap;
    // With an icon at y 1048 and 22 high, a panel 80 high and a usable area ending at 1040, 1072 +
    // 80 is too low, so y becomes 1048 - 2 - 80 = 966.
    if (y + size.height > screen.bottom()) y = icon.y - gap - size.height;
    const double right = screen.x + screen.width - size.width;
    // The left limit is applied last, so a panel wider than the screen starts at the left edge.
    const double x = std::max(screen.x, std::min(icon.centreX() - size.width / 2, right));
    return {x, y};
}

StatusItemPointerFlash::StatusItemPointerFlash(std::unique_ptr<PanelWindow> window, const PanelRect& icon,
                                               const PanelRect& screen, Clock& clock, MainQueue& mainQueue)
    : window_(std::move(window)), animator_(*window_, clock, mainQueue) {
    window_->moveTo(statusItemPointerOrigin(icon, window_->size(), screen));
    window_->setClickThrough(true);
    window_->setOpacity(0);
    window_->orderFront();
    animator_.animate(1, fadeIn);
    fadeOutTimer_ = clock.schedule(fadeOutAfter, std::nullopt, mainQueue, [this] {
        animator_.animate(0, fadeOut, [this] {
            window_->orderOut();
            finished_ = true;
        });
    });
}

StatusItemPointerFlash::~StatusItemPointerFlash() {
    // The timer's callback captures this and the animator works on the window, so both are stopped
    // before the members go.
    if (fadeOutTimer_) fadeOutTimer_->cancel();
    animator_.stop();
    if (!finished_) window_->orderOut();
}

} // namespace scrivet
