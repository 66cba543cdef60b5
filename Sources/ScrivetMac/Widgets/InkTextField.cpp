/*
 * Turns key presses into callbacks and keeps the field's look in step with the colour scheme. A
 * key is first reduced to an InkFieldKey, the shared field rules pick a reaction from it, and only
 * passOn lets QLineEdit see the event. Showing the field may claim the focus, and painting
 * refreshes the palette before the base class draws.
 */
#include "ScrivetMac/Widgets/InkTextField.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QKeyEvent>

namespace scrivet {

namespace {

// Return and the keypad's Enter arrive as separate Qt keys and stay separate here, so the rules
// can tell them apart.
InkFieldKey inkFieldKey(int key) {
    switch (key) {
    case Qt::Key_Return: return InkFieldKey::returnKey;
    case Qt::Key_Enter: return InkFieldKey::enter;
    case Qt::Key_Escape: return InkFieldKey::escape;
    case Qt::Key_Tab: return InkFieldKey::tab;
    case Qt::Key_Backtab: return InkFieldKey::backtab;
    default: return InkFieldKey::other;
    }
}

} // namespace

InkTextField::InkTextField(std::string_view placeholder, const Appearance& appearance, QWidget* parent)
    : QLineEdit(parent), appearance_(appearance) {
    // Frame and focus ring are both switched off, since the plate around the field supplies the
    // outline.
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    setFont(font);
    setPlaceholderText(qText(placeholder));
}

void InkTextField::setTextIfDifferent(std::string_view text) {
    const QString next = qText(text);
    // setText moves the caret to the end and drops the undo history, so an echo of the same text
    // must not reach it.
    if (this->text() != next) setText(next);
}

void InkTextField::keyPressEvent(QKeyEvent* event) {
    // Shift is left out on purpose of the mask: Shift+Return does not count as a shortcut,
    // Ctrl+Return does.
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (inkFieldReaction(inkFieldKey(event->key()), shortcut)) {
    case InkFieldReaction::submit:
        // The key is consumed even when no callback is set, so it never reaches the parents.
        event->accept();
        if (onSubmit) onSubmit();
        return;
    case InkFieldReaction::escape:
        event->accept();
        if (onEscape) onEscape();
        return;
    case InkFieldReaction::passOn: break;
    }
    QLineEdit::keyPressEvent(event);
}

void InkTextField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    // The rule object decides whether to take the focus and is told only whether the window is
    // visible; the base class has handled the show by then.
    if (focus_.takeFocus(window() != nullptr && window()->isVisible())) setFocus(Qt::OtherFocusReason);
}

// No background of its own: the plate behind shows through. Setting an equal palette changes nothing.
void InkTextField::paintEvent(QPaintEvent* event) {
    const auto scheme = appearance_.colorScheme();
    auto colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, qColor(DS::ink100, scheme));
    colours.setColor(QPalette::PlaceholderText, qColor(DS::ink45, scheme));
    // Setting the palette before the base paint lets this very paint use the new inks.
    if (colours != palette()) setPalette(colours);
    QLineEdit::paintEvent(event);
}

} // namespace scrivet
