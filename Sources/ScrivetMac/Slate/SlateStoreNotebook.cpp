/*
 * Adapts one shared notes store to the interfaces that the rest of the application uses. Calls
 * pass straight through, except where an id must be checked or a type converted. The nested
 * Termination object works on the same store but speaks in string ids.
 */
#include "ScrivetMac/Slate/SlateStoreNotebook.hpp"

namespace scrivet {

SlateStoreNotebook::SlateStoreNotebook(std::shared_ptr<SlateNotesStore> store)
    : store_(std::move(store)), termination_(*store_) {}

std::optional<Uuid> SlateStoreNotebook::activeNoteID() const { return store_->activeNoteID(); }

std::optional<Uuid> SlateStoreNotebook::capture(const std::string& text) { return store_->capture(text); }

std::optional<Uuid> SlateStoreNotebook::applyDictation(const std::string& cleaned, const std::string& raw,
                                                       const std::optional<Uuid>& target) {
    return store_->applyDictation(cleaned, raw, target);
}

std::optional<Uuid> SlateStoreNotebook::applyDurableDictation(const std::string& cleaned, const std::string& raw,
                                                              const Uuid& target, const std::string& takeID) {
    return store_->applyDurableDictation(cleaned, raw, target, takeID);
}

std::vector<SlateNote> SlateStoreNotebook::notes() const {
    // Returns copies, so the result stays usable after the store changes.
    std::vector<SlateNote> out;
    out.reserve(store_->notes().size());
    for (const auto& note : store_->notes()) out.push_back({note.id, note.text});
    return out;
}

void SlateStoreNotebook::setActiveNoteID(const std::optional<Uuid>& id) {
    // An id without a note clears the active note instead of leaving a dangling choice.
    store_->setActiveNoteID(id && store_->note(*id) ? id : std::nullopt);
}

bool SlateStoreNotebook::setText(const Uuid& id, const std::string& text) {
    // Lets the caller tell a missing note from a completed update.
    if (!store_->note(id)) return false;
    store_->update(id, text);
    return true;
}

Uuid SlateStoreNotebook::newNote() { return store_->newNote(); }

std::size_t SlateStoreNotebook::addObserver(Observer observer) { return store_->addObserver(std::move(observer)); }

void SlateStoreNotebook::removeObserver(std::size_t id) { store_->removeObserver(id); }

std::optional<std::string> SlateStoreNotebook::Termination::activeNoteID() const {
    const auto id = store_.activeNoteID();
    if (!id) return std::nullopt;
    return id->uppercaseString();
}

void SlateStoreNotebook::Termination::discardIfUntouchedBlank(const std::string& noteID) {
    // Text that does not parse as an id is ignored.
    if (const auto id = Uuid::parse(noteID)) store_.discardIfUntouchedBlank(*id);
}

} // namespace scrivet
