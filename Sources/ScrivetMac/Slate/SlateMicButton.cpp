/*
 * Draws a small symbol button from a look value and swaps that look as recording starts and stops.
 * Hover events and setLook change the state and ask for a repaint, and paintEvent reads that state
 * together with the current colour scheme. The appearance is held by reference and must outlive
 * the button.
 */
#include "ScrivetMac/Slate/SlateMicButton.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>

namespace scrivet {

SlateSymbolButton::SlateSymbolButton(const SlateButtonLook& look, const Appearance& appearance, QWidget* parent)
    : QAbstractButton(parent), look_(look), appearance_(appearance) {
    setFixedSize(width, height);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, so the user can go on typing in the editor.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(qText(look_.help));
    setAccessibleName(qText(look_.help));
}

void SlateSymbolButton::setLook(const SlateButtonLook& look) {
    if (look == look_) return;
    look_ = look;
    setToolTip(qText(look_.help));
    setAccessibleName(qText(look_.help));
    update();
}

void SlateSymbolButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SlateSymbolButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SlateSymbolButton::paintEvent(QPaintEvent*) {
    const auto scheme = appearance_.colorScheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = HoverScale{hoverScale, hovering_}.effectiveScale(appearance_.reduceMotion());
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    // Scaling between the two translations keeps the centre in place: in a 26 by 24 button the
    // point (13, 12) maps to itself.
    painter.scale(scale, scale);
    painter.translate(-centre);
    const auto tile = roundedRectPath(QRectF(rect()), radius);
    painter.fillPath(tile, qColor(look_.fill, scheme));
    strokeInside(painter, tile, qColor(DS::ink10, scheme), 1);
    paintSymbol(painter, look_.symbol, centre, look_.symbolSize, qColor(look_.symbolTone, scheme));
}

SlateButtonLook SlateMicButton::look(bool recording) {
    // The help texts are literals because the look holds a string_view and does not own them.
    if (recording) return {Symbol::stopFill, 11, DS::inkInverse, DS::ink100, "Stop dictating"};
    return {Symbol::micFill, 11, DS::ink70, DS::ink05, "Dictate into this note"};
}

// look is static, so it can be called before the base is built; false matches the initial
// recording_.
SlateMicButton::SlateMicButton(const Appearance& appearance, QWidget* parent)
    : SlateSymbolButton(look(false), appearance, parent) {}

void SlateMicButton::setRecording(bool recording) {
    recording_ = recording;
    setLook(look(recording));
}

} // namespace scrivet
