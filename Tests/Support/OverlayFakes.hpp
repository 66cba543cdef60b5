#pragma once
// Fakes of the overlays' seams: a take whose values a test sets, windows that record what the panels
// do to them, screens with a pointer; and a fixture clock stepped in milliseconds with the main
// queue drained after each step, so animations and timers run as on a display. The clock and the
// queue are the test environment's: a fixture's OverlayClock is its first member.

#include "ScrivetMac/Overlay/LearnedChipPanel.hpp"
#include "ScrivetMac/Overlay/LivePreviewPanel.hpp"
#include "ScrivetMac/Overlay/OverlayTake.hpp"
#include "ScrivetMac/Overlay/ToastPanel.hpp"

#include "Support/TestEnvironment.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scrivet::testing {

class FakeTake final : public OverlayTake {
public:
    OverlayTakeState state() const override { return state_; }
    std::optional<OverlayListenNotice> listenNotice() const override { return notice_; }
    float inputLevel() const override { return level_; }
    std::string educationCopy() const override { return education_; }
    std::optional<OverlayPreviewDisplay> previewDisplay() const override { return display_; }
    // Keeps the last `maxCharacters` bytes behind a marker, enough to see that the panel asks for 180.
    OverlayPreviewDisplay clipped(const OverlayPreviewDisplay& display, std::size_t maxCharacters) const override {
        clippedTo = maxCharacters;
        auto joined = display.cleaned.size() + display.rawTail.size();
        if (joined <= maxCharacters) return display;
        return {"…" + display.cleaned.substr(display.cleaned.size() - (maxCharacters - display.rawTail.size())), display.rawTail};
    }
    void stop(std::string_view trigger) override { calls.push_back("stop " + std::string(trigger)); }
    void cancelDictation(std::string_view trigger) override { calls.push_back("cancel " + std::string(trigger)); }
    std::size_t observe(std::function<void()> changed) override {
        observers_.emplace(++lastId_, std::move(changed));
        return lastId_;
    }
    void unobserve(std::size_t id) override { observers_.erase(id); }

    void set(OverlayTakeState::Phase phase, std::string text = {}) { setState({phase, std::move(text)}); }
    void setState(OverlayTakeState state) {
        state_ = std::move(state);
        notify();
    }
    void setNotice(std::optional<OverlayListenNotice> notice) {
        notice_ = notice;
        notify();
    }
    void setDisplay(std::optional<OverlayPreviewDisplay> display) {
        display_ = std::move(display);
        notify();
    }
    void setEducation(std::string copy) { education_ = std::move(copy); }
    void setLevel(float level) {
        level_ = level;
        notify();
    }
    std::size_t observers() const { return observers_.size(); }

    std::vector<std::string> calls;
    mutable std::size_t clippedTo = 0;

private:
    void notify() {
        for (const auto& [id, observer] : observers_) observer();
    }
    OverlayTakeState state_;
    std::optional<OverlayListenNotice> notice_;
    float level_ = 0.5f;
    std::string education_ = "Tip: headphones help";
    std::optional<OverlayPreviewDisplay> display_;
    std::map<std::size_t, std::function<void()>> observers_;
    std::size_t lastId_ = 0;
};

// Records the window's life as lines: "front", "out", "move x,y", "through 0|1", "content …".
template <class Base>
class FakeWindow : public Base {
public:
    explicit FakeWindow(PanelSize size = {200, 40}) : size_(size) {}
    PanelSize size() const override { return size_; }
    PanelPoint origin() const override { return origin_; }
    void moveTo(PanelPoint origin) override {
        origin_ = origin;
        moves.push_back(origin);
    }
    void orderFront() override {
        onScreen_ = true;
        events.push_back("front");
    }
    void orderOut() override {
        onScreen_ = false;
        events.push_back("out");
    }
    bool isOnScreen() const override { return onScreen_; }
    double opacity() const override { return opacity_; }
    void setOpacity(double opacity) override { opacity_ = opacity; }
    void setClickThrough(bool clickThrough) override {
        clickThrough_ = clickThrough;
        events.push_back(clickThrough ? "through 1" : "through 0");
    }
    void redraw() override { ++redraws; }

    bool clickThrough() const { return clickThrough_; }
    void setSize(PanelSize size) { size_ = size; }

    std::vector<std::string> events;
    std::vector<PanelPoint> moves;
    int redraws = 0;

protected:
    PanelSize size_;
    PanelPoint origin_;
    bool onScreen_ = false;
    double opacity_ = 1;
    bool clickThrough_ = false;
};

class FakeToastWindow final : public FakeWindow<ToastWindow> {
public:
    // The fitting size grows with the message, as a one-line label's does.
    void setContent(const ToastContent& content) override {
        this->content = content;
        size_ = {32 + 7.0 * static_cast<double>(content.message.size()), 40};
    }
    ToastContent content;
};

class FakeChipWindow final : public FakeWindow<LearnedChipWindow> {
public:
    FakeChipWindow() : FakeWindow({260, 72}) {}
    void setContent(const LearnedChipContent& content, LearnedChipActions actions) override {
        this->content = content;
        this->actions = std::move(actions);
    }
    LearnedChipContent content;
    LearnedChipActions actions;
};

class FakePreviewWindow final : public FakeWindow<LivePreviewWindow> {
public:
    FakePreviewWindow() : FakeWindow({440, 84}) {}
    void setText(const std::optional<LivePreviewText>& text) override {
        this->text = text;
        ++textsSet;
    }
    std::optional<LivePreviewText> text;
    int textsSet = 0;
};

class FakeScreens final : public PanelScreens {
public:
    std::vector<PanelScreen> screens() const override { return list; }
    std::optional<std::size_t> primary() const override { return primaryIndex; }
    PanelPoint pointer() const override { return at; }

    // A 1280 × 800 screen with a 30 px bar at the top, and a 1920 × 1080 one to its right with a
    // 48 px dock at the bottom.
    static FakeScreens twoScreens() {
        FakeScreens screens;
        screens.list = {{{0, 0, 1280, 800}, {0, 30, 1280, 770}}, {{1280, 0, 1920, 1080}, {1280, 0, 1920, 1032}}};
        screens.primaryIndex = 0;
        screens.at = {100, 100};
        return screens;
    }

    std::vector<PanelScreen> list;
    std::optional<std::size_t> primaryIndex;
    PanelPoint at;
};

// A manual clock and a drained main queue: pass() moves time in 1 ms steps and runs what came due.
// Both belong to its test environment, declared first so that it outlives what they are handed to.
struct OverlayClock {
    test::TestEnvironment env; // first
    ManualClock& clock = env.clock();
    RunLoop& mainQueue = env.mainQueue();

    void pass(Duration span) {
        const auto step = std::chrono::milliseconds(1);
        for (Duration done{}; done < span; done += step) {
            clock.advance(step);
            mainQueue.runUntilIdle();
        }
    }
    void drain() { mainQueue.runUntilIdle(); }
};

} // namespace scrivet::testing
