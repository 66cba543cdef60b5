#pragma once
// The Slate's notes as its window and its actions use them: the notes in the store's order, the active
// note, editing a note's text and starting a blank one, and a change signal. The take controller's
// face (SlateNotes) is part of it, so one store serves both.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include "ScrivetCore/Support/Uuid.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

struct SlateNote {
    Uuid id;
    std::string text;
    bool operator==(const SlateNote&) const = default;
};

// Thread safety: main thread only; observers are called there, after the change.
class SlateNotebook : public SlateNotes {
public:
    // The notes, in the store's order.
    virtual std::vector<SlateNote> notes() const = 0;
    // Makes a note the active one; an identifier the store does not hold clears it.
    virtual void setActiveNoteID(const std::optional<Uuid>& id) = 0;
    // Replaces a note's text; false when the store does not hold the note.
    virtual bool setText(const Uuid& id, const std::string& text) = 0;
    // A blank note made by the user, now the active one.
    virtual Uuid newNote() = 0;

    using Observer = std::function<void()>;
    // Called after every change of the notes or of the active note.
    virtual std::size_t addObserver(Observer observer) = 0;
    virtual void removeObserver(std::size_t id) = 0;
};

} // namespace scrivet
