/*
 * Paints a button and a rounded plate by hand, looking up the colour scheme afresh in each paint.
 * The button's size hint and its painting do the same arithmetic over symbol, gap, label and
 * padding, so a change to one must be made in the other. Replacing a style asks for both a new
 * layout and a repaint.
 */
#include "ScrivetMac/Slate/SlatePainting.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>

#include <cmath>

namespace scrivet {

namespace {
constexpr double symbolGap = 4;
constexpr double circleSide = 22;
} // namespace

SlateButton::SlateButton(const Style& style, const Appearance& appearance, QWidget* parent)
    : QAbstractButton(parent), style_(style), appearance_(appearance) {
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, for instance in a text editor; Tab skips the
    // button too.
    setFocusPolicy(Qt::NoFocus);
}

void SlateButton::setStyle(const Style& style) {
    style_ = style;
    updateGeometry();
    update();
}

// A symbol of size 11 takes 13 each way. With a 40-wide label the width is 13 + 4 + 40 = 57, and a
// padX of 6 makes it 69. The height is the taller of symbol and label plus the padding. A circle
// ignores label and padding.
QSize SlateButton::sizeHint() const {
    if (style_.look == Look::circle) return QSize(int(circleSide), int(circleSide));
    double width = 0;
    double height = 0;
    if (style_.symbol) {
        width = style_.symbolSize + 2;
        height = style_.symbolSize + 2;
    }
    if (!text().isEmpty()) {
        const QFontMetricsF metrics(qFont(style_.font));
        width += (style_.symbol ? symbolGap : 0) + metrics.horizontalAdvance(text());
        height = std::max(height, metrics.height());
    }
    return QSize(int(std::ceil(width + 2 * style_.padX)), int(std::ceil(height + 2 * style_.padY)));
}

void SlateButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = appearance_.colorScheme();
    // Disabled wins over pressed: 0.4 when disabled, 0.6 when merely held down. The opacity covers
    // everything painted below.
    if (!isEnabled() || isDown()) painter.setOpacity(isEnabled() ? 0.6 : 0.4);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (style_.look == Look::chip) {
        const auto shape = capsulePath(bounds);
        if (style_.active) painter.fillPath(shape, qColor(DS::ink08, scheme));
        strokeInside(painter, shape, qColor(style_.active ? DS::ink14 : DS::ink10, scheme), 1);
    } else if (style_.look == Look::circle) {
        // The circle is drawn from the top left corner, not centred. At the hinted 22 × 22 its
        // centre is (11, 11), where the symbol's lands too.
        const QRectF circle(QPointF(0, 0), QSizeF(circleSide, circleSide));
        QPainterPath shape;
        shape.addEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.fillPath(shape, qColor(DS::ink08, scheme));
        strokeInside(painter, shape, qColor(DS::ink10, scheme), 1);
    }
    const QColor colour = qColor(style_.tone, scheme);
    const QRectF content = QRectF(rect()).adjusted(style_.padX, style_.padY, -style_.padX, -style_.padY);
    double x = content.left();
    if (text().isEmpty() && style_.symbol) {
        paintSymbol(painter, *style_.symbol, content.center(), style_.symbolSize, colour);
        return;
    }
    if (style_.symbol) {
        paintSymbol(painter, *style_.symbol, QPointF(x + (style_.symbolSize + 2) / 2, content.center().y()),
                    style_.symbolSize, colour);
        x += style_.symbolSize + 2 + symbolGap;
    }
    painter.setFont(qFont(style_.font));
    painter.setPen(colour);
    const QRectF textRect(x, content.top(), content.right() - x, content.height());
    // The extra unit of width keeps rounding from eliding a label that just fits.
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(painter.font()).elidedText(text(), Qt::ElideRight, textRect.width() + 1));
}

SlatePlate::SlatePlate(double radius, InkTone fill, std::optional<InkTone> line, const Appearance& appearance,
                       QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), line_(line), appearance_(appearance) {}

void SlatePlate::setFill(std::optional<InkTone> fill) {
    fill_ = fill;
    update();
}

void SlatePlate::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = appearance_.colorScheme();
    const auto shape = roundedRectPath(QRectF(rect()), radius_);
    if (fill_) painter.fillPath(shape, qColor(*fill_, scheme));
    // The outline goes on after the fill, which would otherwise cover it.
    if (line_) strokeInside(painter, shape, qColor(*line_, scheme), 1);
}

} // namespace scrivet
