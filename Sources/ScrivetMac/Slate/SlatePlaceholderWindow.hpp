#pragma once
// The Slate's floating window until the Slate's own page arrives: a tool window titled "Slate",
// 620 × 440, kept above other windows, showing the active note's text for editing, with a microphone
// button (dictation into that note, or into a new blank note when none is active) and an "Insert"
// button (the text goes to the application the user came from). Closing only hides it. It opens where
// the user last left it (the frame saved under "ScrivetSlate", written half a second after the last
// move or resize), at 620 × 440 every time it is made; centred the first time.
//
// Thread safety: main thread only.

#include "ScrivetMac/Slate/SlateActions.hpp"

#include <memory>
#include <string_view>

class QWidget;

namespace scrivet {

class UserDefaults;

class SlatePlaceholderWindow final : public SlateWindow {
public:
    static constexpr int contentWidth = 620;
    static constexpr int contentHeight = 440;
    static constexpr std::string_view frameName = "ScrivetSlate";

    // `defaults` keeps the frame; none keeps nothing. The view's notebook and the defaults must outlive
    // the window.
    SlatePlaceholderWindow(SlateView view, UserDefaults* defaults);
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
