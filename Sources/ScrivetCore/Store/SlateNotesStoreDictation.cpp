// Takes landing in the Slate: dictation and spoken commands, caught takes with their cap, and takes
// with a durable identity, landed once and written durably.

#include "ScrivetCore/Slate/SlateCommand.hpp"
#include "ScrivetCore/Slate/SlateMarkdown.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <type_traits>

namespace scrivet {

namespace {

// Dictated text goes after a blank line; nothing is trimmed or added. A caught note it reaches
// becomes an ordinary dictated one.
void addDictated(SlateStore::Note& note, const std::string& text, Date at) {
    // An empty note takes the text alone, so it never starts with a blank line: "" and "milk" give
    // "milk", while "eggs" and "milk" give "eggs", a blank line, then "milk".
    note.text = note.text.empty() ? text : note.text + "\n\n" + text;
    note.modifiedAt = at;
    // Once the origin is no longer captured, the note stops counting towards the cap in
    // evictCapturedBeyondCap and clearCaptured passes over it.
    if (note.origin == SlateStore::Origin::captured) note.origin = SlateStore::Origin::dictated;
}

// Joins several lambdas into one callable, so that std::visit picks the overload for the
// alternative held. An alternative without a matching lambda fails to compile.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets the template arguments be deduced from the lambdas, whose types can't be written out.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

// --- Live takes ------------------------------------------------------------------------------------

std::optional<Uuid> SlateNotesStore::applyDictation(const std::string& cleaned, const std::optional<std::string>& raw,
                                                    const std::optional<Uuid>& target) {
    sequence_.assertOnSequence("SlateNotesStore");
    // The empty query lists every note in library order. The titles are copied in that same order,
    // so an index from the router also indexes ordered. The pointers lead into notes_ and hold
    // only until it gains or loses a note, which is why the branches below take an id out before
    // changing anything.
    const auto ordered = displayNotes("");
    std::vector<std::string> titles;
    for (const auto* note : ordered) titles.push_back(note->title);
    const auto action = SlateCommandRouter::route(cleaned, titles);
    return std::visit(
        Overloaded{
            [&](const SlateDictationAction::AppendToTarget& append) -> std::optional<Uuid> {
                // The editor is offered the text only when the target is the open note. If it is
                // unset or returns false, the text is appended to the target instead.
                if (target && target == activeNoteID_ && insertAtCursor && insertAtCursor(append.text))
                    return target; // the editor records the change itself
                return appendDictation(append.text, raw, target);
            },
            [&](const SlateDictationAction::CreateNote& create) -> std::optional<Uuid> {
                // Passing no note id sends appendDictation straight to its creating branch, even
                // when a target was given.
                return appendDictation(create.text, raw, std::nullopt);
            },
            [&](const SlateDictationAction::AppendToNote& append) -> std::optional<Uuid> {
                const auto index = static_cast<std::size_t>(append.index);
                // An index past the end yields no id, and a negative one would wrap to a huge
                // value and fail the same test. The text then lands in a new note instead of being
                // lost.
                const auto id = index < ordered.size() ? std::optional(ordered[index]->id) : std::nullopt;
                return appendDictation(append.text, raw, id);
            },
            [&](const SlateDictationAction::ChecklistOnTarget&) -> std::optional<Uuid> {
                // A named target that is gone converts nothing: another note is not what was meant.
                std::optional<Uuid> id;
                if (target) {
                    if (note(*target)) id = target;
                } else if (!ordered.empty()) {
                    // Without a target the first note listed is converted: the latest changed
                    // among the pinned ones, or among all when none is pinned. An empty store
                    // returns nullopt.
                    id = ordered.front()->id;
                }
                if (!id) return std::nullopt;
                // update() returns early when the text is already in checklist form, so repeating
                // the command adds no version. The id is returned either way.
                update(*id, SlateChecklist::makeChecklist(note(*id)->text));
                return id;
            },
        },
        action.value);
}

Uuid SlateNotesStore::appendDictation(const std::string& text, const std::optional<std::string>& raw,
                                      const std::optional<Uuid>& noteID) {
    sequence_.assertOnSequence("SlateNotesStore");
    Uuid id;
    // No id and an id whose note is gone both end at notes_.end(), so either case creates a new
    // note and the text still lands.
    if (const auto it = noteID ? find(*noteID) : notes_.end(); it != notes_.end()) {
        id = it->id;
        addDictated(*it, text, now());
        // appendVersion is given an index and no text, so the note's text must be changed before
        // this call.
        appendVersion(static_cast<std::size_t>(it - notes_.begin()), VersionLabel::dictated, raw);
        activeNoteID_ = id;
        save();
        if (onMutate) onMutate();
        scheduleAutoTitle(id);
        // newNote may have left a collection waiting for this note, to be taken up once it gets
        // content. The other branch has a fresh random id, for which nothing can be waiting.
        consumePendingCollection(id);
    } else {
        const Date at = now();
        Note note;
        note.id = id = Uuid::random();
        note.text = text;
        note.createdAt = note.modifiedAt = at;
        note.origin = Origin::dictated;
        // The first version is built by hand because appendVersion needs an index, and the note is
        // not in notes_ yet.
        note.versions.push_back({Uuid::random(), VersionLabel::dictated, text, raw, at});
        // The insertion shifts the other notes, so indices, iterators and pointers taken earlier
        // no longer fit. The front position also lists the note first among equally recent ones.
        notes_.insert(notes_.begin(), std::move(note));
        activeNoteID_ = id;
        save();
        if (onMutate) onMutate();
        scheduleAutoTitle(id);
    }
    changed();
    return id;
}

// --- Caught takes ----------------------------------------------------------------------------------

Uuid SlateNotesStore::capture(const std::string& text) {
    // Unlike a dictated note, a caught one leaves activeNoteID_ alone, so the note the user has
    // open stays open.
    sequence_.assertOnSequence("SlateNotesStore");
    const Date at = now();
    Note note;
    note.id = Uuid::random();
    note.text = text;
    note.createdAt = note.modifiedAt = at;
    note.origin = Origin::captured;
    note.versions.push_back({Uuid::random(), VersionLabel::created, text, std::nullopt, at});
    const Uuid id = note.id;
    // At the front, the new note loses no tie: among equal times, eviction takes the one furthest
    // down.
    notes_.insert(notes_.begin(), std::move(note));
    // Evicting before the save lets one write cover both the new note and the removals. The
    // callbacks follow the save and get only ids, as the evicted notes no longer exist.
    const auto evicted = evictCapturedBeyondCap();
    save();
    if (onDelete)
        for (const auto& gone : evicted) onDelete(gone);
    if (onMutate) onMutate();
    scheduleAutoTitle(id);
    changed();
    return id;
}

// Each pass counts the caught, unpinned notes and removes the oldest one until the count fits.
// With a cap of 3, five such notes and one pinned, the passes count 5, 4 and 3: two notes go, and
// the pinned one is neither counted nor removed.
std::vector<Uuid> SlateNotesStore::evictCapturedBeyondCap() {
    std::vector<Uuid> evicted;
    for (;;) {
        std::size_t candidates = 0;
        std::optional<std::size_t> oldest;
        for (std::size_t i = 0; i < notes_.size(); ++i) {
            const Note& note = notes_[i];
            if (note.origin != Origin::captured || isPinned(note.id)) continue;
            ++candidates;
            // Among equal times the one furthest down the list goes.
            if (!oldest || note.modifiedAt <= notes_[*oldest].modifiedAt) oldest = i;
        }
        // Going past this line means at least one candidate was seen, so oldest holds a value.
        if (candidates <= maxCaughtNotes) break;
        evicted.push_back(notes_[*oldest].id);
        notes_.erase(notes_.begin() + static_cast<std::ptrdiff_t>(*oldest));
    }
    // An evicted note that was open leaves no note open, as deleting it does.
    if (activeNoteID_ && !note(*activeNoteID_)) activeNoteID_.reset();
    return evicted;
}

void SlateNotesStore::clearCaptured() {
    sequence_.assertOnSequence("SlateNotesStore");
    std::vector<Uuid> removed;
    // The predicate also collects the ids as it goes. This works because erase_if calls it exactly
    // once for each note.
    std::erase_if(notes_, [&](const Note& note) {
        if (note.origin != Origin::captured || isPinned(note.id)) return false;
        removed.push_back(note.id);
        return true;
    });
    if (activeNoteID_ && !note(*activeNoteID_)) activeNoteID_.reset();
    save();
    if (onDelete)
        for (const auto& id : removed) onDelete(id);
    changed();
}

// --- Durable takes ---------------------------------------------------------------------------------

std::optional<Uuid> SlateNotesStore::applyDurableDictation(const std::string& cleaned,
                                                           const std::optional<std::string>& raw, const Uuid& target,
                                                           const std::string& takeID) {
    sequence_.assertOnSequence("SlateNotesStore");
    // The lowercased take id does two jobs: it is the mark stored on the note that received the
    // take, and, parsed, the id of any note the take creates. An id that is no UUID is refused
    // before anything changes.
    const std::string key = Text::lowercased(takeID);
    const auto createID = Uuid::parse(key);
    if (!createID) return std::nullopt;
    // A take that already landed returns its note and changes nothing, so a caller can send it
    // again after an unclear outcome. All notes are searched, not just the target, because a
    // spoken command may have put the take elsewhere.
    for (const auto& note : notes_)
        if (std::find(note.appliedDurableTakeIDs.begin(), note.appliedDurableTakeIDs.end(), key) !=
            note.appliedDurableTakeIDs.end())
            return note.id;

    const auto command = SlateCommand::parse(cleaned);
    const bool targetExists = note(target) != nullptr;
    if (!command && targetExists && activeNoteID_ == target && insertAtCursor) {
        // The open note's editor types the text at its caret and records it through update(); the
        // take is then marked on the note and written durably like an appended one, or undone.
        const auto activeBefore = activeNoteID_;
        // This has to be a full copy made before the editor runs. It serves both to tell whether
        // the target's text changed and to undo the typing if the write fails.
        const Note before = *find(target);
        // An editor of another note leaves this one unchanged: the take is then appended to it.
        if (insertAtCursor(cleaned) && find(target) != notes_.end() && find(target)->text != before.text) {
            // The note is looked up afresh because the editor's callback ran in between and may
            // have gone through other methods of the store.
            const auto it = find(target);
            const auto index = static_cast<std::size_t>(it - notes_.begin());
            it->appliedDurableTakeIDs.push_back(key);
            appendVersion(index, VersionLabel::dictated, raw);
            if (!saveDurablyOrRestore(index, before, activeBefore)) {
                changed(); // the editor shows the restored text
                return std::nullopt;
            }
            if (onMutate) onMutate();
            changed();
            return target;
        }
    }
    // Without a target, createID is also passed as the destination. The lookup then finds nothing
    // and a note is created under the take's own id, unless a note with that id exists already,
    // which then gets the text.
    if (!command) return appendDurableDictation(cleaned, raw, targetExists ? target : *createID, *createID, key);
    return std::visit(
        Overloaded{
            [&](const SlateCommand::NewNote& create) {
                return appendDurableDictation(create.body, raw, *createID, *createID, key);
            },
            [&](const SlateCommand::AppendTo& append) {
                const auto ordered = displayNotes("");
                std::vector<std::string> titles;
                for (const auto* note : ordered) titles.push_back(note->title);
                // The titles follow the order of ordered, so the match indexes both. A name that
                // matches no title falls back to createID, and the body starts a new note.
                const auto index = SlateNoteMatch::bestMatch(append.name, titles);
                const bool found = index && static_cast<std::size_t>(*index) < ordered.size();
                const Uuid destination = found ? ordered[static_cast<std::size_t>(*index)]->id : *createID;
                return appendDurableDictation(append.body, raw, destination, *createID, key);
            },
            [&](const SlateCommand::MakeChecklist&) -> std::optional<Uuid> {
                // Only the named target is converted; when it is gone the take leaves an empty note
                // that records it, as on an empty store.
                if (!targetExists) return appendDurableDictation("", raw, *createID, *createID, key);
                const auto it = find(target);
                const auto index = static_cast<std::size_t>(it - notes_.begin());
                // The change is made here and not through update(), which only schedules a save.
                // Text, take id and version must all be in place before the one durable write
                // whose result decides whether they stay.
                const Note before = *it;
                const auto activeBefore = activeNoteID_;
                it->text = SlateChecklist::makeChecklist(it->text);
                it->modifiedAt = now();
                it->appliedDurableTakeIDs.push_back(key);
                appendVersion(index, VersionLabel::edited, raw);
                activeNoteID_ = target;
                if (!saveDurablyOrRestore(index, before, activeBefore)) return std::nullopt;
                if (onMutate) onMutate();
                changed();
                return target;
            },
        },
        command->value);
}

// Puts back the whole note, with its text, versions and take ids, and the open note when the write
// fails. The index must still lead to the note that before was copied from, so callers may not
// insert or erase notes in between.
bool SlateNotesStore::saveDurablyOrRestore(std::size_t index, const Note& before,
                                           const std::optional<Uuid>& activeBefore) {
    if (saveDurableNotes()) return true;
    // A take whose write failed leaves no trace, so that it lands afresh on the next attempt.
    notes_[index] = before;
    activeNoteID_ = activeBefore;
    return false;
}

std::optional<Uuid> SlateNotesStore::appendDurableDictation(const std::string& text,
                                                            const std::optional<std::string>& raw, const Uuid& noteID,
                                                            const Uuid& createID, const std::string& takeID) {
    // Kept from before the take opens its note, since a failed write has to bring back the note
    // that was open.
    const auto activeBefore = activeNoteID_;
    if (const auto it = find(noteID); it != notes_.end()) {
        const auto index = static_cast<std::size_t>(it - notes_.begin());
        const Note before = *it;
        addDictated(*it, text, now());
        it->appliedDurableTakeIDs.push_back(takeID);
        appendVersion(index, VersionLabel::dictated, raw);
        activeNoteID_ = noteID;
        // The callbacks, the automatic title and the waiting collection come only after a
        // successful write, so a failed take sets none of them off.
        if (!saveDurablyOrRestore(index, before, activeBefore)) return std::nullopt;
        if (onMutate) onMutate();
        scheduleAutoTitle(noteID);
        consumePendingCollection(noteID);
        changed();
        return noteID;
    }
    const Date at = now();
    Note note;
    note.id = createID;
    note.text = text;
    note.createdAt = note.modifiedAt = at;
    note.origin = Origin::dictated;
    // An empty text, as from a checklist command whose target is gone, gets no version and later
    // no automatic title. The take id is recorded all the same, so a repeat finds this note.
    if (!text.empty()) note.versions.push_back({Uuid::random(), VersionLabel::dictated, text, raw, at});
    note.appliedDurableTakeIDs.push_back(takeID);
    notes_.insert(notes_.begin(), std::move(note));
    activeNoteID_ = createID;
    if (!saveDurableNotes()) {
        // The note was inserted at the front, so erasing the first entry removes exactly that one.
        notes_.erase(notes_.begin());
        activeNoteID_ = activeBefore;
        return std::nullopt;
    }
    if (onMutate) onMutate();
    if (!text.empty()) scheduleAutoTitle(createID);
    changed();
    return createID;
}

} // namespace scrivet
