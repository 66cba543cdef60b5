/*
 * Paints the shared pieces of the cards with a painter the caller supplies: the glass background,
 * the header with its close button, the capsule button and the spinner. Colours and fonts come
 * from two small helpers, and symbols go through paintBarSymbol. The header takes its close
 * button's place from cardCloseRect, while the capsule's width function and its painting repeat
 * the same font, symbol size and gap, so those must change together.
 */
#include "ScrivetMac/CommandBar/CardPainting.hpp"

#include "ScrivetMac/CommandBar/BarSymbols.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QPainter>

#include <cmath>

namespace scrivet {

QColor cardWhite(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

QFont cardFont(double points, QFont::Weight weight) {
    // The design system's family: the desktop's default is often far wider than the cards' widths allow.
    QFont font(DS::Font::family);
    // Pixel sizes are whole numbers, and lround takes halves away from zero, so 12.5 and 13 both
    // give 13 pixels.
    font.setPixelSize(int(std::lround(points)));
    font.setWeight(weight);
    return font;
}

void paintCard(QPainter& painter, const QRectF& card) {
    const auto shape = roundedRectPath(card, CardMetrics::cornerRadius);
    // The shadow goes first so that the glass covers its inner part; the border comes last to stay
    // visible on top.
    paintShadow(painter, shape, {{0, 0, 0, 0.35}, 18, 0, 8});
    paintDarkGlass(painter, shape, DarkGlass{0.82, false, false});
    strokeInside(painter, shape, cardWhite(0.10), 1);
}

QRectF cardCloseRect(const QRectF& headerRow) {
    return {headerRow.right() - 22, headerRow.center().y() - 11, 22, 22};
}

void paintCardHeader(QPainter& painter, const QRectF& row, std::string_view symbol, std::string_view title,
                     double closeFill, double closeSymbolOpacity, double closeScale) {
    const QColor ink = cardWhite(0.92);
    paintBarSymbol(painter, symbol, QRectF(row.x(), row.center().y() - 6, 12, 12), ink);
    painter.setFont(cardFont(13, QFont::DemiBold));
    painter.setPen(ink);
    // The title gets what is left after the symbol (12), its gap (7), a gap of 8 and the close
    // button (22): a row 300 wide leaves 251.
    painter.drawText(QRectF(row.x() + 12 + 7, row.y(), row.width() - 12 - 7 - 8 - 22, row.height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, qText(title));
    const auto close = cardCloseRect(row);
    painter.save();
    // Moving the centre to the origin before scaling and back afterwards keeps it fixed while the
    // circle and its cross grow or shrink. cardCloseRect itself stays unscaled.
    painter.translate(close.center());
    painter.scale(closeScale, closeScale);
    painter.translate(-close.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardWhite(closeFill));
    painter.drawEllipse(close);
    paintBarSymbol(painter, "xmark", QRectF(close.center() - QPointF(5, 5), QSizeF(10, 10)),
                   cardWhite(closeSymbolOpacity), 1.6);
    painter.restore();
}

double capsuleButtonWidth(std::string_view label, bool withSymbol, double horizontalPadding) {
    const QFontMetricsF metrics(cardFont(12.5, QFont::DemiBold));
    // With padding 14, a label 50 wide and a symbol, this is 28 + 50 + 17 = 95.
    return horizontalPadding * 2 + metrics.horizontalAdvance(qText(label)) + (withSymbol ? 11 + 6 : 0);
}

void paintCapsuleButton(QPainter& painter, const QRectF& rect, std::string_view label, std::string_view symbol,
                        const QColor& fill, const QColor& content, double scale) {
    painter.save();
    painter.translate(rect.center());
    painter.scale(scale, scale);
    painter.translate(-rect.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(capsulePath(rect));
    const QFont font = cardFont(12.5, QFont::DemiBold);
    const double text = QFontMetricsF(font).horizontalAdvance(qText(label));
    const double contentWidth = text + (symbol.empty() ? 0 : 11 + 6);
    // Symbol and label are centred as one group: in a capsule 95 wide with a 50-wide label, the
    // symbol starts 14 in and the label 31 in.
    double x = rect.center().x() - contentWidth / 2;
    if (!symbol.empty()) {
        paintBarSymbol(painter, symbol, QRectF(x, rect.center().y() - 5.5, 11, 11), content);
        x += 11 + 6;
    }
    painter.setFont(font);
    painter.setPen(content);
    painter.drawText(QRectF(x, rect.y(), text + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     qText(label));
    painter.restore();
}

void paintSpinner(QPainter& painter, const QPointF& centre, double size) {
    // The 2-wide pen straddles the outline, so an inset of 1 keeps the ring within the size: 16
    // gives a 14-wide ellipse.
    const QRectF ring(centre.x() - size / 2 + 1, centre.y() - size / 2 + 1, size - 2, size - 2);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(cardWhite(0.25), 2));
    painter.drawEllipse(ring);
    painter.setPen(QPen(cardWhite(1), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. This one starts
    // at the top and runs clockwise to nine o'clock, leaving the upper left quarter faint.
    painter.drawArc(ring, 90 * 16, -270 * 16);
    painter.restore();
}

} // namespace scrivet
