#pragma once
// A short notice (a symbol and one line) centred 16 px below the top of the screen under the pointer:
// it fades in over 0.16 s, stays 1.6 s from its show, fades out over 0.25 s and leaves. A newer toast
// replaces it at once, without a fade; the old toast's timer and fade find the generation moved on.
// Clicks always pass through it.
//
// Main thread only.

#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetMac/Overlay/PanelWindow.hpp"

#include <memory>
#include <string>

namespace scrivet {

struct ToastContent {
    std::string message;
    std::string symbol; // the name of the icon beside it
    bool operator==(const ToastContent&) const = default;
};

// The toast's window: its size is the fitting size of the last content.
class ToastWindow : public PanelWindow {
public:
    virtual void setContent(const ToastContent& content) = 0;
};

class ToastPanel {
public:
    static constexpr double belowTop = 16;
    static constexpr Duration fadeIn = std::chrono::milliseconds(160);
    static constexpr Duration stay = std::chrono::milliseconds(1600);
    static constexpr Duration fadeOut = std::chrono::milliseconds(250);

    ToastPanel(ToastWindow& window, const PanelScreens& screens, Clock& clock, MainQueue& mainQueue);
    ~ToastPanel();
    ToastPanel(const ToastPanel&) = delete;
    ToastPanel& operator=(const ToastPanel&) = delete;

    void show(const std::string& message, const std::string& symbol);

private:
    ToastWindow& window_;
    const PanelScreens& screens_;
    Clock& clock_;
    MainQueue& mainQueue_;
    PanelAnimator animator_;
    long generation_ = 0;
    std::unique_ptr<Clock::Timer> stayTimer_;
    SequenceChecker sequence_;
    WeakFactory<ToastPanel> weak_{this}; // last: the fade's end posts to the panel
};

} // namespace scrivet
