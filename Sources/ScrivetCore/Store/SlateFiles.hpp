#pragma once
// The Slate's two files: "slate.json", a compact JSON array of the notes with their versions, and
// "slate_org.json", one object with the collections and the organisation row of each note; and the
// older single-list file "scratchpad.json", only ever read to migrate it. Dates are seconds since
// 2001-01-01 00:00:00 UTC, ids upper-case UUID text (either case is read), and an absent optional has
// no key. Each entry is read strictly: a missing required key, a wrong type, an unknown origin or
// label, a bad UUID or an out-of-range date makes the entry undecodable. The strict readers reject the
// whole file for one bad entry; the salvaging readers keep the good entries and count the bad ones.

#include "ScrivetCore/AccountData/SlateRecords.hpp"
#include "ScrivetCore/Store/SlateStore.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::SlateFiles {

inline constexpr std::string_view notesFile = "slate.json";
inline constexpr std::string_view orgFile = "slate_org.json";
inline constexpr std::string_view legacyFile = "scratchpad.json";
// What the legacy file is renamed to once its notes are in "slate.json", so that it is never migrated
// again (into another account after a sign-out, say).
inline constexpr std::string_view migratedLegacyFile = "scratchpad.json.migrated";

// The most bytes either file may hold when read: room for a thousand long notes of 20 versions.
inline constexpr std::size_t maxFileBytes = 512 * 1024 * 1024;

// Throws std::invalid_argument for a date too far out to write.
std::string encodeNotes(const std::vector<SlateStore::Note>& notes);
// The same bytes from shared notes (a background write's snapshot).
std::string encodeNotes(const std::vector<std::shared_ptr<const SlateStore::Note>>& notes);
// Throws ScrivetError decoding naming what is wrong.
std::vector<SlateStore::Note> decodeNotes(std::string_view bytes);

// How many entries a salvaging read dropped, and why the first one was.
struct SalvageReport {
    std::size_t dropped = 0;
    std::string firstError; // empty when nothing was dropped
    void drop(const std::string& error) {
        if (dropped++ == 0) firstError = error;
    }
};
// What a salvaging read kept.
template <class T> struct Salvaged : SalvageReport {
    T value;
};

// The notes that decode, in file order. Throws ScrivetError decoding when the bytes are no JSON array.
Salvaged<std::vector<SlateStore::Note>> salvageNotes(std::string_view bytes);

struct Organisation {
    std::vector<SlateCollectionRecord> collections;
    std::map<std::string, SlateNoteMeta> meta; // keyed by the lower-cased note id
    bool operator==(const Organisation&) const = default;
};

// One row per note keyed by its lower-cased id (collection ids lower-cased too); rows of one note
// merge fact by fact, a later row winning ties.
std::map<std::string, SlateNoteMeta> metaByNote(const std::vector<SlateNoteMeta>& rows);

// Throws std::invalid_argument for a date too far out to write.
std::string encodeOrganisation(const std::vector<SlateCollectionRecord>& collections,
                               const std::map<std::string, SlateNoteMeta>& meta);
// The rows read as metaByNote keeps them. Throws ScrivetError decoding naming what is wrong.
Organisation decodeOrganisation(std::string_view bytes);
// The collections and rows that decode; a missing or mistyped list counts as one dropped entry. Throws
// ScrivetError decoding when the bytes are no JSON object.
Salvaged<Organisation> salvageOrganisation(std::string_view bytes);

// One entry of the legacy file: a note's text; `caught` marks a take whose insertion failed.
struct LegacyEntry {
    Uuid id;
    std::string text;
    Date createdAt{};
    bool caught = false;
    bool operator==(const LegacyEntry&) const = default;
};
// The legacy file, strictly: every entry needs "id", "text", "createdAt" and "caught". Throws
// ScrivetError decoding naming what is wrong.
std::vector<LegacyEntry> decodeLegacy(std::string_view bytes);

} // namespace scrivet::SlateFiles
