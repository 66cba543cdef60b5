#pragma once
// What the instruction card and the preview card draw alike: the dark glass card (radius 18, tint 0.82,
// a white 10 % inner border, a black shadow) inside a transparent margin of 24, a header of a symbol, a
// title and a close button, and a text capsule button. Only widget sources include this header.
//
// Main thread only.

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QFont>

#include <string_view>

class QPainter;

namespace scrivet {

namespace CardMetrics {
inline constexpr double margin = 24;
inline constexpr double cornerRadius = 18;
inline constexpr double padding = 16;
inline constexpr double spacing = 12;
inline constexpr double headerHeight = 22;
inline constexpr double buttonHeight = 32;
// Where a card's content starts: its margin and its padding in.
inline constexpr double contentX = margin + padding;
} // namespace CardMetrics

QColor cardWhite(double opacity);
// The cards' family (the design system's) at `points` of the design space (logical pixels here).
QFont cardFont(double points, QFont::Weight weight = QFont::Normal);
void paintCard(QPainter& painter, const QRectF& card);
// The header across `row` (22 high); the close button is the 22 × 22 square at its trailing end.
void paintCardHeader(QPainter& painter, const QRectF& row, std::string_view symbol, std::string_view title,
                     double closeFill, double closeSymbolOpacity, double closeScale);
QRectF cardCloseRect(const QRectF& headerRow);
// A capsule button's width for a label with an optional 11-point symbol before it (spacing 6).
double capsuleButtonWidth(std::string_view label, bool withSymbol, double horizontalPadding);
// The capsule, its fill and content colours, scaled about its centre.
void paintCapsuleButton(QPainter& painter, const QRectF& rect, std::string_view label, std::string_view symbol,
                        const QColor& fill, const QColor& content, double scale);
// A spinner: a white three-quarter ring over a faint full ring, `size` across, centred on `centre`.
void paintSpinner(QPainter& painter, const QPointF& centre, double size);

} // namespace scrivet
