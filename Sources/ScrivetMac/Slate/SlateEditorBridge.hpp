#pragma once
// What the note body's controls reach of its live editor: the toolbar's formatting of the lines the
// selection touches, and dictation typed at the caret. The bridge holds the editor weakly: once the
// editor is gone, nothing is formatted and a dictation is refused, so the store appends it instead.
//
// Thread safety: main thread only.

#include "ScrivetCore/Slate/SlateFormatting.hpp"

#include <QtCore/QPointer>

#include <string>

namespace scrivet {

class SlateLiveEditor;

class SlateEditorBridge final {
public:
    void setEditor(SlateLiveEditor* editor) { editor_ = editor; }
    // None until an editor is set, and again once it is gone.
    SlateLiveEditor* editor() const { return editor_.data(); }

    // Applies a toolbar format to the lines the selection touches (or removes it when they all carry
    // it), as one undoable change, with the caret at the end of the last formatted line. False when
    // nothing changed: no editor, a read-only one, or lines already as asked.
    bool applyFormatting(SlateFormatting::Block block);
    // Types the text in place of the selection; false without an editor.
    bool insertAtCursor(const std::string& text);

private:
    QPointer<SlateLiveEditor> editor_;
};

} // namespace scrivet
