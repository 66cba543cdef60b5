/*
 * Measures, cuts and paints wrapped text, and paints small named symbols into a square. Measuring
 * and painting lay text out with the same wrap option, so a line count taken at some width holds
 * for text drawn at that width in the same font. Nothing is kept between calls except the set of
 * symbol names already logged as undrawn.
 */
#include "ScrivetMac/Overlay/Panels/PanelDrawing.hpp"

#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>

#include <cmath>
#include <set>
#include <string>

namespace scrivet {

namespace {

// A widget may ask for the same missing symbol at every repaint, so each name is logged once per
// process. The transparent comparator lets the lookup take the view without building a string.
void logUndrawn(std::string_view name) {
    static std::set<std::string, std::less<>> logged;
    if (logged.contains(name)) return;
    logged.emplace(name);
    Log("Overlay", "symbols").info("event=symbol_not_drawn name=" + std::string(name));
}

QTextOption wrappingOption(int alignment) {
    QTextOption option{Qt::Alignment(alignment)};
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

} // namespace

int wrappedLineCount(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    layout.setTextOption(wrappingOption(Qt::AlignLeft));
    layout.beginLayout();
    int lines = 0;
    for (auto line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text this line takes, so it must be set before the next
        // createLine().
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString headTruncated(const QString& text, const QFont& font, double width, int maxLines) {
    if (wrappedLineCount(text, font, width) <= maxLines) return text;
    // Drop whole leading words while one is left; a single long word loses characters.
    qsizetype start = 0;
    while (start < text.size()) {
        const auto space = text.indexOf(u' ', start);
        // "one two three" gives "…two three", then "…three", then "…hree" and so on. A space that
        // ends the text starts no word, so from there single characters go. Each candidate is
        // measured with its ellipsis, which takes width too.
        start = space >= 0 && space + 1 < text.size() ? space + 1 : start + 1;
        const QString candidate = QStringLiteral("…") + text.mid(start);
        if (wrappedLineCount(candidate, font, width) <= maxLines) return candidate;
    }
    // Reached when not even the lone ellipsis fits, as with a `maxLines` of 0.
    return QStringLiteral("…");
}

// Rounded up so that the last line is not cut: 3 lines at a spacing of 16.3 make 48.9, so 49.
double linesHeight(const QFont& font, int lines) {
    const QFontMetricsF metrics(font);
    return std::ceil(metrics.lineSpacing() * lines);
}

void drawWrapped(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, int alignment,
                 const QColor& color, qsizetype dimmedFrom, const QColor& dimmedColor) {
    QTextLayout layout(text, font);
    layout.setTextOption(wrappingOption(alignment));
    // The default of -1, or a start at or past the end, leaves the whole text in `color`. The
    // range's own foreground wins over the painter's pen.
    if (dimmedFrom >= 0 && dimmedFrom < text.size()) {
        QTextLayout::FormatRange dimmed;
        dimmed.start = int(dimmedFrom);
        dimmed.length = int(text.size() - dimmedFrom);
        dimmed.format.setForeground(dimmedColor);
        layout.setFormats({dimmed});
    }
    layout.beginLayout();
    double y = 0;
    for (auto line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(rect.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // The text option aligns only horizontally. The vertical place needs the total height `y`,
    // known once all lines are laid out: 40 px of text centred in 60 px starts 10 px down. Text
    // taller than `rect` is not clipped here.
    double top = rect.top();
    if (alignment & Qt::AlignBottom) top = rect.bottom() - y;
    else if (alignment & Qt::AlignVCenter) top = rect.top() + (rect.height() - y) / 2;
    painter.save();
    painter.setPen(color);
    layout.draw(&painter, QPointF(rect.left(), top));
    painter.restore();
}

void paintPanelSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color, double weight) {
    // The panels' own strokes, drawn at the panel's weight even where the design system has a symbol of
    // the name; else the design system's (an outline name takes its filled form).
    const bool own = name == "xmark" || name == "sparkles" || name == "headphones";
    const auto symbol = own ? std::nullopt : symbolOrFilled(name);
    if (symbol) {
        paintSymbol(painter, *symbol, rect.center(), std::min(rect.width(), rect.height()), color);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(rect.width(), rect.height());
    const QPointF o(rect.center().x() - s / 2, rect.center().y() - s / 2);
    // Maps unit coordinates to the largest square centred in `rect`, so the shapes below keep
    // their proportions in a rectangle of any form.
    const auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    // At 12 px and weight 1.6 the stroke is about 2.1 px; at 8 px and weight 1 it would be 0.88,
    // so it is held at 1.
    QPen pen(color, std::max(1.0, s * 0.11 * weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    if (name == "xmark") {
        path.moveTo(at(0.18, 0.18));
        path.lineTo(at(0.82, 0.82));
        path.moveTo(at(0.82, 0.18));
        path.lineTo(at(0.18, 0.82));
    } else if (name == "sparkles") {
        // With the centre as the control point of all four curves, the sides bend inward and leave
        // four points. The stars are filled without a pen, so `weight` does not affect them.
        const auto star = [&](double cx, double cy, double r) {
            QPainterPath p;
            p.moveTo(at(cx, cy - r));
            p.quadTo(at(cx, cy), at(cx + r, cy));
            p.quadTo(at(cx, cy), at(cx, cy + r));
            p.quadTo(at(cx, cy), at(cx - r, cy));
            p.quadTo(at(cx, cy), at(cx, cy - r));
            return p;
        };
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(star(0.42, 0.56, 0.40));
        painter.drawPath(star(0.80, 0.20, 0.18));
        painter.restore();
        return;
    } else if (name == "headphones") {
        path.arcMoveTo(QRectF(at(0.10, 0.10), at(0.90, 0.90)), 180);
        // Angles run counter-clockwise from three o'clock, so this sweeps from the left end over
        // the top to the right. The band is stroked before the pen is dropped for the filled ear
        // cups, which cover its ends.
        path.arcTo(QRectF(at(0.10, 0.10), at(0.90, 0.90)), 180, -180);
        painter.drawPath(path);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(at(0.06, 0.52), at(0.28, 0.90)), s * 0.06, s * 0.06);
        painter.drawRoundedRect(QRectF(at(0.72, 0.52), at(0.94, 0.90)), s * 0.06, s * 0.06);
        painter.restore();
        return;
    } else {
        // A name nobody draws shows nothing rather than a stand-in; the symbol tables' tests catch it.
        painter.restore();
        logUndrawn(name);
        return;
    }
    painter.drawPath(path);
    painter.restore();
}

} // namespace scrivet
