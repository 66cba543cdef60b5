#include "ScrivetMac/Slate/SlateEditorBridge.hpp"

#include "ScrivetMac/Slate/SlateLiveEditor.hpp"

namespace scrivet {

bool SlateEditorBridge::applyFormatting(SlateFormatting::Block block) {
    if (!editor_) return false;
    const auto edit = SlateFormatting::applyToSelection(editor_->text(), editor_->selection(), block);
    return edit && editor_->replace(edit->replaced, edit->replacement, edit->caret);
}

bool SlateEditorBridge::insertAtCursor(const std::string& text) { return editor_ && editor_->insertAtCaret(text); }

} // namespace scrivet
