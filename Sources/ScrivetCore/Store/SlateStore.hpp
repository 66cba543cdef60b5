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
#include <variant>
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

    // Which notes the library lists: every unarchived note, the unfiled ones, the archived ones, or
    // the unarchived notes of one collection (its id compared exactly).
    struct LibraryScope {
        struct All {
            bool operator==(const All&) const = default;
        };
        struct Inbox {
            bool operator==(const Inbox&) const = default;
        };
        struct Archived {
            bool operator==(const Archived&) const = default;
        };
        struct Collection {
            std::string id;
            bool operator==(const Collection&) const = default;
        };
        std::variant<All, Inbox, Archived, Collection> value;

        static LibraryScope all() { return {All{}}; }
        static LibraryScope inbox() { return {Inbox{}}; }
        static LibraryScope archived() { return {Archived{}}; }
        static LibraryScope collection(std::string id) { return {Collection{std::move(id)}}; }
        bool operator==(const LibraryScope&) const = default;
    };

    // The title a note shows in the library: its title trimmed of spaces and tabs, else its first
    // non-blank line trimmed and cut to 40 characters, else "Untitled".
    static std::string derivedTitle(const Note& note);

    // Whether the store holds no note.
    virtual bool notesEmpty() const = 0;
    // The collections, in the store's order.
    virtual const std::vector<SlateCollectionRecord>& collections() const = 0;
    // The organisation of each note, keyed by the lower-cased note id.
    virtual const std::map<std::string, SlateNoteMeta>& meta() const = 0;

    // The notes as sync records, in stored order: the id as lower-cased UUID text, the origin as its
    // raw value, `pinned` always false (the pin travels in the organisation row).
    virtual std::vector<SlateNoteRecord> syncRecords() const = 0;
    // Rebuilds the notes from the merged records, in their order; a local note without a record is
    // dropped, a changed text adds a "synced" version. When no note changed and none came or went,
    // nothing is published or written, whatever the order. Calls no hook.
    virtual void applySyncMerge(const std::vector<SlateNoteRecord>& records) = 0;
    // Replaces the collections with the merged list and saves them, unless they are already equal in
    // order. Calls no hook.
    virtual void applyCollectionMerge(const std::vector<SlateCollectionRecord>& collections) = 0;
    // Replaces the organisation of the notes with the merged rows (keyed by their lower-cased note
    // id, a later row of one key replacing an earlier one) and saves it, unless it is already so.
    // Calls no hook.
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
