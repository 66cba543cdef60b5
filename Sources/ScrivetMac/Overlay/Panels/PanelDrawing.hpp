#pragma once
// Drawing helpers of the panels' widgets (Qt; only this module's sources include it): texts cut at
// the head to a number of lines, and the small symbols the panels show, drawn as paths of our own.

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>

#include <string_view>

class QPainter;

namespace scrivet {

// How many lines `text` wraps to at `width`.
int wrappedLineCount(const QString& text, const QFont& font, double width);
// `text`, or its end behind "…" with leading words dropped, so that it wraps to at most `maxLines`.
QString headTruncated(const QString& text, const QFont& font, double width, int maxLines);
// Height of `lines` lines of `font`.
double linesHeight(const QFont& font, int lines);

// Draws `text` wrapped in `rect` with `alignment` (Qt::Alignment bits): the first `dimmedFrom` characters
// in `color`, the rest in `dimmedColor`.
void drawWrapped(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, int alignment,
                 const QColor& color, qsizetype dimmedFrom = -1, const QColor& dimmedColor = {});

// A symbol by name in `rect`: the panels' own "xmark", "sparkles" and "headphones" with strokes of `weight`
// (1 regular, 1.6 bold), else the design system's ("checkmark", "doc.on.clipboard" as its filled form, ...);
// an unknown name draws a dot.
void paintPanelSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color, double weight);

} // namespace scrivet
