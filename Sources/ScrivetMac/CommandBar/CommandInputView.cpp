/*
 * Paints the instruction card by hand around one real text field and keeps that field and the
 * model in step. Typing goes from the field into the model, whose change callback writes a
 * differing text back, lays the card out and repaints. The rectangles are computed on demand from
 * the current text height, and painting, clicks and tooltips share them, so a control is hit where
 * it is drawn. Generate and Return both pass through the model's `submit`, which decides whether
 * the instruction can be applied.
 */
#include "ScrivetMac/CommandBar/CommandInputView.hpp"

#include "ScrivetMac/CommandBar/BarSymbols.hpp"
#include "ScrivetMac/CommandBar/CardPainting.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtWidgets/QPlainTextEdit>

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {
// The card has the same margin on every side, so this x also serves as its top edge in the layout
// below.
constexpr double cardX = CardMetrics::margin;
constexpr double inputWidth = 388;
constexpr double micSize = 30;
constexpr double fieldPaddingX = 12;
constexpr double fieldPaddingY = 9;

QFont fieldFont() { return cardFont(13); }
} // namespace

CommandInputView::CommandInputView(CommandInputModel& model, CommandInputActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    field_ = new QPlainTextEdit(this);
    field_->setObjectName("instruction");
    field_->setFrameShape(QFrame::NoFrame);
    field_->setFont(fieldFont());
    field_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    field_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    field_->viewport()->setAutoFillBackground(false);
    field_->setAutoFillBackground(false);
    // With no document margin the typed text starts at the field's own corner, where the
    // placeholder is painted, and its wrapping matches the width `fieldHeight` measures with.
    field_->document()->setDocumentMargin(0);
    field_->installEventFilter(this);
    QObject::connect(field_, &QPlainTextEdit::textChanged, this, [this] { fieldEdited(); });
    // The model has one slot for each callback, so a second view on the same model would take them
    // over from this one.
    model_.onChange = [this] { modelChanged(); };
    model_.onFocus = [this](bool focused) {
        if (focused)
            field_->setFocus(Qt::OtherFocusReason);
        else
            field_->clearFocus();
        update();
    };
    // Takes over what the model already holds and gives the field and the widget their first size.
    modelChanged();
}

// The model outlives the view and both callbacks capture `this`, so a later change would otherwise
// call into a destroyed widget.
CommandInputView::~CommandInputView() {
    model_.onChange = nullptr;
    model_.onFocus = nullptr;
}

double CommandInputView::fieldHeight() const {
    const QFontMetricsF metrics(fieldFont());
    // 388 less two paddings of 12, a gap of 8 and the 30 wide dictate toggle leaves 326 for the
    // text. `relayout` repeats this sum, and the two must agree or the measured wrapping differs
    // from the real one.
    const double width = inputWidth - 2 * fieldPaddingX - 8 - micSize;
    // The placeholder stands in the field while it shows, so the field is as tall as its wrapped lines.
    const QString text = model_.showsPlaceholder() ? qText(model_.placeholder())
                         : field_->toPlainText().isEmpty() ? QStringLiteral("M")
                                                           : field_->toPlainText();
    const auto bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
    const double line = metrics.lineSpacing();
    // The measured height is turned into whole lines, so a height of 2.1 line spacings counts as
    // 2. An empty field that shows no placeholder, as at the start of dictation, is measured with
    // one letter and keeps one line. Beyond `maxLines` the field stops growing.
    const double lines = std::clamp(std::round(bounds.height() / line), 1.0, double(maxLines));
    return lines * line;
}

// While the text is no taller than the toggle, the row is 30 + 2 × 9 = 48 high. Taller text
// stretches it, which pushes the button row and the card's bottom edge down.
QRectF CommandInputView::fieldRow() const {
    const double top = cardX + CardMetrics::padding + CardMetrics::headerHeight + CardMetrics::spacing;
    return {CardMetrics::contentX, top, inputWidth, std::max(micSize, fieldHeight()) + 2 * fieldPaddingY};
}

QRectF CommandInputView::buttonRow() const {
    return {CardMetrics::contentX, fieldRow().bottom() + CardMetrics::spacing, inputWidth, CardMetrics::buttonHeight};
}

QRectF CommandInputView::closeRect() const {
    return cardCloseRect(QRectF(CardMetrics::contentX, cardX + CardMetrics::padding, inputWidth, CardMetrics::headerHeight));
}

// Stays centred on the row as it grows. Its left edge is at 388 − 12 − 30 = 346 from the row's
// start and the text ends at 12 + 326 = 338, which gives the gap of 8.
QRectF CommandInputView::micRect() const {
    const auto row = fieldRow();
    return {row.right() - fieldPaddingX - micSize, row.center().y() - micSize / 2, micSize, micSize};
}

QRectF CommandInputView::generateRect() const {
    const auto row = buttonRow();
    const double width = capsuleButtonWidth(CommandInputText::generate, true, 14);
    return {row.right() - width, row.y(), width, row.height()};
}

// Placed from Generate's left edge, so a wider Generate label moves Cancel along with it.
QRectF CommandInputView::cancelRect() const {
    const double width = capsuleButtonWidth(CommandInputText::cancel, false, 13);
    return {generateRect().x() - 8 - width, buttonRow().y(), width, buttonRow().height()};
}

// Reads the text from the field rather than the model, so it must run after the field has been
// updated. The widget's fixed height follows the button row, and painting derives the card's
// height from it.
void CommandInputView::relayout() {
    const auto row = fieldRow();
    const double fieldWidth = inputWidth - 2 * fieldPaddingX - 8 - micSize;
    const double height = fieldHeight();
    field_->setGeometry(QRect(int(row.x() + fieldPaddingX), int(std::round(row.center().y() - height / 2)),
                              int(fieldWidth), int(std::ceil(height))));
    setFixedSize(viewWidth, int(std::ceil(buttonRow().bottom() + CardMetrics::padding + CardMetrics::margin)));
}

void CommandInputView::modelChanged() {
    const QString text = qText(model_.instruction());
    // The field is written only when it differs: `setPlainText` puts the cursor back to the start
    // and drops the undo history, which would disturb ordinary typing. After a real write the
    // cursor goes to the end.
    if (field_->toPlainText() != text) {
        // `textChanged` fires during `setPlainText`, and the flag keeps `fieldEdited` from
        // treating this write as the user's edit.
        writingBack_ = true;
        field_->setPlainText(text);
        field_->moveCursor(QTextCursor::End);
        writingBack_ = false;
    }
    // The user cannot type into the field while a take dictates, but the write above still works
    // on a disabled field, so dictated text appears.
    field_->setEnabled(!model_.dictating());
    relayout();
    update();
}

void CommandInputView::fieldEdited() {
    if (writingBack_) return;
    // The model caps the text and hides the hint; its change writes a capped text back.
    model_.setInstruction(field_->toPlainText().toStdString());
    relayout();
}

void CommandInputView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The focus is asked for through the model, which answers with `onFocus(true)`, so the field
    // is ready for typing whenever the card appears.
    model_.shown();
}

bool CommandInputView::eventFilter(QObject* watched, QEvent* event) {
    // The field's outline follows its focus.
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            // The view inserts no line breaks: Return submits when Generate would.
            model_.submit(actions_.onApply);
            // Plain Return is swallowed even when `submit` refuses, so a blank instruction does
            // not gain a line break.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The close button borrows Cancel's text because both run the same action. Events that are not
// answered here go on to the base class.
bool CommandInputView::event(QEvent* event) {
    return answerToolTip(*this, event, [this](QPointF at) -> std::string_view {
               if (micRect().contains(at)) return model_.micLook().tooltip;
               if (closeRect().contains(at)) return CommandInputText::cancel;
               return {};
           }) || QWidget::event(event);
}

void CommandInputView::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    if (closeRect().contains(p) || cancelRect().contains(p)) {
        if (actions_.onCancel) actions_.onCancel();
    } else if (micRect().contains(p)) {
        if (actions_.onToggleMic) actions_.onToggleMic();
    } else if (generateRect().contains(p)) {
        // No test for the dimmed look is needed: `submit` does nothing while the instruction is
        // blank or being dictated.
        model_.submit(actions_.onApply);
    }
}

void CommandInputView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(cardX, cardX, viewWidth - 2 * cardX, height() - 2 * cardX);
    paintCard(painter, card);
    paintCardHeader(painter, QRectF(CardMetrics::contentX, cardX + CardMetrics::padding, inputWidth, CardMetrics::headerHeight),
                    CommandInputText::titleSymbol, model_.title(), 0.08, 0.70, 1.0);

    const auto row = fieldRow();
    const auto shape = roundedRectPath(row, 11);
    painter.fillPath(shape, cardWhite(0.13));
    // The brighter outline marks the focus; the event filter asks for the repaint when it comes or
    // goes.
    strokeInside(painter, shape, cardWhite(field_->hasFocus() ? 0.35 : 0.18), 1);
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Text, cardWhite(1));
    // The field is disabled during dictation, and without this entry its text would take the
    // palette's disabled colour instead of staying white.
    palette.setColor(QPalette::Disabled, QPalette::Text, cardWhite(1));
    palette.setColor(QPalette::Highlight, cardWhite(0.35));
    palette.setColor(QPalette::HighlightedText, cardWhite(1));
    // The row's background and the placeholder are painted by this widget, beneath its child, so
    // the field's own base must let them through.
    palette.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(palette);
    if (model_.showsPlaceholder()) {
        painter.setFont(fieldFont());
        painter.setPen(cardWhite(0.5));
        // Uses the field's rectangle and font, so typed text begins where the placeholder stood.
        // The extra 40 at the bottom leaves room for wrapped lines that run past the field's
        // rounded height.
        painter.drawText(QRectF(field_->geometry()).adjusted(0, 0, 0, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                         qText(model_.placeholder()));
    }
    const auto mic = model_.micLook();
    const auto micArea = micRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardWhite(mic.discOpacity));
    painter.drawEllipse(micArea);
    paintBarSymbol(painter, mic.symbol, QRectF(micArea.center() - QPointF(6.5, 6.5), QSizeF(13, 13)),
                   mic.darkSymbol ? QColor(0, 0, 0) : cardWhite(1));

    const auto buttons = buttonRow();
    switch (model_.status()) {
    case CommandInputStatus::listening: {
        painter.setFont(cardFont(12));
        painter.setPen(cardWhite(0.6));
        painter.drawText(QRectF(buttons.x(), buttons.y(), cancelRect().x() - buttons.x(), buttons.height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, qText(CommandInputText::listening));
        break;
    }
    case CommandInputStatus::needsSelection: {
        // The symbol is 11 wide and the text starts at 16, a gap of 5. The text also stops 8 short
        // of Cancel and may reach 4 above and below the row, which gives wrapped lines more room.
        paintBarSymbol(painter, CommandInputText::needsSelectionSymbol,
                       QRectF(buttons.x(), buttons.center().y() - 5.5, 11, 11), cardWhite(0.85));
        painter.setFont(cardFont(12, QFont::Medium));
        painter.setPen(cardWhite(0.85));
        // Wrapped within the room Cancel leaves.
        painter.drawText(QRectF(buttons.x() + 16, buttons.y() - 4, cancelRect().x() - buttons.x() - 16 - 8,
                                buttons.height() + 8),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, qText(CommandInputText::needsSelection));
        break;
    }
    case CommandInputStatus::none: break;
    }
    paintCapsuleButton(painter, cancelRect(), CommandInputText::cancel, {}, cardWhite(0.10), cardWhite(1), 1.0);
    // The same test that `submit` makes, so Generate is dimmed exactly when a click on it would do
    // nothing.
    const bool can = model_.canApply();
    paintCapsuleButton(painter, generateRect(), CommandInputText::generate, CommandInputText::generateSymbol,
                       cardWhite(can ? 0.92 : 0.40), QColor::fromRgbF(0, 0, 0, can ? 1.0f : 0.4f), 1.0);
}

} // namespace scrivet
