/*
 * Paints the live waveform, driven by its own repaints. The frame timer only requests an update;
 * the paint then advances the driver and strokes the resulting segments. Showing starts the timer
 * and hiding stops it, so a hidden widget requests no frames.
 */
#include "ScrivetMac/Overlay/WaveformWidget.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"

#include <QtGui/QPainter>

namespace scrivet {

LiveWaveform::LiveWaveform(Clock& clock, WorkQueue& mainQueue, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), clock_(clock), appearance_(appearance), frames_(clock, mainQueue, [this] { update(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    segments_.reserve(64);
}

void LiveWaveform::paintEvent(QPaintEvent*) {
    const auto& rows = driver_.rows(clock_.now());
    // The segment buffer is a member, reserved once, so that frames can reuse its storage.
    PhraseFall::layout(rows, width(), height(), segments_);
    const RGBA ink = appearance_.colorScheme() == ColorScheme::dark ? RGBA{1, 1, 1, 1} : RGBA{DS::kDarkInk, DS::kDarkInk, DS::kDarkInk, 1};
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(qColor(ink));
    pen.setCapStyle(Qt::RoundCap);
    for (const auto& segment : segments_) {
        // Segments differ only in alpha, thickness and position; the ink's colour is the scheme's,
        // read at each paint.
        auto color = ink;
        color.alpha = segment.alpha;
        pen.setColor(qColor(color));
        pen.setWidthF(segment.thickness);
        painter.setPen(pen);
        painter.drawLine(QPointF(segment.x0, segment.y0), QPointF(segment.x1, segment.y1));
    }
}

void LiveWaveform::showEvent(QShowEvent*) { frames_.start(); }

void LiveWaveform::hideEvent(QHideEvent*) { frames_.stop(); }

} // namespace scrivet
