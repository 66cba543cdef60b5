/*
 * Edits a note as plain text in a QTextEdit with Markdown styling, list continuation, clickable
 * checkboxes and a corrected caret. Typing, pasting and toolbar changes go through edit(), which
 * joins each change and its indents in one undo step; the document's signals then collect the
 * dirty lines, restyle them and report the text through onEdit. Text from the owner enters through
 * setExternalText() and is not reported back. quiet_ silences the handlers during the editor's own
 * changes, composing_ holds them back during a composition, and lastText_ stops the same text from
 * going round twice.
 */
#include "ScrivetMac/Slate/SlateLiveEditor.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Slate/SlateMarkdownStyler.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QInputMethodEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>

#include <algorithm>
#include <type_traits>
#include <variant>

namespace scrivet {

namespace {

// A flag set for a scope and put back after it, however the scope ends.
class FlagScope {
public:
    // The old value is saved rather than taken to be false, so an inner scope does not clear a
    // flag that an outer one still holds.
    explicit FlagScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = was_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool was_;
};

} // namespace

SlateLiveEditor::SlateLiveEditor(const Appearance& appearance, const std::string& initialText, QWidget* parent)
    : QTextEdit(parent), appearance_(appearance), styledScheme_(appearance.colorScheme()), lastText_(initialText) {
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    document()->setDefaultFont(SlateMarkdownStyler::bodyFont());
    document()->setDocumentMargin(8);
    {
        FlagScope quiet(quiet_);
        setPlainText(qText(initialText));
        // A fresh document has no history to join the block formats to.
        document()->setUndoRedoEnabled(false);
        SlateMarkdownStyler::apply(*document(), styledScheme_);
        document()->setUndoRedoEnabled(true);
    }
    // Connected after the initial text is in, so that loading it reports no edit.
    connect(document(), &QTextDocument::contentsChange, this, &SlateLiveEditor::contentsChanged);
    connect(this, &QTextEdit::textChanged, this, &SlateLiveEditor::textChanged);
    connect(this, &QTextEdit::cursorPositionChanged, this, &SlateLiveEditor::caretMoved);
    // No signal was connected while the text was loaded, so the starting caret is checked by hand.
    caretMoved();
}

std::string SlateLiveEditor::text() const {
    // The raw text keeps no-break spaces, which the plain text would turn into spaces.
    QString raw = document()->toRawText();
    // Raw text has U+2029 between blocks. Swapping it one for one keeps the length, so UTF-16
    // offsets into this text are also document positions.
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw.toStdString();
}

Utf16Range SlateLiveEditor::selection() const {
    const auto cursor = textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

void SlateLiveEditor::setExternalText(const std::string& text) {
    // The text last reported, handed back by the owner, ends here, before the document is read.
    if (text == lastText_) return;
    lastText_ = text;
    const QString now = document()->toRawText();
    const QString next = qText(text);
    // The document may already hold the new text; it then keeps its undo history and caret.
    if (QString(now).replace(QChar::ParagraphSeparator, QLatin1Char('\n')) == next) return;

    // Only what differs is replaced: the lines around it keep their layouts.
    qsizetype prefix = 0;
    // Finds the common start and end. From "milk\neggs" to "milk\nbig eggs" the prefix is 5 and
    // the suffix 4, so nothing is removed and "big " is inserted at 5.
    const qsizetype shorter = std::min(now.size(), next.size());
    while (prefix < shorter && (now[prefix] == next[prefix] ||
                                (now[prefix] == QChar::ParagraphSeparator && next[prefix] == QLatin1Char('\n'))))
        ++prefix;
    // Two emoji can share their first UTF-16 unit: D83D DE00 against D83D DE01 gives a prefix of
    // 1, which goes back to 0 so that the pair is replaced whole.
    if (prefix > 0 && now[prefix - 1].isHighSurrogate()) --prefix;
    qsizetype suffix = 0;
    // The limit keeps the suffix from overlapping the prefix: "aa" against "aaa" has prefix 2 and
    // so suffix 0, which inserts one "a".
    while (suffix < shorter - prefix) {
        const QChar a = now[now.size() - 1 - suffix], b = next[next.size() - 1 - suffix];
        if (a != b && !(a == QChar::ParagraphSeparator && b == QLatin1Char('\n'))) break;
        ++suffix;
    }
    if (suffix > 0 && now[now.size() - suffix].isLowSurrogate()) --suffix;

    const int caret = textCursor().selectionStart();
    FlagScope quiet(quiet_);
    // The store's text replaces the history too: an undo never brings back a text it no longer holds.
    document()->setUndoRedoEnabled(false);
    QTextCursor cursor(document());
    cursor.setPosition(int(prefix));
    cursor.setPosition(int(now.size() - suffix), QTextCursor::KeepAnchor);
    const QString inserted = next.mid(prefix, next.size() - prefix - suffix);
    cursor.insertText(inserted);
    // Counted after the insertion, so the range covers the new lines. They are indented and styled
    // directly because quiet_ keeps the handlers from doing it.
    const int first = document()->findBlock(int(prefix)).blockNumber();
    const int last = document()->findBlock(int(prefix + inserted.size())).blockNumber();
    SlateMarkdownStyler::indentLines(*document(), first, last);
    SlateMarkdownStyler::styleLines(*document(), first, last, styledScheme_);
    document()->setUndoRedoEnabled(true);
    dirty_.reset();

    // The caret returns to the same offset, not to the same words, and a selection collapses to
    // its start. No previous caret is passed, as this is not a step the user made.
    cursor.setPosition(int(SlateCaret::clamp(text, caret, std::nullopt)));
    setTextCursor(cursor);
    previousCaret_ = cursor.position();
}

bool SlateLiveEditor::replace(Utf16Range range, const std::string& replacement, std::int64_t caret) {
    if (isReadOnly()) return false;
    // characterCount() includes the final paragraph separator: "abc" counts 4, and its last caret
    // position is 3.
    const int end = document()->characterCount() - 1;
    edit([&] {
        QTextCursor cursor(document());
        cursor.setPosition(int(std::clamp<std::int64_t>(range.location, 0, end)));
        cursor.setPosition(int(std::clamp<std::int64_t>(range.end(), 0, end)), QTextCursor::KeepAnchor);
        cursor.insertText(qText(replacement));
        // The length is read again because the replacement may have changed it.
        cursor.setPosition(int(std::clamp<std::int64_t>(caret, 0, document()->characterCount() - 1)));
        setTextCursor(cursor);
    });
    return true;
}

bool SlateLiveEditor::insertAtCaret(const std::string& text) {
    if (isReadOnly()) return false;
    edit([&] {
        QTextCursor cursor = textCursor();
        cursor.insertText(qText(text));
        setTextCursor(cursor);
    });
    ensureCursorVisible();
    return true;
}

void SlateLiveEditor::edit(const std::function<void()>& change, bool typing) {
    // A change inside another joins it: a paste shortcut arrives through keyPressEvent() and then
    // insertFromMimeData(), and has to stay one undo step.
    if (editing_) {
        change();
        return;
    }
    QTextDocument& document = *this->document();
    const QTextCursor before = textCursor();
    // Typing joins the previous step only while the caret is where the last typed character ended
    // and no other step was added or undone. After a character typed at 10, typedEnd_ is 11: the
    // next one at 11 joins, while one typed elsewhere starts a new step.
    const bool goesOn = typing && !before.hasSelection() && before.position() == typedEnd_ &&
                        document.availableUndoSteps() == stepsAfterTyping_ && document.isUndoAvailable();
    const int revision = document.revision();
    QTextCursor step(&document);
    if (goesOn) step.joinPreviousEditBlock();
    else step.beginEditBlock();
    {
        FlagScope inside(editing_);
        change();
        // An unchanged revision means that the key only moved the caret, so no indent is touched.
        // Indents also wait while a composition is open.
        if (!composing_ && document.revision() != revision) {
            const int first = document.findBlock(before.selectionStart()).blockNumber();
            const int now = textCursor().blockNumber();
            SlateMarkdownStyler::indentLines(document, std::min(first, now), std::max(first, now));
        }
    }
    step.endEditBlock(); // reports the change (textChanged) and restyles its lines
    // Recorded after the block has ended, so that the step count includes this change. No caret is
    // ever at -1, so typing after any other change starts a new step.
    typedEnd_ = typing ? textCursor().position() : -1;
    stepsAfterTyping_ = document.availableUndoSteps();
}

void SlateLiveEditor::insertFromMimeData(const QMimeData* source) {
    edit([&] { QTextEdit::insertFromMimeData(source); });
}

void SlateLiveEditor::keyPressEvent(QKeyEvent* event) {
    // Undo and redo restore the indents their steps hold; nothing is grouped around them.
    if (isReadOnly() || event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries this modifier; without the mask it would not continue a list.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Backspace, Tab and Ctrl shortcuts do not count as typing, so they are not joined to a typed
    // run.
    const bool typing = !isReturn && !event->text().isEmpty() && event->text().front().isPrint() &&
                        (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier;
    edit(
        [&] {
            // continueList() edits the document when it returns true, so it is called last, after
            // the other conditions hold.
            if (isReturn && modifiers == Qt::NoModifier && !textCursor().hasSelection() && continueList()) {
                event->accept();
            } else if (isReturn && modifiers == Qt::ShiftModifier) {
                // A line feed like Return's, not a line separator the note's lines would not know.
                QTextCursor cursor = textCursor();
                cursor.insertText(QStringLiteral("\n"));
                setTextCursor(cursor);
                event->accept();
            } else {
                QTextEdit::keyPressEvent(event);
            }
        },
        typing);
}

bool SlateLiveEditor::continueList() {
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const auto action = SlateListContinuation::onEnter(block.text().toStdString());
    return std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, SlateListContinuation::Action::None>) {
                return false;
            } else if constexpr (std::is_same_v<A, SlateListContinuation::Action::ClearMarker>) {
                // An empty item ends the list: its line is emptied and no line is added.
                QTextCursor line(block);
                // A cursor made from a block starts at its beginning, so this selects the line
                // without its line break.
                line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                line.removeSelectedText();
                setTextCursor(line);
                return true;
            } else {
                // Inserted at the caret, so text after it moves down behind the marker: with the
                // marker "- ", "- ab|cd" becomes "- ab" and "- cd".
                cursor.insertText(QLatin1Char('\n') + qText(a.marker));
                setTextCursor(cursor);
                ensureCursorVisible();
                return true;
            }
        },
        action.value);
}

void SlateLiveEditor::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && handleCheckboxClick(event->position().toPoint())) {
        event->accept();
        return;
    }
    QTextEdit::mousePressEvent(event);
}

bool SlateLiveEditor::handleCheckboxClick(const QPoint& point) {
    if (document()->isEmpty()) return false;
    const int position = cursorForPosition(point).position();
    // cursorForPosition() returns the nearest position even for a click in empty space, hence this
    // test and the rectangle test below.
    if (position >= document()->characterCount() - 1) return false; // at or past the text's end
    const auto hit = SlateLines::checkboxMarkerRange(text(), position);
    if (!hit.marker) return false;
    QTextCursor at(document());
    at.setPosition(int(hit.marker->location));
    const QRect start = cursorRect(at);
    at.setPosition(int(hit.marker->end()));
    const QRect end = cursorRect(at);
    const QRect marker(QPoint(start.left(), start.top()), QPoint(end.left(), start.bottom()));
    if (!marker.contains(point)) return false;
    // The document is not changed here; the owner is told which line was hit. The click is
    // consumed even without a callback.
    if (onToggleCheckbox) onToggleCheckbox(hit.line);
    return true;
}

void SlateLiveEditor::inputMethodEvent(QInputMethodEvent* event) {
    const bool wasComposing = composing_;
    // Set before Qt handles the event, because the signals raised inside it already consult the
    // flag.
    composing_ = !event->preeditString().isEmpty();
    // The input method sets the composition's line's formats to its own: that line is styled again
    // once the composition ends, committed or given up.
    const int line = textCursor().blockNumber();
    if (isReadOnly()) QTextEdit::inputMethodEvent(event);
    else edit([&] { QTextEdit::inputMethodEvent(event); });
    if (composing_ || !wasComposing) {
        // Text committed without a composition may have been reported by its own signal; the
        // comparison with lastText_ then ends this call.
        if (!composing_) textChanged();
        return;
    }
    const int now = textCursor().blockNumber();
    // The caret may have changed lines during the commit, so the lines from the old one to the new
    // one are restyled.
    markDirty(std::min(line, now), std::max(line, now));
    textChanged();
}

void SlateLiveEditor::contentsChanged(int position, int /*removed*/, int added) {
    // Format changes are signalled here too, so the editor's own styling could otherwise mark its
    // lines dirty again.
    if (quiet_) return;
    const int first = document()->findBlock(position).blockNumber();
    const int last = document()->findBlock(position + added).blockNumber();
    // A position past the end finds no block, whose number is -1; the whole document is then
    // restyled.
    if (first < 0 || last < 0) markDirty(0, document()->blockCount() - 1);
    else markDirty(first, last);
}

void SlateLiveEditor::markDirty(int first, int last) {
    dirty_ = dirty_ ? std::pair{std::min(dirty_->first, first), std::max(dirty_->second, last)} : std::pair{first, last};
}

void SlateLiveEditor::textChanged() {
    // During a composition dirty_ is kept, so its lines are styled when the composition ends.
    if (quiet_ || composing_) return;
    if (dirty_) {
        const auto [first, last] = *dirty_;
        dirty_.reset();
        FlagScope quiet(quiet_);
        QTextDocument& document = *this->document();
        // A change that came from elsewhere than edit() (an undo holds its own indents): indents
        // change only while there is no history they could fall out of step with.
        if (!editing_ && !document.isUndoAvailable() && !document.isRedoAvailable()) {
            document.setUndoRedoEnabled(false);
            SlateMarkdownStyler::indentLines(document, first, last);
            document.setUndoRedoEnabled(true);
        }
        SlateMarkdownStyler::styleLines(document, first, last, styledScheme_);
    }
    auto now = text();
    if (now == lastText_) return; // a format's change, or a composition that left nothing
    // Stored before the callback, so an owner that answers with setExternalText() and the same
    // text changes nothing.
    lastText_ = now;
    if (onEdit) onEdit(lastText_);
}

void SlateLiveEditor::caretMoved() {
    if (quiet_ || composing_) return;
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        // A selection is never adjusted, and the caret that follows it is judged without a
        // previous position.
        previousCaret_.reset();
        return;
    }
    // The caret rule looks at the caret's line only; the line feed before it stands for the lines
    // above, so that stepping left out of a marker still lands at the end of the line above.
    const QTextBlock block = cursor.block();
    const bool first = block.blockNumber() == 0;
    // A line starting at 10 has base 9: caret 12 is offset 3 in the line feed plus the line, and a
    // result of 0 means 9, the end of the line above.
    const int base = block.position() - (first ? 0 : 1);
    const std::string line = (first ? std::string() : std::string("\n")) + block.text().toStdString();
    const int position = cursor.position();
    const auto previous = previousCaret_ ? std::optional<std::int64_t>(*previousCaret_ - base) : std::nullopt;
    const int clamped = base + int(SlateCaret::clamp(line, position - base, previous));
    previousCaret_ = clamped;
    if (clamped == position) return;
    // previousCaret_ already holds the corrected position, so the signal from this move must not
    // run the rule again.
    FlagScope quiet(quiet_);
    cursor.setPosition(clamped);
    setTextCursor(cursor);
}

void SlateLiveEditor::followScheme() {
    const auto scheme = appearance_.colorScheme();
    auto colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, qColor(SlateMarkdownStyler::label, scheme));
    colours.setColor(QPalette::Highlight, qColor(DS::ink14, scheme));
    colours.setColor(QPalette::HighlightedText, qColor(SlateMarkdownStyler::label, scheme));
    // Setting a palette asks for a repaint, and this runs in every paint, so it is set only when
    // it differs.
    if (colours != palette()) setPalette(colours);
    if (scheme == styledScheme_) return;
    styledScheme_ = scheme;
    FlagScope quiet(quiet_);
    SlateMarkdownStyler::styleLines(*document(), 0, document()->blockCount() - 1, scheme);
}

void SlateLiveEditor::paintEvent(QPaintEvent* event) {
    // Called before Qt draws, so a changed scheme already shows in this paint.
    followScheme();
    QTextEdit::paintEvent(event);
}

} // namespace scrivet
