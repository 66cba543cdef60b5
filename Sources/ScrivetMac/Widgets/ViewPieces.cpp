/*
 * Implements the small widgets and window helpers that other widget sources build on. The widgets
 * hold a reference to the Appearance, which must outlive them, and ask it for the scheme inside
 * paintEvent; those with a palette refresh it there, the others paint by hand. InkLabel also
 * caches its wrapped heights, and InkButton hands hover and press changes to helper objects that
 * its painting reads back. The free functions set up, place and front a window and answer tooltip
 * requests.
 */
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QHelpEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QWidget>

namespace scrivet {

RGBA windowBackground(ColorScheme scheme) {
    // The channels run from 0 to 1: 0.196 is about 50 of 255, and 0.925 about 236.
    return scheme == ColorScheme::dark ? RGBA{0.196, 0.196, 0.196, 1} : RGBA{0.925, 0.925, 0.925, 1};
}

InkLabel::InkLabel(const Appearance& appearance, InkTone tone, const QFont& font, QWidget* parent)
    : QLabel(parent), appearance_(appearance), tone_(tone) {
    // Plain text keeps angle brackets in a message from being read as markup.
    setTextFormat(Qt::PlainText);
    setFont(font);
}

// Text and wrapping are compared on each call because they can change without passing through an
// override here; changeEvent covers the rest. The cache holds four widths, so a fifth one replaces
// the oldest and is measured again if asked for later.
int InkLabel::heightForWidth(int width) const {
    if (text() != measuredText_ || wordWrap() != measuredWrap_) {
        measuredText_ = text();
        measuredWrap_ = wordWrap();
        measured_.clear();
    }
    return measured_.at(width, [this](int w) { return QLabel::heightForWidth(w); });
}

void InkLabel::changeEvent(QEvent* event) {
    const auto type = event->type();
    // Each of these changes the measured height without changing the text, so stale entries would
    // give the layout a wrong height.
    if (type == QEvent::FontChange || type == QEvent::StyleChange || type == QEvent::ContentsRectChange) measured_.clear();
    QLabel::changeEvent(event);
}

void InkLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(qColor(tone_, appearance_.colorScheme()));
    // Drawing inside contentsRect() respects margins set on the label, such as the popover's. The
    // wrap flag must match the mode used for measuring, or the text would not fit its height.
    painter.drawText(contentsRect(), int(alignment()) | (wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine), text());
}

InkField::InkField(const InkFieldColours& colours, const Appearance& appearance, QWidget* parent)
    : QLineEdit(parent), colours_(colours), appearance_(appearance) {}

// Setting an equal palette changes nothing; a changed one asks for one more paint, which finds it equal.
void InkField::paintEvent(QPaintEvent* event) {
    const auto scheme = appearance_.colorScheme();
    auto colours = palette();
    colours.setColor(QPalette::Base, qColor(colours_.base, scheme));
    colours.setColor(QPalette::Text, qColor(colours_.text, scheme));
    colours.setColor(QPalette::PlaceholderText, qColor(colours_.placeholder, scheme));
    if (colours != palette()) setPalette(colours);
    QLineEdit::paintEvent(event);
}

SymbolIcon::SymbolIcon(Symbol symbol, double size, InkTone tone, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), tone_(tone), appearance_(appearance) {
    // The square leaves about a pixel around the symbol: size 11 gives 13 by 13, and a fraction is
    // cut off, so 11.5 gives 13 as well.
    setFixedSize(int(size + 2), int(size + 2));
}

void SymbolIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSymbol(painter, symbol_, QRectF(rect()).center(), size_, qColor(tone_, appearance_.colorScheme()));
}

FieldPlate::FieldPlate(double cornerRadius, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius), appearance_(appearance) {}

void FieldPlate::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    const auto shape = roundedRectPath(QRectF(rect()), cornerRadius_);
    painter.fillPath(shape, qColor(DS::ink05, scheme));
    // The outline is drawn after the fill and inside the shape, so the widget's edge does not clip
    // it.
    strokeInside(painter, shape, qColor(DS::ink10, scheme), 1);
}

InkButton::InkButton(std::string_view label, const Appearance& appearance, QWidget* parent)
    : QAbstractButton(parent), appearance_(appearance) {
    setText(qText(label));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// toSize() rounds to the nearest pixel, and the extra one covers what rounding down loses: a
// capsule 80.4 wide becomes 80, then 81.
QSize InkButton::sizeHint() const { return growth_.sizeAround(inkButtonRect(text(), {}).size().toSize() + QSize(1, 1)); }

void InkButton::enterEvent(QEnterEvent* event) {
    growth_.setHovering(true, appearance_);
    QAbstractButton::enterEvent(event);
}

void InkButton::leaveEvent(QEvent* event) {
    growth_.setHovering(false, appearance_);
    QAbstractButton::leaveEvent(event);
}

void InkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The size passed here must be the one sizeHint() uses, or the capsule would sit off the place
    // reserved for it.
    const QRectF rect = inkButtonRect(text(), growth_.contentOrigin(inkButtonRect(text(), {}).size().toSize() + QSize(1, 1)));
    const ScaledPainting scaled(painter, rect.center(), growth_.scale());
    paintInkButton(painter, rect, text(), isEnabled(), press_.value(), appearance_.colorScheme());
}

bool InkButton::event(QEvent* event) {
    const bool handled = QAbstractButton::event(event);
    // The base class changes isDown() while handling the event, so the press level is updated
    // afterwards. Doing it for every event catches presses by mouse, by keyboard and from code
    // alike.
    press_.follow(isDown(), appearance_);
    return handled;
}

TextButton::TextButton(std::string_view label, InkTone tone, const Appearance& appearance, QWidget* parent)
    : QAbstractButton(parent), tone_(tone), appearance_(appearance) {
    setText(qText(label));
    setFont(qFont(DS::Font::callout));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The extra 4 leaves 2 pixels on each side, since paintEvent centres the label.
QSize TextButton::sizeHint() const { return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(4, 4); }

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    auto colour = qColor(tone_, appearance_.colorScheme());
    // Pressing multiplies the tone's own alpha, so 1.0 becomes 0.6 and 0.5 becomes 0.3.
    if (isDown()) colour.setAlphaF(colour.alphaF() * 0.6f);
    painter.setPen(colour);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void makeVelmoraWindow(QWidget& view) {
    view.setWindowTitle(QStringLiteral("Velmora"));
    // Changing the flags hides a widget that is already visible, so this belongs before the first
    // show.
    view.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Closing only hides the window, so it can be shown again and its owner stays responsible for
    // deleting it.
    view.setAttribute(Qt::WA_DeleteOnClose, false);
}

void centreAndFront(QWidget& window, bool activate) {
    // Falls back to the primary screen; with no screen at all the window keeps its position but is
    // still shown.
    auto* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = window.frameGeometry();
        // The available area leaves out docks and menu bars. On a free area of 1920 by 1080 at the
        // origin, a frame of 800 by 600 lands at (560, 240).
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    // A minimised window stays minimised through show(): clear that state so the window comes back.
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    // Raising changes only the stacking order; the keyboard focus is requested separately, and
    // only when asked for.
    if (activate) window.activateWindow();
}

bool answerToolTip(QWidget& widget, QEvent* event, const std::function<std::string_view(QPointF)>& textAt) {
    if (event->type() != QEvent::ToolTip) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    // The view must stay valid until the end of this call, where qText copies it.
    const std::string_view text = textAt(help->pos());
    if (text.empty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), qText(text), &widget);
    // True also covers the empty text: the request was answered, so the caller should not pass the
    // event on.
    return true;
}

InkDivider::InkDivider(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
    setFixedHeight(1);
}

// The temporary painter ends with the statement, before the paint event returns, as Qt requires.
void InkDivider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), qColor(DS::ink10, appearance_.colorScheme())); }

} // namespace scrivet
