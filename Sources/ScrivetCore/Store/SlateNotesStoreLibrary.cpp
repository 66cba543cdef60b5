// The library's read-only queries: search, the library order, scopes, collection look-up and the
// title a note shows.

#include "ScrivetCore/Slate/SlateText.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <set>

namespace scrivet {

std::string SlateStore::derivedTitle(const Note& note) { return SlateText::displayTitle(note.title, note.text); }

// Caches one key for a note's title and one for its text. The source is stored beside the key and
// compared on each call, so an edit needs no explicit invalidation: the next search sees the
// difference and rebuilds the key.
const std::string& SlateNotesStore::searchKeyOf(const Uuid& id, const std::string& source, bool title) const {
    auto& cached = searchKeys_[{id, title}];
    if (cached.key.empty() || cached.source != source) {
        cached.source = source;
        cached.key = SlateText::searchKey(source);
    }
    return cached.key;
}

std::vector<const SlateStore::Note*> SlateNotesStore::displayNotes(std::string_view query) const {
    // The query goes through the same searchKey as the notes, so like is compared with like. A
    // query of blanks alone becomes empty and matches every note.
    const std::string needle = SlateText::searchKey(SlateText::trimmedBlanks(query));
    const auto matches = [&](const Note& note) {
        // The order saves work: an empty needle builds no keys, and the text's key is built only
        // when the title doesn't match.
        return needle.empty() || SlateText::containsSearchKey(searchKeyOf(note.id, note.title, true), needle) ||
               SlateText::containsSearchKey(searchKeyOf(note.id, note.text, false), needle);
    };
    // Keys of notes that are gone go once they outnumber the notes.
    if (searchKeys_.size() > 2 * notes_.size()) {
        // A note owns at most two entries, title and text. Ten notes account for at most 20, so a
        // 21st proves that some belong to deleted notes.
        std::set<Uuid> present;
        for (const auto& note : notes_) present.insert(note.id);
        std::erase_if(searchKeys_, [&](const auto& entry) { return !present.contains(entry.first.first); });
    }
    struct Listed {
        bool pinned;
        std::size_t position;
        const Note* note;
    };
    // Pin state and position are gathered once per note, which spares the comparison from looking
    // them up again and again during the sort.
    std::vector<Listed> listed;
    for (std::size_t position = 0; position < notes_.size(); ++position)
        if (const Note& note = notes_[position]; matches(note)) listed.push_back({isPinned(note.id), position, &note});
    // Pinned first, then the latest change; the stored position breaks every tie, so the order is total.
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.pinned != b.pinned) return a.pinned;
        if (a.note->modifiedAt != b.note->modifiedAt) return a.note->modifiedAt > b.note->modifiedAt;
        return a.position < b.position;
    });
    // The pointers lead into notes_, so callers must finish with them, or copy what they need,
    // before the list changes.
    std::vector<const Note*> result;
    result.reserve(listed.size());
    for (const auto& entry : listed) result.push_back(entry.note);
    return result;
}

std::vector<const SlateStore::Note*> SlateNotesStore::displayNotes(std::string_view query,
                                                                   const LibraryScope& scope) const {
    // Holds views of the ids in collections_, which stays unchanged during this call. A note filed
    // under a collection that no longer exists counts as unfiled and so shows up in the inbox.
    std::set<std::string_view> existing;
    for (const auto& collection : collections_) existing.insert(collection.id);
    const auto inScope = [&](const Note& note) {
        const auto row = meta_.find(note.id.lowercaseString());
        // A note without a metadata row is neither archived nor filed.
        const bool archived = row != meta_.end() && row->second.archived;
        const std::string* filed = row != meta_.end() && row->second.collectionID &&
                                           existing.contains(*row->second.collectionID)
                                       ? &*row->second.collectionID
                                       : nullptr;
        return std::visit(
            [&](const auto& kind) {
                using Kind = std::decay_t<decltype(kind)>;
                // Archiving outweighs filing: an archived note filed in a collection is listed
                // under Archived alone, not under its collection.
                if constexpr (std::is_same_v<Kind, LibraryScope::All>) return !archived;
                else if constexpr (std::is_same_v<Kind, LibraryScope::Inbox>) return !archived && !filed;
                else if constexpr (std::is_same_v<Kind, LibraryScope::Archived>) return archived;
                else return !archived && filed && *filed == kind.id;
            },
            scope.value);
    };
    // Filtering afterwards keeps the order from the search.
    auto notes = displayNotes(query);
    std::erase_if(notes, [&](const Note* note) { return !inScope(*note); });
    return notes;
}

std::optional<SlateCollectionRecord> SlateNotesStore::collection(std::string_view id) const {
    // Only the argument is lowercased, so the look-up relies on the stored ids being lowercase
    // already.
    const std::string key = Text::lowercased(id);
    const auto it = std::find_if(collections_.begin(), collections_.end(),
                                 [&](const SlateCollectionRecord& collection) { return collection.id == key; });
    if (it == collections_.end()) return std::nullopt;
    return *it;
}

} // namespace scrivet
