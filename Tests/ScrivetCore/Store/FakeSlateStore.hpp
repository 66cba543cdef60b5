/*
 * Keeps notes, collections and note rows in three plain containers and stamps edits with the
 * injected clock, so a test decides which side of a sync is newer. A local operation changes its
 * container first and calls its hook last, so whoever the hook reaches reads the new state. The
 * three merge methods replace a whole container instead of blending into it, and count themselves
 * in merges. A note and its row are linked by the lower-case note id alone.
 */
#pragma once
// A Slate store in memory for the sync engine's tests: notes kept as their sync records, collections and
// note organisation as the engine reads them. Local operations change the lists and then call the hook
// the real store calls; the merges a pull applies call none.

#include "ScrivetCore/Store/SlateStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <stdexcept>

namespace scrivet::test {

// Note ids in notes_ and keys in meta_ are always lower-case, because create, applySyncMerge,
// applyMetaMerge and metaRow convert them on the way in; lookups by Uuid compare with
// lowercaseString() and depend on that. Collection ids keep the spelling they came with, so they
// have to be compared through sameID.
class FakeSlateStore final : public SlateStore {
public:
    explicit FakeSlateStore(const Clock& clock) : clock_(clock) {}

    bool notesEmpty() const override { return notes_.empty(); }
    const std::vector<SlateCollectionRecord>& collections() const override { return collections_; }
    const std::map<std::string, SlateNoteMeta>& meta() const override { return meta_; }
    std::vector<SlateNoteRecord> syncRecords() const override { return notes_; }

    // One note per record whose id is a UUID, in the records' order; an unknown origin reads as manual.
    void applySyncMerge(const std::vector<SlateNoteRecord>& records) override {
        // The list is built apart and then swapped in, so a note absent from the records
        // disappears without onDelete. Its row in meta_ stays until applyMetaMerge replaces the
        // rows.
        std::vector<SlateNoteRecord> notes;
        for (auto record : records) {
            auto id = Uuid::parse(record.id);
            if (!id) continue;
            record.id = id->lowercaseString();
            if (record.origin != "manual" && record.origin != "dictated" && record.origin != "captured")
                record.origin = "manual";
            notes.push_back(std::move(record));
        }
        notes_ = std::move(notes);
        ++merges;
    }
    void applyCollectionMerge(const std::vector<SlateCollectionRecord>& collections) override {
        collections_ = collections;
        ++merges;
    }
    void applyMetaMerge(const std::vector<SlateNoteMeta>& metas) override {
        meta_.clear();
        // Only the key is lower-cased; the row keeps its own spelling of noteID. Of two rows whose
        // ids differ only in case, the later one wins.
        for (const auto& row : metas) meta_[Text::lowercased(row.noteID)] = row;
        ++merges;
    }

    // --- Local operations ---
    Uuid create(std::string text) {
        const Uuid id = Uuid::random();
        const Date now = clock_.now();
        notes_.push_back({id.lowercaseString(), "", "manual", std::move(text), "manual", false, now, now});
        if (onMutate) onMutate();
        return id;
    }
    void edit(const Uuid& id, std::string text) {
        auto& record = note(id);
        record.text = std::move(text);
        record.modifiedAt = clock_.now();
        if (onMutate) onMutate();
    }
    void rename(const Uuid& id, std::string title) {
        auto& record = note(id);
        record.title = std::move(title);
        record.titleSource = "manual";
        record.modifiedAt = clock_.now();
        if (onMutate) onMutate();
    }
    void remove(const Uuid& id) {
        // The note's row goes with it. onDelete runs even if no note matched, and onMutate is not
        // called for a removal.
        std::erase_if(notes_, [&](const SlateNoteRecord& r) { return r.id == id.lowercaseString(); });
        meta_.erase(id.lowercaseString());
        if (onDelete) onDelete(id);
    }
    // A new collection; its id is an upper-case UUID text, as a store may hand it out.
    std::string addCollection(std::string name) {
        collections_.push_back({Uuid::random().uppercaseString(), std::move(name), clock_.now()});
        if (onOrgMutate) onOrgMutate();
        return collections_.back().id;
    }
    void renameCollection(const std::string& id, std::string name) {
        auto& record = collection(id);
        record.name = std::move(name);
        record.modifiedAt = clock_.now();
        if (onOrgMutate) onOrgMutate();
    }
    void deleteCollection(const std::string& id) {
        // Rows filed under the collection keep its id. The hook gets the id as the caller spelled
        // it, which may differ in case from the stored one.
        std::erase_if(collections_, [&](const SlateCollectionRecord& r) { return sameID(r.id, id); });
        if (onCollectionDelete) onCollectionDelete(id);
    }
    void file(const Uuid& noteID, std::optional<std::string> collectionID) {
        // The note need not exist, since metaRow makes the row. Passing nullopt takes the note out
        // of its collection and still sets a new time, so the removal counts as a change.
        auto& row = metaRow(noteID);
        row.collectionID = std::move(collectionID);
        row.collectionModifiedAt = clock_.now();
        if (onOrgMutate) onOrgMutate();
    }
    void pin(const Uuid& noteID, bool pinned) {
        // Filing, pinning and archiving each have their own time, so changing one does not make
        // the other two look newer.
        auto& row = metaRow(noteID);
        row.pinned = pinned;
        row.pinnedModifiedAt = clock_.now();
        if (onOrgMutate) onOrgMutate();
    }
    void archive(const Uuid& noteID, bool archived) {
        auto& row = metaRow(noteID);
        row.archived = archived;
        row.archivedModifiedAt = clock_.now();
        if (onOrgMutate) onOrgMutate();
    }

    const SlateNoteRecord* find(const Uuid& id) const {
        auto it = std::find_if(notes_.begin(), notes_.end(),
                               [&](const SlateNoteRecord& r) { return r.id == id.lowercaseString(); });
        // The pointer leads into notes_, so creating, removing or merging notes can leave it
        // dangling.
        return it == notes_.end() ? nullptr : &*it;
    }

    int merges = 0;

private:
    static bool sameID(const std::string& a, const std::string& b) { return Text::lowercased(a) == Text::lowercased(b); }
    SlateNoteRecord& note(const Uuid& id) {
        auto found = std::find_if(notes_.begin(), notes_.end(),
                                  [&](const SlateNoteRecord& r) { return r.id == id.lowercaseString(); });
        // Thrown before a field changes or a hook runs, so a test that names a wrong id fails at
        // the call itself.
        if (found == notes_.end()) throw std::logic_error("no such note");
        return *found;
    }
    SlateCollectionRecord& collection(const std::string& id) {
        auto found = std::find_if(collections_.begin(), collections_.end(),
                                  [&](const SlateCollectionRecord& r) { return sameID(r.id, id); });
        if (found == collections_.end()) throw std::logic_error("no such collection");
        return *found;
    }
    SlateNoteMeta& metaRow(const Uuid& noteID) {
        // An existing row is left as it is, so pin after file keeps the collection; only a new row
        // needs its noteID set.
        auto [it, added] = meta_.try_emplace(noteID.lowercaseString());
        if (added) it->second.noteID = noteID.lowercaseString();
        return it->second;
    }

    // Held by reference, so the clock must outlive the store.
    const Clock& clock_;
    std::vector<SlateNoteRecord> notes_;
    std::vector<SlateCollectionRecord> collections_;
    std::map<std::string, SlateNoteMeta> meta_;
};

} // namespace scrivet::test
