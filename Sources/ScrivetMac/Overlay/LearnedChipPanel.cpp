/*
 * Shows one chip at a time and takes it away by timer, click or call. show() turns the learning
 * result into text, hands the window the click actions, places it and starts the fade and the
 * timers. generation_ ties late work to its chip: show() and dismissAny() advance it, while the
 * stay timer and the end of a fade act only if it still has the value they captured. The click
 * actions reach the panel through a weak reference instead.
 */
#include "ScrivetMac/Overlay/LearnedChipPanel.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>

namespace scrivet {

LearnedChipPanel::LearnedChipPanel(LearnedChipWindow& window, const PanelScreens& screens, Clock& clock,
                                   MainQueue& mainQueue, std::function<bool()> reduceMotion)
    : window_(window), screens_(screens), clock_(clock), mainQueue_(mainQueue),
      reduceMotion_(std::move(reduceMotion)), animator_(window, clock, mainQueue_) {
    window_.setClickThrough(false);
}

LearnedChipPanel::~LearnedChipPanel() = default;

LearnedChipContent LearnedChipPanel::content(const std::vector<std::string>& terms,
                                             const std::vector<std::string>& created, bool canUndo) {
    // Undo needs both newly created terms and a callback to hand them to; otherwise the chip falls
    // back to the learned terms and the shorter stay.
    const bool undoable = !created.empty() && canUndo;
    const auto& listed = undoable ? created : terms;
    std::string text = undoable ? "Added " : "Learned ";
    for (std::size_t i = 0; i < std::min<std::size_t>(3, listed.size()); ++i) {
        if (i > 0) text += ", ";
        text += "\u2018" + listed[i] + "\u2019";
    }
    if (undoable) text += " to dictionary";
    // At most three terms are spelled out: five created terms a to e give “Added ‘a’, ‘b’, ‘c’ to
    // dictionary +2”.
    if (listed.size() > 3) text += " +" + std::to_string(listed.size() - 3);
    return {text, undoable, undoable ? undoDuration : plainDuration};
}

void LearnedChipPanel::show(const std::vector<std::string>& terms, const std::vector<std::string>& created,
                            std::function<void(const std::string&)> onTap,
                            std::function<void(const std::vector<std::string>&)> onUndo) {
    sequence_.assertOnSequence("LearnedChipPanel::show");
    if (terms.empty()) return;
    const long generation = ++generation_;
    if (shown_) {
        animator_.stop();
        window_.orderOut();
    }
    const auto chip = content(terms, created, static_cast<bool>(onUndo));
    const std::string firstListed = chip.showsUndo ? created.front() : terms.front();
    const auto weak = weak_.weak();

    LearnedChipActions actions;
    actions.tap = [weak, onTap = std::move(onTap), firstListed] {
        auto* panel = weak.get();
        if (!panel) return;
        // The fade starts before the callback runs, so a chip shown by the callback gets a newer
        // generation and the end of the old fade leaves it alone.
        panel->dismiss();
        if (onTap) onTap(firstListed);
    };
    actions.undo = [weak, onUndo = std::move(onUndo), created] {
        auto* panel = weak.get();
        if (!panel) return;
        panel->dismiss();
        if (onUndo) onUndo(created);
    };
    actions.countdown = [weak] {
        const auto* panel = weak.get();
        return panel ? panel->countdown() : 0.0;
    };
    // The content goes in before window_.size() is read below, since the size follows the last
    // content.
    window_.setContent(chip, std::move(actions));
    duration_ = chip.duration;
    shownAtNanos_ = clock_.uptimeNanos();

    window_.setOpacity(0);
    std::optional<PanelPoint> target;
    if (const auto area = availableAreaUnderPointer(screens_)) target = originAboveBottom(*area, window_.size(), aboveBottom);
    const bool slides = target && !(reduceMotion_ && reduceMotion_());
    if (target) window_.moveTo(slides ? PanelPoint{target->x, target->y + slide} : *target);
    shown_ = true;
    window_.orderFront();
    animator_.animate(1.0, fadeIn, {}, slides ? target : std::nullopt);

    frames_.reset();
    if (chip.showsUndo) {
        frames_ = clock_.schedule(PanelAnimator::frame, PanelAnimator::frame, mainQueue_, [this] { window_.redraw(); });
    }
    stayTimer_ = clock_.schedule(duration_, std::nullopt, mainQueue_, [this, generation] {
        if (generation_ == generation) dismiss();
    });
}

// The share of the stay still left: 2 s into an 8 s chip gives 1 - 2/8 = 0.75. The division needs
// Duration to count nanoseconds, as uptimeNanos() does.
double LearnedChipPanel::countdown() const {
    if (duration_.count() <= 0) return 0;
    const auto elapsed = static_cast<double>(clock_.uptimeNanos() - shownAtNanos_);
    return std::clamp(1.0 - elapsed / static_cast<double>(duration_.count()), 0.0, 1.0);
}

// Fades the chip out; a newer show() or dismissAny() since the fade began keeps it from ordering out.
void LearnedChipPanel::dismiss() {
    if (!shown_) return;
    // shown_ stays true until the fade has ended, so a show() that comes meanwhile still orders
    // the old chip out first.
    const long generation = generation_;
    animator_.animate(0.0, fadeOut, [this, generation] {
        mainQueue_.post([weak = weak_.weak(), generation] {
            auto* self = weak.get();
            if (!self || self->generation_ != generation) return;
            self->window_.orderOut();
            self->shown_ = false;
            self->frames_.reset();
        });
    });
}

void LearnedChipPanel::dismissAny() {
    sequence_.assertOnSequence("LearnedChipPanel::dismissAny");
    // Advancing the generation disarms the stay timer, which is not cancelled here, and a removal
    // already posted by a fade.
    ++generation_;
    animator_.stop();
    frames_.reset();
    if (shown_) window_.orderOut();
    shown_ = false;
}

} // namespace scrivet
