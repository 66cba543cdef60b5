/*
 * Draws a capsule button that grows under the pointer and eases into its pressed look. Pointer
 * events feed growth_, the button's down state feeds press_, and paintEvent combines both with the
 * opacity. sizeHint and paintEvent must measure the capsule in the same way, or it would be drawn
 * off its place.
 */
#include "ScrivetMac/Widgets/HairlineButton.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>

namespace scrivet {

HairlineButton::HairlineButton(std::string_view label, const Appearance& appearance, QWidget* parent,
                               std::optional<Symbol> symbol)
    : QAbstractButton(parent), appearance_(appearance), symbol_(symbol) {
    setText(qText(label));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize HairlineButton::sizeHint() const {
    // The extra pixel makes room for the half-pixel shift applied when painting.
    return growth_.sizeAround(hairlineButtonRect(text(), {}, symbol_).size().toSize() + QSize(1, 1));
}

void HairlineButton::enterEvent(QEnterEvent* event) {
    growth_.setHovering(true, appearance_);
    QAbstractButton::enterEvent(event);
}

void HairlineButton::leaveEvent(QEvent* event) {
    growth_.setHovering(false, appearance_);
    QAbstractButton::leaveEvent(event);
}

void HairlineButton::setOpacity(double opacity) {
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    update();
}

void HairlineButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    const QPointF origin = growth_.contentOrigin(hairlineButtonRect(text(), {}, symbol_).size().toSize() + QSize(1, 1));
    // The half-pixel shift puts a one-pixel outline on pixel centres, so it stays sharp.
    const QRectF rect = hairlineButtonRect(text(), origin + QPointF(0.5, 0.5), symbol_);
    const ScaledPainting scaled(painter, rect.center(), growth_.scale());
    paintHairlineButton(painter, rect, text(), press_.value(), appearance_.colorScheme(), symbol_);
}

bool HairlineButton::event(QEvent* event) {
    const bool handled = QAbstractButton::event(event);
    // Runs after the base class, which is what changes isDown(), so presses by mouse and by
    // keyboard are both followed.
    press_.follow(isDown(), appearance_);
    return handled;
}

} // namespace scrivet
