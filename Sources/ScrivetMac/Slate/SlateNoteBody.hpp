#pragma once
// The editing area of the open Slate note: a row of formatting buttons (Checklist, Bullets, Numbered,
// Heading) with the dictation button at its end, above the live markdown editor on its card. Every
// edit and checkbox toggle becomes an update of the note in the store; the buttons rewrite the lines
// the selection touches; a text the store changed elsewhere is pushed into the editor. While the body
// lives it is the store's `insertAtCursor`, so a take dictated into the open note lands at the caret;
// it takes that hook back when it goes (unless a newer body installed its own).
//
// The Slate page makes one body per open note (opening another note makes a new body):
//   SlateNoteBody body(store, noteID, appearance, [&](const Uuid& id) { actions.toggleSlateDictation(id); });
//   body.setDictating(aSlateTakeIsRecording);
// Without a dictation action the toolbar has no dictation button.
//
// Thread safety: main thread only, like the store.

#include "ScrivetCore/Slate/SlateFormatting.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <QtWidgets/QWidget>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace scrivet {

class Appearance;
class SlateEditorBridge;
class SlateLiveEditor;
class SlateMicButton;
class SlateNotesStore;
class SlateSymbolButton;

class SlateNoteBody final : public QWidget {
public:
    struct ToolButton {
        std::string_view symbol;
        std::string_view help;
        SlateFormatting::Block block;
    };
    // The formatting buttons, in toolbar order.
    static constexpr std::array<ToolButton, 4> toolButtons{{
        {"checklist", "Checklist", SlateFormatting::Block::checklist},
        {"list.bullet", "Bullets", SlateFormatting::Block::bullet},
        {"list.number", "Numbered", SlateFormatting::Block::numbered},
        {"number", "Heading", SlateFormatting::Block::heading},
    }};

    // `onDictate` starts or stops a take into the note with this id (none: no dictation button).
    SlateNoteBody(SlateNotesStore& store, const Uuid& noteID, const Appearance& appearance,
                  std::function<void(const Uuid&)> onDictate = {}, QWidget* parent = nullptr);
    ~SlateNoteBody() override;
    SlateNoteBody(const SlateNoteBody&) = delete;
    SlateNoteBody& operator=(const SlateNoteBody&) = delete;

    const Uuid& noteID() const { return noteID_; }
    // Whether a take into the Slate is recording: the dictation button shows stop.
    void setDictating(bool recording);
    // A toolbar format applied to the lines the selection touches.
    void applyFormatting(SlateFormatting::Block block);

    SlateLiveEditor& editor() const { return *editor_; }
    SlateMicButton* micButton() const { return mic_; }
    SlateSymbolButton* toolButton(SlateFormatting::Block block) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Makes the body the store's insert-at-cursor hook, replacing any other.
    void installInsertAtCursor();
    void storeChanged();

    SlateNotesStore& store_;
    Uuid noteID_;
    std::shared_ptr<SlateEditorBridge> bridge_;
    SlateLiveEditor* editor_ = nullptr;
    SlateMicButton* mic_ = nullptr;
    std::array<SlateSymbolButton*, toolButtons.size()> tools_{};
    std::size_t observer_ = 0;
};

} // namespace scrivet
