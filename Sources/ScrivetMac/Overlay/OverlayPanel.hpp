#pragma once
// The recording overlay's panel (224 × 46) near the bottom of the screen under the pointer: show()
// fades it in one main-queue turn after placing it, hide() fades it out and orders it out unless a
// later show() came; every show() and hide() bumps showGeneration, so late fade work of an earlier
// call does nothing. Clicks reach the panel only while the take is listening; otherwise they pass
// through to the window below. Each phase the take enters is logged (category "overlay"), with the
// text of an error or notice; the user's words are not.
//
// Main thread only.

#include "ScrivetMac/Overlay/OverlayTake.hpp"
#include "ScrivetMac/Overlay/PanelWindow.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

class OverlayPanel {
public:
    static constexpr PanelSize size{224, 46};
    static constexpr double aboveBottom = 120;
    static constexpr Duration fadeIn = std::chrono::milliseconds(180);
    static constexpr Duration fadeOut = std::chrono::milliseconds(220);

    // Starts transparent and off screen; the window is the pill's 224 × 46 panel.
    OverlayPanel(PanelWindow& window, const PanelScreens& screens, OverlayTake& take, Clock& clock,
                 MainQueue& mainQueue);
    ~OverlayPanel();
    OverlayPanel(const OverlayPanel&) = delete;
    OverlayPanel& operator=(const OverlayPanel&) = delete;

    void show();
    void hide();
    // Near the bottom centre of the screen under the pointer, clear of the window keepClear answers.
    void positionNearBottomCenter();

    // A window of ours the panel must not cover while it shows (onboarding's, whose buttons sit where
    // the panel would); none: nothing to avoid. Read at each show().
    void setKeepClear(std::function<std::optional<PanelRect>()> keepClear) { keepClear_ = std::move(keepClear); }
    static constexpr double keepClearGap = 8;

    long showGeneration() const { return showGeneration_; }

private:
    void takeChanged();

    PanelWindow& window_;
    const PanelScreens& screens_;
    OverlayTake& take_;
    MainQueue& mainQueue_;
    PanelAnimator animator_;
    std::size_t observation_ = 0;
    std::function<std::optional<PanelRect>()> keepClear_;
    std::optional<bool> clickThrough_;
    std::optional<OverlayTakeState::Phase> shownPhase_;
    std::string shownText_;
    long showGeneration_ = 0;
    Log trace_{"com.scrivet.mac", "overlay"};
    SequenceChecker sequence_;
    // Last: work queued on the main queue holds the panel weakly and does nothing once it is gone.
    WeakFactory<OverlayPanel> weak_{this};
};

} // namespace scrivet
