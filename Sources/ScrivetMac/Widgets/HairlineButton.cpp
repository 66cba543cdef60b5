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

QSize HairlineButton::sizeHint() const { return hairlineButtonRect(text(), {}, symbol_).size().toSize() + QSize(1, 1); }

void HairlineButton::setOpacity(double opacity) {
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    update();
}

void HairlineButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    paintHairlineButton(painter, hairlineButtonRect(text(), {0.5, 0.5}, symbol_), text(), isDown(), appearance_.colorScheme(),
                        symbol_);
}

} // namespace scrivet
