#pragma once
// The floating panels' window seam, without Qt: where a panel stands, whether it is on screen, its
// opacity and whether clicks pass through it, plus the screens it can stand on. The desktop's
// implementation is a frameless tool window that never takes the focus (Overlay/Panels); tests use
// fakes. Geometry is in the desktop's y-down space.

#include "ScrivetCore/Support/Clock.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace scrivet {

class MainQueue;

struct PanelPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PanelPoint&) const = default;
};

struct PanelSize {
    double width = 0;
    double height = 0;
    bool operator==(const PanelSize&) const = default;
};

struct PanelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PanelRect&) const = default;

    double centreX() const { return x + width / 2; }
    double bottom() const { return y + height; }
    // Half-open: a point on the right or bottom edge belongs to the neighbour.
    bool contains(PanelPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

struct PanelScreen {
    PanelRect frame;
    PanelRect available; // the frame without panels and docks
};

// The screens and the pointer, as the desktop reports them now.
class PanelScreens {
public:
    virtual ~PanelScreens() = default;
    virtual std::vector<PanelScreen> screens() const = 0; // in the desktop's order
    virtual std::optional<std::size_t> primary() const = 0; // index into screens()
    virtual PanelPoint pointer() const = 0;
};

// The screen under the pointer (the first whose frame holds it), else the primary screen; none without
// screens.
std::optional<PanelScreen> screenUnderPointer(const PanelScreens& screens);
// That screen's available area.
std::optional<PanelRect> availableAreaUnderPointer(const PanelScreens& screens);

// Where a panel of `size` stands, horizontally centred on `area`: `aboveBottom` above its bottom edge,
// or `belowTop` below its top edge.
PanelPoint originAboveBottom(const PanelRect& area, PanelSize size, double aboveBottom);
PanelPoint originBelowTop(const PanelRect& area, PanelSize size, double belowTop);

// Where a panel of `size` wanted at `wanted` stands so that it covers nothing of `keepClear` (a window
// whose buttons it must not hide): where wanted when the two do not overlap; else `gap` beside that
// window (left, then right), else below it, else above it, whichever first fits inside `area`, keeping
// the wanted place along the other axis; where wanted when none fits.
PanelPoint originClearOf(const PanelRect& area, PanelSize size, PanelPoint wanted, const PanelRect& keepClear,
                         double gap);

// One floating panel. Main thread only.
class PanelWindow {
public:
    virtual ~PanelWindow() = default;
    // The content's size: fixed for some panels, the fitting size of the last content for others.
    virtual PanelSize size() const = 0;
    virtual PanelPoint origin() const = 0;
    virtual void moveTo(PanelPoint origin) = 0;
    // On screen above other windows, without activating the application or taking the focus.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isOnScreen() const = 0;
    virtual double opacity() const = 0;
    virtual void setOpacity(double opacity) = 0;
    virtual void setClickThrough(bool clickThrough) = 0;
    // Draws the content again (a model value changed).
    virtual void redraw() = 0;
};

// Animates a panel's opacity, and optionally its origin, linearly on the injected clock at display
// rate. Starting an animation stops the running one, whose completion is dropped (every caller's
// completion checks a generation that the newer call has moved on). Main thread only.
class PanelAnimator {
public:
    PanelAnimator(PanelWindow& window, Clock& clock, MainQueue& mainQueue);
    ~PanelAnimator();
    PanelAnimator(const PanelAnimator&) = delete;
    PanelAnimator& operator=(const PanelAnimator&) = delete;

    void animate(double opacity, Duration duration, std::function<void()> completion = {},
                 std::optional<PanelPoint> moveTo = std::nullopt);
    void stop();
    bool isRunning() const { return timer_ != nullptr; }

    static constexpr Duration frame = std::chrono::nanoseconds(1'000'000'000 / 60);

private:
    void step();

    PanelWindow& window_;
    Clock& clock_;
    MainQueue& mainQueue_;
    struct Run;
    std::unique_ptr<Run> run_;
    std::unique_ptr<Clock::Timer> timer_;
};

} // namespace scrivet
