/*
 * Showing fills the model, gets a window, places it while transparent, then brings it forward,
 * gives it the keys and starts the fade. Dismissing parks the window in `released_` until a posted
 * task destroys it or a new show takes it back. `window_` doubles as the shown flag, and the
 * animator, which works on that window, is made and dropped along with it.
 */
#include "ScrivetMac/CommandBar/Panels/CommandInputPanel.hpp"

#include "ScrivetMac/CommandBar/Panels/CardPlacement.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

namespace scrivet {

CommandInputPanel::CommandInputPanel(CommandInputWindowFactory makeWindow, const PanelScreens& screens, Clock& clock,
                                     MainQueue& mainQueue)
    : makeWindow_(std::move(makeWindow)), screens_(screens), clock_(clock), mainQueue_(mainQueue) {}

CommandInputPanel::~CommandInputPanel() {
    // The animator goes first because it refers to the window.
    animator_.reset();
    window_.reset();
    released_.reset();
}

void CommandInputPanel::show(std::optional<ScreenRect> near, std::string title, std::string placeholder,
                             std::function<void()> onApply, std::function<void()> onCancel,
                             std::function<void()> onToggleMic) {
    sequence_.assertOnSequence("CommandInputPanel::show");
    // The window's buttons refer to these members, so a window that is kept or taken back calls
    // the new callbacks.
    callbacks_ = {std::move(onApply), std::move(onCancel), std::move(onToggleMic)};
    anchor_ = near;
    model_.reset();
    model_.setTitle(std::move(title));
    model_.setPlaceholder(std::move(placeholder));
    ensurePanel();
    positionPanel();
    // A card already on screen turns transparent again too, and its fade replays.
    window_->setOpacity(0);
    window_->orderFront();
    window_->takeKeyFocus();
    animator_->animate(1.0, fadeIn);
}

void CommandInputPanel::dismiss() {
    sequence_.assertOnSequence("CommandInputPanel::dismiss");
    if (!window_) return;
    model_.setDictating(false);
    animator_.reset();
    window_->orderOut();
    released_ = std::move(window_);
    // The panel may be gone when this runs, hence the weak reference. If a show has taken the
    // window back, `released_` is empty and the reset does nothing.
    mainQueue_.post([weak = weak_.weak()] {
        if (auto* self = weak.get()) self->released_.reset();
    });
}

void CommandInputPanel::ensurePanel() {
    if (window_) return;
    // A window dismissed in this same turn is taken back rather than made twice.
    if (released_) window_ = std::move(released_);
    else {
        // The window lives no longer than the panel, so its actions may reach the panel's callbacks.
        using CardPlacement::forwardTo;
        window_ = makeWindow_(model_, {forwardTo(callbacks_.onApply), forwardTo(callbacks_.onCancel),
                                       forwardTo(callbacks_.onToggleMic)});
    }
    // A window taken back needs this as well, since dismissing dropped its animator.
    animator_ = std::make_unique<PanelAnimator>(*window_, clock_, mainQueue_);
}

void CommandInputPanel::positionPanel() {
    if (window_) CardPlacement::placeCard(*window_, anchor_, screens_);
}

} // namespace scrivet
