#pragma once
// The outlines the panels' widgets paint, and the window mask cut from one. Without a compositing
// manager a translucent window's transparent pixels show as black, so each panel's window then shows
// only the pixels inside its outline. Qt; only panel widget sources (this module's and the tray's
// pointer) and tests include it.

#include "ScrivetMac/Overlay/OverlayViewModel.hpp"

#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtGui/QRegion>
#include <QtGui/QTransform>

namespace scrivet {

// A rounded rectangle in widget coordinates.
struct PanelOutline {
    QRectF rect;
    double radius = 0;
    bool operator==(const PanelOutline&) const = default;
};

// The pixels whose centres lie inside `outline` (left and top edges inside, right and bottom outside):
// the shape of a window that paints it.
QRegion outlineMask(const PanelOutline& outline);

// The recording overlay's pill in its design space (360 × 72 with radius 15; micro 150 × 34 with
// radius 11), drawn scaled by `pillScale` about the centre of the widget.
inline constexpr double pillScale = 0.62;
PanelOutline pillDesign(OverlayViewModel::Layout layout);
QTransform pillTransform(QSizeF widget, QSizeF design);
PanelOutline pillOutline(QSizeF widget, OverlayViewModel::Layout layout);

// The toast's glass fills its widget.
PanelOutline toastOutline(QSizeF widget);
// The learned-term chip's capsule, inside the margin that holds its shadow.
inline constexpr double chipMargin = 20;
PanelOutline chipOutline(QSizeF widget);
// The live preview's glass around text of `text` size, centred at the bottom of the widget.
PanelOutline previewOutline(QSizeF widget, QSizeF text);

} // namespace scrivet
