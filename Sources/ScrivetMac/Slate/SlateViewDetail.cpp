// The Slate page's detail pane: the selected note's header, move menu, timestamps, footer and its
// refinement, applied only while the note still holds the text that was sent.

#include "ScrivetMac/Slate/SlateViewModel.hpp"

#include "ScrivetCore/Slate/SlateTimestamp.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

namespace scrivet {

void SlateViewModel::rename(const Uuid& id, const std::string& title) {
    sequence_.assertOnSequence("SlateViewModel");
    deps_.slate.rename(id, title);
}

// The button describes what a click would do, so an archived note offers "Unarchive". pinButton
// follows the same pattern.
SlateHeaderButton SlateViewModel::archiveButton(const Uuid& id) const {
    if (deps_.slate.isArchived(id)) return {"tray.and.arrow.up", "Unarchive", true};
    return {"archivebox", "Archive — hides it from All", false};
}

SlateHeaderButton SlateViewModel::pinButton(const Uuid& id) const {
    if (deps_.slate.isPinned(id)) return {"pin.fill", "Unpin", true};
    return {"pin", "Pin — pinned notes stay out of Clear captured", false};
}

void SlateViewModel::toggleArchived(const Uuid& id) {
    sequence_.assertOnSequence("SlateViewModel");
    // An id whose note is gone is ignored, so a late click has no effect.
    if (deps_.slate.note(id)) deps_.slate.setArchived(id, !deps_.slate.isArchived(id));
}

void SlateViewModel::togglePinned(const Uuid& id) {
    sequence_.assertOnSequence("SlateViewModel");
    if (deps_.slate.note(id)) deps_.slate.setPinned(id, !deps_.slate.isPinned(id));
}

void SlateViewModel::deleteNote(const Uuid& id) {
    sequence_.assertOnSequence("SlateViewModel");
    if (deps_.slate.note(id)) deps_.slate.deleteNote(id);
}

// Lists the inbox, the collections and "New collection…", with default-built items between the
// groups. Two collections give six items; none gives three, as the first separator is left out.
// The checkmark shows where the note is now.
SlateMoveMenu SlateViewModel::moveToMenu(const Uuid& id) const {
    using Kind = SlateMoveItem::Kind;
    const auto filedIn = deps_.slate.collectionID(id);
    // The filed id may name a collection that no longer exists. The note then counts as unfiled:
    // the label reads "Inbox" and the inbox item has the checkmark.
    const auto collection = filedIn ? deps_.slate.collection(*filedIn) : std::nullopt;
    SlateMoveMenu menu;
    menu.filed = collection.has_value();
    menu.label = collection ? (collection->name.empty() ? "Untitled" : collection->name) : "Inbox";
    menu.items.push_back({"Inbox / none", menu.filed ? "tray" : "checkmark", Kind::inbox, std::nullopt});
    const auto& collections = deps_.slate.collections();
    if (!collections.empty()) menu.items.push_back({});
    for (const auto& each : collections) {
        const bool here = filedIn && *filedIn == each.id;
        menu.items.push_back({each.name.empty() ? "Untitled" : each.name, here ? "checkmark" : "folder",
                              Kind::collection, each.id});
    }
    menu.items.push_back({});
    menu.items.push_back({"New collection…", "folder.badge.plus", Kind::newCollection, std::nullopt});
    return menu;
}

void SlateViewModel::chooseMoveItem(const Uuid& id, const SlateMoveItem& item) {
    sequence_.assertOnSequence("SlateViewModel");
    switch (item.kind) {
        case SlateMoveItem::Kind::inbox: deps_.slate.moveToCollection(id, std::nullopt); return;
        case SlateMoveItem::Kind::collection: deps_.slate.moveToCollection(id, item.collectionID); return;
        case SlateMoveItem::Kind::divider: return;
        case SlateMoveItem::Kind::newCollection:
            // The field then creates the collection and files this note in it.
            state_.renamingID.reset();
            state_.newCollectionName.clear();
            state_.pendingMoveNoteID = id;
            // writeSidebar is called just when the flag really changes.
            if (!state_.sidebarOpen) {
                state_.sidebarOpen = true;
                writeSidebar();
            }
            state_.addingCollection = true;
            changed();
            return;
    }
}

std::string SlateViewModel::caughtMarker(const SlateStore::Note& note) {
    return note.origin == SlateStore::Origin::captured ? "Caught — couldn't insert ·" : "";
}

// Chooses between a relative and an absolute form. A note edited 3599 seconds ago gets "Edited"
// with a relative label; at 3600 it gets the absolute times.
std::string SlateViewModel::detailTimestamp(const SlateStore::Note& note) const {
    const Date now = deps_.clock.now();
    if (now - note.modifiedAt < std::chrono::seconds(3600))
        return "Edited " + SlateTimestamp::label(note.modifiedAt, now);
    const std::string created = SlateTimestamp::absolute(note.createdAt, now);
    const std::string edited = SlateTimestamp::absolute(note.modifiedAt, now);
    // The formatted texts are compared, not the times, so two moments that read the same are shown
    // once.
    if (created == edited) return "Created " + created;
    return "Created " + created + " · Edited " + edited;
}

void SlateViewModel::copy(const Uuid& id) {
    sequence_.assertOnSequence("SlateViewModel");
    const auto* note = deps_.slate.note(id);
    if (!note) return;
    if (deps_.copyText) deps_.copyText(note->text);
    state_.copied = true;
    // Each copy has its own timer; the first to end clears the confirmation.
    std::erase_if(copyTimers_, [](const CopyTimer& each) { return each.fired; });
    auto& entry = copyTimers_.emplace_back();
    // The callback refers to its own entry, which must therefore stay in place while it waits. It
    // just marks the entry as fired; the next copy removes it, since erasing it here would destroy
    // the timer during its own callback.
    entry.timer = deps_.clock.schedule(copiedFor, std::nullopt, deps_.mainQueue, [this, &entry] {
        entry.fired = true;
        state_.copied = false;
        changed();
    });
    changed();
}

void SlateViewModel::insert(const Uuid& id) {
    sequence_.assertOnSequence("SlateViewModel");
    const auto* note = deps_.slate.note(id);
    // The enabled state is checked again at the time of the call, as the note may have changed
    // since the button was drawn.
    if (!note || !insertEnabled(*note) || !view_.onInsert) return;
    view_.onInsert(note->text);
}

void SlateViewModel::openRefine(const Uuid& id) {
    sequence_.assertOnSequence("SlateViewModel");
    const auto* note = deps_.slate.note(id);
    if (!note || !refineEnabled(*note)) return;
    // Clears the last run's outcome, so the popover doesn't open with an old message.
    state_.refineFailed = false;
    state_.refineConflict = false;
    state_.showRefine = true;
    changed();
}

void SlateViewModel::openVersions(const Uuid& id) {
    sequence_.assertOnSequence("SlateViewModel");
    const auto* note = deps_.slate.note(id);
    if (!note || !versionsEnabled(*note)) return;
    state_.showVersions = true;
    changed();
}

void SlateViewModel::closeRefine() {
    sequence_.assertOnSequence("SlateViewModel");
    state_.showRefine = false;
    changed();
}

void SlateViewModel::closeVersions() {
    sequence_.assertOnSequence("SlateViewModel");
    state_.showVersions = false;
    changed();
}

// Starts a refinement and returns; the answer arrives through finishRefine. The page is marked as
// refining before the request goes out, which disables the chips and Apply while it runs.
void SlateViewModel::runRefine(const Uuid& id, const std::string& instruction) {
    sequence_.assertOnSequence("SlateViewModel");
    const auto* note = deps_.slate.note(id);
    if (!note) return;
    state_.refining = true;
    state_.refineFailed = false;
    state_.refineConflict = false;
    changed();
    // A copy of the text as sent, kept until the answer arrives so that the note can be compared
    // with it.
    const std::string expected = note->text;
    if (!view_.onRefine) {
        // With nobody to handle the request, the run ends at once as a failure, so the page
        // doesn't stay in the refining state.
        finishRefine(id, expected, std::nullopt);
        return;
    }
    // The page may be gone when the answer comes, so the callback holds a weak reference and then
    // does nothing.
    view_.onRefine(expected, instruction, [weak = weak_.weak(), id, expected](std::optional<std::string> result) {
        if (auto* self = weak.get()) self->finishRefine(id, expected, result);
    });
}

// Ends a run in one of three ways. No result means failure, an applied result closes the popover,
// and a refused one is a conflict. If "ab" was sent and the note now reads "abc", the result is
// refused. Failure and conflict leave showRefine alone, so the status line can explain them.
void SlateViewModel::finishRefine(const Uuid& id, const std::string& expected,
                                  const std::optional<std::string>& result) {
    if (!result) {
        state_.refineFailed = true;
    } else if (deps_.slate.applyRefinement(id, expected, *result)) {
        state_.showRefine = false;
    } else {
        // The note changed or went while the request ran: nothing is applied.
        state_.refineConflict = true;
    }
    // Cleared on all three paths, since statusLine would otherwise keep showing the run instead of
    // its outcome.
    state_.refining = false;
    changed();
}

} // namespace scrivet
