#pragma once
// The command bar's state without Qt, and the pointer rules of the view that hosts the bar.
//
// `CommandBarModel` is what every bar view reads and the panel, the controls and the transform flow
// write: whether the bar is open, the busy label, the resting bar's magnification, the pointer, which
// popup is open, the transform button's choice and the user's custom transforms. Every setter that
// changes a value tells the observers once; setting the value already held tells nobody.
//
// `CommandBarHosting` is the hosting view's logic: the resting bar's magnification from the pointer's
// distance, the small zone in which the pointer counts as on the bar, which points the view takes while
// the bar rests (the rest pass through to what lies under the panel), and the pointer's publication.
// Its geometry is measured from the view's bottom edge; both y-down (Qt) and y-up views are handled.
//
// Thread safety: main thread only.

#include "ScrivetMac/CommandBar/BarGeometry.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Transforms/CustomTransform.hpp"
#include "ScrivetCore/Transforms/SelectionTransform.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

// What the bar shows: busy wins over open, open over resting.
enum class CommandBarState { resting, open, busy };

class CommandBarModel {
public:
    CommandBarModel() = default;
    CommandBarModel(const CommandBarModel&) = delete;
    CommandBarModel& operator=(const CommandBarModel&) = delete;

    bool hovering() const { return hovering_; }
    const std::optional<std::string>& busy() const { return busy_; }
    double proximityScale() const { return proximityScale_; }
    std::optional<double> cursorX() const { return cursorX_; }
    std::optional<double> cursorY() const { return cursorY_; }
    bool showMore() const { return showMore_; }
    bool showTransforms() const { return showTransforms_; }
    BarTransformChoice currentTransform() const { return currentTransform_; }
    const std::vector<CustomTransform>& customTransforms() const { return customTransforms_; }

    // The bar is open or busy (an empty busy label counts).
    bool expanded() const { return hovering_ || busy_.has_value(); }
    CommandBarState state() const;

    void setHovering(bool value);
    void setBusy(std::optional<std::string> value);
    void setProximityScale(double value);
    void setCursorX(std::optional<double> value);
    void setCursorY(std::optional<double> value);
    void setShowMore(bool value);
    void setShowTransforms(bool value);
    void setCurrentTransform(BarTransformChoice value);
    void setCustomTransforms(std::vector<CustomTransform> value);

    // Observers are told after each change; an id removes one (a view that leaves).
    std::size_t observe(std::function<void()> observer);
    void removeObserver(std::size_t id);

private:
    template <class T>
    void assign(T& field, T value);
    void changed();

    bool hovering_ = false;
    std::optional<std::string> busy_;
    double proximityScale_ = 1.0;
    std::optional<double> cursorX_;
    std::optional<double> cursorY_;
    bool showMore_ = false;
    bool showTransforms_ = false;
    BarTransformChoice currentTransform_ = BarTransformChoice::improve;
    std::vector<CustomTransform> customTransforms_;
    std::map<std::size_t, std::function<void()>> observers_;
    std::size_t nextObserver_ = 0;
    SequenceChecker sequence_;
};

// The resting-bar test of one pointer position.
struct RestingProximity {
    bool onBar = false;
    double scale = 1.0;
    bool operator==(const RestingProximity&) const = default;
};

// Where a point given to the hosting view lands.
enum class BarHit {
    ordinary,    // the bar is open or busy: the views under the point take it as usual
    hostingView, // at rest, inside the hover zone: the hosting view takes it
    passThrough, // at rest, elsewhere: nothing in the panel takes it
};

class CommandBarHosting {
public:
    static constexpr BarSize onSize{120, 28};  // the hover zone around the resting bar
    static constexpr BarSize barSize{62, 4};   // the resting bar
    static constexpr double nearRadius = 34;   // magnification begins this far from the bar
    static constexpr double maxScale = 1.8;    // on the bar and inside the zone
    static constexpr double zoneAboveBottom = 16;
    static constexpr double barAboveBottom = 28; // the bar's centre line lies 30 above the bottom

    // The hover zone and the resting bar in a view of `view` size.
    static BarRect hoverZone(BarSize view, bool yDown = true);
    static BarRect restingBar(BarSize view, bool yDown = true);
    // For a point in the view's coordinates. Constant time, no allocation.
    static RestingProximity restingProximity(BarPoint point, BarSize view, bool yDown = true);

    std::function<void(bool)> onHoverChange;
    std::function<void(double)> onProximityScale;
    std::function<void(std::optional<double>)> onCursorX;
    std::function<void(std::optional<double>)> onCursorY;
    // The bar is open or busy: set to the model's `expanded` whenever `hovering` or `busy` changes.
    bool pillShown = false;

    BarHit hitTest(BarPoint point, BarSize view, bool yDown = true) const;
    // A pointer entry or move over the view: x, then y.
    void pointerMoved(BarPoint point) const;
    // The pointer left the view: not hovering, scale 1, no x, no y, in this order.
    void pointerExited() const;
};

} // namespace scrivet
