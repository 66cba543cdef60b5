#pragma once
// The symbols the views name, drawn as our own QPainter paths so that they look the same on every
// machine: a filled path in a box of `size` × `size` points centred on the origin (size is the point
// size a text symbol would have). Only widget sources include this header (it pulls in Qt Gui).

#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <QtCore/QPointF>

#include <optional>
#include <string_view>

class QPainter;

namespace scrivet {

enum class Symbol { micFill, stopFill, checkmark, docOnClipboardFill, exclamationmarkTriangle, exclamationmarkTriangleFill, wandAndStars,
                    checkmarkCircleFill };

// The symbol a view names ("mic.fill", "checkmark", ...); absent for a name we do not draw.
std::optional<Symbol> symbolNamed(std::string_view name);

QPainterPath symbolPath(Symbol symbol, double size);
void paintSymbol(QPainter& painter, Symbol symbol, const QPointF& centre, double size, const QColor& color);

} // namespace scrivet
