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
    const QSize content = hairlineButtonRect(text(), {}, symbol_).size().toSize() + QSize(1, 1);
    return hover_ ? content.grownBy(hover_->margins(content)) : content;
}

void HairlineButton::setHoverScale(double scale) {
    hover_.emplace(*this, scale);
    updateGeometry();
}

void HairlineButton::enterEvent(QEnterEvent* event) {
    if (hover_) hover_->setHovering(true, appearance_);
    QAbstractButton::enterEvent(event);
}

void HairlineButton::leaveEvent(QEvent* event) {
    if (hover_) hover_->setHovering(false, appearance_);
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
    const QSize content = hairlineButtonRect(text(), {}, symbol_).size().toSize() + QSize(1, 1);
    const QMargins room = hover_ ? hover_->margins(content) : QMargins();
    const QRectF rect = hairlineButtonRect(text(), QPointF(room.left() + 0.5, room.top() + 0.5), symbol_);
    const ScaledPainting scaled(painter, rect.center(), hover_ ? hover_->value() : 1.0);
    paintHairlineButton(painter, rect, text(), isDown(), appearance_.colorScheme(), symbol_);
}

} // namespace scrivet
