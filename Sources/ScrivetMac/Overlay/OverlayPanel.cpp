/*
 * Places the overlay's window, fades it in and out, and keeps its click-through setting and the
 * log in step with the take. Two paths run side by side: the take's notifications lead to
 * takeChanged(), which neither shows nor hides the window, while show() and hide() are called from
 * outside. Those two share showGeneration_, which each call advances so that fade work left by an
 * earlier call can tell it is outdated.
 */
#include "ScrivetMac/Overlay/OverlayPanel.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <string>

namespace scrivet {

namespace {

using Phase = OverlayTakeState::Phase;

std::string_view phaseName(Phase phase) {
    switch (phase) {
    case Phase::listening: return "listening";
    case Phase::cleaning: return "cleaning";
    case Phase::inserted: return "inserted";
    case Phase::copiedToClipboard: return "copiedToClipboard";
    case Phase::error: return "error";
    case Phase::modeChanged: return "modeChanged";
    case Phase::idle: return "idle";
    case Phase::preparing: return "preparing";
    case Phase::transcribing: return "transcribing";
    case Phase::saved: return "saved";
    case Phase::kept: return "kept";
    case Phase::noSpeech: return "noSpeech";
    }
    return "unknown";
}

// The phases whose text is the application's own sentence; the others carry the user's words, which
// are never logged.
bool showsOwnSentence(Phase phase) {
    return phase == Phase::error || phase == Phase::saved || phase == Phase::kept || phase == Phase::noSpeech;
}

} // namespace

OverlayPanel::OverlayPanel(PanelWindow& window, const PanelScreens& screens, OverlayTake& take, Clock& clock,
                           MainQueue& mainQueue)
    : window_(window), screens_(screens), take_(take), mainQueue_(mainQueue),
      animator_(window, clock, mainQueue_) {
    window_.setOpacity(0);
    observation_ = take_.observe([this] { takeChanged(); });
    // observe() reports later changes, so the present state is taken over by a direct call.
    // clickThrough_ is still empty then, which makes this call set the window's click-through
    // whichever way it goes.
    takeChanged();
}

OverlayPanel::~OverlayPanel() { take_.unobserve(observation_); }

// The buttons take clicks only while listening; other states let clicks through. Each new phase is
// logged, with the sentence of an ending.
void OverlayPanel::takeChanged() {
    const auto state = take_.state();
    // An ending is logged again if its sentence changes within the same phase. For the other
    // phases only the phase counts, and shownText_ is left empty so that the user's words are not
    // held here.
    if (shownPhase_ != state.phase || (showsOwnSentence(state.phase) && shownText_ != state.text)) {
        shownPhase_ = state.phase;
        shownText_ = showsOwnSentence(state.phase) ? state.text : std::string();
        trace_.notice("state " + Log::kv("phase", phaseName(state.phase)) +
                      (showsOwnSentence(state.phase) ? " " + Log::kv("text", state.text) : std::string()));
    }
    const bool clickThrough = state.phase != OverlayTakeState::Phase::listening;
    if (clickThrough_ == clickThrough) return;
    clickThrough_ = clickThrough;
    window_.setClickThrough(clickThrough);
}

void OverlayPanel::show() {
    sequence_.assertOnSequence("OverlayPanel::show");
    const long generation = ++showGeneration_;
    trace_.notice("show gen=" + std::to_string(generation));
    positionNearBottomCenter();
    window_.orderFront();
    // If hide() follows before this work runs, say show() took 1 and hide() 2, the work finds 2
    // and returns instead of fading the panel back in.
    mainQueue_.post([weak = weak_.weak(), generation] {
        auto* self = weak.get();
        if (!self || self->showGeneration_ != generation) return;
        self->animator_.animate(1.0, fadeIn);
    });
}

void OverlayPanel::hide() {
    sequence_.assertOnSequence("OverlayPanel::hide");
    const long generation = ++showGeneration_;
    trace_.notice("hide gen=" + std::to_string(generation));
    animator_.animate(0.0, fadeOut, [this, generation] {
        // A show() during the fade-out has advanced the generation, so the window it ordered in is
        // not ordered out under it.
        if (showGeneration_ == generation) window_.orderOut();
    });
}

void OverlayPanel::positionNearBottomCenter() {
    sequence_.assertOnSequence("OverlayPanel::positionNearBottomCenter");
    const auto area = availableAreaUnderPointer(screens_);
    // With no screen area the window keeps its last place; show() still orders it in.
    if (!area) return;
    PanelPoint origin = originAboveBottom(*area, window_.size(), aboveBottom);
    if (keepClear_)
        if (const auto clear = keepClear_()) {
            origin = originClearOf(*area, window_.size(), origin, *clear, keepClearGap);
            trace_.info("kept clear of " + std::to_string(int(clear->x)) + "," + std::to_string(int(clear->y)) + " " +
                        std::to_string(int(clear->width)) + "x" + std::to_string(int(clear->height)) + " at " +
                        std::to_string(int(origin.x)) + "," + std::to_string(int(origin.y)));
        }
    window_.moveTo(origin);
}

} // namespace scrivet
