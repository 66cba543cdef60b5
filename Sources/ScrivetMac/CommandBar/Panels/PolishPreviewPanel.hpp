#pragma once
// The preview card's panel, without Qt. Its window is made when the card is shown and released after
// the fade-out of a dismissal; a card shown again while it fades keeps its window (the fade's end finds
// the card no longer dismissing, or another window). The model lives as long as the panel. Shown, the
// card stands near the selection (or centred on the screen under the pointer) and fades in over
// 0.16 s; it never takes the focus, so Replace pastes into the application the user works in.
// Dismissed, it fades out over 0.14 s.
//
// Thread safety: main thread only.

#include "ScrivetMac/CommandBar/CommandBarPorts.hpp"
#include "ScrivetMac/CommandBar/PolishPreviewModel.hpp"
#include "ScrivetMac/Overlay/PanelWindow.hpp"

#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace scrivet {

// Makes the card's window over the panel's model (its size is the card's, margin included, and follows
// the text); the actions forward to the panel.
using PolishPreviewWindowFactory =
    std::function<std::unique_ptr<PanelWindow>(PolishPreviewModel&, PolishPreviewActions)>;

class PolishPreviewPanel final : public PolishPreviewPanelPort {
public:
    static constexpr Duration fadeIn = std::chrono::milliseconds(160);
    static constexpr Duration fadeOut = std::chrono::milliseconds(140);

    PolishPreviewPanel(PolishPreviewWindowFactory makeWindow, const PanelScreens& screens, Clock& clock,
                       MainQueue& mainQueue);
    ~PolishPreviewPanel() override;
    PolishPreviewPanel(const PolishPreviewPanel&) = delete;
    PolishPreviewPanel& operator=(const PolishPreviewPanel&) = delete;

    PolishPreviewModel& model() override { return model_; }
    void show(std::string title, std::string text, std::optional<ScreenRect> near,
              PreviewCallbacks callbacks) override;
    void setOnDismissed(std::function<void()> onDismissed) override { onDismissed_ = std::move(onDismissed); }
    void dismiss() override;
    void replaceText(std::string text) override;
    std::optional<ScreenRect> frame() const override;

    bool isDismissing() const { return dismissing_; }
    // The window while it exists (shown or fading out); null otherwise.
    PanelWindow* window() { return window_.get(); }

private:
    void ensurePanel();
    void positionPanel();

    PolishPreviewWindowFactory makeWindow_;
    const PanelScreens& screens_;
    Clock& clock_;
    MainQueue& mainQueue_;
    PolishPreviewModel model_;
    PreviewCallbacks callbacks_;
    std::function<void()> onDismiss_; // the card's Discard and close button: dismiss()
    std::function<void()> onDismissed_;
    std::optional<ScreenRect> anchor_;
    std::unique_ptr<PanelWindow> window_;
    std::unique_ptr<PanelAnimator> animator_;
    long windowSerial_ = 0; // which window a fade-out's end is for
    bool dismissing_ = false;
    SequenceChecker sequence_;
    WeakFactory<PolishPreviewPanel> weak_{this}; // last
};

} // namespace scrivet
