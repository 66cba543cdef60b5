#pragma once
// Fake windows of the command bar's panels: the overlays' recording window, plus the bar's hosting
// rules, the instruction card's key focus, the cards' actions and a count of the windows alive (a
// released window is destroyed).

#include "ScrivetMac/CommandBar/Panels/CommandBarPanel.hpp"
#include "ScrivetMac/CommandBar/Panels/CommandInputPanel.hpp"
#include "ScrivetMac/CommandBar/Panels/PolishPreviewPanel.hpp"

#include "Support/OverlayFakes.hpp"

#include <memory>

namespace scrivet::testing {

class FakeBarWindow final : public FakeWindow<CommandBarWindow> {
public:
    FakeBarWindow() : FakeWindow({420, 479}) {}
    CommandBarHosting& hosting() override { return hosting_; }

private:
    CommandBarHosting hosting_;
};

// Counts the card windows that exist, and keeps the last one made.
template <class Window>
struct CardWindows {
    int made = 0;
    int alive = 0;
    Window* last = nullptr;
};

class FakeInputWindow final : public FakeWindow<CommandInputWindow> {
public:
    FakeInputWindow(CommandInputActions actions, CardWindows<FakeInputWindow>& count)
        : FakeWindow({468, 180}), actions(std::move(actions)), count_(count) {
        ++count_.alive;
    }
    ~FakeInputWindow() override { --count_.alive; }
    void takeKeyFocus() override { events.push_back("keys"); }

    CommandInputActions actions;

private:
    CardWindows<FakeInputWindow>& count_;
};

class FakeCardWindow final : public FakeWindow<PanelWindow> {
public:
    FakeCardWindow(PolishPreviewActions actions, CardWindows<FakeCardWindow>& count)
        : FakeWindow({528, 200}), actions(std::move(actions)), count_(count) {
        ++count_.alive;
    }
    ~FakeCardWindow() override { --count_.alive; }

    PolishPreviewActions actions;

private:
    CardWindows<FakeCardWindow>& count_;
};

inline CommandInputWindowFactory fakeInputWindows(CardWindows<FakeInputWindow>& windows) {
    return [&windows](CommandInputModel&, CommandInputActions actions) {
        auto window = std::make_unique<FakeInputWindow>(std::move(actions), windows);
        ++windows.made;
        windows.last = window.get();
        return window;
    };
}

inline PolishPreviewWindowFactory fakePreviewWindows(CardWindows<FakeCardWindow>& windows) {
    return [&windows](PolishPreviewModel&, PolishPreviewActions actions) {
        auto window = std::make_unique<FakeCardWindow>(std::move(actions), windows);
        ++windows.made;
        windows.last = window.get();
        return window;
    };
}

} // namespace scrivet::testing
