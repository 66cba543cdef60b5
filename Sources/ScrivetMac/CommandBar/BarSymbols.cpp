/*
 * Draws a named symbol into a rectangle, either through the design system or as strokes built
 * here. The design system is asked first, so a name it knows never reaches the shapes below.
 * Otherwise small helpers collect lines, boxes and dots in one path, placed by fractions of a
 * square, and a single pen strokes the whole path at the end. A name that matches no shape is
 * logged and paints nothing.
 */
#include "ScrivetMac/CommandBar/BarSymbols.hpp"

#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>
#include <set>
#include <string>

namespace scrivet {

namespace {

void logUndrawn(std::string_view name) {
    // Kept for the life of the process, so repeated repaints log a name once. The transparent
    // comparator lets the lookup take a string_view without building a string. Nothing locks the
    // set, which is why calls must stay on one thread.
    static std::set<std::string, std::less<>> logged;
    if (logged.contains(name)) return;
    logged.emplace(name);
    Log("CommandBar", "symbols").info("event=symbol_not_drawn name=" + std::string(name));
}

} // namespace

void paintBarSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color, double weight) {
    if (const auto symbol = symbolNamed(name)) {
        // The weight has no effect on this path; it applies to the strokes below only.
        paintSymbol(painter, *symbol, rect.center(), std::min(rect.width(), rect.height()), color);
        return;
    }
    const double s = std::min(rect.width(), rect.height());
    // Centres the drawing square in the rectangle: for 20 × 12, s is 12 and the square starts 4 in
    // from the left, so (0.5, 0.5) lands on the rectangle's centre.
    const QPointF o(rect.center().x() - s / 2, rect.center().y() - s / 2);
    const auto at = [&](double x, double y) { return o + QPointF(x * s, y * s); };
    QPainterPath path;
    const auto line = [&](std::initializer_list<std::pair<double, double>> points) {
        bool first = true;
        for (const auto& [x, y] : points) {
            // Moving to the first point begins a new subpath, so separate calls are not joined to
            // each other.
            if (first)
                path.moveTo(at(x, y));
            else
                path.lineTo(at(x, y));
            first = false;
        }
    };
    const auto box = [&](double x, double y, double w, double h, double r) {
        path.addRoundedRect(QRectF(at(x, y), at(x + w, y + h)), r * s, r * s);
    };
    const auto dot = [&](double x, double y, double r) { path.addEllipse(at(x, y), r * s, r * s); };
    if (name == "chevron.up") {
        line({{0.2, 0.66}, {0.5, 0.34}, {0.8, 0.66}});
    } else if (name == "chevron.down") {
        line({{0.2, 0.34}, {0.5, 0.66}, {0.8, 0.34}});
    } else if (name == "wand.and.rays") {
        line({{0.14, 0.86}, {0.56, 0.44}});
        line({{0.66, 0.14}, {0.66, 0.28}});
        line({{0.86, 0.34}, {0.72, 0.34}});
        line({{0.82, 0.18}, {0.74, 0.26}});
    } else if (name == "text.append") {
        line({{0.14, 0.24}, {0.86, 0.24}});
        line({{0.14, 0.46}, {0.86, 0.46}});
        line({{0.14, 0.68}, {0.5, 0.68}});
        line({{0.7, 0.58}, {0.7, 0.86}});
        line({{0.56, 0.72}, {0.84, 0.72}});
    } else if (name == "slider.horizontal.3") {
        for (double y : {0.24, 0.5, 0.76}) line({{0.12, y}, {0.88, y}});
        dot(0.34, 0.24, 0.07);
        dot(0.66, 0.5, 0.07);
        dot(0.42, 0.76, 0.07);
    } else if (name == "square.text.square") {
        box(0.12, 0.12, 0.76, 0.76, 0.18);
        line({{0.3, 0.38}, {0.7, 0.38}});
        line({{0.3, 0.6}, {0.6, 0.6}});
    } else if (name == "text.badge.plus") {
        line({{0.1, 0.28}, {0.6, 0.28}});
        line({{0.1, 0.5}, {0.5, 0.5}});
        line({{0.1, 0.72}, {0.42, 0.72}});
        line({{0.74, 0.5}, {0.74, 0.9}});
        line({{0.54, 0.7}, {0.94, 0.7}});
    } else if (name == "arrow.left.arrow.right") {
        line({{0.12, 0.34}, {0.86, 0.34}});
        line({{0.7, 0.18}, {0.86, 0.34}, {0.7, 0.5}});
        line({{0.88, 0.66}, {0.14, 0.66}});
        line({{0.3, 0.5}, {0.14, 0.66}, {0.3, 0.82}});
    } else if (name == "arrow.turn.down.right") {
        line({{0.22, 0.14}, {0.22, 0.66}, {0.84, 0.66}});
        line({{0.68, 0.5}, {0.84, 0.66}, {0.68, 0.82}});
    } else if (name == "cursorarrow.rays") {
        line({{0.36, 0.3}, {0.36, 0.86}, {0.5, 0.72}, {0.62, 0.92}, {0.7, 0.86}, {0.6, 0.68}, {0.8, 0.66}, {0.36, 0.3}});
        line({{0.2, 0.14}, {0.26, 0.22}});
        line({{0.08, 0.34}, {0.18, 0.36}});
        line({{0.4, 0.06}, {0.4, 0.16}});
    } else {
        logUndrawn(name);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The width follows the size but not below 1: a side of 12 at weight 1.3 gives about 1.4,
    // while a side of 8 at weight 1 gives 0.72 and is raised to 1.
    painter.setPen(QPen(color, std::max(1.0, s * 0.09 * weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // With a brush, Qt would fill open lines such as the chevrons as if they were closed; dots and
    // boxes also stay outlines.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

} // namespace scrivet
