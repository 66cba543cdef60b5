#pragma once
// The symbols of the command bar's views: the design system's filled symbols where it draws the name,
// else strokes of our own for the bar's names (chevrons, xmark, sparkles, the transform and card
// icons). Only widget sources include this header (it pulls in Qt Gui).
//
// Thread safety: main thread only.

#include <QtGui/QColor>
#include <QtCore/QRectF>

#include <string_view>

class QPainter;

namespace scrivet {

// Draws `name` centred in `rect` at the size of its smaller side; `weight` thickens the strokes
// (1 regular, 1.3 semibold, 1.6 bold). A name nobody draws is logged once and left blank.
void paintBarSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color,
                    double weight = 1.3);

} // namespace scrivet
