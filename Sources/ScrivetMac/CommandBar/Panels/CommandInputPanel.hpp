#pragma once
// The instruction card's panel, without Qt. Its window is made when the card is shown and released
// when it is dismissed (at the end of the main queue's turn, so that a card dismissed from its own
// button is not torn down under it, and a card shown again in the same turn keeps the window). The
// model lives as long as the panel and keeps its text after a dismissal. Shown, the card stands near
// the selection (or centred on the screen under the pointer), fades in over 0.14 s and takes the keys:
// the user types into it while the application they work in stays the active one. It is ordered out at
// once, without a fade.
//
// Thread safety: main thread only.

#include "ScrivetMac/CommandBar/CommandBarPorts.hpp"
#include "ScrivetMac/CommandBar/CommandInputModel.hpp"
#include "ScrivetMac/Overlay/PanelWindow.hpp"

#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace scrivet {

// The instruction card's window: its size is the card's, margin included.
class CommandInputWindow : public PanelWindow {
public:
    // Gives the window the keyboard, the instruction field focused.
    virtual void takeKeyFocus() = 0;
};

// Makes the card's window over the panel's model; the actions forward to the panel.
using CommandInputWindowFactory =
    std::function<std::unique_ptr<CommandInputWindow>(CommandInputModel&, CommandInputActions)>;

class CommandInputPanel final : public CommandInputPanelPort {
public:
    static constexpr Duration fadeIn = std::chrono::milliseconds(140);

    CommandInputPanel(CommandInputWindowFactory makeWindow, const PanelScreens& screens, Clock& clock,
                      MainQueue& mainQueue);
    ~CommandInputPanel() override;
    CommandInputPanel(const CommandInputPanel&) = delete;
    CommandInputPanel& operator=(const CommandInputPanel&) = delete;

    CommandInputModel& model() override { return model_; }
    void show(std::optional<ScreenRect> near, std::string title, std::string placeholder,
              std::function<void()> onApply, std::function<void()> onCancel,
              std::function<void()> onToggleMic) override;
    void dismiss() override;
    bool isShown() const override { return window_ != nullptr; }

    // The window while the card is shown; null otherwise.
    CommandInputWindow* window() { return window_.get(); }

private:
    void ensurePanel();
    void positionPanel();

    CommandInputWindowFactory makeWindow_;
    const PanelScreens& screens_;
    Clock& clock_;
    MainQueue& mainQueue_;
    CommandInputModel model_;
    CommandInputActions callbacks_;
    std::optional<ScreenRect> anchor_;
    std::unique_ptr<CommandInputWindow> window_;
    std::unique_ptr<PanelAnimator> animator_;
    std::unique_ptr<CommandInputWindow> released_; // dismissed, gone at the end of the turn
    SequenceChecker sequence_;
    WeakFactory<CommandInputPanel> weak_{this}; // last
};

} // namespace scrivet
