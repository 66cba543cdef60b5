#pragma once
// The Slate's two files: "slate.json", a compact JSON array of the notes with their versions, and
// "slate_org.json", one object with the collections and the organisation row of each note. Dates are
// seconds since 2001-01-01 00:00:00 UTC, ids upper-case UUID text (either case is read), and an
// absent optional has no key. Reading is strict: a missing required key, a wrong type, an unknown
// origin or label, a bad UUID or an out-of-range date makes the whole file undecodable.

#include "ScrivetCore/AccountData/SlateRecords.hpp"
#include "ScrivetCore/Store/SlateStore.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::SlateFiles {

inline constexpr std::string_view notesFile = "slate.json";
inline constexpr std::string_view orgFile = "slate_org.json";

// The most bytes either file may hold when read: room for a thousand long notes of 20 versions.
inline constexpr std::size_t maxFileBytes = 512 * 1024 * 1024;

// Throws std::invalid_argument for a date too far out to write.
std::string encodeNotes(const std::vector<SlateStore::Note>& notes);
// Throws ScrivetError decoding naming what is wrong.
std::vector<SlateStore::Note> decodeNotes(std::string_view bytes);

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

} // namespace scrivet::SlateFiles
