/*
 * Lays out and paints the preview card and passes the mouse on. Pointer positions go out through
 * onCursor and clicks into the model's press; a change of the model comes back through onChange to
 * modelChanged, which measures the text, resizes the card and starts the hover springs. The
 * rectangles are computed on demand, each from the one above it: header, text area, button row.
 * Painting, hit testing and tooltips use the same rectangles, so they agree on where a button is.
 */
#include "ScrivetMac/CommandBar/PolishPreviewView.hpp"

#include "ScrivetMac/CommandBar/CardPainting.hpp"
#include "ScrivetMac/DesignSystem/DS.hpp"
#include "ScrivetMac/Widgets/InkScrollBar.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtGui/QTextDocument>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include <cmath>

namespace scrivet {

namespace {
constexpr double previewWidth = PolishPreviewModel::textWidth;

QFont textFont() { return cardFont(13); }

BarRect toBar(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

const PreviewButtonEntry& entryOf(PreviewAction action) {
    for (const auto& entry : previewButtons)
        if (entry.action == action) return entry;
    // Not reached for the six actions, which all have an entry in the table.
    return previewButtons.front();
}
} // namespace

PolishPreviewView::PolishPreviewView(PolishPreviewModel& model, PolishPreviewActions actions,
                                     const Appearance& appearance, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)), appearance_(appearance) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt reports moves only while a mouse button is held, and hover would not
    // work.
    setMouseTracking(true);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName("text");
    text_->setReadOnly(true);
    // Selectable with the mouse; no caret in a text that cannot be edited.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setFont(textFont());
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card is dark in either scheme; its bar shows only when the text overflows its area.
    useInkScrollBars(*text_, appearance_, ColorScheme::dark);
    // Lets the card painted by the parent show behind the text.
    text_->viewport()->setAutoFillBackground(false);
    // With no document margin the lines get the full 448, the width laidOutHeight measures with.
    text_->document()->setDocumentMargin(0);
    text_->setMouseTracking(true);
    // Child widgets do not inherit mouse tracking, so the text area and its viewport each need it
    // set.
    text_->viewport()->setMouseTracking(true);
    // Must be filled before modelChanged runs, which dereferences the entry of every button.
    for (const auto& entry : previewButtons) hover_[entry.action] = std::make_unique<Animated<double>>(*this, 0.0);
    model_.onChange = [this] { modelChanged(); };
    // onChange reports only later changes, so the state the model already has is laid out here.
    modelChanged();
}

double PolishPreviewView::hoverLevel(PreviewAction action) const { return hover_.at(action)->value(); }

// The model outlives the view, and its callback captures this view.
PolishPreviewView::~PolishPreviewView() { model_.onChange = nullptr; }

double PolishPreviewView::textAreaHeight() const { return PolishPreviewModel::textAreaHeight(measuredHeight_); }

// The text's height as the text area lays it out at the card's width (its lines with their leading,
// as a plain text layout places them): the area is exactly as tall as its lines, so that a text that
// fits needs no scrolling.
double PolishPreviewView::laidOutHeight() const {
    // The clamp in textAreaHeight turns this 0 into the minimum of 22.
    if (model_.text().empty()) return 0;
    QTextOption option = text_->document()->defaultTextOption();
    option.setWrapMode(text_->wordWrapMode());
    double height = 0;
    // Each paragraph is laid out by itself; an empty one still yields one line, so blank lines
    // count towards the height.
    for (const QString& paragraph : qText(model_.text()).split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, textFont());
        layout.setTextOption(option);
        layout.beginLayout();
        for (auto line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(previewWidth);
            height += line.height();
            // QTextLine's height leaves a negative leading out, so it is added here, rounded
            // towards zero: -1.5 takes 1 off.
            if (line.leading() < 0) height += std::ceil(line.leading());
        }
        layout.endLayout();
    }
    // The text area counts a line as shown only with one more pixel below it.
    return std::ceil(height) + 1;
}

QRectF PolishPreviewView::headerRow() const {
    return {CardMetrics::contentX, CardMetrics::margin + CardMetrics::padding, previewWidth, CardMetrics::headerHeight};
}

QRectF PolishPreviewView::textRect() const {
    return {CardMetrics::contentX, headerRow().bottom() + CardMetrics::spacing, previewWidth, textAreaHeight()};
}

// Hangs below the text area: a text that grows the area from 22 to 200 moves the buttons down by
// 178.
QRectF PolishPreviewView::buttonRow() const {
    return {CardMetrics::contentX, textRect().bottom() + CardMetrics::spacing, previewWidth, CardMetrics::buttonHeight};
}

QRectF PolishPreviewView::buttonRect(PreviewAction action) const {
    if (action == PreviewAction::close) return cardCloseRect(headerRow());
    const auto row = buttonRow();
    const auto width = [](PreviewAction a) { return capsuleButtonWidth(entryOf(a).label, true, 11); };
    if (action == PreviewAction::discard) {
        // Discard is aligned to the row's right edge, apart from the group on the left.
        const double w = width(action);
        return {row.right() - w, row.y(), w, row.height()};
    }
    double x = row.x();
    // Adds up the widths of the buttons before the wanted one, with a gap of 8 after each: if
    // Replace were 80 wide and Copy 60, Copy would start at 88 and Redo at 156 from the row's left
    // edge.
    for (auto a : {PreviewAction::replace, PreviewAction::copy, PreviewAction::redo, PreviewAction::followUp}) {
        const double w = width(a);
        if (a == action) return {x, row.y(), w, row.height()};
        x += w + 8;
    }
    return {};
}

void PolishPreviewView::modelChanged() {
    const QString text = qText(model_.text());
    // This also runs for every pointer move, and setPlainText would drop the selection and the
    // scroll position each time, so the text is set only when it differs.
    if (text_->toPlainText() != text) text_->setPlainText(text);
    // Comes before any rectangle is asked for, as the text area and the button row are placed by
    // this height.
    measuredHeight_ = laidOutHeight();
    const auto area = textRect();
    text_->setGeometry(QRect(int(area.x()), int(area.y()), int(area.width()), int(std::ceil(area.height()))));
    // Adds the padding and the outer margin below the buttons, so the widget's height follows the
    // text.
    setFixedSize(viewWidth, int(std::ceil(buttonRow().bottom() + CardMetrics::padding + CardMetrics::margin)));
    // Every change of a button's hover moves its look on the snappy spring.
    for (const auto& entry : previewButtons) {
        // Tested against the new rectangles, so a button that moves away from a resting pointer
        // loses its hover without a mouse move. A button also goes dark when the card becomes
        // busy, unless it still takes clicks.
        const bool lit = model_.hovered(toBar(buttonRect(entry.action))) &&
                         (entry.kind == PreviewButtonKind::icon || model_.isEnabled(entry.action));
        hover_[entry.action]->animateTo(lit ? 1.0 : 0.0, DS::Motion::snappy);
    }
    update();
}

void PolishPreviewView::mouseMoveEvent(QMouseEvent* event) {
    // The view does not write the pointer into the model itself; hover changes once the listener
    // has done so and onChange comes back.
    if (onCursor) onCursor(BarPoint{event->position().x(), event->position().y()});
}

void PolishPreviewView::leaveEvent(QEvent*) {
    if (onCursor) onCursor(std::nullopt);
}

// A hidden card hears no leave: the pointer is forgotten, so that the next card shows no stale hover.
void PolishPreviewView::hideEvent(QHideEvent* event) {
    if (onCursor) onCursor(std::nullopt);
    QWidget::hideEvent(event);
}

void PolishPreviewView::mousePressEvent(QMouseEvent* event) {
    for (const auto& entry : previewButtons)
        if (buttonRect(entry.action).contains(event->position())) {
            // The model refuses a button that a busy card does not take. The loop ends here either
            // way, so nothing of the view is touched after the callback has run.
            model_.press(entry.action, actions_);
            return;
        }
}

bool PolishPreviewView::event(QEvent* event) {
    // Labels double as tooltips, for disabled buttons too; the close button has an empty label and
    // gives none. Whatever is not answered here goes on to QWidget, which dispatches the other
    // handlers.
    return answerToolTip(*this, event, [this](QPointF at) -> std::string_view {
               for (const auto& entry : previewButtons)
                   if (!entry.label.empty() && buttonRect(entry.action).contains(at)) return entry.label;
               return {};
           }) || QWidget::event(event);
}

void PolishPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Read at each paint, so a changed setting takes effect with the next one.
    const bool reduceMotion = appearance_.reduceMotion();
    const auto scaleOf = [&](const PreviewButtonLook& look) { return HoverScale{look.scale, true}.effectiveScale(reduceMotion); };
    // A button's look part of the way between its resting and hovered looks.
    const auto lookOf = [&](PreviewButtonKind kind, PreviewAction action) {
        const auto rest = PolishPreviewModel::look(kind, false), lit = PolishPreviewModel::look(kind, true);
        const double t = hoverLevel(action);
        // Halfway into its hover, the primary button has a fill of 0.92 + 0.08 * 0.5 = 0.96 and a
        // scale of 1.04.
        const auto mix = [t](double a, double b) { return a + (b - a) * t; };
        return PreviewButtonLook{mix(rest.fillOpacity, lit.fillOpacity), mix(rest.contentOpacity, lit.contentOpacity),
                                 mix(rest.scale, lit.scale)};
    };
    const double margin = CardMetrics::margin;
    paintCard(painter, QRectF(margin, margin, width() - 2 * margin, height() - 2 * margin));

    const auto close = lookOf(PreviewButtonKind::icon, PreviewAction::close);
    paintCardHeader(painter, headerRow(), PolishPreviewModel::headerSymbol, model_.title(), close.fillOpacity,
                    close.contentOpacity, scaleOf(close));

    // The text area is a child that paints itself, so the card dims the text through its palette:
    // white at 0.35 while busy, at 1 otherwise.
    QPalette palette = text_->palette();
    palette.setColor(QPalette::Text, cardWhite(model_.busy() ? 0.35 : 1));
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Highlight, cardWhite(0.35));
    palette.setColor(QPalette::HighlightedText, cardWhite(1));
    text_->setPalette(palette);
    if (model_.busy()) paintSpinner(painter, textRect().center(), 14);

    for (const auto& entry : previewButtons) {
        // The close button was already drawn with the header.
        if (entry.kind == PreviewButtonKind::icon) continue;
        const auto rect = buttonRect(entry.action);
        const bool enabled = model_.isEnabled(entry.action);
        const auto look = lookOf(entry.kind, entry.action);
        const bool primary = entry.kind == PreviewButtonKind::primary;
        // Saving and restoring keeps the 0.45 opacity of a disabled button from carrying over to
        // the next one, such as Discard, which stays at full strength on a busy card.
        painter.save();
        if (!enabled) painter.setOpacity(0.45);
        paintCapsuleButton(painter, rect, entry.label, entry.icon, cardWhite(look.fillOpacity),
                           primary ? QColor(0, 0, 0) : cardWhite(1), scaleOf(look));
        painter.restore();
    }
}

} // namespace scrivet
