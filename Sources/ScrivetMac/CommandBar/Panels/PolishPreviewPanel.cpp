/*
 * Carries the preview card's window from its first show to its release. A show fills the model,
 * makes a window if none is left, then places it and fades it in; a dismissal fades it out and
 * drops it in a later main-queue task. The dismissing flag and the window serial let that task
 * tell whether the window it was posted for is still to go.
 */
#include "ScrivetMac/CommandBar/Panels/PolishPreviewPanel.hpp"

#include "ScrivetMac/CommandBar/Panels/CardPlacement.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {

PolishPreviewPanel::PolishPreviewPanel(PolishPreviewWindowFactory makeWindow, const PanelScreens& screens,
                                       Clock& clock, MainQueue& mainQueue)
    : makeWindow_(std::move(makeWindow)), screens_(screens), clock_(clock), mainQueue_(mainQueue),
      onDismiss_([this] { dismiss(); }) {}

PolishPreviewPanel::~PolishPreviewPanel() {
    // The animator was built over the window, so it goes first.
    animator_.reset();
    window_.reset();
}

void PolishPreviewPanel::show(std::string title, std::string text, std::optional<ScreenRect> near,
                              PreviewCallbacks callbacks) {
    sequence_.assertOnSequence("PolishPreviewPanel::show");
    callbacks_ = std::move(callbacks);
    anchor_ = near;
    model_.setTitle(std::move(title));
    model_.setText(std::move(text));
    model_.setBusy(false);
    ensurePanel();
    // Calls off a release that a fade-out has already posted: the task finds the flag cleared and
    // leaves the window alone.
    dismissing_ = false;
    positionPanel();
    // Transparent before it is ordered front, or the card would flash at full opacity ahead of the
    // fade.
    window_->setOpacity(0);
    window_->orderFront();
    animator_->animate(1.0, fadeIn);
}

void PolishPreviewPanel::dismiss() {
    sequence_.assertOnSequence("PolishPreviewPanel::dismiss");
    // Runs a copy, so the callback may replace itself through setOnDismissed while it runs.
    if (const auto onDismissed = onDismissed_) onDismissed();
    if (!window_) return;
    dismissing_ = true;
    // A leftover task for window 1 finds serial 2 once another window exists, and does not release
    // it.
    const long serial = windowSerial_;
    animator_->animate(0.0, fadeOut, [this, serial] {
        // Released outside the animator's own step, which the release ends.
        mainQueue_.post([weak = weak_.weak(), serial] {
            auto* self = weak.get();
            if (!self || !self->dismissing_ || self->windowSerial_ != serial || !self->window_) return;
            self->window_->orderOut();
            self->animator_.reset();
            self->window_.reset();
            self->dismissing_ = false;
        });
    });
}

void PolishPreviewPanel::replaceText(std::string text) {
    sequence_.assertOnSequence("PolishPreviewPanel::replaceText");
    model_.setText(std::move(text));
    model_.setBusy(false);
    // The window's size follows the text, so a new text needs a new placement.
    positionPanel();
}

std::optional<ScreenRect> PolishPreviewPanel::frame() const {
    if (!window_) return std::nullopt;
    const PanelPoint origin = window_->origin();
    const PanelSize size = window_->size();
    return ScreenRect{origin.x, origin.y, size.width, size.height};
}

void PolishPreviewPanel::ensurePanel() {
    if (window_) return;
    using CardPlacement::forwardTo;
    window_ = makeWindow_(model_, {forwardTo(callbacks_.onReplace), forwardTo(callbacks_.onCopy),
                                   forwardTo(callbacks_.onRedo), forwardTo(callbacks_.onFollowUp),
                                   forwardTo(onDismiss_)});
    animator_ = std::make_unique<PanelAnimator>(*window_, clock_, mainQueue_);
    ++windowSerial_;
}

void PolishPreviewPanel::positionPanel() {
    if (window_) CardPlacement::placeCard(*window_, anchor_, screens_);
}

} // namespace scrivet
