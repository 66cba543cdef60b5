#include "ScrivetMac/CommandBar/Panels/CommandBarPanel.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {

CommandBarPanel::CommandBarPanel(CommandBarCallbacks callbacks, const CommandBarWindowFactory& makeWindow,
                                 const PanelScreens& screens, PointerMonitor& pointer, Clock& clock,
                                 MainQueue& mainQueue)
    : callbacks_(std::move(callbacks)), screens_(screens), pointer_(pointer), mainQueue_(mainQueue),
      window_(makeWindow(model_, callbacks_)), animator_(*window_, clock, mainQueue_) {
    // The view's callbacks live as long as the window, which the panel owns: `this` outlives them.
    CommandBarHosting& hosting = window_->hosting();
    hosting.onHoverChange = [this](bool hovering) { setHovering(hovering); };
    hosting.onProximityScale = [this](double scale) { model_.setProximityScale(scale); };
    hosting.onCursorX = [this](std::optional<double> x) { model_.setCursorX(x); };
    hosting.onCursorY = [this](std::optional<double> y) { model_.setCursorY(y); };
    window_->setClickThrough(true);
    window_->setOpacity(0);
}

CommandBarPanel::~CommandBarPanel() {
    stopProximityMonitor();
    animator_.stop();
}

void CommandBarPanel::refreshPill() {
    sequence_.assertOnSequence("CommandBarPanel::refreshPill");
    window_->hosting().pillShown = model_.expanded();
    window_->redraw();
}

void CommandBarPanel::show() {
    sequence_.assertOnSequence("CommandBarPanel::show");
    if (const auto area = availableAreaUnderPointer(screens_)) window_->moveTo(originAboveBottom(*area, panelSize, bottomOffset));
    // A bar whose transform still runs keeps its busy label and its hover state; so does a bar already
    // open under the pointer (a settings change or a hidden overlay shows it again), which would otherwise
    // fold away under the pointer and stay folded until the pointer left and came back.
    if (!model_.busy() && !(isShown_ && model_.hovering())) resetToResting();
    window_->hosting().pillShown = model_.expanded();
    window_->setClickThrough(!model_.hovering());
    startProximityMonitor();
    ++generation_;
    if (isShown_) return;
    isShown_ = true;
    window_->orderFront();
    animator_.animate(1.0, fadeIn);
}

void CommandBarPanel::hide() {
    sequence_.assertOnSequence("CommandBarPanel::hide");
    if (!isShown_) return;
    isShown_ = false;
    stopProximityMonitor();
    resetToResting();
    window_->hosting().pillShown = false;
    const long generation = ++generation_;
    animator_.animate(0.0, fadeOut, [this, generation] {
        mainQueue_.post([weak = weak_.weak(), generation] {
            if (auto* self = weak.get(); self && self->generation_ == generation) self->window_->orderOut();
        });
    });
}

void CommandBarPanel::hideAtOnce() {
    sequence_.assertOnSequence("CommandBarPanel::hideAtOnce");
    isShown_ = false;
    stopProximityMonitor();
    resetToResting();
    window_->hosting().pillShown = false;
    ++generation_;
    animator_.stop();
    window_->setOpacity(0);
    window_->orderOut();
}

void CommandBarPanel::pointerMoved(PointerLocation at) {
    sequence_.assertOnSequence("CommandBarPanel::pointerMoved");
    if (!isShown_) return;
    const PanelPoint origin = window_->origin();
    if (model_.hovering()) {
        const PanelRect frame{origin.x, origin.y, panelSize.width, panelSize.height};
        if (!frame.contains({at.x, at.y})) setHovering(false);
        return;
    }
    const BarPoint local{at.x - origin.x, at.y - origin.y};
    const RestingProximity proximity =
        CommandBarHosting::restingProximity(local, {panelSize.width, panelSize.height});
    if (proximity.onBar) setHovering(true);
    else model_.setProximityScale(proximity.scale);
}

void CommandBarPanel::setHovering(bool hovering) {
    if (model_.hovering() == hovering) return;
    Log("com.scrivet.mac", "commandbar").info(hovering ? "bar hovered" : "bar left");
    // Leaving also drops the magnification, the pointer and the popups: the bar at rest.
    if (hovering) model_.setHovering(true);
    else resetToResting();
    // The bar takes clicks only while the pointer is on it.
    window_->setClickThrough(!hovering);
    window_->hosting().pillShown = model_.expanded();
}

void CommandBarPanel::resetToResting() {
    model_.setHovering(false);
    model_.setProximityScale(1.0);
    model_.setCursorX(std::nullopt);
    model_.setCursorY(std::nullopt);
    model_.setShowMore(false);
    model_.setShowTransforms(false);
}

void CommandBarPanel::startProximityMonitor() {
    if (monitoring_) return;
    monitoring_ = true;
    // The monitor is stopped before the panel goes (hide, hideAtOnce, the destructor).
    pointer_.start([this](PointerLocation at) { pointerMoved(at); });
}

void CommandBarPanel::stopProximityMonitor() {
    if (!monitoring_) return;
    monitoring_ = false;
    pointer_.stop();
}

} // namespace scrivet
