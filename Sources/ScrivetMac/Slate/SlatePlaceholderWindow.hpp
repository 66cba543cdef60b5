#pragma once
// The Slate's floating window until the Slate's own page arrives: a tool window titled "Slate",
// 620 × 440, kept above other windows, showing the active note's text for editing, with a microphone
// button (dictation into that note, or into a new blank note when none is active) and an "Insert"
// button (the text goes to the application the user came from). Closing only hides it.
//
// Thread safety: main thread only.

#include "ScrivetMac/Slate/SlateActions.hpp"

#include <memory>

class QWidget;

namespace scrivet {

class SlatePlaceholderWindow final : public SlateWindow {
public:
    static constexpr int contentWidth = 620;
    static constexpr int contentHeight = 440;

    // The view's notebook must outlive the window.
    explicit SlatePlaceholderWindow(SlateView view);
    ~SlatePlaceholderWindow() override;

    bool isVisible() const override;
    void present(bool activate) override;
    void orderOut() override;
    void replaceView(SlateView view) override;
    void setDictating(bool dictating) override;

    QWidget* widget() const;

private:
    class View;
    std::unique_ptr<View> view_;
};

} // namespace scrivet
