#pragma once
// The live preview (440 × 84) 6 px above the recording overlay on the screen under the pointer: it is
// ordered in when the take's first preview display appears and out when the display goes away, and
// stays where it was placed while it shows. The text is the display clipped to 180 characters: the
// cleaned words at full ink, then the raw words dimmed; the widget draws at most three lines with the
// head cut off. Clicks always pass through it.
//
// Main thread only.

#include "ScrivetMac/Overlay/OverlayTake.hpp"
#include "ScrivetMac/Overlay/PanelWindow.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <optional>
#include <string>

namespace scrivet {

// The preview's two runs: `cleaned` at full ink and `raw` dimmed, one blank between when both are there.
struct LivePreviewText {
    std::string cleaned;
    std::string raw;
    bool operator==(const LivePreviewText&) const = default;
    std::string joined() const { return cleaned.empty() || raw.empty() ? cleaned + raw : cleaned + " " + raw; }
};

class LivePreviewWindow : public PanelWindow {
public:
    virtual void setText(const std::optional<LivePreviewText>& text) = 0;
};

class LivePreviewPanel {
public:
    static constexpr PanelSize size{440, 84};
    static constexpr double aboveBottom = 120 + 46 + 6; // over the recording overlay, with a 6 px gap
    static constexpr std::size_t maxCharacters = 180;
    static constexpr int maxLines = 3;
    static constexpr double rawOpacity = 0.55;

    LivePreviewPanel(LivePreviewWindow& window, const PanelScreens& screens, OverlayTake& take);
    ~LivePreviewPanel();
    LivePreviewPanel(const LivePreviewPanel&) = delete;
    LivePreviewPanel& operator=(const LivePreviewPanel&) = delete;

    static LivePreviewText text(const OverlayPreviewDisplay& display);
    bool isVisible() const { return visible_; }

private:
    void displayChanged();
    void position();

    LivePreviewWindow& window_;
    const PanelScreens& screens_;
    OverlayTake& take_;
    std::size_t observation_ = 0;
    bool visible_ = false;
    std::optional<OverlayPreviewDisplay> shownDisplay_; // the display whose text the window shows
    SequenceChecker main_;
};

} // namespace scrivet
