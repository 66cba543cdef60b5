/*
 * Draws two kinds of glyph through one painter function that mixes a resting and a hover look by a
 * single number. RowIcon feeds it two animated values driven by enter and leave events.
 * StatusGlyph passes pointer events to a small state object, then calls apply(), which brings the
 * animation and the popover window in line with that state.
 */
#include "ScrivetMac/Widgets/RowGlyphs.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>

#include <algorithm>

namespace scrivet {

namespace {

// The glyph in its 22 × 20 frame on a plate of corner radius 5, scaled about its centre, `lit` of the
// way from its resting look to its hover look.
void paintGlyph(QWidget& widget, std::string_view name, double size, double lit, double scale, ColorScheme scheme) {
    const RowGlyphLook rest = statusGlyphLook(false), hover = statusGlyphLook(true);
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, 22, 20);
    const ScaledPainting scaled(painter, frame.center(), scale);
    if (lit > 0) {
        QColor plate = qColor(DS::ink08, scheme);
        // The level is capped at 1 because a spring can run past its target: 0.5 gives half the
        // plate's alpha, 1.1 the full alpha.
        plate.setAlphaF(plate.alphaF() * std::min(lit, 1.0));
        painter.fillPath(roundedRectPath(frame, 5), plate);
    }
    const QColor ink = blendColor(qColor(rest.ink, scheme), qColor(hover.ink, scheme), lit);
    // A name without a symbol draws no glyph, though the plate still appears.
    if (const auto symbol = symbolNamed(name)) paintSymbol(painter, *symbol, frame.center(), size, ink);
}

} // namespace

RowIcon::RowIcon(std::string_view symbol, std::string_view label, const Appearance& appearance, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), appearance_(appearance) {
    setFixedSize(22, 20);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(qText(label));
    // Clicking the icon leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

void RowIcon::setHovering(bool hovering) {
    hovering_ = hovering;
    // Reduced motion is asked about at each change, so a new setting counts from the next hover.
    const RowGlyphLook look = rowIconLook(hovering, appearance_.reduceMotion());
    lit_.animateTo(look.plate ? 1.0 : 0.0, DS::Motion::snappy);
    scale_.animateTo(look.scale, DS::Motion::snappy);
    update();
}

void RowIcon::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QAbstractButton::enterEvent(event);
}

void RowIcon::leaveEvent(QEvent* event) {
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void RowIcon::paintEvent(QPaintEvent*) {
    paintGlyph(*this, symbol_, symbolSize, lit_.value(), scale_.value(), appearance_.colorScheme());
}

StatusGlyph::StatusGlyph(std::string_view symbol, double size, std::string_view text, const Appearance& appearance,
                         QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), appearance_(appearance) {
    setFixedSize(22, 20);
    setAccessibleName(qText(text));
    // The popover has no parent because it is a window of its own; the destructor must therefore
    // delete it.
    popover_ = new InkLabel(appearance, DS::ink100, qFont(DS::Font::caption), nullptr);
    popover_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    popover_->setText(qText(text));
    popover_->setWordWrap(true);
    popover_->setContentsMargins(10, 7, 10, 7);
    popover_->setMaximumWidth(260);
    // InkLabel paints only text, so the background comes from this fill with the palette's window
    // colour that apply() sets.
    popover_->setAutoFillBackground(true);
}

StatusGlyph::~StatusGlyph() { delete popover_; }

// The pointer is owned by the glyph and is only good while the glyph lives.
QWidget* StatusGlyph::popover() const { return popover_->isVisible() ? popover_ : nullptr; }

void StatusGlyph::enterEvent(QEnterEvent* event) {
    state_.entered();
    apply();
    QWidget::enterEvent(event);
}

void StatusGlyph::leaveEvent(QEvent* event) {
    state_.left();
    apply();
    QWidget::leaveEvent(event);
}

void StatusGlyph::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        state_.clicked();
        apply();
    }
    // Presses of other buttons are accepted too, so a click on the glyph does not travel on to the
    // row beneath.
    event->accept();
}

// The popover stands above the glyph, its arrow side on the glyph's top edge.
void StatusGlyph::apply() {
    // Run after every change of state_. The plate follows hovering, while the popover follows
    // showing, so the two can differ after a click.
    lit_.animateTo(statusGlyphLook(state_.hovering).plate ? 1.0 : 0.0, DS::Motion::snappy);
    update();
    if (!state_.showing) {
        popover_->hide();
        return;
    }
    auto colours = popover_->palette();
    colours.setColor(QPalette::Window, qColor(windowBackground(appearance_.colorScheme())));
    popover_->setPalette(colours);
    // The size must be settled before the move, which uses the popover's width and height.
    popover_->adjustSize();
    const QPoint top = mapToGlobal(QPoint(width() / 2, 0));
    // Centred on the glyph with a gap of 4: a glyph at global (100, 200) has its top centre at
    // (111, 200), so a popover of 120 by 30 goes to (51, 166).
    popover_->move(top.x() - popover_->width() / 2, top.y() - popover_->height() - 4);
    popover_->show();
}

void StatusGlyph::paintEvent(QPaintEvent*) {
    // Here the scale switches at once with hovering; only the light level moves on the spring.
    paintGlyph(*this, symbol_, size_, lit_.value(), statusGlyphLook(state_.hovering).scale, appearance_.colorScheme());
}

} // namespace scrivet
