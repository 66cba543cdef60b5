#include "ScrivetMac/Overlay/LivePreviewPanel.hpp"

namespace scrivet {

LivePreviewPanel::LivePreviewPanel(LivePreviewWindow& window, const PanelScreens& screens, OverlayTake& take)
    : window_(window), screens_(screens), take_(take) {
    window_.setClickThrough(true);
    window_.setOpacity(1);
    observation_ = take_.observe([this] { displayChanged(); });
    displayChanged();
}

LivePreviewPanel::~LivePreviewPanel() { take_.unobserve(observation_); }

LivePreviewText LivePreviewPanel::text(const OverlayPreviewDisplay& display) {
    return {display.cleaned, display.rawTail};
}

void LivePreviewPanel::displayChanged() {
    const auto display = take_.previewDisplay();
    if (display) {
        window_.setText(text(take_.clipped(*display, maxCharacters)));
    } else {
        window_.setText(std::nullopt);
    }
    const bool visible = display.has_value();
    if (visible == visible_) return;
    visible_ = visible;
    if (visible) {
        position();
        window_.orderFront();
    } else {
        window_.orderOut();
    }
}

// Placed only when it becomes visible: a preview that stays does not follow the pointer.
void LivePreviewPanel::position() {
    const auto area = availableAreaUnderPointer(screens_);
    if (!area) return;
    window_.moveTo(originAboveBottom(*area, window_.size(), aboveBottom));
}

} // namespace scrivet
