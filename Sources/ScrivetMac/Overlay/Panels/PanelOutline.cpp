#include "ScrivetMac/Overlay/Panels/PanelOutline.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

QRegion outlineMask(const PanelOutline& outline) {
    const QRectF r = outline.rect;
    const double radius = std::clamp(outline.radius, 0.0, std::min(r.width(), r.height()) / 2);
    // The first pixel whose centre is at or after `edge` (an edge through a centre, up to rounding,
    // takes the pixel on its right or below).
    const auto firstFrom = [](double edge) { return int(std::ceil(edge - 0.5 - 1e-9)); };
    QRegion region;
    QRect band; // rows of the same span, joined into one rectangle
    for (int y = firstFrom(r.top()); y < firstFrom(r.bottom()); ++y) {
        // Within a corner's rows the span narrows to the arc's width at the row's centre.
        const double cy = y + 0.5;
        const double intoCorner = std::max(r.top() + radius - cy, cy - (r.bottom() - radius));
        const double inset = intoCorner > 0 ? radius - std::sqrt(std::max(0.0, radius * radius - intoCorner * intoCorner)) : 0;
        const int left = firstFrom(r.left() + inset);
        const int right = firstFrom(r.right() - inset);
        if (right <= left) continue;
        if (!band.isEmpty() && band.left() == left && band.right() == right - 1 && band.bottom() == y - 1) {
            band.setBottom(y);
            continue;
        }
        if (!band.isEmpty()) region += band;
        band = QRect(left, y, right - left, 1);
    }
    if (!band.isEmpty()) region += band;
    return region;
}

PanelOutline pillDesign(OverlayViewModel::Layout layout) {
    if (layout == OverlayViewModel::Layout::micro) return {QRectF(0, 0, 150, 34), 11};
    return {QRectF(0, 0, 360, 72), 15};
}

QTransform pillTransform(QSizeF widget, QSizeF design) {
    QTransform transform;
    transform.translate(widget.width() / 2, widget.height() / 2);
    transform.scale(pillScale, pillScale);
    transform.translate(-design.width() / 2, -design.height() / 2);
    return transform;
}

PanelOutline pillOutline(QSizeF widget, OverlayViewModel::Layout layout) {
    const auto design = pillDesign(layout);
    return {pillTransform(widget, design.rect.size()).mapRect(design.rect), design.radius * pillScale};
}

PanelOutline toastOutline(QSizeF widget) { return {QRectF(QPointF(0, 0), widget), 16}; }

PanelOutline chipOutline(QSizeF widget) {
    const QRectF chip(chipMargin, chipMargin, widget.width() - 2 * chipMargin, widget.height() - 2 * chipMargin);
    return {chip, std::min(chip.width(), chip.height()) / 2}; // a capsule
}

PanelOutline previewOutline(QSizeF widget, QSizeF text) {
    const QSizeF glass(text.width() + 24, text.height() + 16);
    return {QRectF((widget.width() - glass.width()) / 2, widget.height() - glass.height(), glass.width(), glass.height()), 12};
}

} // namespace scrivet
