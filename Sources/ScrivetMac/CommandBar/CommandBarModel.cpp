/*
 * Stores the bar's state and tells observers when it changes, and turns pointer positions into
 * hover, magnification and hit-test answers. The setters go through assign(), which drops equal
 * values and otherwise runs changed(). The hosting half does not touch the model: it works from
 * the point and view size it is given, its pillShown flag and its callbacks, any of which may be
 * unset.
 */
#include "ScrivetMac/CommandBar/CommandBarModel.hpp"

#include <utility>

namespace scrivet {

CommandBarState CommandBarModel::state() const {
    if (busy_) return CommandBarState::busy;
    return hovering_ ? CommandBarState::open : CommandBarState::resting;
}

// T is deduced from both arguments, so the value must have exactly the field's type. The new value
// is stored before changed() runs, so observers read it through the getters. An observer that sets
// another field starts a nested round, which finishes before this one goes on.
template <class T>
void CommandBarModel::assign(T& field, T value) {
    sequence_.assertOnSequence("CommandBarModel");
    if (field == value) return;
    field = std::move(value);
    changed();
}

void CommandBarModel::changed() {
    // An observer may remove itself (a view that closes on this change): walk a copy of the ids.
    std::vector<std::size_t> ids;
    ids.reserve(observers_.size());
    for (const auto& [id, observer] : observers_) ids.push_back(id);
    for (auto id : ids)
        if (auto found = observers_.find(id); found != observers_.end()) {
            // Calling a copy keeps the function alive if the observer removes itself while
            // running. The lookup by id skips observers removed earlier in the round; ones added
            // during it are not in this round's ids.
            auto observer = found->second;
            observer();
        }
}

void CommandBarModel::setHovering(bool value) { assign(hovering_, value); }
void CommandBarModel::setBusy(std::optional<std::string> value) { assign(busy_, std::move(value)); }
void CommandBarModel::setProximityScale(double value) { assign(proximityScale_, value); }
void CommandBarModel::setCursorX(std::optional<double> value) { assign(cursorX_, value); }
void CommandBarModel::setCursorY(std::optional<double> value) { assign(cursorY_, value); }
void CommandBarModel::setShowMore(bool value) { assign(showMore_, value); }
void CommandBarModel::setShowTransforms(bool value) { assign(showTransforms_, value); }
void CommandBarModel::setCurrentTransform(BarTransformChoice value) { assign(currentTransform_, value); }
void CommandBarModel::setCustomTransforms(std::vector<CustomTransform> value) {
    assign(customTransforms_, std::move(value));
}

std::size_t CommandBarModel::observe(std::function<void()> observer) {
    sequence_.assertOnSequence("CommandBarModel::observe");
    const auto id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void CommandBarModel::removeObserver(std::size_t id) { observers_.erase(id); }

BarRect CommandBarHosting::hoverZone(BarSize view, bool yDown) {
    return {(view.width - onSize.width) / 2, lowerEdgeY(view.height, zoneAboveBottom, onSize.height, yDown),
            onSize.width, onSize.height};
}

BarRect CommandBarHosting::restingBar(BarSize view, bool yDown) {
    return {(view.width - barSize.width) / 2, lowerEdgeY(view.height, barAboveBottom, barSize.height, yDown),
            barSize.width, barSize.height};
}

RestingProximity CommandBarHosting::restingProximity(BarPoint point, BarSize view, bool yDown) {
    if (hoverZone(view, yDown).contains(point)) return {true, maxScale};
    const double d = distance(point, restingBar(view, yDown));
    // Falls linearly from maxScale at d = 0 to 1 at nearRadius: d = 17 gives 1 + 0.8 × 0.5 = 1.4.
    // The max() holds the scale at 1 farther out.
    return {false, 1 + (maxScale - 1) * std::max(0.0, 1 - d / nearRadius)};
}

BarHit CommandBarHosting::hitTest(BarPoint point, BarSize view, bool yDown) const {
    if (pillShown) return BarHit::ordinary;
    return hoverZone(view, yDown).contains(point) ? BarHit::hostingView : BarHit::passThrough;
}

void CommandBarHosting::pointerMoved(BarPoint point) const {
    if (onCursorX) onCursorX(point.x);
    if (onCursorY) onCursorY(point.y);
}

void CommandBarHosting::pointerExited() const {
    if (onHoverChange) onHoverChange(false);
    if (onProximityScale) onProximityScale(1.0);
    if (onCursorX) onCursorX(std::nullopt);
    if (onCursorY) onCursorY(std::nullopt);
}

} // namespace scrivet
