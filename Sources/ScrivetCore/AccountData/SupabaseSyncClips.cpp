// The "dictation_clips" table (clip metadata rows, delta pull, fingerprinted push, tombstones), the
// clip tombstone procedure, and the object-storage requests for the audio.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include "ScrivetCore/AccountData/RecordMerge.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/SupabaseStorageDeleteResponse.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace scrivet {

namespace {

constexpr const char* clipsTable = "rest/v1/dictation_clips";
// Pushes and tombstones both upsert on user_id and id, so sending the same clip twice lands on one
// row instead of creating a second.
constexpr const char* clipsUpsertPath = "rest/v1/dictation_clips?on_conflict=user_id,id";

std::string textOr(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A count of the row; 0 when absent or not a whole number from 0 to the 64-bit limit.
std::int64_t countOr0(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    // A null pointer stands for an absent key. Whatever checkedInteger refuses, for instance a
    // negative count, ends up as 0 as well.
    const nlohmann::json* value = it == row.end() ? nullptr : &*it;
    return SupabaseSync::checkedInteger(value, 0, std::numeric_limits<std::int64_t>::max()).value_or(0);
}

// The body goes into an error message, so bytes that are not valid UTF-8 are replaced by an empty
// text and the status has to speak for itself.
std::string storageFailureText(const HttpResponse& response) {
    return Text::isValidUTF8(response.body) ? response.body : std::string();
}

} // namespace

// Sorting by id after updated_at gives rows with equal timestamps a fixed order; without it,
// paging by offset could repeat or skip them. The gt filter is strict, so a row stamped exactly at
// since is not fetched again. A missing or empty since asks for the whole table. The timestamp is
// encoded because a plus sign in its zone offset could be read as a space.
std::string SupabaseSync::clipsDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset) {
    std::string path = std::string(clipsTable) + "?select=*&order=updated_at.asc,id.asc&limit=" + std::to_string(limit) +
                       "&offset=" + std::to_string(offset);
    if (since && !since->empty()) path += "&updated_at=gt." + percentEncoded(*since);
    return path;
}

// Only a string id is required; the other columns fall back when unusable. The "deleted" flag is
// not looked at here, so callers must separate tombstones first or they would turn into ordinary
// clips.
std::optional<DictationClipRecord> SupabaseSync::clipRecord(const nlohmann::json& row, Date now) {
    if (!row.is_object()) return std::nullopt;
    auto id = row.find("id");
    if (id == row.end() || !id->is_string()) return std::nullopt;
    DictationClipRecord record;
    record.id = id->get<std::string>();
    record.historyID = textOr(row, "history_id");
    record.storagePath = textOr(row, "storage_path");
    record.codec = textOr(row, "codec");
    record.bitrate = countOr0(row, "bitrate");
    record.bytes = countOr0(row, "bytes");
    if (auto duration = row.find("duration_sec");
        duration != row.end() && duration->is_number() && std::isfinite(duration->get<double>()))
        record.durationSec = duration->get<double>();
    record.createdAt = rowDate(row, "created_at", now);
    record.modifiedAt = rowDate(row, "modified_at", now);
    return record;
}

// A duration that is NaN or infinite is sent as 0, since JSON has no such numbers and the library
// would write null. "deleted" is written as false explicitly, marking the row as live in contrast
// to the tombstone from deleteClip.
nlohmann::json SupabaseSync::clipRow(const DictationClipRecord& record) {
    return {
        {"id", record.id},
        {"history_id", record.historyID},
        {"storage_path", record.storagePath},
        {"codec", record.codec},
        {"bitrate", record.bitrate},
        {"bytes", record.bytes},
        {"duration_sec", std::isfinite(record.durationSec) ? record.durationSec : 0.0},
        {"created_at", wireDate(record.createdAt)},
        {"modified_at", wireDate(record.modifiedAt)},
        {"deleted", false},
    };
}

// Covers what clipRow sends except the id, which is the key of the fingerprint map, and the
// constant "deleted". A column added to clipRow must be mixed in here too, or pushClipsDelta will
// not notice when it alone changes.
std::string SupabaseSync::clipRowFingerprint(const DictationClipRecord& record) {
    return RowFingerprint()
        .mix(record.historyID)
        .mix(record.storagePath)
        .mix(record.codec)
        .mixInteger(record.bitrate)
        .mixInteger(record.bytes)
        .mixNumber(record.durationSec)
        .mixDate(record.createdAt)
        .mixDate(record.modifiedAt)
        .hex();
}

ClipDelta SupabaseSync::clipsDelta(const RestDelta& pulled, Date now) {
    ClipDelta result;
    result.deletedIDs = pulled.deletedKeys;
    result.watermark = pulled.watermark;
    result.clips.reserve(pulled.rows.size());
    for (const auto& row : pulled.rows)
        if (auto record = clipRecord(row, now)) result.clips.push_back(std::move(*record));
    return result;
}

ClipDelta SupabaseSync::pullClipsDelta(const std::optional<std::string>& since, CancelToken token) const {
    // The time is taken once, before the request, so all rows of this pull are converted with the
    // same value however long the transfer takes.
    const Date at = now();
    auto pulled = deltaPull(clipsTable, "id", since, [](const nlohmann::json&) { return true; }, token);
    return clipsDelta(pulled, at);
}

// Reads the table from the start rather than from a watermark, because the clip may have been
// written long ago. A tombstone outweighs a matching live row whichever is seen first, so the
// answer is known only after the last page and the scan does not stop at a match.
bool SupabaseSync::clipLiveWithStoragePath(const DictationClipRecord& record, CancelToken token) const {
    const Date at = now();
    const auto id = Text::lowercased(record.id);
    bool live = false;
    bool tombstoned = false;
    deltaPullPages(
        clipsTable, "id", std::nullopt,
        [&](std::vector<nlohmann::json>& page) {
            for (const auto& row : page) {
                // Tombstones are taken out before clipRecord, which would accept them as normal
                // clips. Ids are compared in lower case on both sides, so a difference in letter
                // case cannot hide a tombstone.
                if (auto deleted = row.find("deleted"); deleted != row.end() && deleted->is_boolean() && deleted->get<bool>()) {
                    if (auto key = row.find("id"); key != row.end() && key->is_string())
                        tombstoned = tombstoned || Text::lowercased(key->get<std::string>()) == id;
                    continue;
                }
                if (auto clip = clipRecord(row, at))
                    live = live || (Text::lowercased(clip->id) == id && clip->storagePath == record.storagePath);
            }
        },
        token);
    return live && !tombstoned;
}

// Sends just the records whose fingerprint is new or differs from lastPushed, and returns prints
// for the full normalized list, unchanged ones included. Clips no longer in the list drop out of
// the map. If a batch throws, no map is returned, so the caller keeps its old one and the next
// push repeats the batches already sent, which the upsert key tolerates.
SupabaseSync::Fingerprints SupabaseSync::pushClipsDelta(const std::vector<DictationClipRecord>& records,
                                                        const Fingerprints& lastPushed, CancelToken token) const {
    Fingerprints result;
    std::vector<DictationClipRecord> changed;
    for (auto& record : ClipMerge::normalized(records)) {
        auto fingerprint = clipRowFingerprint(record);
        auto stored = lastPushed.find(record.id);
        const bool same = stored != lastPushed.end() && stored->second == fingerprint;
        // Must run before the next line, which moves the record away along with the id used as key
        // here. The comparison above likewise has to come before the fingerprint is moved.
        result[record.id] = std::move(fingerprint);
        if (!same) changed.push_back(std::move(record));
    }
    const auto limit = static_cast<std::size_t>(syncPageLimit);
    // Splits the changed rows into requests of at most syncPageLimit. With a limit of 500, 1200
    // rows would go out as 500, 500 and 200; with no changes nothing is sent. Cancellation is
    // checked before each batch, so batches already sent stay written.
    for (std::size_t start = 0; start < changed.size(); start += limit) {
        checkCancellation(token);
        nlohmann::json batch = nlohmann::json::array();
        for (std::size_t i = start; i < changed.size() && i < start + limit; ++i) batch.push_back(clipRow(changed[i]));
        upsert(clipsUpsertPath, batch, true, token);
    }
    return result;
}

// Marks the row as deleted instead of removing it, so that other devices learn of the deletion in
// their next delta pull. The path is included only when the caller has one. The audio itself is
// not touched; that takes deleteStorageObject.
void SupabaseSync::deleteClip(std::string_view id, const std::optional<std::string>& storagePath,
                              CancelToken token) const {
    nlohmann::json tombstone = {{"id", detail::lowerRecordID(std::string(id))}, {"deleted", true}};
    if (storagePath) tombstone["storage_path"] = *storagePath;
    upsert(clipsUpsertPath, nlohmann::json::array({tombstone}), true, token);
}

std::string SupabaseSync::tombstoneClipAndResolveStoragePath(std::string_view id, std::string_view fallbackStoragePath,
                                                             CancelToken token) const {
    const nlohmann::json body = {{"p_id", Text::lowercased(id)},
                                 {"p_fallback_storage_path", Text::lowercased(fallbackStoragePath)}};
    const auto answer = rpcJSON("tombstone_dictation_clip", body, std::move(token));
    // A null, non-string or empty answer is an error, so a caller never receives an empty path to
    // use in a storage request.
    if (!answer || !answer->is_string() || answer->get<std::string>().empty())
        throw ScrivetError::invalidAudio("clip tombstone returned no storage path");
    return Text::lowercased(answer->get<std::string>());
}

SupabaseSync::Fingerprints SupabaseSync::seededClipFingerprints(const std::vector<DictationClipRecord>& pulled,
                                                                const std::vector<DictationClipRecord>& merged) {
    return detail::seededFingerprints(pulled, merged, clipRowFingerprint);
}

// Accepts a path only if it keeps its meaning inside a URL. Control characters, backslashes, ? and
// # are refused outright, the last two because they would end the path part. Each segment between
// slashes is then checked in decoded form.
bool SupabaseSync::isSafeStoragePath(std::string_view bucketPath) {
    if (bucketPath.empty()) return false;
    for (const char c : bucketPath) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would count as
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\' || c == '?' || c == '#') return false;
    }
    std::size_t start = 0;
    while (true) {
        const auto end = bucketPath.find('/', start);
        const auto length = end == std::string_view::npos ? end : end - start;
        // Decoding first catches disguised forms: "a/%2e%2e/b" contains a ".." segment, and
        // "a%2Fb" hides a slash in one segment. Empty segments also fail, which rules out a
        // leading, doubled or trailing slash; for "a/" the last segment starts at the end of the
        // string and is empty.
        const auto segment = percentDecoded(bucketPath.substr(start, length));
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find_first_of("/\\") != std::string::npos)
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Upload, download and delete all build their URL here, so a refused path throws before any
// request is made. The path is inserted as given, without further encoding.
std::string SupabaseSync::storageObjectURL(std::string_view bucketPath) const {
    if (!isSafeStoragePath(bucketPath)) throw ScrivetError::invalidAudio("unsafe storage path");
    return config_.url + "/storage/v1/object/" + std::string(bucketPath);
}

void SupabaseSync::uploadStorageObject(std::string_view bucketPath, std::string data, std::string_view contentType,
                                       bool upsert, CancelToken token) const {
    HttpRequest request = prepared("POST", storageObjectURL(bucketPath), token);
    request.headers.push_back({"Content-Type", std::string(contentType)});
    // Asks the storage service to overwrite an existing object. The parameter hides the upsert
    // method of the class within this function.
    if (upsert) request.headers.push_back({"x-upsert", "true"});
    request.body = std::move(data);
    send(std::move(request), token);
}

std::string SupabaseSync::downloadStorageObject(std::string_view bucketPath, CancelToken token) const {
    return send(prepared("GET", storageObjectURL(bucketPath), token), token);
}

void SupabaseSync::deleteStorageObject(std::string_view bucketPath, CancelToken token) const {
    HttpRequest request = prepared("DELETE", storageObjectURL(bucketPath), token);
    // Uses exchange to look at the status and body itself, because an object that is already
    // missing counts as success. Deleting the same path twice therefore ends quietly, while other
    // failures are thrown with their status.
    HttpResponse response = exchange(std::move(request), token);
    if (SupabaseStorageDeleteResponse::isSuccessOrMissing(response.status, response.body)) return;
    throw ScrivetError::http(response.status, storageFailureText(response));
}

} // namespace scrivet
