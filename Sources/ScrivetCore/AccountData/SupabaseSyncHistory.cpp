// The "dictation_history" table: record rows in both directions (dates in whole seconds), the
// delta pull, the fingerprinted push in batches of one key set, and tombstones.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include "ScrivetCore/AccountData/RecordMerge.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace scrivet {

namespace {

// Carries dictation records to and from the backend table. A pull runs deltaPull and then
// historyDelta(), which reads each row with historyRecord(). A push normalizes the records,
// compares each fingerprint with the one last pushed, and sends the changed ones as batches of one
// key set. The fingerprint map returned by a push, or seeded after a pull, is what a later push
// expects as lastPushed. deleteHistory() marks a row as deleted on its own path.
constexpr const char* historyTable = "rest/v1/dictation_history";
constexpr const char* historyUpsertPath = "rest/v1/dictation_history?on_conflict=id";

// A value of the wrong type, null included, counts as missing and gives the fallback.
std::string textOr(const nlohmann::json& row, const char* key, std::string fallback) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

bool boolOr(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_boolean() && it->get<bool>();
}

// One element that is not a string empties the whole list, so the caller cannot tell a malformed
// list from an empty one.
std::vector<std::string> textList(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& element : *it) {
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

} // namespace

// Sorting by id after updated_at gives rows of the same time a fixed place, so offset paging
// neither repeats nor skips them. The strict gt leaves out rows exactly at since.
std::string SupabaseSync::historyDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset) {
    std::string path = std::string(historyTable) + "?select=*&order=updated_at.asc,id.asc&limit=" +
                       std::to_string(limit) + "&offset=" + std::to_string(offset);
    if (since && !since->empty()) path += "&updated_at=gt." + percentEncoded(*since);
    return path;
}

// The id is the only required column; the rest fall back to defaults, so a sparse row still gives
// a record.
std::optional<HistoryRecord> SupabaseSync::historyRecord(const nlohmann::json& row, Date now) {
    if (!row.is_object()) return std::nullopt;
    auto id = row.find("id");
    if (id == row.end() || !id->is_string()) return std::nullopt;
    HistoryRecord record;
    record.id = id->get<std::string>();
    record.raw = textOr(row, "raw", "");
    record.cleaned = textOr(row, "cleaned", "");
    record.usedLLM = boolOr(row, "used_llm");
    record.createdAt = rowDate(row, "created_at", now);
    record.modifiedAt = rowDate(row, "modified_at", now);
    record.mode = textOr(row, "mode", "clean");
    record.appName = textOr(row, "app_name", "");
    record.taught = boolOr(row, "taught");
    // A duration that is missing or not a number leaves the default of the record in place.
    if (auto duration = row.find("duration");
        duration != row.end() && duration->is_number() && std::isfinite(duration->get<double>()))
        record.durationSec = duration->get<double>();
    record.audioClipID = textOr(row, "audio_clip_id", "");
    record.promptTerms = textList(row, "prompt_terms");
    record.hintTerms = textList(row, "hint_terms");
    record.originPlatform = textOr(row, "origin_platform", "");
    record.originDeviceName = textOr(row, "origin_device_name", "");
    return record;
}

// Thirteen keys are always written and three only when they have a value, so a push can hold up to
// eight shapes. The names here must match those historyRecord() reads.
nlohmann::json SupabaseSync::historyRow(const HistoryRecord& record) {
    nlohmann::json row = {
        {"id", record.id},
        {"raw", record.raw},
        {"cleaned", record.cleaned},
        {"used_llm", record.usedLLM},
        {"created_at", Iso8601::format(record.createdAt)},
        {"modified_at", Iso8601::format(record.modifiedAt)},
        {"mode", record.mode},
        {"taught", record.taught},
        {"duration", std::isfinite(record.durationSec) ? record.durationSec : 0.0},
        {"audio_clip_id", record.audioClipID},
        {"prompt_terms", record.promptTerms},
        {"hint_terms", record.hintTerms},
        {"deleted", false},
    };
    if (!record.appName.empty()) row["app_name"] = record.appName;
    if (!record.originPlatform.empty()) row["origin_platform"] = record.originPlatform;
    if (!record.originDeviceName.empty()) row["origin_device_name"] = record.originDeviceName;
    return row;
}

// Must cover each column of historyRow() apart from the id, which is the map key, and the constant
// "deleted"; a column left out here could change without being pushed.
std::string SupabaseSync::historyRowFingerprint(const HistoryRecord& record) {
    RowFingerprint hash;
    hash.mix(record.raw)
        .mix(record.cleaned)
        .mixBool(record.usedLLM)
        .mixDate(record.createdAt)
        .mixDate(record.modifiedAt)
        .mix(record.mode)
        .mix(record.appName)
        .mixBool(record.taught)
        .mixNumber(record.durationSec)
        .mix(record.audioClipID);
    for (const auto& term : record.promptTerms) hash.mix(term);
    // Marks where the prompt terms end. Without it, prompt terms a, b with no hint terms would
    // hash the same as prompt term a with hint term b.
    hash.mix("\x1e");
    for (const auto& term : record.hintTerms) hash.mix(term);
    // Mixed in only when there is an origin, so a record without one keeps the hash that the
    // fields above give it.
    if (!record.originPlatform.empty() || !record.originDeviceName.empty())
        hash.mix("\x1eorigin").mix(record.originPlatform).mix(record.originDeviceName);
    return hash.hex();
}

// Rows without a usable id are skipped and do not fail the pull; the deleted ids and the watermark
// are handed on as received.
HistoryDelta SupabaseSync::historyDelta(const RestDelta& pulled, Date now) {
    HistoryDelta result;
    result.deletedIDs = pulled.deletedKeys;
    result.watermark = pulled.watermark;
    for (const auto& row : pulled.rows)
        if (auto record = historyRecord(row, now)) result.records.push_back(std::move(*record));
    return result;
}

HistoryDelta SupabaseSync::pullHistoryDelta(const std::optional<std::string>& since, CancelToken token) const {
    const Date at = now();
    auto pulled = deltaPull(historyTable, "id", since, [](const nlohmann::json&) { return true; }, token);
    return historyDelta(pulled, at);
}

// Works on the normalized records, so the ids and fingerprints in the result belong to that form.
// The map covers unchanged records as well and can replace lastPushed whole. If a batch throws, no
// map is returned, and the next push sends the changed records again, including those that had
// arrived.
SupabaseSync::Fingerprints SupabaseSync::pushHistoryDelta(const std::vector<HistoryRecord>& records,
                                                          const Fingerprints& lastPushed, CancelToken token) const {
    Fingerprints result;
    std::vector<nlohmann::json> rows;
    for (const auto& record : HistoryMerge::normalized(records)) {
        auto fingerprint = historyRowFingerprint(record);
        auto stored = lastPushed.find(record.id);
        if (stored == lastPushed.end() || stored->second != fingerprint) rows.push_back(historyRow(record));
        result[record.id] = std::move(fingerprint);
    }
    // With no changed records there are no batches and no request. Cancellation is checked before
    // each batch, so a push can stop between two of them.
    for (const auto& batch : shapeBatches(rows, static_cast<std::size_t>(syncPageLimit))) {
        checkCancellation(token);
        upsert(historyUpsertPath, nlohmann::json(batch), true, token);
    }
    return result;
}

// The id is lowercased because it is the conflict key: an id given in capitals has to reach the
// row stored in lower case. Only the key and the mark are sent.
void SupabaseSync::deleteHistory(std::string_view id, CancelToken token) const {
    const nlohmann::json tombstone = {{"id", Text::lowercased(id)}, {"deleted", true}};
    upsert(historyUpsertPath, nlohmann::json::array({tombstone}), true, token);
}

SupabaseSync::Fingerprints SupabaseSync::seededHistoryFingerprints(const std::vector<HistoryRecord>& pulled,
                                                                   const std::vector<HistoryRecord>& merged) {
    // Has to use the same hash as pushHistoryDelta(), or each seeded record would look changed at
    // the next push.
    return detail::seededFingerprints(pulled, merged, historyRowFingerprint);
}

} // namespace scrivet
