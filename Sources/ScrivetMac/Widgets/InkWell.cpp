/*
 * Builds the parts that forms put together: a padded plate around a widget, a text field inside
 * such a plate, a coloured menu and a key filter. The functions hand back raw widgets owned
 * through Qt's parent tree, except the menu, which the caller owns.
 */
#include "ScrivetMac/Widgets/InkWell.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/InkTextField.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>

namespace scrivet {

QWidget* inkWell(QWidget* content, const Appearance& appearance, QWidget* parent) {
    auto* plate = new FieldPlate(10, appearance, parent);
    auto* inset = new QHBoxLayout(plate);
    inset->setContentsMargins(8, 6, 8, 6);
    // The plate becomes the owner of the content, and the caller places the plate, not the
    // content, in its layout.
    content->setParent(plate);
    // This replaces a font set earlier, including the one InkTextField chooses in its constructor.
    content->setFont(qFont(DS::Font::callout));
    inset->addWidget(content);
    return plate;
}

// The field starts without a parent because inkWell gives it one at once. The returned pointer is
// the field, while the layout holds its plate with stretch 1.
InkTextField* inkWellField(std::string_view placeholderText, const Appearance& appearance, QBoxLayout& layout, QWidget* parent) {
    auto* field = new InkTextField(placeholderText, appearance, nullptr);
    layout.addWidget(inkWell(field, appearance, parent), 1);
    return field;
}

// The colours are read once, here, so a menu kept through a scheme change would keep the old ones.
// The menu is also a child of `parent`, so the pointer must be released before that parent is
// destroyed.
std::unique_ptr<QMenu> inkMenu(const Appearance& appearance, QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    auto colours = menu->palette();
    const auto scheme = appearance.colorScheme();
    colours.setColor(QPalette::Window, qColor(windowBackground(scheme)));
    colours.setColor(QPalette::WindowText, qColor(DS::ink100, scheme));
    colours.setColor(QPalette::Text, qColor(DS::ink100, scheme));
    menu->setPalette(colours);
    return menu;
}

// As a child of `within`, the filter lives exactly as long as the widget it watches unless deleted
// earlier. `action` must hold a function, since it is called unchecked.
CtrlReturn::CtrlReturn(QWidget& within, std::function<void()> action) : QObject(&within), action_(std::move(action)) {
    within.installEventFilter(this);
}

// Ctrl+Return reaches here from a field inside, which leaves it to its parents.
bool CtrlReturn::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only the Control bit is tested, so Ctrl+Shift+Return also runs the action.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            action_();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace scrivet
