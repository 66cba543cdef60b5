#pragma once
// The tray's mark: six round-capped strokes (three rising bars of decreasing weight and their faint
// tails) drawn, not loaded, into a square of any size. The design space's centre is (111, 126.5) and it
// scales by (side - 2) / 143. The desktop does not tint tray icons as a template image, so the strokes
// are black on a light panel and white on a dark one.
//
// Thread safety: main thread only (Qt painting).

#include "Platform/Appearance/Appearance.hpp"

#include <array>

class QColor;
class QIcon;
class QImage;
class QPainter;
class QRectF;

namespace scrivet {

struct TrayMarkStroke {
    double fromX, fromY, toX, toY;
    double lineWidth;
    double opacity;
};

inline constexpr std::array<TrayMarkStroke, 6> trayMarkStrokes{{
    {65, 116, 179, 67, 20, 1.0},
    {63, 148, 154, 109, 18, 0.82},
    {66, 178, 121, 154, 17, 0.64},
    {45, 124, 65, 116, 12, 0.24},
    {43, 156, 63, 148, 11, 0.18},
    {48, 186, 66, 178, 10, 0.14},
}};

// "Velmora": what assistive technology reads for the mark.
inline constexpr const char* trayMarkDescription = "Velmora";

// Strokes the mark into `rect` in `color` (each stroke at its opacity times the colour's alpha).
void drawTrayMark(QPainter& painter, const QRectF& rect, const QColor& color);
// The mark on a transparent square of `side` points at `ratio` device pixels per point.
QImage trayMarkImage(int side, double ratio, ColorScheme scheme);
// The mark at the sizes tray hosts ask for (16 to 64 pixels).
QIcon trayMarkIcon(ColorScheme scheme);

} // namespace scrivet
