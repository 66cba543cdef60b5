/*
 * Replaces a scroll area's bars with ones that paint only a thumb. A constant style sheet fixes
 * the geometry, Qt's style computes the slider rectangle from it, and paintEvent fills a capsule
 * inside that rectangle with a colour worked out on the spot. Enter and leave events only flip a
 * hover flag and ask for a repaint. The bars keep a reference to the Appearance, so it must
 * outlive them.
 */
#include "ScrivetMac/Widgets/InkScrollBar.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>

namespace scrivet {

namespace {
// The bar's geometry only (no arrows, a clear track); its colours are painted at each paint.
const char* const barGeometry = "QScrollBar:vertical { width: 8px; margin: 0; border: none; background: transparent; }"
                             "QScrollBar:horizontal { height: 8px; margin: 0; border: none; background: transparent; }"
                             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                             "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
                             "QScrollBar::handle:vertical { min-height: 24px; }"
                             "QScrollBar::handle:horizontal { min-width: 24px; }";
} // namespace

InkScrollBar::InkScrollBar(Qt::Orientation orientation, const Appearance& appearance, std::optional<ColorScheme> scheme,
                           QWidget* parent)
    : QScrollBar(orientation, parent), appearance_(appearance), scheme_(scheme) {
    setObjectName(QStringLiteral("inkScrollBar"));
    setStyleSheet(QString::fromLatin1(barGeometry));
    // Without the opaque flag Qt paints what lies behind the bar first, which the clear track
    // needs because paintEvent leaves everything outside the thumb untouched.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setContextMenuPolicy(Qt::NoContextMenu);
}

// A fixed scheme wins over the reported one. With none set, the answer can differ from one call to
// the next, so it is not cached.
ColorScheme InkScrollBar::scheme() const { return scheme_.value_or(appearance_.colorScheme()); }

QRect InkScrollBar::thumbRect() const {
    // An empty range means nothing to scroll, and the empty rectangle makes paintEvent draw
    // nothing.
    if (minimum() == maximum()) return {};
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The widget's own style applies the sheet, so the 24 pixel minimum handle length is already
    // in this rectangle.
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

// A drag can carry the pointer off the bar and clear hovered_; isSliderDown() keeps the stronger
// ink until release.
QColor InkScrollBar::thumbColor() const { return qColor(hovered_ || isSliderDown() ? DS::ink45 : DS::ink28, scheme()); }

void InkScrollBar::paintEvent(QPaintEvent*) {
    const QRect thumb = thumbRect();
    if (thumb.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 2 on each side turns an 8 by 24 thumb into a capsule of 4 by 20, while the full
    // rectangle still takes the mouse.
    painter.fillPath(capsulePath(QRectF(thumb).adjusted(2, 2, -2, -2)), thumbColor());
}

void InkScrollBar::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QScrollBar::enterEvent(event);
}

void InkScrollBar::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QScrollBar::leaveEvent(event);
}

void useInkScrollBars(QAbstractScrollArea& area, const Appearance& appearance, std::optional<ColorScheme> scheme) {
    // The area takes ownership of the new bar and deletes the one it replaces, so pointers to the
    // old bar must not be kept.
    area.setVerticalScrollBar(new InkScrollBar(Qt::Vertical, appearance, scheme, &area));
    area.setHorizontalScrollBar(new InkScrollBar(Qt::Horizontal, appearance, scheme, &area));
    for (const auto orientation : {Qt::Vertical, Qt::Horizontal}) {
        const auto policy = orientation == Qt::Vertical ? area.verticalScrollBarPolicy() : area.horizontalScrollBarPolicy();
        // Always off is kept as the caller's choice; always on becomes as needed.
        if (policy == Qt::ScrollBarAlwaysOff) continue;
        if (orientation == Qt::Vertical) area.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        else area.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

} // namespace scrivet
