#pragma once
// Points, sizes, rectangles and closed ranges of the command bar's views, in the views' own
// coordinates (Qt's: the origin at the top-left corner, y growing downward, unless a function says it
// takes a y-up view). Plain values without Qt.
//
// Thread safety: values and pure functions, usable from any thread.

#include <algorithm>
#include <cmath>

namespace scrivet {

struct BarPoint {
    double x = 0;
    double y = 0;
    bool operator==(const BarPoint&) const = default;
};

struct BarSize {
    double width = 0;
    double height = 0;
    bool operator==(const BarSize&) const = default;
};

struct BarRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const BarRect&) const = default;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    // Every edge included.
    bool contains(BarPoint p) const { return p.x >= x && p.x <= maxX() && p.y >= y && p.y <= maxY(); }
    // The minimum edges included, the maximum edges excluded.
    bool containsHalfOpen(BarPoint p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
};

// A closed range of x: both bounds included.
struct ClosedRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const ClosedRange&) const = default;
    bool contains(double value) const { return value >= lower && value <= upper; }
    double mid() const { return (lower + upper) / 2; }
};

// Euclidean distance from a point to a rectangle: 0 inside it and on its edges.
inline double distance(BarPoint p, const BarRect& r) {
    const double dx = std::max({r.x - p.x, p.x - r.maxX(), 0.0});
    const double dy = std::max({r.y - p.y, p.y - r.maxY(), 0.0});
    return std::sqrt(dx * dx + dy * dy);
}

// A rectangle `height` high whose lower edge lies `above` above the bottom of a view `viewHeight`
// high: at y = viewHeight − above − height in a y-down view, at y = above in a y-up view.
inline double lowerEdgeY(double viewHeight, double above, double height, bool yDown) {
    return yDown ? viewHeight - above - height : above;
}

} // namespace scrivet
