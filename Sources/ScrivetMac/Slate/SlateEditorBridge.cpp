/*
 * Turns toolbar formats and dictated text into edits of the live editor, working from its current
 * text and selection.
 */
#include "ScrivetMac/Slate/SlateEditorBridge.hpp"

#include "ScrivetMac/Slate/SlateLiveEditor.hpp"

#include "ScrivetCore/Slate/SlateText.hpp"

namespace scrivet {

bool SlateEditorBridge::applyFormatting(SlateFormatting::Block block) {
    if (!editor_) return false;
    const auto edit = SlateFormatting::applyToSelection(editor_->text(), editor_->selection(), block);
    return edit && editor_->replace(edit->replaced, edit->replacement, edit->caret);
}

// The dictation goes in place of the selection, spaced from the words around it.
bool SlateEditorBridge::insertAtCursor(const std::string& text) {
    if (!editor_) return false;
    const std::string whole = editor_->text();
    const auto selection = editor_->selection();
    // The selection counts UTF-16 units while `whole` is UTF-8: after the "é" of "é x" the caret
    // is at 1, but the byte offset is 2.
    const auto start = SlateText::byteOffset(whole, selection.location);
    const auto end = SlateText::byteOffset(whole, selection.location + selection.length);
    return editor_->insertAtCaret(SlateText::spacedAtCaret(std::string_view(whole).substr(0, start), text,
                                                           std::string_view(whole).substr(end)));
}

} // namespace scrivet
