#pragma once
// The design system drawn with QPainter: colours, fonts, shadows, the glass backgrounds, the buttons,
// the label style and the product mark. Only widget sources include this header (it pulls in Qt Gui).
//
// Thread safety: main thread only (fonts and painting on the GUI thread).

#include "ScrivetMac/DesignSystem/DS.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPainterPath>
#include <QtCore/QRectF>
#include <QtCore/QString>

#include <optional>
#include <string_view>

class QPainter;

namespace scrivet {

QColor qColor(const RGBA& color);
inline QColor qColor(const InkTone& tone, ColorScheme scheme) { return qColor(tone.resolve(scheme)); }

// Registers the rounded family's files with Qt (once; later calls answer the first result). False when
// the family's files are missing: the fonts then fall back to the default family.
bool loadDesignFonts();
QFont qFont(const FontToken& token);

// DSLabelStyle: the text upper-cased (full Unicode case mapping) and the label font with its kerning.
QString labelStyleText(std::string_view text);
QFont labelStyleFont();

// A capsule (fully rounded rectangle) and a rounded rectangle as paths.
QPainterPath capsulePath(const QRectF& rect);
QPainterPath roundedRectPath(const QRectF& rect, double radius);

// A soft shadow of `shape`: its silhouette in the shadow's colour, blurred by `radius`, moved by the
// offset, drawn under what the caller paints next.
void paintShadow(QPainter& painter, const QPainterPath& shape, const ShadowSpec& shadow);
// The outline of `shape` drawn inside its edge (clipped to the shape, pen twice as wide).
void strokeInside(QPainter& painter, const QPainterPath& shape, const QColor& color, double lineWidth);

void paintDarkGlass(QPainter& painter, const QPainterPath& shape, const DarkGlass& glass);
void paintGlassBackground(QPainter& painter, const QRectF& rect, const GlassBackground& glass, ColorScheme scheme);
// The mark of side min(width, height) at the rectangle's top-left, with its shadow.
void paintBrandMark(QPainter& painter, const QRectF& rect, ColorScheme scheme);

// The buttons' capsules and labels, sized by the label's font and the style's padding.
QRectF inkButtonRect(const QString& label, const QPointF& topLeft);
// `pressed`: how far into the pressed look (0 to 1; a press animates).
void paintInkButton(QPainter& painter, const QRectF& rect, const QString& label, bool isEnabled, double pressed,
                    ColorScheme scheme);
// A hairline button may lead its label with a symbol.
QRectF hairlineButtonRect(const QString& label, const QPointF& topLeft, std::optional<Symbol> symbol = std::nullopt);
void paintHairlineButton(QPainter& painter, const QRectF& rect, const QString& label, double pressed, ColorScheme scheme,
                         std::optional<Symbol> symbol = std::nullopt);

} // namespace scrivet
