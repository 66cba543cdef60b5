// AppStore: the history's synced records, the application of a merged record list, the account data.

#include "ScrivetCore/Store/AppStore.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace scrivet {
namespace {

using State = HistoryItem::DurabilityState;

bool isOrdinary(const HistoryItem& row) { return !row.durabilityState || *row.durabilityState == State::completed; }

// Random UUIDs are uniform: their first eight bytes make a good hash.
struct UuidHash {
    std::size_t operator()(const Uuid& id) const {
        std::uint64_t value = 0;
        std::memcpy(&value, id.bytes().data(), sizeof value);
        return std::hash<std::uint64_t>{}(value);
    }
};

HistoryRecord record(const HistoryItem& row) {
    HistoryRecord out;
    out.id = row.id.lowercaseString();
    out.raw = row.raw;
    out.cleaned = row.cleaned;
    out.usedLLM = row.usedLLM;
    out.createdAt = row.date;
    out.modifiedAt = row.modifiedAt.value_or(row.date);
    out.mode = row.mode.value_or("clean");
    out.appName = row.appName.value_or("");
    out.taught = row.taught.value_or(false);
    out.durationSec = row.duration.value_or(0);
    out.audioClipID = row.audioClipID.value_or("");
    out.promptTerms = row.promptTerms.value_or(std::vector<std::string>{});
    out.hintTerms = row.hintTerms.value_or(std::vector<std::string>{});
    out.originPlatform = row.originPlatform.value_or("");
    out.originDeviceName = row.originDeviceName.value_or("");
    return out;
}

std::optional<std::string> nonEmpty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::vector<std::string>> nonEmpty(const std::vector<std::string>& list) {
    if (list.empty()) return std::nullopt;
    return list;
}

// A server duration counts only when it is a positive finite number: an infinite one would not
// survive the history file.
std::optional<double> knownDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
}

// The record's synced fields over `row`: an existing row keeps this device's fields, and keeps its
// app name, origin and duration where the record has none.
void apply(const HistoryRecord& rec, HistoryItem& row) {
    row.raw = rec.raw;
    row.cleaned = rec.cleaned;
    row.usedLLM = rec.usedLLM;
    row.date = rec.createdAt;
    row.modifiedAt = rec.modifiedAt;
    row.mode = rec.mode;
    if (!rec.appName.empty()) row.appName = rec.appName;
    row.taught = rec.taught ? std::optional<bool>(true) : std::nullopt;
    row.audioClipID = nonEmpty(rec.audioClipID);
    if (auto duration = knownDuration(rec.durationSec)) row.duration = duration;
    row.promptTerms = nonEmpty(rec.promptTerms);
    row.hintTerms = nonEmpty(rec.hintTerms);
    if (!rec.originPlatform.empty()) row.originPlatform = rec.originPlatform;
    if (!rec.originDeviceName.empty()) row.originDeviceName = rec.originDeviceName;
}

} // namespace

std::vector<HistoryRecord> AppStore::historySyncRecords() const {
    std::vector<HistoryRecord> records;
    const auto& rows = history.value();
    records.reserve(rows.size());
    for (const auto& row : rows)
        if (isOrdinary(row)) records.push_back(record(row));
    return records;
}

void AppStore::applyHistorySyncMerge(const std::vector<HistoryRecord>& merged) {
    const auto& current = history.value();
    std::vector<HistoryItem> rows;
    std::unordered_set<Uuid, UuidHash> pendingIDs;
    std::unordered_map<Uuid, std::size_t, UuidHash> ordinary;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (isOrdinary(current[i])) {
            ordinary.emplace(current[i].id, i); // the first row of an id is the one updated
        } else {
            rows.push_back(current[i]);
            pendingIDs.insert(current[i].id);
        }
    }
    rows.reserve(rows.size() + merged.size());
    // Each id once: a repeated record would otherwise make a second row that the id-based trims
    // cannot tell apart.
    std::unordered_set<Uuid, UuidHash> placed;
    placed.reserve(merged.size());
    for (const auto& rec : merged) {
        const auto id = Uuid::parse(rec.id);
        if (!id || pendingIDs.contains(*id) || !placed.insert(*id).second) continue;
        if (const auto found = ordinary.find(*id); found != ordinary.end()) {
            HistoryItem row = current[found->second];
            apply(rec, row);
            rows.push_back(std::move(row));
        } else {
            HistoryItem row;
            row.id = *id;
            apply(rec, row);
            rows.push_back(std::move(row));
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const HistoryItem& a, const HistoryItem& b) { return a.date > b.date; });
    trimAndPersistHistory(std::move(rows));
}

void AppStore::applyUserProfile(const std::optional<UserProfile>& profile) {
    if (userProfile.value() == profile) return;
    userProfile.set(profile);
}

} // namespace scrivet
