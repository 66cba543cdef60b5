/*
 * Builds each snapshot by looking notes up by id among those kept from the previous call, reusing
 * the shared copy where nothing differs and copying the note otherwise.
 */
#include "ScrivetCore/Store/SlateNoteSnapshots.hpp"

namespace scrivet {

namespace {

bool sameShape(const SlateStore::Version& a, const SlateStore::Version& b) {
    return a.id == b.id && a.label == b.label && a.at == b.at && a.text.size() == b.text.size() &&
           a.raw.has_value() == b.raw.has_value() && (!a.raw || a.raw->size() == b.raw->size());
}

bool unchanged(const SlateStore::Note& kept, const SlateStore::Note& note) {
    if (kept.id != note.id || kept.title != note.title || kept.titleSource != note.titleSource ||
        kept.text != note.text || kept.createdAt != note.createdAt || kept.modifiedAt != note.modifiedAt ||
        kept.pinned != note.pinned || kept.origin != note.origin ||
        kept.appliedDurableTakeIDs != note.appliedDurableTakeIDs || kept.versions.size() != note.versions.size())
        return false;
    // Equal counts were checked above, so both lists are empty here; back() below needs at least
    // one version.
    if (note.versions.empty()) return true;
    // With 20 versions, indices 0 to 18 are compared by shape and 19 in full.
    for (std::size_t i = 0; i + 1 < note.versions.size(); ++i)
        if (!sameShape(kept.versions[i], note.versions[i])) return false;
    return kept.versions.back() == note.versions.back();
}

} // namespace

std::shared_ptr<const SlateNoteSnapshots::Snapshot> SlateNoteSnapshots::take(const std::vector<SlateStore::Note>& notes) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->reserve(notes.size());
    std::map<Uuid, std::shared_ptr<const SlateStore::Note>> kept;
    for (const auto& note : notes) {
        const auto found = byID_.find(note.id);
        auto shared = found != byID_.end() && unchanged(*found->second, note)
                          ? found->second
                          : std::make_shared<const SlateStore::Note>(note);
        snapshot->push_back(shared);
        // The snapshot already holds its own pointer, so this one can be moved; for a repeated id
        // the later note is kept.
        kept.insert_or_assign(note.id, std::move(shared));
    }
    // Drops notes no longer in the list; earlier snapshots still own theirs.
    byID_ = std::move(kept);
    return snapshot;
}

} // namespace scrivet
