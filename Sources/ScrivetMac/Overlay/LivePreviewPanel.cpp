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

// The take announces each of its changes, the input level's many times a second: the text is clipped
// and given to the window only when the display differs from the one shown (a new window shows none).
void LivePreviewPanel::displayChanged() {
    main_.assertOnSequence("LivePreviewPanel::displayChanged");
    const auto display = take_.previewDisplay();
    if (display != shownDisplay_) {
        window_.setText(display ? std::optional(text(take_.clipped(*display, maxCharacters))) : std::nullopt);
        shownDisplay_ = display;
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
