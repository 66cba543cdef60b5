#include "ScrivetMac/Overlay/OverlayPanel.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <string>

namespace scrivet {

OverlayPanel::OverlayPanel(PanelWindow& window, const PanelScreens& screens, OverlayTake& take, Clock& clock,
                           std::shared_ptr<MainQueue> mainQueue)
    : window_(window), screens_(screens), take_(take), mainQueue_(std::move(mainQueue)),
      animator_(window, clock, *mainQueue_), alive_(std::make_shared<OverlayPanel*>(this)) {
    window_.setOpacity(0);
    observation_ = take_.observe([this] { takeChanged(); });
    takeChanged();
}

OverlayPanel::~OverlayPanel() { take_.unobserve(observation_); }

// The buttons take clicks only while listening; other states let clicks through.
void OverlayPanel::takeChanged() {
    const bool clickThrough = take_.state().phase != OverlayTakeState::Phase::listening;
    if (clickThrough_ == clickThrough) return;
    clickThrough_ = clickThrough;
    window_.setClickThrough(clickThrough);
}

void OverlayPanel::show() {
    const long generation = ++showGeneration_;
    trace_.notice("show gen=" + std::to_string(generation));
    positionNearBottomCenter();
    window_.orderFront();
    postGuarded(*mainQueue_, std::weak_ptr<OverlayPanel*>(alive_), [generation](OverlayPanel* self) {
        if (self->showGeneration_ != generation) return;
        self->animator_.animate(1.0, fadeIn);
    });
}

void OverlayPanel::hide() {
    const long generation = ++showGeneration_;
    trace_.notice("hide gen=" + std::to_string(generation));
    animator_.animate(0.0, fadeOut, [this, generation] {
        if (showGeneration_ == generation) window_.orderOut();
    });
}

void OverlayPanel::positionNearBottomCenter() {
    const auto area = availableAreaUnderPointer(screens_);
    if (!area) return;
    window_.moveTo(originAboveBottom(*area, window_.size(), aboveBottom));
}

} // namespace scrivet
