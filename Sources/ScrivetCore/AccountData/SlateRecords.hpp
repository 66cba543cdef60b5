#pragma once
// The Slate at the sync boundary: a note, a collection and a note's organisation (collection,
// pinned, archived, each with its own stamp), the deltas of one pull of each table, and their
// merges. The note merge keeps a manual title over an automatic one.

#include "ScrivetCore/Support/Date.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace scrivet {

struct SlateNoteRecord {
    std::string id;
    std::string title;
    std::string titleSource; // "manual" or "auto"
    std::string text;
    std::string origin; // "manual", "dictated" or "captured"
    bool pinned = false;
    Date createdAt{};
    Date modifiedAt{};
    bool operator==(const SlateNoteRecord&) const = default;
};

struct SlateDelta {
    std::vector<SlateNoteRecord> notes;
    std::vector<std::string> deletedIDs; // as received
    std::optional<std::string> watermark;
    bool operator==(const SlateDelta&) const = default;
};

namespace SlateMerge {
std::vector<SlateNoteRecord> normalized(const std::vector<SlateNoteRecord>& records);
std::vector<SlateNoteRecord> merge(const std::vector<SlateNoteRecord>& local,
                                   const std::vector<SlateNoteRecord>& remoteNotes,
                                   const std::vector<std::string>& remoteDeleted,
                                   const std::set<std::string>& pendingLocalDeletes);
} // namespace SlateMerge

struct SlateCollectionRecord {
    std::string id;
    std::string name;
    Date modifiedAt{};
    bool operator==(const SlateCollectionRecord&) const = default;
};

struct SlateCollectionDelta {
    std::vector<SlateCollectionRecord> collections;
    std::vector<std::string> deletedIDs;
    std::optional<std::string> watermark;
    bool operator==(const SlateCollectionDelta&) const = default;
};

namespace SlateCollectionMerge {
std::vector<SlateCollectionRecord> normalized(const std::vector<SlateCollectionRecord>& records);
std::vector<SlateCollectionRecord> merge(const std::vector<SlateCollectionRecord>& local,
                                         const std::vector<SlateCollectionRecord>& remoteCollections,
                                         const std::vector<std::string>& remoteDeleted,
                                         const std::set<std::string>& pendingLocalDeletes);
} // namespace SlateCollectionMerge

struct SlateNoteMeta {
    std::string noteID;
    std::optional<std::string> collectionID;
    Date collectionModifiedAt{};
    bool pinned = false;
    Date pinnedModifiedAt{};
    bool archived = false;
    Date archivedModifiedAt{};
    bool operator==(const SlateNoteMeta&) const = default;

    // The stamp of a fact never set: 1970-01-01T00:00:00Z.
    static constexpr Date epoch{};
};

struct SlateMetaDelta {
    std::vector<SlateNoteMeta> metas;
    std::optional<std::string> watermark;
    bool operator==(const SlateMetaDelta&) const = default;
};

namespace SlateMetaMerge {
// Each fact by its own stamp; `b` wins ties.
SlateNoteMeta mergeOne(const SlateNoteMeta& a, const SlateNoteMeta& b);
// One row per lower-cased note id, local rows first, remote rows added after them.
std::vector<SlateNoteMeta> merge(const std::vector<SlateNoteMeta>& local, const std::vector<SlateNoteMeta>& remote);
} // namespace SlateMetaMerge

} // namespace scrivet
