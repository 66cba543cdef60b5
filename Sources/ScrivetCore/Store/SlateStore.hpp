#pragma once
// The Slate's notes store as the sync engine sees it: the three synced lists (notes, collections, the
// organisation of each note), the merges a pull applies to them, and the hooks through which the
// store reports local changes.

#include "ScrivetCore/AccountData/SlateRecords.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/RawValue.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// Thread safety: none. The store belongs to the main queue, like the sync engine that reads it; its
// hooks are called there.
class SlateStore {
public:
    virtual ~SlateStore() = default;

    // How a note came to be: made in the Slate, by a dictation into it, or a take caught when its
    // insertion failed.
    enum class Origin { manual, dictated, captured };
    // What produced a version's text.
    enum class VersionLabel { created, dictated, edited, refined, restored, synced };

    // One state of a note's text.
    struct Version {
        Uuid id;
        VersionLabel label = VersionLabel::edited;
        std::string text;
        std::optional<std::string> raw; // the take's transcript before clean-up, when a take made it
        Date at{};
        bool operator==(const Version&) const = default;
    };

    // A note with its last versions, oldest first.
    struct Note {
        Uuid id;
        std::string title;
        std::string titleSource = "manual"; // "manual" or "auto"
        std::string text;
        Date createdAt{};
        Date modifiedAt{};
        bool pinned = false; // the flag of the synced row; the pin the user sees is the organisation's
        Origin origin = Origin::manual;
        std::vector<Version> versions;
        std::vector<std::string> appliedDurableTakeIDs; // recovered takes already landed here
        bool operator==(const Note&) const = default;
    };
    // The most versions a note keeps.
    static constexpr std::size_t maxVersions = 20;

    // Whether the store holds no note.
    virtual bool notesEmpty() const = 0;
    // The collections, in the store's order.
    virtual const std::vector<SlateCollectionRecord>& collections() const = 0;
    // The organisation of each note, keyed by the lower-cased note id.
    virtual const std::map<std::string, SlateNoteMeta>& meta() const = 0;

    // The notes as sync records: the id as lower-cased UUID text, the origin as its raw value.
    virtual std::vector<SlateNoteRecord> syncRecords() const = 0;
    // Rebuilds the notes from the merged records, in their order; a local note without a record is
    // dropped. Calls no hook.
    virtual void applySyncMerge(const std::vector<SlateNoteRecord>& records) = 0;
    // Replaces the collections with the merged list and saves them. Calls no hook.
    virtual void applyCollectionMerge(const std::vector<SlateCollectionRecord>& collections) = 0;
    // Replaces the organisation of the notes with the merged rows (keyed by their lower-cased note
    // id) and saves it. Calls no hook.
    virtual void applyMetaMerge(const std::vector<SlateNoteMeta>& metas) = 0;

    // Called after a note changed here.
    std::function<void()> onMutate;
    // Called after a note was deleted here, with its id.
    std::function<void(const Uuid& noteID)> onDelete;
    // Called after the organisation (collections, filing, pins, archive) changed here.
    std::function<void()> onOrgMutate;
    // Called after a collection was deleted here, with its id.
    std::function<void(const std::string& collectionID)> onCollectionDelete;
};

std::string_view toRaw(SlateStore::Origin origin);
std::string_view toRaw(SlateStore::VersionLabel label);
template <> std::optional<SlateStore::Origin> fromRaw<SlateStore::Origin>(std::string_view raw);
template <> std::optional<SlateStore::VersionLabel> fromRaw<SlateStore::VersionLabel>(std::string_view raw);

} // namespace scrivet
