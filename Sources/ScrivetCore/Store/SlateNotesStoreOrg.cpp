// Pins, archive, collections and the deferred filing of new notes. Each change stamps only the fact it
// changes, writes "slate_org.json" at once and calls onOrgMutate.

#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

namespace {

// Finds the row without inserting one, so asking about a note that has none leaves meta_
// unchanged. Keys are the lower-cased UUID text, as metaRow writes them.
const SlateNoteMeta* rowOf(const std::map<std::string, SlateNoteMeta>& meta, const Uuid& id) {
    const auto it = meta.find(id.lowercaseString());
    return it == meta.end() ? nullptr : &it->second;
}

} // namespace

bool SlateNotesStore::isPinned(const Uuid& id) const {
    const auto* row = rowOf(meta_, id);
    return row && row->pinned;
}

bool SlateNotesStore::isArchived(const Uuid& id) const {
    const auto* row = rowOf(meta_, id);
    return row && row->archived;
}

// Checks the row's collection against collections_ on each read. A row may still name a deleted
// collection, and such a note then reads as unfiled.
std::optional<std::string> SlateNotesStore::collectionID(const Uuid& id) const {
    const auto* row = rowOf(meta_, id);
    if (!row || !row->collectionID) return std::nullopt;
    const bool exists = std::any_of(collections_.begin(), collections_.end(),
                                    [&](const SlateCollectionRecord& c) { return c.id == *row->collectionID; });
    return exists ? row->collectionID : std::nullopt;
}

// Creates the row on a note's first change. The reference stays valid while other rows are
// inserted, as std::map does not move its elements.
SlateNoteMeta& SlateNotesStore::metaRow(const Uuid& id) {
    const std::string key = id.lowercaseString();
    auto it = meta_.find(key);
    if (it == meta_.end()) {
        // Facts this change does not set keep the epoch stamp, so that any real change elsewhere wins.
        SlateNoteMeta row;
        row.noteID = key;
        it = meta_.emplace(key, std::move(row)).first;
    }
    return it->second;
}

void SlateNotesStore::orgChanged() {
    saveOrg();
    if (onOrgMutate) onOrgMutate();
    changed();
}

void SlateNotesStore::setFlag(const Uuid& id, bool SlateNoteMeta::*flag, Date SlateNoteMeta::*stamp, bool value) {
    sequence_.assertOnSequence("SlateNotesStore");
    const auto* row = rowOf(meta_, id);
    // A missing row counts as false: unpinning a note that has no row ends here, with no row
    // created, no new stamp and no write.
    if ((row && row->*flag) == value) return;
    auto& changedRow = metaRow(id);
    changedRow.*flag = value;
    changedRow.*stamp = now();
    orgChanged();
}

void SlateNotesStore::setPinned(const Uuid& id, bool pinned) {
    setFlag(id, &SlateNoteMeta::pinned, &SlateNoteMeta::pinnedModifiedAt, pinned);
}

void SlateNotesStore::setArchived(const Uuid& id, bool archived) {
    setFlag(id, &SlateNoteMeta::archived, &SlateNoteMeta::archivedModifiedAt, archived);
}

void SlateNotesStore::moveToCollection(const Uuid& noteID, const std::optional<std::string>& collectionID) {
    sequence_.assertOnSequence("SlateNotesStore");
    // Ids made by createCollection are lower-case and compared exactly, so the argument is brought
    // to that form. No id means unfiling the note.
    const auto target = collectionID ? std::optional(Text::lowercased(*collectionID)) : std::nullopt;
    // An explicit move replaces a filing still waiting for this note, even when the move itself
    // changes nothing, so this comes before the early return.
    pendingCollection_.erase(noteID);
    // Compared with the effective value: a row naming a collection that is gone reads as unfiled.
    if (this->collectionID(noteID) == target) return;
    auto& row = metaRow(noteID);
    row.collectionID = target;
    row.collectionModifiedAt = now();
    orgChanged();
}

void SlateNotesStore::consumePendingCollection(const Uuid& id) {
    const auto pending = pendingCollection_.find(id);
    if (pending == pendingCollection_.end()) return;
    const Note* found = note(id);
    // The filing stays pending while the note is missing or has neither title nor text; a later
    // call tries again.
    if (!found || (found->title.empty() && found->text.empty())) return;
    // Copied first, because erasing the entry invalidates `pending`.
    const std::string collection = pending->second;
    pendingCollection_.erase(pending);
    moveToCollection(id, collection);
}

std::string SlateNotesStore::createCollection(const std::string& name) {
    sequence_.assertOnSequence("SlateNotesStore");
    std::string id = Uuid::random().lowercaseString();
    collections_.push_back({id, name, now()});
    orgChanged();
    return id;
}

void SlateNotesStore::renameCollection(const std::string& id, const std::string& name) {
    sequence_.assertOnSequence("SlateNotesStore");
    const std::string key = Text::lowercased(id);
    const auto it = std::find_if(collections_.begin(), collections_.end(),
                                 [&](const SlateCollectionRecord& c) { return c.id == key; });
    // An unknown id or an unchanged name must not renew the stamp, or a rename that changed
    // nothing could win a merge.
    if (it == collections_.end() || it->name == name) return;
    it->name = name;
    it->modifiedAt = now();
    orgChanged();
}

void SlateNotesStore::deleteCollection(const std::string& id) {
    sequence_.assertOnSequence("SlateNotesStore");
    const std::string key = Text::lowercased(id);
    // The rows of the notes filed here are left as they are; collectionID() reads them as unfiled
    // from now on.
    if (std::erase_if(collections_, [&](const SlateCollectionRecord& c) { return c.id == key; }) == 0) return;
    // The steps of orgChanged() are spelled out so that onCollectionDelete, given the lower-cased
    // id, runs after the save and before onOrgMutate.
    saveOrg();
    if (onCollectionDelete) onCollectionDelete(key);
    if (onOrgMutate) onOrgMutate();
    changed();
}

} // namespace scrivet
