/*
 * Draws the mark from a table of strokes and packs it into an icon. Each icon size is stroked
 * afresh through trayMarkImage and drawTrayMark, not scaled from another bitmap.
 */
#include "ScrivetMac/Tray/TrayMark.hpp"

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPen>
#include <QtGui/QPixmap>

namespace scrivet {
namespace {

constexpr double centreX = 111;
constexpr double centreY = 126.5;
constexpr double designWidth = 143;

QColor schemeColor(ColorScheme scheme) { return scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black); }

} // namespace

void drawTrayMark(QPainter& painter, const QRectF& rect, const QColor& color) {
    // One unit stays free on each side. For a width of 16 the scale is 14 / 143, about 0.098, so
    // the stroke of weight 20 comes out about 1.96 wide.
    const double scale = (rect.width() - 2) / designWidth;
    // A rectangle 2 wide or less leaves no room, and nothing is drawn.
    if (scale <= 0) return;
    const QPointF mid = rect.center();
    const auto place = [&](double x, double y) {
        return QPointF(mid.x() + scale * (x - centreX), mid.y() + scale * (y - centreY));
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& stroke : trayMarkStrokes) {
        QColor ink = color;
        ink.setAlphaF(float(color.alphaF() * stroke.opacity));
        painter.setPen(QPen(ink, stroke.lineWidth * scale, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(place(stroke.fromX, stroke.fromY), place(stroke.toX, stroke.toY));
    }
    painter.restore();
}

QImage trayMarkImage(int side, double ratio, ColorScheme scheme) {
    QImage image(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    // A side of 16 at ratio 2 has 32 by 32 pixels, yet the painter still works in 0 to 16. The
    // ratio must therefore be set before painting begins.
    image.setDevicePixelRatio(ratio);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawTrayMark(painter, QRectF(0, 0, side, side), schemeColor(scheme));
    return image;
}

QIcon trayMarkIcon(ColorScheme scheme) {
    QIcon icon;
    for (const int side : {16, 18, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(trayMarkImage(side, 1, scheme)));
    return icon;
}

} // namespace scrivet
