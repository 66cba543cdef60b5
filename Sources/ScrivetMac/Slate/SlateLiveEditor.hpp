#pragma once
// The live markdown editor of a Slate note: a plain-text editor that styles its markdown as the user
// types (SlateMarkdownStyler), continues lists on Return (or ends them on an empty item), toggles a
// checkbox when its marker is clicked, and keeps the caret out of the markers at the start of list
// and heading lines. Offsets are UTF-16 units, as the document counts them.
//
// Every change made in the editor (typing, paste, undo, list continuation, the toolbar's commands,
// text inserted at the caret) is reported once through `onEdit` with the whole text; only the lines a
// change touched are restyled. A text that changed elsewhere arrives through `setExternalText`, which
// replaces only what differs, reports nothing and keeps the caret at its clamped former place. While
// an input method composes (preedit), nothing is restyled and the caret is not moved: the composition
// keeps its own underline and place; the lines it touched are restyled once it is committed.
//
// Thread safety: main thread only.

#include "ScrivetCore/Slate/SlateFormatting.hpp"
#include "ScrivetMac/DesignSystem/DS.hpp"

#include <QtWidgets/QTextEdit>

class QMimeData;

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace scrivet {

class Appearance;

class SlateLiveEditor final : public QTextEdit {
public:
    SlateLiveEditor(const Appearance& appearance, const std::string& initialText, QWidget* parent = nullptr);

    // The whole text after each change made in the editor.
    std::function<void(const std::string& text)> onEdit;
    // The line (from 0) of a clicked checkbox marker; the owner toggles it in the stored text.
    std::function<void(std::int64_t line)> onToggleCheckbox;

    // The note's text as its store holds it. A text equal to the last one seen from either side, or
    // to the editor's own, changes nothing.
    void setExternalText(const std::string& text);

    std::string text() const;
    Utf16Range selection() const;
    bool composing() const { return composing_; }

    // Replaces `range` by `replacement` as one undoable change, reported once, then puts the caret at
    // `caret`; false (and nothing changed) when the editor is read-only.
    bool replace(Utf16Range range, const std::string& replacement, std::int64_t caret);
    // Types `text` in place of the selection; false when the editor is read-only.
    bool insertAtCaret(const std::string& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Runs a change made in the editor as one undo step that also holds the hanging indents of the
    // lines it touched, so that undoing it restores both and no indent is a step of its own.
    // `typing` continues the previous step while the user goes on typing where they stopped.
    void edit(const std::function<void()>& change, bool typing = false);
    // Return on a list line: continues the list, or ends it on an empty item. False for other lines.
    bool continueList();
    // True when the click hit a checkbox marker and was taken.
    bool handleCheckboxClick(const QPoint& viewportPoint);
    void contentsChanged(int position, int removed, int added);
    // Adds blocks to those waiting to be restyled.
    void markDirty(int first, int last);
    void textChanged();
    void caretMoved();
    void followScheme();

    const Appearance& appearance_;
    ColorScheme styledScheme_;
    std::string lastText_;
    // The blocks touched since the last restyle; none when nothing waits.
    std::optional<std::pair<int, int>> dirty_;
    std::optional<int> previousCaret_;
    bool composing_ = false;
    bool quiet_ = false;   // the editor itself is restyling or replacing: no report, no clamp
    bool editing_ = false; // inside edit()
    // Where the last typing ended and the undo steps after it: typing on from there joins its step.
    int typedEnd_ = -1;
    int stepsAfterTyping_ = -1;
};

} // namespace scrivet
