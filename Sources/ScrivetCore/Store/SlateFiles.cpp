/*
 * Translates notes and their organisation between memory and JSON text. Writing builds one
 * document and fails as a whole on a date out of range. Reading goes through parseBounded, which
 * checks the size before a tree is built, and then through one reader per kind of record. A reader
 * throws at the first bad field, and readEach decides what that costs: the whole read in the
 * decode functions, one element in the salvage functions, which count it in their report. The
 * legacy format has the strict form alone.
 */
#include "ScrivetCore/Store/SlateFiles.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace scrivet {

std::string_view toRaw(SlateStore::Origin origin) {
    switch (origin) {
    case SlateStore::Origin::manual: return "manual";
    case SlateStore::Origin::dictated: return "dictated";
    case SlateStore::Origin::captured: return "captured";
    }
    // Reached only by a value outside the enumerators, such as a cast integer, which is then
    // stored as "manual".
    return "manual";
}

std::string_view toRaw(SlateStore::VersionLabel label) {
    switch (label) {
    case SlateStore::VersionLabel::created: return "created";
    case SlateStore::VersionLabel::dictated: return "dictated";
    case SlateStore::VersionLabel::edited: return "edited";
    case SlateStore::VersionLabel::refined: return "refined";
    case SlateStore::VersionLabel::restored: return "restored";
    case SlateStore::VersionLabel::synced: return "synced";
    }
    return "edited";
}

// Searches through toRaw, so the spellings live in one place. A new origin must join this list
// too, or it would be written but not read back. The match is exact: "Manual" finds nothing.
template <> std::optional<SlateStore::Origin> fromRaw<SlateStore::Origin>(std::string_view raw) {
    for (auto origin : {SlateStore::Origin::manual, SlateStore::Origin::dictated, SlateStore::Origin::captured})
        if (toRaw(origin) == raw) return origin;
    return std::nullopt;
}

template <> std::optional<SlateStore::VersionLabel> fromRaw<SlateStore::VersionLabel>(std::string_view raw) {
    using L = SlateStore::VersionLabel;
    for (auto label : {L::created, L::dictated, L::edited, L::refined, L::restored, L::synced})
        if (toRaw(label) == raw) return label;
    return std::nullopt;
}

namespace SlateFiles {

namespace {

// Bounds the parsed form of a file: a thousand notes of 20 versions hold about 100,000 values.
constexpr std::size_t maxValues = 8'000'000;

// The limit holds on both sides of the reference date. The exception leaves the encoder, so a
// single date out of range means no text at all rather than a file with a bad number.
double dateNumber(Date date) {
    const double seconds = ReferenceDate::seconds(date);
    if (std::fabs(seconds) > ReferenceDate::maximumSeconds) throw std::invalid_argument("slate: date out of range");
    return seconds;
}

Date readDate(const Json& object, std::string_view key) {
    const auto date = ReferenceDate::fromSeconds(JsonField::number(object, key));
    if (!date) throw ScrivetError::decoding("slate: \"" + std::string(key) + "\" is out of range");
    return *date;
}

Uuid readUuid(const Json& object, std::string_view key) {
    const auto id = Uuid::parse(JsonField::string(object, key));
    if (!id) throw ScrivetError::decoding("slate: \"" + std::string(key) + "\" is not a UUID");
    return *id;
}

// Returns a reference into the caller's document, which must outlive its use.
const Json& readArray(const Json& object, std::string_view key) {
    const Json& value = JsonField::require(object, key);
    if (!value.is_array()) throw ScrivetError::decoding("slate: \"" + std::string(key) + "\" is not an array");
    return value;
}

// The byte count is compared first, so an oversized input is neither scanned nor parsed. This runs
// before any salvaging starts, so a file over either limit throws in the salvage functions too.
// The value limit is about eighty times the thousand-note example above.
Json parseBounded(std::string_view bytes) {
    if (bytes.size() > maxFileBytes || jsonValueCountBound(bytes) > maxValues)
        throw ScrivetError::decoding("slate: the file is too large");
    return parseJson(bytes);
}

Json versionJson(const SlateStore::Version& version) {
    Json object = {{"id", version.id.uppercaseString()},
                   {"label", toRaw(version.label)},
                   {"text", version.text},
                   {"at", dateNumber(version.at)}};
    // The key is left out when there is no raw text; readVersion reads it as optional, so absence
    // survives the round trip.
    if (version.raw) object["raw"] = *version.raw;
    return object;
}

Json noteJson(const SlateStore::Note& note) {
    Json versions = Json::array();
    for (const auto& version : note.versions) versions.push_back(versionJson(version));
    return {{"id", note.id.uppercaseString()},
            {"title", note.title},
            {"titleSource", note.titleSource},
            {"text", note.text},
            {"createdAt", dateNumber(note.createdAt)},
            {"modifiedAt", dateNumber(note.modifiedAt)},
            {"pinned", note.pinned},
            {"origin", toRaw(note.origin)},
            {"versions", std::move(versions)},
            {"appliedDurableTakeIDs", note.appliedDurableTakeIDs}};
}

SlateStore::Version readVersion(const Json& object) {
    JsonField::requireObject(object, "slate: version");
    SlateStore::Version version;
    version.id = readUuid(object, "id");
    decodeRaw(JsonField::require(object, "label"), version.label, "slate: version label");
    version.text = JsonField::string(object, "text");
    version.raw = JsonField::optionalString(object, "raw");
    version.at = readDate(object, "at");
    return version;
}

SlateStore::Note readNote(const Json& object) {
    JsonField::requireObject(object, "slate: note");
    SlateStore::Note note;
    note.id = readUuid(object, "id");
    note.title = JsonField::string(object, "title");
    // The one text field of a note that may be missing: it then reads as "manual", where a missing
    // title would fail the note.
    note.titleSource = JsonField::optionalString(object, "titleSource").value_or("manual");
    note.text = JsonField::string(object, "text");
    note.createdAt = readDate(object, "createdAt");
    note.modifiedAt = readDate(object, "modifiedAt");
    note.pinned = JsonField::boolean(object, "pinned");
    decodeRaw(JsonField::require(object, "origin"), note.origin, "slate: note origin");
    // Versions are read without salvaging: one bad version throws out of readNote, so a salvage
    // loses the whole note and not just that version.
    for (const Json& version : readArray(object, "versions")) note.versions.push_back(readVersion(version));
    // The contains() test must come first, because operator[] on a const object is undefined for a
    // missing key. Missing or null means an empty list; any other non-array throws in readArray.
    if (object.contains("appliedDurableTakeIDs") && !object["appliedDurableTakeIDs"].is_null()) {
        for (const Json& id : readArray(object, "appliedDurableTakeIDs")) {
            if (!id.is_string()) throw ScrivetError::decoding("slate: \"appliedDurableTakeIDs\" holds a non-string");
            note.appliedDurableTakeIDs.push_back(id.get<std::string>());
        }
    }
    return note;
}

// Reads every element of an array. Without `salvaged` the first bad element fails the whole read;
// with it, bad elements are left out and counted.
template <class Read> auto readEach(const Json& array, const Read& read, SalvageReport* salvaged) {
    // The decltype only names the reader's result type; nothing is read here.
    std::vector<decltype(read(array))> values;
    values.reserve(array.size());
    for (const Json& element : array) {
        if (!salvaged) {
            values.push_back(read(element));
            continue;
        }
        // A reader that throws adds nothing, so the survivors keep their order: of three elements
        // with a bad second, the first and third are returned and one drop is reported. Only
        // ScrivetError is salvaged; anything else still ends the read.
        try {
            values.push_back(read(element));
        } catch (const ScrivetError& error) {
            salvaged->drop(error.text());
        }
    }
    return values;
}

const Json& notesArray(const Json& document) {
    if (!document.is_array()) throw ScrivetError::decoding("slate: the notes file is not an array");
    return document;
}

SlateCollectionRecord readCollection(const Json& object) {
    JsonField::requireObject(object, "slate: collection");
    return {JsonField::string(object, "id"), JsonField::string(object, "name"), readDate(object, "modifiedAt")};
}

// The values are matched to the struct's fields by position. Several share a type, so two swapped
// dates or switches would still compile; keep this order in step with the struct.
SlateNoteMeta readMeta(const Json& object) {
    JsonField::requireObject(object, "slate: note organisation");
    return {JsonField::string(object, "noteID"), JsonField::optionalString(object, "collectionID"),
            readDate(object, "collectionModifiedAt"), JsonField::boolean(object, "pinned"),
            readDate(object, "pinnedModifiedAt"), JsonField::boolean(object, "archived"),
            readDate(object, "archivedModifiedAt")};
}

// Both lists are required; salvaging, a list that is missing or no array is read as empty and counted.
Organisation readOrganisation(const Json& document, SalvageReport* salvaged) {
    // Not salvaged: a document that is no object fails the read in either mode.
    JsonField::requireObject(document, "slate: the organisation file");
    // Gives a pointer into the document, or null for a list that was dropped, which the callers
    // below skip. The return type is spelled out because the pointer and nullptr returns would not
    // deduce to one type.
    const auto list = [&](std::string_view key) -> const Json* {
        if (!salvaged) return &readArray(document, key);
        try {
            return &readArray(document, key);
        } catch (const ScrivetError& error) {
            salvaged->drop(error.text());
            return nullptr;
        }
    };
    Organisation organisation;
    if (const Json* collections = list("collections")) organisation.collections = readEach(*collections, readCollection, salvaged);
    if (const Json* rows = list("meta")) organisation.meta = metaByNote(readEach(*rows, readMeta, salvaged));
    return organisation;
}

} // namespace

std::string encodeNotes(const std::vector<SlateStore::Note>& notes) {
    Json array = Json::array();
    for (const auto& note : notes) array.push_back(noteJson(note));
    return dumpJson(array);
}

// Gives the same text as the overload above without copying the notes first. The pointers must not
// be null.
std::string encodeNotes(const std::vector<std::shared_ptr<const SlateStore::Note>>& notes) {
    Json array = Json::array();
    for (const auto& note : notes) array.push_back(noteJson(*note));
    return dumpJson(array);
}

std::vector<SlateStore::Note> decodeNotes(std::string_view bytes) {
    // The parsed document is a temporary that lives until the end of this statement, long enough
    // for the reference notesArray passes on. Binding that reference to a name first would leave
    // it dangling.
    return readEach(notesArray(parseBounded(bytes)), readNote, nullptr);
}

Salvaged<std::vector<SlateStore::Note>> salvageNotes(std::string_view bytes) {
    Salvaged<std::vector<SlateStore::Note>> salvaged;
    // The same object serves as the report and as the holder of the value, so the drops travel
    // with the notes that were kept.
    salvaged.value = readEach(notesArray(parseBounded(bytes)), readNote, &salvaged);
    return salvaged;
}

std::map<std::string, SlateNoteMeta> metaByNote(const std::vector<SlateNoteMeta>& rows) {
    std::map<std::string, SlateNoteMeta> meta;
    for (auto& row : SlateMetaMerge::merge({}, rows)) {
        // The key is copied out before the row is moved, since the move may empty the row's own
        // noteID. Should two rows share a key, emplace keeps the first.
        std::string key = row.noteID;
        meta.emplace(std::move(key), std::move(row));
    }
    return meta;
}

std::string encodeOrganisation(const std::vector<SlateCollectionRecord>& collections,
                               const std::map<std::string, SlateNoteMeta>& meta) {
    Json collectionArray = Json::array();
    for (const auto& collection : collections)
        collectionArray.push_back(
            {{"id", collection.id}, {"name", collection.name}, {"modifiedAt", dateNumber(collection.modifiedAt)}});
    Json metaArray = Json::array();
    // Rows come out in key order. The key itself is not written; reading rebuilds it from noteID,
    // so the two must agree for an entry to keep its place.
    for (const auto& [key, row] : meta) {
        Json object = {{"noteID", row.noteID},
                       {"collectionModifiedAt", dateNumber(row.collectionModifiedAt)},
                       {"pinned", row.pinned},
                       {"pinnedModifiedAt", dateNumber(row.pinnedModifiedAt)},
                       {"archived", row.archived},
                       {"archivedModifiedAt", dateNumber(row.archivedModifiedAt)}};
        if (row.collectionID) object["collectionID"] = *row.collectionID;
        metaArray.push_back(std::move(object));
    }
    return dumpJson(Json{{"collections", std::move(collectionArray)}, {"meta", std::move(metaArray)}});
}

Organisation decodeOrganisation(std::string_view bytes) {
    return readOrganisation(parseBounded(bytes), nullptr);
}

Salvaged<Organisation> salvageOrganisation(std::string_view bytes) {
    Salvaged<Organisation> salvaged;
    // Lists, collections and rows share one report: a missing "collections" and two bad rows in
    // "meta" make three drops.
    salvaged.value = readOrganisation(parseBounded(bytes), &salvaged);
    return salvaged;
}

// Strict throughout: one bad entry fails the read. Entries keep the order of the file, and
// duplicates are not removed.
std::vector<LegacyEntry> decodeLegacy(std::string_view bytes) {
    const Json document = parseBounded(bytes);
    if (!document.is_array()) throw ScrivetError::decoding("slate: the legacy notes file is not an array");
    std::vector<LegacyEntry> entries;
    entries.reserve(document.size());
    for (const Json& object : document) {
        JsonField::requireObject(object, "slate: legacy entry");
        entries.push_back({readUuid(object, "id"), JsonField::string(object, "text"), readDate(object, "createdAt"),
                           JsonField::boolean(object, "caught")});
    }
    return entries;
}

} // namespace SlateFiles

} // namespace scrivet
