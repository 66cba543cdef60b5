#pragma once
// A one-line text field without bezel, border, background or focus ring (the caller draws its plate),
// in the system font of 13 points at medium weight, its text and placeholder in ink resolved at each
// paint. Return or Enter alone calls `onSubmit` and Escape `onEscape`, neither typing anything; Tab,
// the arrows and Ctrl+Return keep their default behaviour. With auto-focus it takes the keyboard
// focus once, when it is first shown in a window. Only widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/Widgets/InkFieldRules.hpp"

#include <QtWidgets/QLineEdit>

#include <functional>
#include <string_view>

namespace scrivet {

class Appearance;

class InkTextField final : public QLineEdit {
public:
    InkTextField(std::string_view placeholder, const Appearance& appearance, QWidget* parent);

    std::function<void()> onSubmit;
    std::function<void()> onEscape;
    // Takes the focus at the first show in a window from now on (once per field).
    void setAutoFocus(bool autoFocus) { focus_.autoFocus = autoFocus; }
    // Replaces the text only when it differs, so the caret stays while the caller echoes it back.
    void setTextIfDifferent(std::string_view text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const Appearance& appearance_;
    AutoFocusOnce focus_;
};

} // namespace scrivet
