#pragma once
// The learned-term chip 240 px above the bottom of the screen under the pointer: "Learned ‘a’, ‘b’"
// for learned terms, or "Added ‘a’ to dictionary" with an Undo button and a countdown bar when new
// terms can be undone. It slides up 8 px while fading in (no slide with reduced motion), stays 8 s
// with Undo and 2.5 s without, and fades out; a click on its text hands back the first listed term,
// Undo hands back exactly the created terms. A newer chip replaces it at once; dismissAny() removes it.
//
// Main thread only.

#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetMac/Overlay/PanelWindow.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scrivet {

struct LearnedChipContent {
    std::string text;
    bool showsUndo = false;
    Duration duration{};
    bool operator==(const LearnedChipContent&) const = default;
};

// What the chip's clicks do, and the countdown bar's width (1 to 0) for drawing.
struct LearnedChipActions {
    std::function<void()> tap;
    std::function<void()> undo;
    std::function<double()> countdown;
};

// The chip's window: its size is the fitting size of the last content. It takes clicks.
class LearnedChipWindow : public PanelWindow {
public:
    virtual void setContent(const LearnedChipContent& content, LearnedChipActions actions) = 0;
};

class LearnedChipPanel {
public:
    static constexpr double aboveBottom = 240;
    static constexpr double slide = 8;
    static constexpr Duration fadeIn = std::chrono::milliseconds(200);
    static constexpr Duration fadeOut = std::chrono::milliseconds(160);
    static constexpr Duration undoDuration = std::chrono::seconds(8);
    static constexpr Duration plainDuration = std::chrono::milliseconds(2500);

    LearnedChipPanel(LearnedChipWindow& window, const PanelScreens& screens, Clock& clock,
                     MainQueue& mainQueue, std::function<bool()> reduceMotion = {});
    ~LearnedChipPanel();
    LearnedChipPanel(const LearnedChipPanel&) = delete;
    LearnedChipPanel& operator=(const LearnedChipPanel&) = delete;

    void show(const std::vector<std::string>& terms, const std::vector<std::string>& created,
              std::function<void(const std::string&)> onTap,
              std::function<void(const std::vector<std::string>&)> onUndo = {});
    void dismissAny();

    // The chip's text and duration for a learning result.
    static LearnedChipContent content(const std::vector<std::string>& terms, const std::vector<std::string>& created,
                                      bool canUndo);
    bool isShown() const { return shown_; }

private:
    void dismiss();
    double countdown() const;

    LearnedChipWindow& window_;
    const PanelScreens& screens_;
    Clock& clock_;
    MainQueue& mainQueue_;
    std::function<bool()> reduceMotion_;
    PanelAnimator animator_;
    long generation_ = 0;
    bool shown_ = false;
    std::uint64_t shownAtNanos_ = 0;
    Duration duration_{};
    std::unique_ptr<Clock::Timer> stayTimer_;
    std::unique_ptr<Clock::Timer> frames_; // redraws the countdown bar
    SequenceChecker sequence_;
    WeakFactory<LearnedChipPanel> weak_{this}; // last: the chip's actions and fade reach the panel through it
};

} // namespace scrivet
