// The Slate tables: notes ("slate_notes"), collections ("slate_collections") and per-note
// organisation ("slate_note_meta"): rows in both directions, delta pulls, fingerprinted pushes in
// batches of 500 (each table's rows share one key set) and tombstones of notes and collections.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include "ScrivetCore/AccountData/RecordMerge.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

namespace {

constexpr const char* notesTable = "rest/v1/slate_notes";
// The conflict columns decide which stored row an upsert replaces, so the rows built below must
// carry the same key: "id" for notes and collections, "note_id" for organisation rows.
constexpr const char* notesUpsertPath = "rest/v1/slate_notes?on_conflict=user_id,id";
constexpr const char* collectionsTable = "rest/v1/slate_collections";
constexpr const char* collectionsUpsertPath = "rest/v1/slate_collections?on_conflict=user_id,id";
constexpr const char* metaTable = "rest/v1/slate_note_meta";
constexpr const char* metaUpsertPath = "rest/v1/slate_note_meta?on_conflict=user_id,note_id";

// The pointer leads into the row and is valid only while that row lives. A key that holds JSON
// null still gives a pointer, so callers test the type as well.
const nlohmann::json* member(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
}

// The fallback covers a missing key, a null and a value of another type alike.
std::string textOr(const nlohmann::json& row, const char* key, const char* fallback) {
    const auto* value = member(row, key);
    return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

// Only a JSON true counts. A missing key, a null or the number 1 reads as false.
bool boolOr(const nlohmann::json& row, const char* key) {
    const auto* value = member(row, key);
    return value && value->is_boolean() && value->get<bool>();
}

// Builds the path of one page. The key column breaks ties between rows with one updated_at, which
// keeps the order steady while the offset moves on: with limit 500, offsets 0, 500 and 1000 give
// the first three pages.
std::string deltaPath(const char* table, const char* key, const std::optional<std::string>& since, int limit,
                      std::size_t offset) {
    std::string path = std::string(table) + "?select=*&order=updated_at.asc," + key + ".asc&limit=" +
                       std::to_string(limit) + "&offset=" + std::to_string(offset);
    // An empty watermark counts as none and asks for the whole table. The comparison is strict, so
    // rows stamped exactly with the watermark are not asked for again. The stamp is encoded
    // because a "+" in its zone offset could otherwise be read as a space in the query.
    if (since && !since->empty()) path += "&updated_at=gt." + percentEncoded(*since);
    return path;
}

} // namespace

// A missing member is passed on as JSON null, so absent and null dates are read the same way.
Date SupabaseSync::syncDate(const nlohmann::json* value, Date now) {
    return readWireDate(value ? *value : nlohmann::json(), now);
}

std::string SupabaseSync::slateDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset) {
    return deltaPath(notesTable, "id", since, limit, offset);
}
std::string SupabaseSync::slateCollectionsDeltaPath(const std::optional<std::string>& since, int limit,
                                                    std::size_t offset) {
    return deltaPath(collectionsTable, "id", since, limit, offset);
}
// Organisation rows are keyed by the note they belong to, so "note_id" takes the place of "id" as
// the tie-breaker.
std::string SupabaseSync::slateMetaDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset) {
    return deltaPath(metaTable, "note_id", since, limit, offset);
}

// Only a missing or non-string id rejects the row, because nothing could be matched to it later.
// Each other field falls back to a default, so a partly filled row still becomes a note. The
// "deleted" flag is not looked at here: slateDelta takes the deleted keys from the pull itself.
std::optional<SlateNoteRecord> SupabaseSync::slateNote(const nlohmann::json& row, Date now) {
    if (!row.is_object()) return std::nullopt;
    const auto* id = member(row, "id");
    if (!id || !id->is_string()) return std::nullopt;
    SlateNoteRecord note;
    note.id = id->get<std::string>();
    note.title = textOr(row, "title", "");
    note.titleSource = textOr(row, "title_source", "manual");
    note.text = textOr(row, "text", "");
    note.origin = textOr(row, "origin", "manual");
    note.pinned = boolOr(row, "pinned");
    note.createdAt = syncDate(member(row, "created_at"), now);
    note.modifiedAt = syncDate(member(row, "modified_at"), now);
    return note;
}

// As with notes, the id is the one required field; a missing name becomes an empty one.
std::optional<SlateCollectionRecord> SupabaseSync::slateCollection(const nlohmann::json& row, Date now) {
    if (!row.is_object()) return std::nullopt;
    const auto* id = member(row, "id");
    if (!id || !id->is_string()) return std::nullopt;
    return SlateCollectionRecord{id->get<std::string>(), textOr(row, "name", ""), syncDate(member(row, "modified_at"), now)};
}

std::optional<SlateNoteMeta> SupabaseSync::slateMeta(const nlohmann::json& row, Date now) {
    if (!row.is_object()) return std::nullopt;
    const auto* noteID = member(row, "note_id");
    if (!noteID || !noteID->is_string()) return std::nullopt;
    SlateNoteMeta meta;
    meta.noteID = noteID->get<std::string>();
    // A null or missing collection_id leaves the field unset, which stands for a note in no
    // collection. slateMetaRow writes that state back as null.
    if (const auto* collection = member(row, "collection_id"); collection && collection->is_string())
        meta.collectionID = collection->get<std::string>();
    // Collection, pin and archive state each have a date of their own, so each pair is read and
    // written separately.
    meta.collectionModifiedAt = syncDate(member(row, "collection_modified_at"), now);
    meta.pinned = boolOr(row, "pinned");
    meta.pinnedModifiedAt = syncDate(member(row, "pinned_modified_at"), now);
    meta.archived = boolOr(row, "archived");
    meta.archivedModifiedAt = syncDate(member(row, "archived_modified_at"), now);
    return meta;
}

// "deleted" is written out as false, so that a pushed row is marked live even where
// deleteSlateNote had set the flag under the same id. Keep the keys the same for each note, since
// many rows travel in one batch.
nlohmann::json SupabaseSync::slateRow(const SlateNoteRecord& note) {
    return {{"id", note.id},
            {"title", note.title},
            {"title_source", note.titleSource},
            {"text", note.text},
            {"origin", note.origin},
            {"pinned", note.pinned},
            {"created_at", wireDate(note.createdAt)},
            {"modified_at", wireDate(note.modifiedAt)},
            {"deleted", false}};
}

nlohmann::json SupabaseSync::slateCollectionRow(const SlateCollectionRecord& collection) {
    return {{"id", collection.id},
            {"name", collection.name},
            {"modified_at", wireDate(collection.modifiedAt)},
            {"deleted", false}};
}

// The ids are lower-cased here because pushSlateNoteMeta passes its records on as they come,
// without the normalizing pass that notes and collections go through. An unset collection is sent
// as an explicit null: leaving the key out would break the shared key set of a batch and would not
// say that the note had left its collection.
nlohmann::json SupabaseSync::slateMetaRow(const SlateNoteMeta& meta) {
    return {{"note_id", detail::lowerRecordID(meta.noteID)},
            {"collection_id",
             meta.collectionID ? nlohmann::json(detail::lowerRecordID(*meta.collectionID)) : nlohmann::json(nullptr)},
            {"collection_modified_at", wireDate(meta.collectionModifiedAt)},
            {"pinned", meta.pinned},
            {"pinned_modified_at", wireDate(meta.pinnedModifiedAt)},
            {"archived", meta.archived},
            {"archived_modified_at", wireDate(meta.archivedModifiedAt)}};
}

// The id is left out because fingerprints are stored under it. The fields mixed in and their order
// are part of the stored value: after a change to either, fingerprints from earlier pushes no
// longer match and pushInBatches sends the notes again.
std::string SupabaseSync::slateRowFingerprint(const SlateNoteRecord& note) {
    RowFingerprint hash;
    hash.mix(note.title);
    // A "manual" source adds nothing, so such a note hashes as if the field did not exist. Mixing
    // it in for each note would change the fingerprints of all manual notes.
    if (note.titleSource != "manual") hash.mix(note.titleSource);
    return hash.mix(note.text).mix(note.origin).mixBool(note.pinned).mixDate(note.createdAt).mixDate(note.modifiedAt).hex();
}

std::string SupabaseSync::slateCollectionFingerprint(const SlateCollectionRecord& collection) {
    return RowFingerprint().mix(collection.name).mixDate(collection.modifiedAt).hex();
}

// An unset collection hashes like an empty id. The three dates are mixed in too, so a new date
// alone is enough to have the row sent again.
std::string SupabaseSync::slateMetaFingerprint(const SlateNoteMeta& meta) {
    return RowFingerprint()
        .mix(meta.collectionID.value_or(""))
        .mixDate(meta.collectionModifiedAt)
        .mixBool(meta.pinned)
        .mixDate(meta.pinnedModifiedAt)
        .mixBool(meta.archived)
        .mixDate(meta.archivedModifiedAt)
        .hex();
}

// Rows that slateNote rejects are dropped without an error, while the deleted keys and the
// watermark are taken over unchanged. A rejected row therefore does not hold the watermark back.
SlateDelta SupabaseSync::slateDelta(const RestDelta& pulled, Date now) {
    SlateDelta result{{}, pulled.deletedKeys, pulled.watermark};
    for (const auto& row : pulled.rows)
        if (auto note = slateNote(row, now)) result.notes.push_back(std::move(*note));
    return result;
}

SlateCollectionDelta SupabaseSync::slateCollectionDelta(const RestDelta& pulled, Date now) {
    SlateCollectionDelta result{{}, pulled.deletedKeys, pulled.watermark};
    for (const auto& row : pulled.rows)
        if (auto collection = slateCollection(row, now)) result.collections.push_back(std::move(*collection));
    return result;
}

// The passed watermark is only the fallback. The last row's updated_at replaces it, which is right
// only while the rows arrive in ascending order, as deltaPath requests. The stamp is read from the
// raw row, so it counts even if slateMeta rejects that row. With no rows the passed watermark
// stays.
SlateMetaDelta SupabaseSync::slateMetaDelta(const std::vector<nlohmann::json>& rows,
                                            const std::optional<std::string>& watermark, Date now) {
    SlateMetaDelta result{{}, watermark};
    if (!rows.empty())
        if (const auto* stamp = member(rows.back(), "updated_at"); stamp && stamp->is_string())
            result.watermark = stamp->get<std::string>();
    for (const auto& row : rows)
        if (auto meta = slateMeta(row, now)) result.metas.push_back(std::move(*meta));
    return result;
}

SlateDelta SupabaseSync::pullSlateDelta(const std::optional<std::string>& since, CancelToken token) const {
    // The time is taken once, before the request, so that all rows of this pull are read against
    // the same moment however long the transfer takes.
    const Date at = now();
    return slateDelta(deltaPull(notesTable, "id", since, [](const nlohmann::json&) { return true; }, token), at);
}

SlateCollectionDelta SupabaseSync::pullSlateCollectionsDelta(const std::optional<std::string>& since,
                                                             CancelToken token) const {
    const Date at = now();
    return slateCollectionDelta(deltaPull(collectionsTable, "id", since, [](const nlohmann::json&) { return true; }, token),
                                at);
}

SlateMetaDelta SupabaseSync::pullSlateMetaDelta(const std::optional<std::string>& since, CancelToken token) const {
    const Date at = now();
    // Only the rows and the watermark are used further, as SlateMetaDelta is built without deleted
    // keys.
    auto pulled = deltaPull(metaTable, "note_id", since, [](const nlohmann::json&) { return true; }, token, false);
    return slateMetaDelta(pulled.rows, pulled.watermark, at);
}

namespace {

template <class Record, class Fingerprint, class Key, class Row>
SupabaseSync::Fingerprints pushInBatches(const SupabaseSync& sync, const std::vector<Record>& records,
                                         const SupabaseSync::Fingerprints& lastPushed, const char* path,
                                         Fingerprint fingerprintOf, Key keyOf, Row rowOf, const CancelToken& token) {
    // Holds the fingerprints of all given records, changed or not, so the caller can put it in
    // place of lastPushed. Records no longer in the list drop out. It is returned only after the
    // last batch: if an upsert throws or the push is cancelled, the caller gets nothing new, and
    // batches already sent go out again next time, landing on the same keys.
    SupabaseSync::Fingerprints result;
    // These pointers lead into records, which must stay alive and unchanged until the last batch
    // is built. The temporary lists passed by pushSlateNotes and pushSlateCollections live until
    // the call ends.
    std::vector<const Record*> changed;
    for (const auto& record : records) {
        auto fingerprint = fingerprintOf(record);
        const auto key = keyOf(record);
        auto stored = lastPushed.find(key);
        // A record is sent if its key was never pushed or if its content differs from the last
        // push.
        if (stored == lastPushed.end() || stored->second != fingerprint) changed.push_back(&record);
        result[key] = std::move(fingerprint);
    }
    const auto limit = static_cast<std::size_t>(SupabaseSync::syncPageLimit);
    // With a limit of 500, 1,200 changed records go out as 500, 500 and 200. With no changed
    // records the loop does not run and no request is made.
    for (std::size_t start = 0; start < changed.size(); start += limit) {
        // Cancellation is checked before each batch; batches already sent stay on the server.
        checkCancellation(token);
        nlohmann::json batch = nlohmann::json::array();
        for (std::size_t i = start; i < changed.size() && i < start + limit; ++i) batch.push_back(rowOf(*changed[i]));
        sync.upsert(path, batch, true, token);
    }
    return result;
}

} // namespace

SupabaseSync::Fingerprints SupabaseSync::pushSlateNotes(const std::vector<SlateNoteRecord>& notes,
                                                        const Fingerprints& lastPushed, CancelToken token) const {
    return pushInBatches(*this, SlateMerge::normalized(notes), lastPushed, notesUpsertPath, slateRowFingerprint,
                         [](const SlateNoteRecord& note) { return note.id; }, slateRow, token);
}

SupabaseSync::Fingerprints SupabaseSync::pushSlateCollections(const std::vector<SlateCollectionRecord>& collections,
                                                              const Fingerprints& lastPushed, CancelToken token) const {
    return pushInBatches(*this, SlateCollectionMerge::normalized(collections), lastPushed, collectionsUpsertPath,
                         slateCollectionFingerprint, [](const SlateCollectionRecord& c) { return c.id; },
                         slateCollectionRow, token);
}

// The map key is lower-cased just as slateMetaRow lower-cases note_id, so ids differing only in
// case share one fingerprint and one row.
SupabaseSync::Fingerprints SupabaseSync::pushSlateNoteMeta(const std::vector<SlateNoteMeta>& metas,
                                                           const Fingerprints& lastPushed, CancelToken token) const {
    return pushInBatches(*this, metas, lastPushed, metaUpsertPath, slateMetaFingerprint,
                         [](const SlateNoteMeta& meta) { return detail::lowerRecordID(meta.noteID); }, slateMetaRow,
                         token);
}

// Marks the row as deleted instead of removing it, so that a later delta pull can still report the
// key. The row carries only its id and the flag, and it goes out in a request of its own because
// its key set differs from that of slateRow.
void SupabaseSync::deleteSlateNote(std::string_view id, CancelToken token) const {
    upsert(notesUpsertPath, nlohmann::json::array({{{"id", detail::lowerRecordID(std::string(id))}, {"deleted", true}}}),
           true, token);
}

void SupabaseSync::deleteSlateCollection(std::string_view id, CancelToken token) const {
    upsert(collectionsUpsertPath,
           nlohmann::json::array({{{"id", detail::lowerRecordID(std::string(id))}, {"deleted", true}}}), true, token);
}

// Uses the same fingerprint function as pushSlateNotes. With a different one the seeded values
// would not match at the next push, and unchanged notes would be sent.
SupabaseSync::Fingerprints SupabaseSync::seededSlateFingerprints(const std::vector<SlateNoteRecord>& pulled,
                                                                 const std::vector<SlateNoteRecord>& merged) {
    return detail::seededFingerprints(pulled, merged, slateRowFingerprint);
}

} // namespace scrivet
