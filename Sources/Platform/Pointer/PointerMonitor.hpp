#pragma once
// The pointer seam: where the pointer is on the desktop, reported on every move while a watcher runs,
// whichever application's window lies under it. Desktop coordinates: pixels of the root window, the
// origin at its top-left corner, y growing downward.

#include <functional>

namespace scrivet {

struct PointerLocation {
    double x = 0;
    double y = 0;
    bool operator==(const PointerLocation&) const = default;
};

// Main thread only: start, stop and the moves all happen there.
class PointerMonitor {
public:
    virtual ~PointerMonitor();
    // Tells `onMove` each new location from now on, on the main thread; a second start while running
    // replaces the callback and keeps the one watch.
    virtual void start(std::function<void(PointerLocation)> onMove) = 0;
    // No move is told after this returns.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace scrivet
