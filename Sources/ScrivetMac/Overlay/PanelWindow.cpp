/*
 * Chooses a screen area, works out where a panel stands on it, and runs the fades and slides that
 * bring a panel there. The placement functions are pure arithmetic on y-down rectangles, so a
 * caller can chain them: area first, then an origin, then originClearOf to step aside.
 * PanelAnimator holds one Run and one timer at a time; each tick reads the clock and writes the
 * interpolated values to the window.
 */
#include "ScrivetMac/Overlay/PanelWindow.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>

namespace scrivet {

std::optional<PanelScreen> screenUnderPointer(const PanelScreens& screens) {
    const auto all = screens.screens();
    const PanelPoint pointer = screens.pointer();
    for (const auto& screen : all) {
        if (screen.frame.contains(pointer)) return screen;
    }
    // Reached when the pointer lies in a gap between screens. The index is checked because it is
    // asked for separately from the list.
    const auto primary = screens.primary();
    if (primary && *primary < all.size()) return all[*primary];
    return std::nullopt;
}

std::optional<PanelRect> availableAreaUnderPointer(const PanelScreens& screens) {
    const auto screen = screenUnderPointer(screens);
    if (!screen) return std::nullopt;
    return screen->available;
}

// For an area 1920 wide whose bottom is 1040, a 360 by 72 panel 24 above it stands at x = 960 -
// 180 = 780 and y = 1040 - 24 - 72 = 944.
PanelPoint originAboveBottom(const PanelRect& area, PanelSize size, double aboveBottom) {
    return {area.centreX() - size.width / 2, area.bottom() - aboveBottom - size.height};
}

PanelPoint originBelowTop(const PanelRect& area, PanelSize size, double belowTop) {
    return {area.centreX() - size.width / 2, area.y + belowTop};
}

PanelPoint originClearOf(const PanelRect& area, PanelSize size, PanelPoint wanted, const PanelRect& keepClear,
                         double gap) {
    // The comparisons are strict, so panels that merely touch do not overlap.
    const auto overlaps = [&](PanelPoint at) {
        return at.x < keepClear.x + keepClear.width && keepClear.x < at.x + size.width &&
               at.y < keepClear.bottom() && keepClear.y < at.y + size.height;
    };
    const auto fits = [&](PanelPoint at) {
        return at.x >= area.x && at.y >= area.y && at.x + size.width <= area.x + area.width &&
               at.y + size.height <= area.bottom();
    };
    if (!overlaps(wanted)) return wanted;
    // Beside first: a window's height on the desktop is known less surely than its width (the window
    // manager's title bar may move it down after it was placed).
    const PanelPoint candidates[] = {
        {keepClear.x - gap - size.width, wanted.y},
        {keepClear.x + keepClear.width + gap, wanted.y},
        {wanted.x, keepClear.bottom() + gap},
        {wanted.x, keepClear.y - gap - size.height},
    };
    for (const auto& at : candidates)
        if (fits(at)) return at;
    return wanted;
}

// The two origins are set together or not at all; step() tests toOrigin and then reads both.
struct PanelAnimator::Run {
    std::uint64_t startNanos = 0;
    Duration duration{};
    double fromOpacity = 0;
    double toOpacity = 0;
    std::optional<PanelPoint> fromOrigin;
    std::optional<PanelPoint> toOrigin;
    std::function<void()> completion;
};

PanelAnimator::PanelAnimator(PanelWindow& window, Clock& clock, MainQueue& mainQueue)
    : window_(window), clock_(clock), mainQueue_(mainQueue) {}

PanelAnimator::~PanelAnimator() { stop(); }

void PanelAnimator::animate(double opacity, Duration duration, std::function<void()> completion,
                            std::optional<PanelPoint> moveTo) {
    stop();
    auto run = std::make_unique<Run>();
    run->startNanos = clock_.uptimeNanos();
    run->duration = duration;
    // Starts from the present opacity, so a fade interrupted at 0.4 goes on from 0.4 without a
    // jump.
    run->fromOpacity = window_.opacity();
    run->toOpacity = opacity;
    if (moveTo) {
        run->fromOrigin = window_.origin();
        run->toOrigin = moveTo;
    }
    run->completion = std::move(completion);
    run_ = std::move(run);
    timer_ = clock_.schedule(frame, frame, mainQueue_, [this] { step(); });
}

// The window keeps the values of the last step; it does not jump to the target.
void PanelAnimator::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    run_.reset();
}

void PanelAnimator::step() {
    if (!run_) return;
    const auto elapsed = static_cast<double>(clock_.uptimeNanos() - run_->startNanos);
    const auto total = static_cast<double>(run_->duration.count());
    // Progress follows the clock, not a count of ticks: 50 ms into 200 ms gives 0.25. A late tick
    // is capped at 1, and a zero duration finishes on the first tick.
    const double t = total <= 0 ? 1.0 : std::min(1.0, elapsed / total);
    window_.setOpacity(run_->fromOpacity + (run_->toOpacity - run_->fromOpacity) * t);
    if (run_->toOrigin) {
        const PanelPoint a = *run_->fromOrigin;
        const PanelPoint b = *run_->toOrigin;
        window_.moveTo({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    }
    if (t < 1.0) return;
    // Moved out first because stop() destroys the Run that holds it.
    auto completion = std::move(run_->completion);
    // Stopping from inside the timer's own callback is allowed; the run ends before its completion runs,
    // so the completion may start the next animation.
    stop();
    if (completion) completion();
}

} // namespace scrivet
