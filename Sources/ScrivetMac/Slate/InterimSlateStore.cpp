/*
 * Keeps the notes in memory in one list, along with the active note, the collections and the
 * metadata. Edits change the list first and then call changed(), so callbacks and observers see
 * the finished state. It is told true for new or edited text, which also fires onMutate;
 * selection, merges, discards and wipes pass false and reach the observers only. Note ids are held
 * as parsed values and written to records in lower case.
 */
#include "ScrivetMac/Slate/InterimSlateStore.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

namespace scrivet {

namespace {

// Blank text counts as ending in white space.
bool endsInWhiteSpace(const std::string& text) {
    const auto kept = Text::trimmedView(text);
    // Compares where the kept part ends, not its length, so leading blanks do not matter: "ab "
    // keeps "ab" and ends one short, giving true, while " ab" gives false.
    return kept.empty() || kept.data() + kept.size() != text.data() + text.size();
}

} // namespace

InterimSlateStore::InterimSlateStore(Clock& clock) : clock_(clock) {}
InterimSlateStore::~InterimSlateStore() = default;

// The pointer leads into notes_, so it is good only until a note is added or erased or the list is
// replaced.
InterimSlateStore::Note* InterimSlateStore::find(const Uuid& id) {
    auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) { return n.id == id; });
    return it == notes_.end() ? nullptr : &*it;
}

// Tells nobody: callers set the active note first if they need to, then call changed().
Uuid InterimSlateStore::add(const std::string& text, const char* origin) {
    Note note;
    note.id = Uuid::random();
    note.madeThisSession = true;
    note.record.id = note.id.lowercaseString();
    note.record.titleSource = "auto";
    note.record.text = text;
    note.record.origin = origin;
    note.record.createdAt = note.record.modifiedAt = clock_.now();
    notes_.push_back(std::move(note));
    return notes_.back().id;
}

// Dictation goes after what the note holds, one space apart unless the note ends in white space.
void InterimSlateStore::appendTo(Note& note, const std::string& cleaned) {
    auto& text = note.record.text;
    // "Hello" plus "world" gives "Hello world"; after "Hello\n" no space is added, nor in an empty
    // note.
    if (!text.empty() && !endsInWhiteSpace(text)) text += ' ';
    text += cleaned;
    note.record.modifiedAt = clock_.now();
}

void InterimSlateStore::changed(bool mutated) {
    if (mutated && onMutate) onMutate();
    // Copied: an observer may remove itself.
    const auto observers = observers_;
    // Runs over the copy, so an observer that another one removes during this round is still
    // called once more.
    for (const auto& [id, observer] : observers) observer();
}

std::optional<Uuid> InterimSlateStore::activeNoteID() const { return active_; }

// The new note does not become the active one, unlike those of newNote() and applyDictation().
std::optional<Uuid> InterimSlateStore::capture(const std::string& text) {
    if (Text::isBlank(text)) return std::nullopt;
    const Uuid id = add(text, "captured");
    changed(true);
    return id;
}

std::optional<Uuid> InterimSlateStore::applyDictation(const std::string& cleaned, const std::string&,
                                                      const std::optional<Uuid>& target) {
    // The active note is used only when no target is given. A target that no longer exists does
    // not fall back on it, so the text goes to a new note and not into an unrelated one.
    Note* note = target ? find(*target) : (active_ ? find(*active_) : nullptr);
    // Blank dictation writes nothing and leaves the active note alone; it only reports which note
    // it would have gone to.
    if (Text::isBlank(cleaned)) return note ? std::optional(note->id) : std::nullopt;
    Uuid id;
    if (note) {
        appendTo(*note, cleaned);
        id = note->id;
    } else {
        // The target went away (deleted, or wiped at sign-out): the text still gets a note.
        id = add(cleaned, "dictated");
    }
    active_ = id;
    changed(true);
    return id;
}

std::optional<Uuid> InterimSlateStore::applyDurableDictation(const std::string& cleaned, const std::string& raw,
                                                             const Uuid& target, const std::string& takeID) {
    const std::string key = Text::lowercased(takeID);
    // A take that was already applied returns its first note id without appending again, so a
    // repeated delivery does not double the text. Lower-casing the key makes "AB1" and "ab1" the
    // same take.
    if (auto it = durableTakes_.find(key); it != durableTakes_.end()) return it->second;
    auto id = applyDictation(cleaned, raw, target);
    // A take that reached no note is not remembered, so it can be applied later.
    if (id) durableTakes_.emplace(key, *id);
    return id;
}

std::vector<SlateNote> InterimSlateStore::notes() const {
    std::vector<SlateNote> out;
    out.reserve(notes_.size());
    for (const auto& n : notes_) out.push_back({n.id, n.record.text});
    return out;
}

void InterimSlateStore::setActiveNoteID(const std::optional<Uuid>& id) {
    // An unknown id clears the active note instead of keeping the previous one.
    std::optional<Uuid> next = id && find(*id) ? id : std::nullopt;
    if (next == active_) return;
    active_ = next;
    changed(false);
}

bool InterimSlateStore::setText(const Uuid& id, const std::string& text) {
    Note* note = find(id);
    if (!note) return false;
    // Unchanged text counts as success but leaves modifiedAt alone and notifies nobody.
    if (note->record.text == text) return true;
    note->record.text = text;
    note->record.modifiedAt = clock_.now();
    changed(true);
    return true;
}

Uuid InterimSlateStore::newNote() {
    const Uuid id = add("", "manual");
    active_ = id;
    changed(true);
    return id;
}

std::size_t InterimSlateStore::addObserver(Observer observer) {
    // Ids count upwards and are not reused, so a late removeObserver() cannot remove someone
    // else's observer.
    observers_.emplace(++lastObserver_, std::move(observer));
    return lastObserver_;
}

void InterimSlateStore::removeObserver(std::size_t id) { observers_.erase(id); }

bool InterimSlateStore::notesEmpty() const { return notes_.empty(); }
const std::vector<SlateCollectionRecord>& InterimSlateStore::collections() const { return collections_; }
const std::map<std::string, SlateNoteMeta>& InterimSlateStore::meta() const { return meta_; }

std::vector<SlateNoteRecord> InterimSlateStore::syncRecords() const {
    std::vector<SlateNoteRecord> out;
    out.reserve(notes_.size());
    for (const auto& n : notes_) out.push_back(n.record);
    return out;
}

// Replaces the whole list: a local note absent from the records is gone afterwards. The new list
// is built aside because find() must still see the old notes.
void InterimSlateStore::applySyncMerge(const std::vector<SlateNoteRecord>& records) {
    std::vector<Note> next;
    next.reserve(records.size());
    for (const auto& record : records) {
        const auto id = Uuid::parse(record.id);
        if (!id) {
            Log("com.scrivet.mac", "slate").notice("sync note dropped reason=bad-id");
            continue;
        }
        // The first record of an id wins; later duplicates are skipped.
        if (std::any_of(next.begin(), next.end(), [&](const Note& n) { return n.id == *id; })) continue;
        const Note* local = find(*id);
        // The session mark is carried over from the local note. A note known only from the records
        // gets false, so discardIfUntouchedBlank() will not remove it.
        Note note{record, *id, local && local->madeThisSession};
        note.record.id = id->lowercaseString();
        next.push_back(std::move(note));
    }
    notes_ = std::move(next);
    if (active_ && !find(*active_)) active_.reset();
    changed(false);
}

void InterimSlateStore::applyCollectionMerge(const std::vector<SlateCollectionRecord>& collections) {
    collections_ = collections;
}

void InterimSlateStore::applyMetaMerge(const std::vector<SlateNoteMeta>& metas) {
    meta_.clear();
    // The lower-case key matches the one discardIfUntouchedBlank() erases by. Of two entries for
    // one note the last wins.
    for (const auto& m : metas) meta_[Text::lowercased(m.noteID)] = m;
}

void InterimSlateStore::discardIfUntouchedBlank(const Uuid& id) {
    auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) { return n.id == id; });
    // Removes only a note that was made here in this session and is still blank; any other is left
    // alone.
    if (it == notes_.end() || !it->madeThisSession || !Text::isBlank(it->record.text)) return;
    notes_.erase(it);
    meta_.erase(id.lowercaseString());
    // Cleared before the callbacks, so they do not see an active id without a note.
    if (active_ == id) active_.reset();
    if (onDelete) onDelete(id);
    changed(false);
}

void InterimSlateStore::wipeAll() {
    notes_.clear();
    collections_.clear();
    meta_.clear();
    // Forgotten with the notes, since the remembered ids would point to notes that are gone.
    // Neither onMutate nor onDelete is called for a wipe.
    durableTakes_.clear();
    active_.reset();
    changed(false);
}

std::optional<std::string> InterimSlateStore::Termination::activeNoteID() const {
    if (!store_.active_) return std::nullopt;
    // Ids leave here in upper case, unlike the lower case of the records.
    return store_.active_->uppercaseString();
}

void InterimSlateStore::Termination::discardIfUntouchedBlank(const std::string& noteID) {
    // A string that does not parse as an id is ignored.
    if (auto id = Uuid::parse(noteID)) store_.discardIfUntouchedBlank(*id);
}

} // namespace scrivet
