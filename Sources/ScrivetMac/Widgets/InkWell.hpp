#pragma once
// The form pieces the pages' forms and sheets share: a field's ink well, the destructive red, a pop-up
// menu in the window's colours and Ctrl+Return over a form.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DS.hpp"

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <string_view>

class QBoxLayout;
class QMenu;
class QWidget;

namespace scrivet {

class Appearance;
class InkTextField;

// The system's red for destructive buttons, per scheme.
inline constexpr InkTone destructiveInk{{1.0, 0.231, 0.188, 1.0}, {1.0, 0.271, 0.227, 1.0}};

// `content` in an ink well: a plate of ink05 outlined in ink10, corner radius 10, padding 8 at the
// sides and 6 above and below, added to `layout`.
QWidget* inkWell(QWidget* content, const Appearance& appearance, QWidget* parent);
// An ink text field in its ink well, added to `layout`.
InkTextField* inkWellField(std::string_view placeholder, const Appearance& appearance, QBoxLayout& layout, QWidget* parent);

// A pop-up menu over `parent` in the window's colours of the current scheme (made for one showing).
std::unique_ptr<QMenu> inkMenu(const Appearance& appearance, QWidget* parent);

// Ctrl+Return anywhere inside `within` (a field passes it on to its parents) runs `action`.
class CtrlReturn final : public QObject {
public:
    CtrlReturn(QWidget& within, std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> action_;
};

} // namespace scrivet
