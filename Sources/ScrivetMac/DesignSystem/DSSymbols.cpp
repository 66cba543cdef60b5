/*
 * Turns dotted symbol names into enum values, and each value into a single outline that can be
 * filled with one colour. Shapes are laid out about the origin with y pointing down, mostly as
 * fractions of the symbol's size, and paintSymbol moves the result to its centre. Lines are
 * converted to filled outlines, so strokes and solid parts can be united, and marks inside solid
 * shapes are subtracted so that the background shows through. symbolPath draws many symbols itself
 * and hands the rest to group helpers, which return an empty path for a symbol they don't know. A
 * new symbol therefore needs its name, its case in symbolPath and, where it belongs to a group,
 * its case in the helper.
 */
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPainterPathStroker>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {

namespace {

// The outline of `strokes` drawn with a pen of `width` (a fraction of the size), round caps and joins.
QPainterPath outlined(const QPainterPath& strokes, double width, double size) {
    // The result is the area the pen would cover, as a path to fill, which is what allows it to be
    // united with or cut from other shapes. A width of 0.1 at size 20 is a pen of 2.
    QPainterPathStroker stroker;
    stroker.setWidth(width * size);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(strokes);
}

// A polyline through `points` (fractions of the size) stroked with round caps and joins.
QPainterPath strokedLine(std::initializer_list<QPointF> points, double size, double width) {
    QPainterPath line;
    bool first = true;
    for (const auto& p : points) {
        // The first point has to be a move: a path starts at the origin, so a line to it would add
        // a stroke from the centre.
        if (first) line.moveTo(p * size);
        else line.lineTo(p * size);
        first = false;
    }
    return outlined(line, width, size);
}

// Here x and y are the top left corner, not the centre, so a centred square of side 0.72 starts at
// -0.36. All values, the corner radius included, are fractions of the size.
QPainterPath roundedRect(double x, double y, double w, double h, double r, double size) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x * size, y * size, w * size, h * size), r * size, r * size);
    return path;
}

// Unlike roundedRect, this takes the centre and the two radii, again as fractions of the size.
QPainterPath ellipse(double cx, double cy, double rx, double ry, double size) {
    QPainterPath path;
    path.addEllipse(QPointF(cx * size, cy * size), rx * size, ry * size);
    return path;
}

// A four-pointed star of radius r at (cx, cy).
QPainterPath sparkle(double cx, double cy, double r, double size) {
    QPainterPath path;
    // The inner corners sit at about a third of the radius, which makes the points slender: a
    // radius of 0.38 has its inner corners at 0.12.
    const double inner = r * 0.32;
    for (int i = 0; i < 8; ++i) {
        // Eight corners lie 45 degrees apart. Because y points down, minus 90 degrees is straight
        // up, so corner 0 is the top point, corner 2 the right one, and the odd corners fall
        // between the points.
        const double angle = i * std::numbers::pi / 4 - std::numbers::pi / 2;
        const double radius = i % 2 == 0 ? r : inner;
        const QPointF p((cx + radius * std::cos(angle)) * size, (cy + radius * std::sin(angle)) * size);
        if (i == 0) path.moveTo(p);
        else path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// The warning triangle's outline and its stroke of `width` (a fraction of the size) with round joins.
std::pair<QPainterPath, QPainterPath> triangle(double size, double width) {
    // Both parts are returned because the callers combine them differently: the line version uses
    // the stroke alone, the filled version unites the two, which rounds the corners.
    QPainterPath outline;
    outline.moveTo(QPointF(0, -0.40) * size);
    outline.lineTo(QPointF(0.46, 0.38) * size);
    outline.lineTo(QPointF(-0.46, 0.38) * size);
    outline.closeSubpath();
    QPainterPathStroker stroker;
    stroker.setWidth(width * size);
    stroker.setJoinStyle(Qt::RoundJoin);
    return {outline, stroker.createStroke(outline)};
}

// The line symbols' pen: 1.5 points at 13 points.
constexpr double lineWidth = 1.5 / 13;

// The strokes of a section's icon in a box of `size` centred on the origin.
QPainterPath sectionStrokes(Symbol symbol, double size) {
    // Coordinates in this function are already in final units, as multiples of `h` or `size`, and
    // not the fractions that the other helpers take. The box runs from -h to h on both axes.
    const double h = size / 2;
    // At size 26 this is 2, so a radius of 1.5 * corner is 3 and the corners keep their proportion
    // at any size.
    const double corner = size / 13; // the corners' radii were drawn at 13 points
    QPainterPath path;
    switch (symbol) {
    case Symbol::squareGrid2x2: {
        // Two cells and the gap fill the box exactly: 0.4 + 0.2 + 0.4 = 1, so the second cell
        // starts at -h + 0.6 * size.
        const double cell = size * 0.4, gap = size * 0.2;
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column)
                path.addRoundedRect(QRectF(-h + column * (cell + gap), -h + row * (cell + gap), cell, cell), 1.5 * corner,
                                    1.5 * corner);
        break;
    }
    case Symbol::squareAndPencil:
        // The page starts at -0.7 h and is 0.85 of the size high, so its lower edge lies on the
        // bottom of the box. The pencil is a single line from near the page's middle to the box's
        // top right corner.
        path.addRoundedRect(QRectF(-h, -h * 0.7, size * 0.8, size * 0.85), 2 * corner, 2 * corner);
        path.moveTo(-h * 0.1, h * 0.1);
        path.lineTo(h, -h);
        break;
    case Symbol::characterBookClosed:
        // A cover 0.8 of the size wide, centred, with a capital A on it: one polyline for the two
        // legs and a second one for the crossbar.
        path.addRoundedRect(QRectF(-h * 0.8, -h, size * 0.8, size), 1.5 * corner, 1.5 * corner);
        path.moveTo(-h * 0.35, h * 0.45);
        path.lineTo(0, -h * 0.5);
        path.lineTo(h * 0.35, h * 0.45);
        path.moveTo(-h * 0.2, h * 0.1);
        path.lineTo(h * 0.2, h * 0.1);
        break;
    case Symbol::target:
        path.addEllipse(QPointF(0, 0), h, h);
        path.addEllipse(QPointF(0, 0), h * 0.55, h * 0.55);
        // At 13 points this circle has a radius of 0.78, hardly more than half the pen of 1.5, so
        // its stroke nearly closes and it reads as a dot.
        path.addEllipse(QPointF(0, 0), h * 0.12, h * 0.12);
        break;
    case Symbol::clockArrowCirclepath:
        // Qt measures angles counter-clockwise from three o'clock. The arc starts at 200 degrees
        // and runs 310 clockwise to 250, leaving a gap of 50 degrees at the lower left. Without
        // arcMoveTo, arcTo would first draw a line from the current position. The lines that
        // follow are the clock's hands.
        path.arcMoveTo(QRectF(-h, -h, size, size), 200);
        path.arcTo(QRectF(-h, -h, size, size), 200, -310);
        path.moveTo(0, -h * 0.5);
        path.lineTo(0, 0);
        path.lineTo(h * 0.4, h * 0.3);
        break;
    case Symbol::gearshape:
        path.addEllipse(QPointF(0, 0), h * 0.7, h * 0.7);
        path.addEllipse(QPointF(0, 0), h * 0.28, h * 0.28);
        // Eight spokes 45 degrees apart run from the body's circle at 0.7 h out to the edge of the
        // box and stand for the teeth.
        for (int tooth = 0; tooth < 8; ++tooth) {
            const double angle = tooth * std::numbers::pi / 4;
            path.moveTo(std::cos(angle) * h * 0.7, std::sin(angle) * h * 0.7);
            path.lineTo(std::cos(angle) * h, std::sin(angle) * h);
        }
        break;
    case Symbol::sidebarLeft:
        // The frame is 0.8 of the size high, which is from -0.8 h to 0.8 h, so the divider below
        // spans it from edge to edge.
        path.addRoundedRect(QRectF(-h, -h * 0.8, size, size * 0.8), 2 * corner, 2 * corner);
        path.moveTo(-h * 0.35, -h * 0.8);
        path.lineTo(-h * 0.35, h * 0.8);
        break;
    case Symbol::magnifyingglass:
        // Along the diagonal the lens ends at -0.15 + 0.62 * 0.707 = 0.29 h, and the handle starts
        // at 0.3 h, so the two meet under the pen.
        path.addEllipse(QPointF(-h * 0.15, -h * 0.15), h * 0.62, h * 0.62);
        path.moveTo(h * 0.3, h * 0.3);
        path.lineTo(h * 0.9, h * 0.9);
        break;
    case Symbol::pin:
        // The head's lowest point is -0.45 + 0.42 = -0.03 h, exactly where the needle begins.
        path.addEllipse(QPointF(0, -h * 0.45), h * 0.42, h * 0.42);
        path.moveTo(0, -h * 0.03);
        path.lineTo(0, h * 0.95);
        break;
    case Symbol::archivebox:
        // The lid ends at -0.2 h, where the narrower body begins, so they share an edge. The short
        // line is the handle.
        path.addRoundedRect(QRectF(-h, -h * 0.8, size, size * 0.3), corner, corner);
        path.addRoundedRect(QRectF(-h * 0.85, -h * 0.2, size * 0.85, size * 0.5), corner, corner);
        path.moveTo(-h * 0.25, h * 0.15);
        path.lineTo(h * 0.25, h * 0.15);
        break;
    case Symbol::tray:
    case Symbol::trayAndArrowUp:
    case Symbol::trayAndArrowDown:
        // The three tray symbols share this basin: first the sides and the floor, then the front
        // rim with its dip in the middle. The arrows are added on top of it.
        path.moveTo(-h, h * 0.1);
        path.lineTo(-h, h * 0.85);
        path.lineTo(h, h * 0.85);
        path.lineTo(h, h * 0.1);
        path.moveTo(-h, h * 0.1);
        path.lineTo(-h * 0.4, h * 0.1);
        path.lineTo(-h * 0.25, h * 0.4);
        path.lineTo(h * 0.25, h * 0.4);
        path.lineTo(h * 0.4, h * 0.1);
        path.lineTo(h, h * 0.1);
        if (symbol == Symbol::trayAndArrowDown) {
            // The arrow's tip at 0.05 h stays above the dip at 0.4 h. The head is its own
            // polyline, with the shaft's end as its middle point.
            path.moveTo(0, -h * 0.95);
            path.lineTo(0, h * 0.05);
            path.moveTo(-h * 0.4, -h * 0.35);
            path.lineTo(0, h * 0.05);
            path.lineTo(h * 0.4, -h * 0.35);
        }
        if (symbol == Symbol::trayAndArrowUp) {
            path.moveTo(0, h * 0.1);
            path.lineTo(0, -h * 0.95);
            path.moveTo(-h * 0.4, -h * 0.55);
            path.lineTo(0, -h * 0.95);
            path.lineTo(h * 0.4, -h * 0.55);
        }
        break;
    // Both folders share an outline whose tab is the raised part at the left: the top edge runs at
    // -0.7 h, then slopes down to -0.45 h.
    case Symbol::folder:
    case Symbol::folderBadgePlus:
        path.moveTo(-h, -h * 0.7);
        path.lineTo(-h * 0.3, -h * 0.7);
        path.lineTo(-h * 0.1, -h * 0.45);
        path.lineTo(h, -h * 0.45);
        path.lineTo(h, h * 0.75);
        path.lineTo(-h, h * 0.75);
        path.closeSubpath();
        if (symbol == Symbol::folderBadgePlus) {
            // A plus centred on (0.4 h, 0.15 h) with arms of 0.25 h, inside the folder's right
            // half.
            path.moveTo(h * 0.15, h * 0.15);
            path.lineTo(h * 0.65, h * 0.15);
            path.moveTo(h * 0.4, -h * 0.1);
            path.lineTo(h * 0.4, h * 0.4);
        }
        break;
    case Symbol::docOnDoc:
        // The front page is a complete rectangle, while the back page is an open line along the
        // part that shows at its left and below. It starts 0.2 h left of the front page and ends
        // just under it, so no hidden line has to be removed.
        path.addRoundedRect(QRectF(-h * 0.35, -h * 0.95, size * 0.65, size * 0.75), 1.5 * corner, 1.5 * corner);
        path.moveTo(-h * 0.55, -h * 0.5);
        path.lineTo(-h * 0.95, -h * 0.5);
        path.lineTo(-h * 0.95, h * 0.95);
        path.lineTo(h * 0.3, h * 0.95);
        path.lineTo(h * 0.3, h * 0.6);
        break;
    case Symbol::arrowUturnBackward:
        path.moveTo(-h * 0.85, -h * 0.3);
        path.lineTo(h * 0.35, -h * 0.3);
        // The circle is centred on (0.35 h, 0.3 h) with a radius of 0.6 h, so its top at 90
        // degrees is the point the line has just reached and no extra connecting line appears.
        // Half a turn clockwise then ends at the bottom, at 0.9 h.
        path.arcTo(QRectF(-h * 0.25, -h * 0.3, h * 1.2, h * 1.2), 90, -180);
        path.lineTo(-h * 0.2, h * 0.9);
        path.moveTo(-h * 0.45, -h * 0.75);
        path.lineTo(-h * 0.9, -h * 0.3);
        path.lineTo(-h * 0.45, h * 0.15);
        break;
    default:
        break;
    }
    // All section icons share one pen. Points on the edge of the box have half the pen outside it:
    // at size 13 that is 0.75.
    return outlined(path, lineWidth, size);
}

// The text lines of the list symbols: three rows from x to the right edge.
QPainterPath listLines(double x, double size) {
    QPainterPath lines;
    // The lines end at 0.44 and their round caps reach 0.485, still within the half size of 0.5.
    for (const double y : {-0.3, 0.0, 0.3}) lines = lines.united(strokedLine({{x, y}, {0.44, y}}, size, 0.09));
    return lines;
}

QPainterPath listSymbol(Symbol symbol, double size) {
    switch (symbol) {
    // Two rows rather than three, at -0.3 and 0.1, each a tick followed by its line; that is why
    // listLines isn't used here.
    case Symbol::checklist:
        return strokedLine({{-0.46, -0.3}, {-0.36, -0.2}, {-0.2, -0.4}}, size, 0.08)
            .united(strokedLine({{-0.46, 0.1}, {-0.36, 0.2}, {-0.2, 0.0}}, size, 0.08))
            .united(strokedLine({{-0.06, -0.3}, {0.44, -0.3}}, size, 0.09))
            .united(strokedLine({{-0.06, 0.1}, {0.44, 0.1}}, size, 0.09));
    case Symbol::listBullet:
        // The dots use the same three heights as listLines, so a change to the rows there has to
        // be repeated here.
        return ellipse(-0.36, -0.3, 0.07, 0.07, size)
            .united(ellipse(-0.36, 0, 0.07, 0.07, size))
            .united(ellipse(-0.36, 0.3, 0.07, 0.07, size))
            .united(listLines(-0.14, size));
    case Symbol::listNumber:
        // The digits 1, 2 and 3 as small polylines, centred close to the rows at -0.3, 0 and 0.3.
        // The thin pen of 0.05 keeps their bends open.
        return strokedLine({{-0.4, -0.36}, {-0.34, -0.4}, {-0.34, -0.2}}, size, 0.05)
            .united(strokedLine({{-0.42, -0.06}, {-0.3, -0.06}, {-0.3, 0.0}, {-0.42, 0.04}, {-0.42, 0.08}, {-0.3, 0.08}}, size, 0.05))
            .united(strokedLine({{-0.42, 0.22}, {-0.3, 0.22}, {-0.36, 0.29}, {-0.3, 0.32}, {-0.32, 0.38}, {-0.42, 0.38}}, size, 0.05))
            .united(listLines(-0.14, size));
    case Symbol::number:
        // The uprights lean, with their lower ends further left, and the lower bar is shifted left
        // by 0.04 to follow the slant.
        return strokedLine({{-0.1, -0.42}, {-0.22, 0.42}}, size, 0.09)
            .united(strokedLine({{0.22, -0.42}, {0.1, 0.42}}, size, 0.09))
            .united(strokedLine({{-0.38, -0.16}, {0.42, -0.16}}, size, 0.09))
            .united(strokedLine({{-0.42, 0.16}, {0.38, 0.16}}, size, 0.09));
    default:
        return {};
    }
}

// An arc of radius r (a fraction of the size) round the origin from `start` degrees, turning `sweep`
// degrees (negative: clockwise on screen), with an arrowhead at its end pointing the way it turns.
QPainterPath arrowArc(double start, double sweep, double r, double size) {
    QPainterPath arc;
    const QRectF box(-r * size, -r * size, 2 * r * size, 2 * r * size);
    arc.arcMoveTo(box, start);
    arc.arcTo(box, start, sweep);
    const double end = (start + sweep) * std::numbers::pi / 180;
    // Qt's angles run counter-clockwise while y points down, so the sine is negated to find the
    // end of the arc.
    const QPointF tip(r * std::cos(end), -r * std::sin(end));
    // The way the arc moves at its end, and across it.
    const double turn = sweep < 0 ? 1 : -1;
    // This is the derivative of the point on the circle, with its sign set by the turn. For a
    // start of 0 and a sweep of -300 the end is at 60 degrees, and the direction is (0.87, 0.5):
    // right and down, which is clockwise at the upper right.
    const QPointF along(turn * std::sin(end), turn * std::cos(end));
    const QPointF across(-along.y(), along.x());
    const double head = 0.14;
    // Each barb lies 0.14 back and 0.14 to the side of the tip, so both stand at 45 degrees to the
    // arc's direction and the head opens at a right angle.
    arc.moveTo((tip - head * along + head * across) * size);
    arc.lineTo(tip * size);
    arc.lineTo((tip - head * along - head * across) * size);
    return outlined(arc, lineWidth, size);
}

// The radius is that of the middle of the band: 0.4 with a width of 0.08 runs from 0.36 to 0.44.
// Subtracting the inner disc leaves a real hole, so the ring can be filled like the other shapes.
QPainterPath ring(double radius, double width, double size) {
    return ellipse(0, 0, radius + width / 2, radius + width / 2, size).subtracted(ellipse(0, 0, radius - width / 2, radius - width / 2, size));
}

// A closed polygon through `points` (fractions of the size).
QPainterPath polygon(const std::vector<QPointF>& points, double size) {
    QPainterPath path;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i == 0) path.moveTo(points[i] * size);
        else path.lineTo(points[i] * size);
    }
    path.closeSubpath();
    return path;
}

// `count` points alternating between `outer` and `inner` radii, the first straight up.
QPainterPath starPolygon(int count, double outer, double inner, double size) {
    std::vector<QPointF> points;
    for (int i = 0; i < 2 * count; ++i) {
        // There are 2 * count corners, so the step is 180 / count degrees: 36 for a star of five.
        // Even corners are the points, odd ones the notches.
        const double angle = i * std::numbers::pi / count - std::numbers::pi / 2;
        const double radius = i % 2 == 0 ? outer : inner;
        points.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
    }
    return polygon(points, size);
}

// Returns an empty path for a symbol outside this group, and symbolPath decides which ones arrive
// here. Several pairs share their outer shape, such as the empty and the ticked square, so
// switching between them doesn't move the outline.
QPainterPath coachingSymbol(Symbol symbol, double size) {
    switch (symbol) {
    case Symbol::chevronRight:
        return strokedLine({{-0.12, -0.32}, {0.16, 0}, {-0.12, 0.32}}, size, 0.13);
    case Symbol::questionmarkCircle: {
        QPainterPath hook;
        // The hook is two curves: the first bends over the top from left to right, the second
        // comes back to the centre line at 0.1, above the separate dot at 0.22.
        hook.moveTo(-0.13 * size, -0.1 * size);
        hook.cubicTo(-0.13 * size, -0.3 * size, 0.15 * size, -0.3 * size, 0.15 * size, -0.1 * size);
        hook.cubicTo(0.15 * size, 0.02 * size, 0, 0.02 * size, 0, 0.1 * size);
        return ring(0.4, 0.08, size).united(outlined(hook, 0.08, size)).united(ellipse(0, 0.22, 0.05, 0.05, size));
    }
    case Symbol::infoCircle:
        return ring(0.4, 0.08, size).united(strokedLine({{0, -0.04}, {0, 0.22}}, size, 0.09)).united(ellipse(0, -0.2, 0.055, 0.055, size));
    case Symbol::checkmarkSealFill: {
        // Twelve soft points round a disc.
        auto seal = outlined(starPolygon(12, 0.44, 0.36, size), 0.06, size).united(starPolygon(12, 0.44, 0.36, size));
        // The tick is cut out rather than drawn, so it shows whatever lies behind the symbol.
        return seal.subtracted(strokedLine({{-0.16, 0.01}, {-0.04, 0.14}, {0.18, -0.13}}, size, 0.09));
    }
    case Symbol::flameFill: {
        QPainterPath flame;
        // The curves run clockwise from the tip: down the right side, round the base, up the left
        // side to a smaller second peak and back to the tip, each starting where the one before
        // ended.
        flame.moveTo(0, -0.46 * size);
        flame.cubicTo(0.1 * size, -0.2 * size, 0.36 * size, -0.08 * size, 0.36 * size, 0.14 * size);
        flame.cubicTo(0.36 * size, 0.34 * size, 0.2 * size, 0.46 * size, 0, 0.46 * size);
        flame.cubicTo(-0.2 * size, 0.46 * size, -0.36 * size, 0.34 * size, -0.36 * size, 0.14 * size);
        flame.cubicTo(-0.36 * size, -0.04 * size, -0.2 * size, -0.12 * size, -0.16 * size, -0.26 * size);
        flame.cubicTo(-0.06 * size, -0.2 * size, 0, -0.3 * size, 0, -0.46 * size);
        flame.closeSubpath();
        return flame;
    }
    case Symbol::trophyFill: {
        QPainterPath cup;
        cup.moveTo(-0.26 * size, -0.42 * size);
        cup.lineTo(0.26 * size, -0.42 * size);
        cup.lineTo(0.24 * size, -0.06 * size);
        // With its control points at 0.1 the bowl's curve reaches down to 0.06 in the middle. The
        // stem starts at that height and ends at 0.28, where the base begins, so the parts join
        // without a gap.
        cup.cubicTo(0.2 * size, 0.1 * size, -0.2 * size, 0.1 * size, -0.24 * size, -0.06 * size);
        cup.closeSubpath();
        const auto handles = strokedLine({{-0.26, -0.32}, {-0.4, -0.32}, {-0.4, -0.18}, {-0.24, -0.06}}, size, 0.07)
                                 .united(strokedLine({{0.26, -0.32}, {0.4, -0.32}, {0.4, -0.18}, {0.24, -0.06}}, size, 0.07));
        return cup.united(handles).united(roundedRect(-0.05, 0.06, 0.1, 0.22, 0.02, size)).united(roundedRect(-0.22, 0.28, 0.44, 0.14, 0.04, size));
    }
    case Symbol::starFill:
        // A star with five points reaches 0.46 up but 0.37 down, so it is moved down by 0.04 to
        // look centred in the box.
        return starPolygon(5, 0.46, 0.2, size).translated(0, 0.04 * size);
    case Symbol::square:
        // The frame is the difference of two rounded squares, 0.07 thick on each side. The inner
        // corners have a smaller radius so that the thickness stays nearly even round them.
        return roundedRect(-0.38, -0.38, 0.76, 0.76, 0.14, size).subtracted(roundedRect(-0.31, -0.31, 0.62, 0.62, 0.09, size));
    case Symbol::checkmarkSquareFill:
        return roundedRect(-0.38, -0.38, 0.76, 0.76, 0.14, size).subtracted(strokedLine({{-0.18, 0.01}, {-0.05, 0.15}, {0.2, -0.15}}, size, 0.1));
    case Symbol::circle:
        return ring(0.38, 0.07, size);
    case Symbol::largecircleFillCircle:
        // The same ring as the plain circle with a dot inside. The ring's inner edge is at 0.345
        // and the dot ends at 0.2, which leaves a clear gap.
        return ring(0.38, 0.07, size).united(ellipse(0, 0, 0.2, 0.2, size));
    default:
        return {};
    }
}

// As in the other helpers, a symbol without a case here gives an empty path.
QPainterPath historySymbol(Symbol symbol, double size) {
    switch (symbol) {
    case Symbol::arrowClockwise:
        // Starts at three o'clock and turns 300 degrees clockwise, so the gap of 60 degrees and
        // the arrowhead are at the upper right.
        return arrowArc(0, -300, 0.32, size);
    case Symbol::arrowTriangle2Circlepath:
        // Two equal arcs half a turn apart, each sweeping 160 degrees, which leaves a gap of 20
        // degrees between each arrowhead and the other arc's start.
        return arrowArc(200, -160, 0.38, size).united(arrowArc(20, -160, 0.38, size));
    case Symbol::clock: {
        QPainterPath strokes;
        strokes.addEllipse(QPointF(0, 0), 0.44 * size, 0.44 * size);
        strokes.moveTo(0, -0.26 * size);
        strokes.lineTo(0, 0);
        strokes.lineTo(0.18 * size, 0.12 * size);
        return outlined(strokes, lineWidth, size);
    }
    case Symbol::playFill: {
        QPainterPath inside;
        inside.moveTo(QPointF(-0.26, -0.38) * size);
        inside.lineTo(QPointF(0.38, 0) * size);
        inside.lineTo(QPointF(-0.26, 0.38) * size);
        inside.closeSubpath();
        // The stroke rounds the triangle's corners and adds 0.04 all round, so the drawn shape is
        // a little larger than the three points suggest.
        return inside.united(outlined(inside, 0.08, size));
    }
    case Symbol::pauseFill:
        // The bars and the space between them are each 0.2 wide, so the pair is centred on the
        // origin.
        return roundedRect(-0.3, -0.4, 0.2, 0.8, 0.06, size).united(roundedRect(0.1, -0.4, 0.2, 0.8, 0.06, size));
    case Symbol::externaldrive:
        return outlined(roundedRect(-0.46, -0.22, 0.92, 0.44, 0.1, size), lineWidth, size)
            .united(ellipse(0.28, 0.02, 0.055, 0.055, size));
    default:
        return {};
    }
}

QPainterPath onboardingSymbol(Symbol symbol, double size) {
    switch (symbol) {
    case Symbol::keyboard: {
        QPainterPath keys = outlined(roundedRect(-0.48, -0.3, 0.96, 0.6, 0.1, size), lineWidth, size);
        // Two rows of five dots for the keys, from -0.3 to 0.3 in steps of 0.15. The line united
        // below them is the space bar.
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 5; ++i)
                keys = keys.united(ellipse(-0.3 + 0.15 * i, -0.14 + 0.13 * row, 0.04, 0.04, size));
        return keys.united(strokedLine({{-0.2, 0.16}, {0.2, 0.16}}, size, 0.07));
    }
    case Symbol::personCropCircle: {
        QPainterPath figure;
        figure.addEllipse(QPointF(0, 0), 0.44 * size, 0.44 * size);
        figure.addEllipse(QPointF(0, -0.1 * size), 0.14 * size, 0.14 * size);
        // The shoulders end at (±0.28, 0.33), a distance of 0.43 from the centre, so they meet the
        // circle of radius 0.44 under the pen and no clipping is needed.
        figure.moveTo(-0.28 * size, 0.33 * size);
        figure.cubicTo(-0.2 * size, 0.1 * size, 0.2 * size, 0.1 * size, 0.28 * size, 0.33 * size);
        return outlined(figure, lineWidth, size);
    }
    case Symbol::menubarArrowUpRectangle: {
        QPainterPath screen;
        // The frame is added as a bare outline and stroked together with the bar line and the
        // arrow, so all of them get the same pen.
        screen.addPath(roundedRect(-0.46, -0.38, 0.92, 0.76, 0.1, size));
        screen.moveTo(-0.46 * size, -0.2 * size);
        screen.lineTo(0.46 * size, -0.2 * size);
        screen.moveTo(0, 0.26 * size);
        screen.lineTo(0, -0.06 * size);
        screen.moveTo(-0.12 * size, 0.06 * size);
        screen.lineTo(0, -0.06 * size);
        screen.lineTo(0.12 * size, 0.06 * size);
        return outlined(screen, lineWidth, size);
    }
    default:
        return {};
    }
}

// A bar and a dot in the same place for both warning triangles: the line version adds them, the
// filled version cuts them out.
QPainterPath exclamation(double size) {
    return strokedLine({{0, -0.14}, {0, 0.1}}, size, 0.11).united(ellipse(0, 0.25, 0.065, 0.065, size));
}

} // namespace

// Matches whole names, and upper and lower case must agree; an unknown name gives nullopt, so the
// caller decides on a substitute. More than one name can lead to the same symbol, so a value can't
// be turned back into a name by reversing this table.
std::optional<Symbol> symbolNamed(std::string_view name) {
    if (name == "mic.fill") return Symbol::micFill;
    if (name == "stop.fill") return Symbol::stopFill;
    if (name == "checkmark") return Symbol::checkmark;
    if (name == "doc.on.clipboard.fill") return Symbol::docOnClipboardFill;
    if (name == "exclamationmark.triangle") return Symbol::exclamationmarkTriangle;
    if (name == "exclamationmark.triangle.fill") return Symbol::exclamationmarkTriangleFill;
    if (name == "wand.and.stars") return Symbol::wandAndStars;
    if (name == "checkmark.circle.fill") return Symbol::checkmarkCircleFill;
    if (name == "square.grid.2x2") return Symbol::squareGrid2x2;
    if (name == "square.and.pencil") return Symbol::squareAndPencil;
    if (name == "character.book.closed") return Symbol::characterBookClosed;
    if (name == "target") return Symbol::target;
    if (name == "clock.arrow.circlepath") return Symbol::clockArrowCirclepath;
    if (name == "gearshape") return Symbol::gearshape;
    if (name == "checklist") return Symbol::checklist;
    if (name == "list.bullet") return Symbol::listBullet;
    if (name == "list.number") return Symbol::listNumber;
    if (name == "number") return Symbol::number;
    if (name == "sidebar.left") return Symbol::sidebarLeft;
    if (name == "magnifyingglass") return Symbol::magnifyingglass;
    if (name == "pin") return Symbol::pin;
    if (name == "pin.fill") return Symbol::pinFill;
    if (name == "archivebox") return Symbol::archivebox;
    if (name == "tray.and.arrow.up") return Symbol::trayAndArrowUp;
    if (name == "tray") return Symbol::tray;
    if (name == "tray.and.arrow.down") return Symbol::trayAndArrowDown;
    if (name == "eye.slash") return Symbol::eyeSlash;
    if (name == "text.cursor") return Symbol::textCursor;
    if (name == "power") return Symbol::power;
    if (name == "folder") return Symbol::folder;
    if (name == "folder.badge.plus") return Symbol::folderBadgePlus;
    if (name == "doc.on.doc") return Symbol::docOnDoc;
    if (name == "arrow.uturn.backward") return Symbol::arrowUturnBackward;
    if (name == "plus") return Symbol::plus;
    if (name == "xmark") return Symbol::xmark;
    if (name == "pencil") return Symbol::pencil;
    if (name == "trash") return Symbol::trash;
    if (name == "waveform") return Symbol::waveform;
    if (name == "sparkles") return Symbol::sparkles;
    if (name == "person.fill") return Symbol::personFill;
    if (name == "arrow.right") return Symbol::arrowRight;
    if (name == "xmark.circle.fill") return Symbol::xmarkCircleFill;
    if (name == "arrow.clockwise") return Symbol::arrowClockwise;
    if (name == "arrow.triangle.2.circlepath") return Symbol::arrowTriangle2Circlepath;
    if (name == "clock") return Symbol::clock;
    if (name == "play.fill") return Symbol::playFill;
    if (name == "pause.fill") return Symbol::pauseFill;
    if (name == "externaldrive") return Symbol::externaldrive;
    if (name == "keyboard") return Symbol::keyboard;
    if (name == "person.crop.circle") return Symbol::personCropCircle;
    if (name == "menubar.arrow.up.rectangle") return Symbol::menubarArrowUpRectangle;
    if (name == "chevron.right") return Symbol::chevronRight;
    if (name == "questionmark.circle") return Symbol::questionmarkCircle;
    if (name == "info.circle") return Symbol::infoCircle;
    if (name == "checkmark.seal.fill") return Symbol::checkmarkSealFill;
    if (name == "flame.fill") return Symbol::flameFill;
    if (name == "trophy.fill") return Symbol::trophyFill;
    if (name == "star.fill") return Symbol::starFill;
    if (name == "square") return Symbol::square;
    if (name == "checkmark.square.fill") return Symbol::checkmarkSquareFill;
    if (name == "circle") return Symbol::circle;
    if (name == "largecircle.fill.circle") return Symbol::largecircleFillCircle;
    // Drawn as their nearest relatives.
    if (name == "wand.and.sparkles.inverse") return Symbol::wandAndStars;
    if (name == "rectangle.and.pencil.and.ellipsis") return Symbol::squareAndPencil;
    return std::nullopt;
}

// Builds the path anew on each call. The switch has no default, so a compiler that checks enum
// switches can report a symbol without a case. The group helpers do have a default: a symbol
// routed to one of them without a case there is drawn as nothing.
QPainterPath symbolPath(Symbol symbol, double size) {
    switch (symbol) {
    case Symbol::micFill:
        // The capsule, its cradle, the stem and the foot.
        return roundedRect(-0.17, -0.48, 0.34, 0.6, 0.17, size)
            .united(strokedLine({{-0.3, -0.06}, {-0.3, 0.02}, {-0.22, 0.2}, {0, 0.28}, {0.22, 0.2}, {0.3, 0.02}, {0.3, -0.06}}, size, 0.09))
            .united(strokedLine({{0, 0.3}, {0, 0.44}}, size, 0.09))
            .united(strokedLine({{-0.16, 0.46}, {0.16, 0.46}}, size, 0.09));
    case Symbol::stopFill:
        return roundedRect(-0.36, -0.36, 0.72, 0.72, 0.12, size);
    case Symbol::checkmark:
        return strokedLine({{-0.36, 0.02}, {-0.1, 0.3}, {0.38, -0.34}}, size, 0.15);
    case Symbol::docOnClipboardFill: {
        // A page behind, offset up and left, and the clipboard in front with its clip cut out.
        auto page = roundedRect(-0.42, -0.5, 0.56, 0.72, 0.08, size);
        auto board = roundedRect(-0.22, -0.3, 0.64, 0.8, 0.1, size);
        auto clip = roundedRect(-0.06, -0.38, 0.32, 0.16, 0.06, size);
        // The clipboard's rectangle grown by 0.06 on each side. Cutting it from the page leaves a
        // clear band between the two, without which they would merge into one blot.
        const auto gap = roundedRect(-0.28, -0.36, 0.76, 0.92, 0.13, size);
        // The clip drawn last is 0.04 smaller on each side than the hole cut for it, so a thin gap
        // sets it off from the board.
        return page.subtracted(gap).united(board.subtracted(clip)).united(roundedRect(-0.02, -0.34, 0.24, 0.1, 0.04, size));
    }
    case Symbol::exclamationmarkTriangle:
        // Takes the stroke alone and leaves the inside empty for the exclamation mark.
        return triangle(size, 0.09).second.united(exclamation(size));
    case Symbol::exclamationmarkTriangleFill: {
        // Rounded corners: the inside united with its stroke.
        const auto [inside, stroke] = triangle(size, 0.12);
        // The mark is subtracted last, after stroke and inside are joined, so that neither covers
        // it again.
        return stroke.united(inside).subtracted(exclamation(size));
    }
    case Symbol::wandAndStars:
        // The wand is a thick diagonal stroke, with three stars of different sizes placed clear of
        // it.
        return strokedLine({{-0.42, 0.44}, {0.16, -0.14}}, size, 0.13)
            .united(sparkle(0.3, -0.3, 0.18, size))
            .united(sparkle(-0.2, -0.32, 0.11, size))
            .united(sparkle(0.34, 0.16, 0.1, size));
    case Symbol::checkmarkCircleFill:
        // The tick is a hole in the disc, so one fill colour is enough.
        return ellipse(0, 0, 0.46, 0.46, size).subtracted(strokedLine({{-0.2, 0.01}, {-0.05, 0.17}, {0.21, -0.16}}, size, 0.1));
    case Symbol::squareGrid2x2:
    case Symbol::squareAndPencil:
    case Symbol::characterBookClosed:
    case Symbol::target:
    case Symbol::clockArrowCirclepath:
    case Symbol::gearshape:
    case Symbol::sidebarLeft:
    case Symbol::magnifyingglass:
    case Symbol::pin:
    case Symbol::archivebox:
    case Symbol::trayAndArrowUp:
    case Symbol::trayAndArrowDown:
    case Symbol::tray:
    case Symbol::folder:
    case Symbol::folderBadgePlus:
    case Symbol::docOnDoc:
    case Symbol::arrowUturnBackward:
        // These icons are pure strokes with one common pen, so they are collected in one path and
        // outlined together.
        return sectionStrokes(symbol, size);
    case Symbol::eyeSlash: {
        // The eye's almond and its pupil, cut by a wider gap along the slash, then the slash itself.
        QPainterPath almond;
        // Two mirrored curves that meet in the corners at -0.46 and 0.46.
        almond.moveTo(-0.46 * size, 0);
        almond.cubicTo(-0.28 * size, -0.36 * size, 0.28 * size, -0.36 * size, 0.46 * size, 0);
        almond.cubicTo(0.28 * size, 0.36 * size, -0.28 * size, 0.36 * size, -0.46 * size, 0);
        const QPainterPath eye = outlined(almond, lineWidth, size).united(ellipse(0, 0, 0.15, 0.15, size));
        // The order matters: the wide cut comes first and the slash is added afterwards, or the
        // cut would remove it. The cut is 0.2 wide and the slash about 0.115, which leaves some
        // 0.04 clear on either side.
        return eye.subtracted(strokedLine({{-0.38, -0.38}, {0.38, 0.38}}, size, 0.2))
            .united(strokedLine({{-0.38, -0.38}, {0.38, 0.38}}, size, lineWidth));
    }
    case Symbol::textCursor:
        // The upright with a shallow flare at each end; the lower flare mirrors the upper one.
        return strokedLine({{0, -0.36}, {0, 0.36}}, size, 0.1)
            .united(strokedLine({{-0.16, -0.42}, {-0.05, -0.38}, {0.05, -0.38}, {0.16, -0.42}}, size, 0.08))
            .united(strokedLine({{-0.16, 0.42}, {-0.05, 0.38}, {0.05, 0.38}, {0.16, 0.42}}, size, 0.08));
    case Symbol::power: {
        QPainterPath ring;
        const double r = 0.36 * size;
        // Angles run counter-clockwise from three o'clock: the ring leaves a gap round twelve.
        ring.arcMoveTo(QRectF(-r, -r + 0.04 * size, 2 * r, 2 * r), 125);
        // From 125 degrees, 290 counter-clockwise ends at 415, which is 55. The gap of 70 degrees
        // is centred on twelve o'clock, where the upright stroke stands.
        ring.arcTo(QRectF(-r, -r + 0.04 * size, 2 * r, 2 * r), 125, 290);
        return outlined(ring, 0.11, size).united(strokedLine({{0, -0.44}, {0, -0.04}}, size, 0.11));
    }
    case Symbol::checklist:
    case Symbol::listBullet:
    case Symbol::listNumber:
    case Symbol::number:
        return listSymbol(symbol, size);
    case Symbol::pinFill:
        // The head has the same centre as the outlined pin in sectionStrokes, where -0.45 h equals
        // -0.225 of the size, so the two versions line up.
        return ellipse(0, -0.225, 0.24, 0.24, size).united(strokedLine({{0, -0.1}, {0, 0.47}}, size, 0.11));
    case Symbol::plus:
        return strokedLine({{-0.36, 0}, {0.36, 0}}, size, 0.14).united(strokedLine({{0, -0.36}, {0, 0.36}}, size, 0.14));
    case Symbol::xmark:
        return strokedLine({{-0.3, -0.3}, {0.3, 0.3}}, size, 0.14).united(strokedLine({{-0.3, 0.3}, {0.3, -0.3}}, size, 0.14));
    case Symbol::pencil:
        // The body, a gap before the cap at the top right, and the tip at the bottom left.
        return strokedLine({{-0.22, 0.22}, {0.2, -0.2}}, size, 0.17)
            .united(strokedLine({{0.3, -0.3}, {0.36, -0.36}}, size, 0.17))
            .united(strokedLine({{-0.36, 0.36}, {-0.31, 0.31}}, size, 0.08));
    case Symbol::trash:
        // In order: the lid, its handle, the can with sides that taper towards the bottom, and two
        // slats that follow the taper.
        return strokedLine({{-0.4, -0.3}, {0.4, -0.3}}, size, 0.09)
            .united(strokedLine({{-0.12, -0.3}, {-0.1, -0.42}, {0.1, -0.42}, {0.12, -0.3}}, size, 0.08))
            .united(strokedLine({{-0.3, -0.2}, {-0.25, 0.42}, {0.25, 0.42}, {0.3, -0.2}}, size, 0.09))
            .united(strokedLine({{-0.09, -0.1}, {-0.07, 0.28}}, size, 0.07))
            .united(strokedLine({{0.09, -0.1}, {0.07, 0.28}}, size, 0.07));
    case Symbol::waveform: {
        QPainterPath bars;
        // Half heights, since each bar extends equally above and below the middle line: 0.46 makes
        // a bar 0.92 long before its caps.
        const double heights[] = {0.18, 0.36, 0.46, 0.3, 0.14};
        for (int i = 0; i < 5; ++i) {
            // The bars are 0.18 apart and the pen is 0.1 wide, leaving 0.08 between neighbours.
            const double x = -0.36 + 0.18 * i;
            bars = bars.united(strokedLine({{x, -heights[i]}, {x, heights[i]}}, size, 0.1));
        }
        return bars;
    }
    case Symbol::sparkles:
        return sparkle(-0.08, 0.08, 0.38, size).united(sparkle(0.3, -0.3, 0.16, size)).united(sparkle(0.32, 0.32, 0.1, size));
    case Symbol::personFill: {
        QPainterPath shoulders;
        shoulders.moveTo(-0.4 * size, 0.44 * size);
        // The curve rises to 0.155 in the middle while the head ends at -0.01, so a gap separates
        // head and shoulders. Closing the path makes the flat lower edge.
        shoulders.cubicTo(-0.4 * size, 0.06 * size, 0.4 * size, 0.06 * size, 0.4 * size, 0.44 * size);
        shoulders.closeSubpath();
        return ellipse(0, -0.22, 0.21, 0.21, size).united(shoulders);
    }
    case Symbol::arrowRight:
        // The shaft stops at 0.34, just short of the head's point at 0.36, so its round cap is
        // hidden in the head.
        return strokedLine({{-0.38, 0}, {0.34, 0}}, size, 0.11).united(strokedLine({{0.06, -0.28}, {0.36, 0}, {0.06, 0.28}}, size, 0.11));
    case Symbol::xmarkCircleFill:
        return ellipse(0, 0, 0.46, 0.46, size)
            .subtracted(strokedLine({{-0.15, -0.15}, {0.15, 0.15}}, size, 0.09))
            .subtracted(strokedLine({{-0.15, 0.15}, {0.15, -0.15}}, size, 0.09));
    case Symbol::arrowClockwise:
    case Symbol::arrowTriangle2Circlepath:
    case Symbol::clock:
    case Symbol::playFill:
    case Symbol::pauseFill:
    case Symbol::externaldrive:
        return historySymbol(symbol, size);
    case Symbol::keyboard:
    case Symbol::personCropCircle:
    case Symbol::menubarArrowUpRectangle:
        return onboardingSymbol(symbol, size);
    case Symbol::chevronRight:
    case Symbol::questionmarkCircle:
    case Symbol::infoCircle:
    case Symbol::checkmarkSealFill:
    case Symbol::flameFill:
    case Symbol::trophyFill:
    case Symbol::starFill:
    case Symbol::square:
    case Symbol::checkmarkSquareFill:
    case Symbol::circle:
    case Symbol::largecircleFillCircle:
        return coachingSymbol(symbol, size);
    }
    // Reached only by a value without a case above; the empty path then paints nothing.
    return {};
}

// The exact name wins, so "pin" stays the outlined pin although "pin.fill" exists, while "mic" has
// no entry of its own and becomes "mic.fill". If both lookups fail the result is nullopt.
std::optional<Symbol> symbolOrFilled(std::string_view name) {
    if (const auto symbol = symbolNamed(name)) return symbol;
    return symbolNamed(std::string(name) + ".fill");
}

// `centre` is the middle of the symbol's box, not its corner. The path is built about the origin,
// so moving the painter is enough to place it, and restoring undoes both the move and the render
// hint.
void paintSymbol(QPainter& painter, Symbol symbol, const QPointF& centre, double size, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    painter.fillPath(symbolPath(symbol, size), color);
    painter.restore();
}

} // namespace scrivet
