/*
 * Combines local and remote copies of notes, collections and note organisation into one list of
 * each kind. Notes and collections leave the work to the shared helpers of RecordMerge, and notes
 * also pass in a rule about titles. Note organisation is merged here fact by fact, so one
 * resulting row can hold values from both sides. No call leaves state behind: each result is built
 * from the arguments alone.
 */
#include "ScrivetCore/AccountData/SlateRecords.hpp"

#include "ScrivetCore/AccountData/RecordMerge.hpp"
#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

namespace {

// An automatically titled winner keeps the other side's non-blank manual title.
struct KeepManualTitle {
    SlateNoteRecord operator()(SlateNoteRecord winner, const SlateNoteRecord& other) const {
        // The trim is only a test: the title is copied as it stands, blanks at its ends included.
        // Text, dates and the pin stay the winner's.
        if (winner.titleSource == "auto" && other.titleSource == "manual" && !Text::trimmed(other.title).empty()) {
            winner.title = other.title;
            winner.titleSource = "manual";
        }
        return winner;
    }
};

} // namespace

std::vector<SlateNoteRecord> SlateMerge::normalized(const std::vector<SlateNoteRecord>& records) {
    return detail::normalizedRecords(records);
}

std::vector<SlateNoteRecord> SlateMerge::merge(const std::vector<SlateNoteRecord>& local,
                                               const std::vector<SlateNoteRecord>& remoteNotes,
                                               const std::vector<std::string>& remoteDeleted,
                                               const std::set<std::string>& pendingLocalDeletes) {
    return detail::mergedRecords(local, remoteNotes, remoteDeleted, pendingLocalDeletes, KeepManualTitle{});
}

std::vector<SlateCollectionRecord> SlateCollectionMerge::normalized(const std::vector<SlateCollectionRecord>& records) {
    return detail::normalizedRecords(records);
}

std::vector<SlateCollectionRecord> SlateCollectionMerge::merge(const std::vector<SlateCollectionRecord>& local,
                                                               const std::vector<SlateCollectionRecord>& remoteCollections,
                                                               const std::vector<std::string>& remoteDeleted,
                                                               const std::set<std::string>& pendingLocalDeletes) {
    return detail::mergedRecords(local, remoteCollections, remoteDeleted, pendingLocalDeletes);
}

SlateNoteMeta SlateMetaMerge::mergeOne(const SlateNoteMeta& a, const SlateNoteMeta& b) {
    // The note id is taken from `a` without a check, so both rows must belong to the same note.
    SlateNoteMeta result = a;
    // With collection stamps 10 and 15 and pin stamps 20 and 5, the result has b's collection and
    // a's pin. Each value moves together with its stamp, so a later merge still compares the right
    // age. A newer row without a collection clears the older one's.
    if (b.collectionModifiedAt >= a.collectionModifiedAt) {
        result.collectionID = b.collectionID;
        result.collectionModifiedAt = b.collectionModifiedAt;
    }
    if (b.pinnedModifiedAt >= a.pinnedModifiedAt) {
        result.pinned = b.pinned;
        result.pinnedModifiedAt = b.pinnedModifiedAt;
    }
    if (b.archivedModifiedAt >= a.archivedModifiedAt) {
        result.archived = b.archived;
        result.archivedModifiedAt = b.archivedModifiedAt;
    }
    return result;
}

std::vector<SlateNoteMeta> SlateMetaMerge::merge(const std::vector<SlateNoteMeta>& local,
                                                 const std::vector<SlateNoteMeta>& remote) {
    detail::OrderedRecords<SlateNoteMeta> table;
    table.byID.reserve(local.size() + remote.size());
    // Takes the row by value because both ids are lower-cased before the lookup; otherwise two
    // spellings of one id would give two rows.
    const auto add = [&](SlateNoteMeta row) {
        row.noteID = detail::lowerRecordID(row.noteID);
        if (row.collectionID) row.collectionID = detail::lowerRecordID(*row.collectionID);
        auto it = table.byID.find(row.noteID);
        if (it == table.byID.end()) {
            table.order.push_back(row.noteID);
            table.byID.emplace(row.noteID, std::move(row));
        } else {
            // The row already in the table is `a`, so the later one wins equal stamps: remote over
            // local, and the later of two duplicates within one list.
            it->second = mergeOne(it->second, row);
        }
    };
    for (const auto& row : local) add(row);
    for (const auto& row : remote) add(row);
    return table.take();
}

} // namespace scrivet
