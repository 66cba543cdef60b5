/*
 * Runs one toast at a time through showing, fading in, waiting and fading out. Each show takes a
 * new generation number, and the delayed steps compare theirs with it before acting.
 */
#include "ScrivetMac/Overlay/ToastPanel.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {

ToastPanel::ToastPanel(ToastWindow& window, const PanelScreens& screens, Clock& clock,
                       MainQueue& mainQueue)
    : window_(window), screens_(screens), clock_(clock), mainQueue_(mainQueue),
      animator_(window, clock, mainQueue_) {
    window_.setClickThrough(true);
}

ToastPanel::~ToastPanel() = default;

void ToastPanel::show(const std::string& message, const std::string& symbol) {
    sequence_.assertOnSequence("ToastPanel::show");
    const long generation = ++generation_;
    if (window_.isOnScreen()) {
        animator_.stop();
        window_.orderOut();
    }
    // Content comes first, since the position depends on the size it gives the window. Opacity is
    // 0 before the window appears, so the fade starts unseen.
    window_.setContent({message, symbol});
    window_.setOpacity(0);
    if (const auto area = availableAreaUnderPointer(screens_)) window_.moveTo(originBelowTop(*area, window_.size(), belowTop));
    window_.orderFront();
    animator_.animate(1.0, fadeIn);
    stayTimer_ = clock_.schedule(stay, std::nullopt, mainQueue_, [this, generation] {
        if (generation_ != generation) return;
        animator_.animate(0.0, fadeOut, [this, generation] {
            // By the time this runs the panel may be gone or showing a newer toast, hence both
            // checks.
            mainQueue_.post([weak = weak_.weak(), generation] {
                if (auto* self = weak.get(); self && self->generation_ == generation) self->window_.orderOut();
            });
        });
    });
}

} // namespace scrivet
