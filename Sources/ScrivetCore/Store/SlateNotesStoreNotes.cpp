// Creating, editing, renaming, deleting and restoring notes; wiping; blank hygiene.

#include "ScrivetCore/Slate/AutoTitlePolicy.hpp"
#include "ScrivetCore/Store/SlateFiles.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <chrono>

namespace scrivet {

namespace {

// Edits closer than this to the start of their run's "edited" version replace it.
constexpr auto editCoalescing = std::chrono::seconds(600);

} // namespace

bool SlateNotesStore::isDiscardableBlank(const Note& note) const {
    return SlateHygiene::isDiscardableBlank(note.title, note.text, toRaw(note.origin), isPinned(note.id),
                                            isArchived(note.id), collectionID(note.id).has_value());
}

std::optional<Uuid> SlateNotesStore::mostRecentDiscardableBlank() const {
    const Note* best = nullptr;
    // The time is compared first, which spares the blank check for notes that couldn't win. Among
    // equal times the note nearest the front is kept.
    for (const auto& note : notes_)
        if ((!best || note.modifiedAt > best->modifiedAt) && isDiscardableBlank(note)) best = &note;
    if (!best) return std::nullopt;
    return best->id;
}

Uuid SlateNotesStore::newNote(const std::optional<std::string>& pendingCollection) {
    sequence_.assertOnSequence("SlateNotesStore");
    Uuid id;
    // An existing blank is handed out again, so repeated calls don't pile up empty notes. It is
    // unchanged, so this branch neither saves nor calls onMutate, but it joins the session's notes
    // for discardIfUntouchedBlank to consider.
    if (const auto blank = mostRecentDiscardableBlank()) {
        id = *blank;
        sessionCreatedNoteIDs_.insert(id);
        activeNoteID_ = id;
    } else {
        Note note;
        note.id = id = Uuid::random();
        note.createdAt = note.modifiedAt = now();
        notes_.insert(notes_.begin(), std::move(note));
        sessionCreatedNoteIDs_.insert(id);
        activeNoteID_ = id;
        save();
        if (onMutate) onMutate();
    }
    // The collection is only remembered here and used once the note gets content or a name. An
    // unknown or absent one clears the entry, because a reused blank may still carry a collection
    // from an earlier call.
    const auto collection = pendingCollection ? std::optional(Text::lowercased(*pendingCollection)) : std::nullopt;
    if (collection && std::any_of(collections_.begin(), collections_.end(),
                                  [&](const SlateCollectionRecord& c) { return c.id == *collection; }))
        pendingCollection_[id] = *collection;
    else
        pendingCollection_.erase(id);
    changed();
    return id;
}

void SlateNotesStore::update(const Uuid& id, const std::string& text) {
    sequence_.assertOnSequence("SlateNotesStore");
    const auto it = find(id);
    // Setting the same text again leaves modifiedAt alone, so the note doesn't move up the library
    // and gains no version.
    if (it == notes_.end() || it->text == text) return;
    it->text = text;
    it->modifiedAt = now();
    auto& versions = it->versions;
    if (!versions.empty() && versions.back().label == VersionLabel::edited &&
        it->modifiedAt - versions.back().at < editCoalescing) {
        // The version keeps its original time, so the 600 seconds run from the first edit and not
        // the latest. After a version made at 0 s, an edit at 590 s replaces its text and one at
        // 610 s starts a new version. The raw transcript is dropped because it no longer belongs
        // to the new text.
        versions.back().text = text;
        versions.back().raw.reset();
    } else {
        appendVersion(static_cast<std::size_t>(it - notes_.begin()), VersionLabel::edited);
    }
    scheduleSave();
    if (onMutate) onMutate();
    scheduleAutoTitle(id);
    consumePendingCollection(id);
    changed();
}

void SlateNotesStore::rename(const Uuid& id, const std::string& title) {
    sequence_.assertOnSequence("SlateNotesStore");
    const auto it = find(id);
    if (it == notes_.end() || it->title == title) return;
    it->title = title;
    it->titleSource = "manual";
    // A title still being generated is cancelled so that it can't replace the name just given. For
    // the same reason no new one is scheduled here.
    cancelAutoTitle(id);
    it->modifiedAt = now();
    save();
    if (onMutate) onMutate();
    consumePendingCollection(id);
    changed();
}

void SlateNotesStore::deleteNote(const Uuid& id) {
    sequence_.assertOnSequence("SlateNotesStore");
    // Work and state keyed by this id are dropped along with the note, so nothing is left behind
    // for a note that is gone.
    cancelAutoTitle(id);
    pendingCollection_.erase(id);
    std::erase_if(notes_, [&](const Note& note) { return note.id == id; });
    if (activeNoteID_ == id) activeNoteID_.reset();
    save();
    if (onDelete) onDelete(id);
    changed();
}

void SlateNotesStore::restore(const Uuid& id, const Uuid& versionID) {
    sequence_.assertOnSequence("SlateNotesStore");
    const auto it = find(id);
    if (it == notes_.end()) return;
    const auto version = std::find_if(it->versions.begin(), it->versions.end(),
                                      [&](const Version& v) { return v.id == versionID; });
    if (version == it->versions.end()) return;
    // Taken before the snapshot, which may push the chosen version out of the last 20.
    const std::string text = version->text;
    const auto index = static_cast<std::size_t>(it - notes_.begin());
    // If the latest version doesn't hold the current text, that text is saved first, so the
    // restore can itself be reverted. Adding a version may invalidate the version iterator, but
    // index stays right because notes_ keeps its size.
    if (it->versions.empty() || it->versions.back().text != it->text) appendVersion(index, VersionLabel::edited);
    it->text = text;
    it->modifiedAt = now();
    appendVersion(index, VersionLabel::restored);
    save();
    if (onMutate) onMutate();
    changed();
}

bool SlateNotesStore::applyRefinement(const Uuid& id, const std::string& expecting, const std::string& text) {
    sequence_.assertOnSequence("SlateNotesStore");
    const auto it = find(id);
    // The caller passes the text its refinement was made from. If the note has changed since or is
    // gone, the result is refused with false, and newer edits are not overwritten.
    if (it == notes_.end() || it->text != expecting) return false;
    // A refinement that changes nothing counts as applied, but adds no version and leaves
    // modifiedAt alone.
    if (it->text == text) return true;
    it->text = text;
    it->modifiedAt = now();
    appendVersion(static_cast<std::size_t>(it - notes_.begin()), VersionLabel::refined);
    save();
    if (onMutate) onMutate();
    scheduleAutoTitle(id);
    changed();
    return true;
}

void SlateNotesStore::wipeAll() {
    sequence_.assertOnSequence("SlateNotesStore");
    // The scheduled save goes first, so that it can't run against the emptied store later.
    pendingSave_.reset();
    // The iterator moves on before the call, so cancelAutoTitle may remove the entry without
    // breaking the loop.
    for (auto it = titleRegenTasks_.begin(); it != titleRegenTasks_.end();) cancelAutoTitle((it++)->first);
    titleRegenTasks_.clear();
    lastRegenAt_.clear();
    sessionCreatedNoteIDs_.clear();
    pendingCollection_.clear();
    notes_.clear();
    searchKeys_.clear(); // they hold the notes' text
    activeNoteID_.reset();
    collections_.clear();
    meta_.clear();
    noteSnapshots_.clear();
    // A write still waiting is dropped and the running one ends before the files go.
    notesWriter_.remove();
    orgWriter_.remove();
    // The legacy notes were this account's: left in place they would be migrated into the next one.
    removeFile(legacyURL_);
    removeFile(legacyURL_.parent_path() / SlateFiles::migratedLegacyFile);
    ++wipes_;
    changed();
}

void SlateNotesStore::discardIfUntouchedBlank(const Uuid& id) {
    sequence_.assertOnSequence("SlateNotesStore");
    // Only ids handed out by newNote are in this set, so older notes are left alone. The id is
    // removed even when the note turns out to have content, and a second call then does nothing.
    if (sessionCreatedNoteIDs_.erase(id) == 0) return;
    if (const Note* found = note(id); found && isDiscardableBlank(*found)) deleteNote(id);
}

void SlateNotesStore::sweepStaleDiscardableBlanks() {
    sequence_.assertOnSequence("SlateNotesStore");
    const Date cutoff = now() - std::chrono::seconds(static_cast<long long>(SlateHygiene::sweepAgeSeconds));
    // The ids are collected first because deleteNote erases from notes_, which would invalidate
    // the loop over it. A note changed exactly at the cutoff stays.
    std::vector<Uuid> stale;
    for (const auto& note : notes_)
        if (note.modifiedAt < cutoff && isDiscardableBlank(note)) stale.push_back(note.id);
    for (const auto& id : stale) deleteNote(id);
}

} // namespace scrivet
