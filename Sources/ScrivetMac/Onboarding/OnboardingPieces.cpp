/*
 * Builds and paints the parts that the setup screens share. Free functions make a bare column,
 * place widgets in it and keep text labels as high as their words; the widget classes paint their
 * whole content themselves. A setter stores the new state and asks for a repaint, and the paint
 * handler then reads the colour scheme from the Appearance the widget was built with. That object
 * is held by reference, so it has to outlive the widget.
 */
#include "ScrivetMac/Onboarding/OnboardingPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace scrivet {

namespace {

// A key cap's label: a glyph or a letter at 17 points; a key named in words ("Shift", "Right Ctrl")
// smaller, so that a chord still fits the screen's width.
QFont capFont(const QString& label) { return qFont(FontToken{label.size() <= 2 ? 17.0 : 13.0, FontWeight::semibold}); }

} // namespace

// Constructing the layout with `parent` installs it there, and `parent` owns it from then on; Qt
// refuses a second layout, so `parent` must not have one yet.
QVBoxLayout* screenColumn(QWidget& parent) {
    auto* column = new QVBoxLayout(&parent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

// A `width` of zero or less falls back to screenWidth, 440 points.
QLabel* inkText(std::string_view text, const FontToken& font, InkTone tone, bool centred, int width,
                const Appearance& appearance, QWidget* parent) {
    auto* label = new InkLabel(appearance, tone, qFont(font), parent);
    label->setWordWrap(true);
    label->setAlignment(centred ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
    // A fixed width gives the wrapped text the height of its lines: a layout would not ask.
    label->setFixedWidth(width > 0 ? width : screenWidth);
    // The text goes in last, because its height is measured with the font, wrapping and width set
    // above.
    setInkText(*label, text);
    return label;
}

// Measures again at each change of text: the height is fixed, so longer words would be cut off and
// shorter ones leave a gap. A wrapped label is measured at its current width, which therefore has
// to be settled first.
void setInkText(QLabel& label, std::string_view text) {
    label.setText(qText(text));
    // An empty label has no height for its width (-1): none at all, not a negative size.
    const int height = label.wordWrap() ? label.heightForWidth(label.width()) : label.sizeHint().height();
    label.setFixedHeight(std::max(height, 0));
}

// The painter's state is not restored: antialiasing stays on, the pen off and the brush filled, so
// a caller that draws more sets its own pen and brush.
void paintBadgeDisc(QPainter& painter, const QRectF& rect, ColorScheme scheme) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qColor(DS::ink08, scheme));
    painter.drawEllipse(rect);
}

// The alignment keeps the widget at its own preferred width instead of stretching it across the
// column.
void addCentred(QBoxLayout& column, QWidget* widget, int above) {
    if (above > 0) column.addSpacing(above);
    column.addWidget(widget, 0, Qt::AlignHCenter);
}

OnboardingCard::OnboardingCard(double cornerRadius, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius), appearance_(appearance) {}

void OnboardingCard::setStroke(InkTone stroke) {
    stroke_ = stroke;
    update();
}

void OnboardingCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    const QPainterPath shape = roundedRectPath(QRectF(rect()), cornerRadius_);
    painter.fillPath(shape, qColor(DS::ink05, scheme));
    // The shape fills the whole widget, so the outline has to lie inside it: a line centred on the
    // edge would lose its outer half to the widget's bounds.
    strokeInside(painter, shape, qColor(stroke_, scheme), 1);
}

// The header's initialiser takes the starting scale from `granted_`, so that field has to stay
// declared before `scale_`. A glyph built as granted starts at full size without animating.
PermissionGlyph::PermissionGlyph(Symbol symbol, bool granted, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), symbol_(symbol), granted_(granted), appearance_(appearance) {
    setFixedSize(diameter, diameter);
}

// The early return lets a screen pass the state at every refresh without restarting the spring.
void PermissionGlyph::setGranted(bool granted) {
    if (granted == granted_) return;
    granted_ = granted;
    // Only a change animates: the symbol turns into the check mark and grows on the success spring.
    scale_.animateTo(granted ? 1.0 : 0.96, DS::Motion::success);
    update();
}

void PermissionGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    painter.fillPath(circle, qColor(DS::ink05, scheme));
    strokeInside(painter, circle, qColor(DS::ink10, scheme), 1);
    // The scale applies to the symbol alone, and the circle keeps its size: 30 points at scale
    // 1.0, 28.8 at 0.96.
    const double size = 30 * scale_.value();
    paintSymbol(painter, granted_ ? Symbol::checkmark : symbol_, QRectF(rect()).center(), size,
                qColor(DS::ink100, scheme));
}

namespace {
// The size hint and the painting share these measures; changing one in a single place would move
// the label out of the room reserved for it.
constexpr double tickSymbol = 10;
constexpr int tickGap = 6;
constexpr QMargins tickInsets{12, 6, 12, 6};
} // namespace

GrantedTick::GrantedTick(std::string_view label, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), label_(qText(label)), appearance_(appearance) {
    setFixedSize(sizeHint());
}

// A label 50 points wide gives 12 + 10 + 6 + 50 + 12 + 1 = 91 points. Painting takes off the
// insets, the symbol and the gap again, which leaves the text 51 points, one more than it needs.
QSize GrantedTick::sizeHint() const {
    const QFontMetrics metrics(qFont(DS::Font::callout));
    return {tickInsets.left() + int(tickSymbol) + tickGap + metrics.horizontalAdvance(label_) + tickInsets.right() + 1,
            tickInsets.top() + metrics.height() + tickInsets.bottom()};
}

void GrantedTick::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    painter.fillPath(capsulePath(QRectF(rect())), qColor(DS::ink08, scheme));
    const QRect inside = rect().marginsRemoved(tickInsets);
    // QRect::center() gives whole points, hence the added half: for an inner height of 17 starting
    // at 6 it returns 14, while the true middle is 14.5.
    paintSymbol(painter, Symbol::checkmark, QPointF(inside.left() + tickSymbol / 2, inside.center().y() + 0.5), tickSymbol,
                qColor(DS::ink100, scheme));
    painter.setFont(qFont(DS::Font::callout));
    painter.setPen(qColor(DS::ink100, scheme));
    painter.drawText(inside.adjusted(int(tickSymbol) + tickGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, label_);
}

namespace {
constexpr int capHeight = 44;
constexpr int capWidth = 44;
constexpr int wideCapWidth = 72;
} // namespace

KeyCap::KeyCap(std::string_view label, bool wide, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), label_(qText(label)), wide_(wide), appearance_(appearance) {
    // The label is painted by hand, so assistive tools find it only through this name.
    setAccessibleName(label_);
    setFixedSize(sizeHint());
}

QSize KeyCap::sizeHint() const {
    // Key names are words on this desktop ("Shift", "Right Ctrl"): the cap grows to hold its name.
    const int text = QFontMetrics(capFont(label_)).horizontalAdvance(label_) + 16;
    // A name 80 points wide needs 96 with its padding and gets them even on a wide cap; a letter
    // of 12 needs 28 and stays at 44. The 2 extra points of height leave room for the shadow below
    // the plate.
    return {std::max(wide_ ? wideCapWidth : capWidth, text), capHeight + 2};
}

// Plate and label use capHeight, not the widget's height: centred in all 46 points, the label
// would sit one point too low on its 44-point plate.
void KeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    const QPainterPath plate = roundedRectPath(QRectF(0, 0, width(), capHeight), 10);
    paintShadow(painter, plate, ShadowSpec{{0, 0, 0, 0.1}, 1, 0, 1});
    painter.fillPath(plate, qColor(DS::ink05, scheme));
    strokeInside(painter, plate, qColor(DS::ink14, scheme), 1);
    painter.setFont(capFont(label_));
    painter.setPen(qColor(DS::ink100, scheme));
    painter.drawText(QRect(0, 0, width(), capHeight), Qt::AlignCenter, label_);
}

} // namespace scrivet
