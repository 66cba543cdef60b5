// AppStore: the history's synced records, the application of a merged record list, the account data.

#include "ScrivetCore/Store/AppStore.hpp"

#include "ScrivetCore/AccountData/HistoryRecord.hpp"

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

std::optional<std::string> nonEmpty(std::string&& text) {
    if (text.empty()) return std::nullopt;
    return std::move(text);
}

std::optional<std::vector<std::string>> nonEmpty(std::vector<std::string>&& list) {
    if (list.empty()) return std::nullopt;
    return std::move(list);
}

// A server duration counts only when it is a positive finite number: an infinite one would not
// survive the history file.
std::optional<double> knownDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
}

// The record's synced fields moved over `row`: an existing row keeps this device's fields, and keeps
// its app name, origin and duration where the record has none.
void apply(HistoryRecord&& rec, HistoryItem& row) {
    row.raw = std::move(rec.raw);
    row.cleaned = std::move(rec.cleaned);
    row.usedLLM = rec.usedLLM;
    row.date = rec.createdAt;
    row.modifiedAt = rec.modifiedAt;
    row.mode = std::move(rec.mode);
    if (!rec.appName.empty()) row.appName = std::move(rec.appName);
    row.taught = rec.taught ? std::optional<bool>(true) : std::nullopt;
    row.audioClipID = nonEmpty(std::move(rec.audioClipID));
    if (auto duration = knownDuration(rec.durationSec)) row.duration = duration;
    row.promptTerms = nonEmpty(std::move(rec.promptTerms));
    row.hintTerms = nonEmpty(std::move(rec.hintTerms));
    if (!rec.originPlatform.empty()) row.originPlatform = std::move(rec.originPlatform);
    if (!rec.originDeviceName.empty()) row.originDeviceName = std::move(rec.originDeviceName);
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

void AppStore::applyHistorySyncMerge(std::vector<HistoryRecord> merged) {
    const auto& current = history.value();
    // One entry per row of the new history: a pending row of `current`, or a merged record with the
    // ordinary row it updates. Rows are sorted and capped as entries, so that only the rows that
    // stay are built.
    struct Entry {
        Date date;
        HistoryRecord* record = nullptr; // none for a pending row
        const HistoryItem* existing = nullptr; // the pending row, or the ordinary row updated
        bool isProtected = false;
    };
    std::vector<Entry> entries;
    entries.reserve(current.size() + merged.size());
    std::unordered_set<Uuid, UuidHash> pendingIDs;
    std::unordered_map<Uuid, const HistoryItem*, UuidHash> ordinary;
    for (const auto& row : current) {
        if (isOrdinary(row)) {
            ordinary.emplace(row.id, &row); // the first row of an id is the one updated
        } else {
            entries.push_back({row.date, nullptr, &row, row.isDurabilityEvictionProtected()});
            pendingIDs.insert(row.id);
        }
    }
    // Each id once: a repeated record would otherwise make a second row that the id-based trims
    // cannot tell apart.
    std::unordered_set<Uuid, UuidHash> placed;
    placed.reserve(merged.size());
    std::vector<Uuid> ids; // the parsed id of each record entry, in entry order
    ids.reserve(merged.size());
    for (auto& rec : merged) {
        const auto id = Uuid::parse(rec.id);
        if (!id || pendingIDs.contains(*id) || !placed.insert(*id).second) continue;
        const auto found = ordinary.find(*id);
        const HistoryItem* existing = found == ordinary.end() ? nullptr : found->second;
        // Applying a record keeps the durability fields, so the row's protection is known now.
        entries.push_back({rec.createdAt, &rec, existing, existing && existing->isDurabilityEvictionProtected()});
        ids.push_back(*id);
    }
    // Stable: equal dates keep pending rows first, then the merged order.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].date > entries[b].date; });

    const std::size_t firstRecord = entries.size() - ids.size();
    std::vector<HistoryItem> rows;
    std::vector<std::optional<std::string>> capped; // audio of existing rows beyond the row cap
    std::size_t unprotected = 0;
    for (const std::size_t i : order) {
        const Entry& entry = entries[i];
        const bool keep = entry.isProtected || ++unprotected <= historyRowCap;
        if (!keep) {
            if (entry.existing) {
                capped.push_back(entry.existing->wavRelPath);
                capped.push_back(entry.existing->m4aRelPath);
            }
            continue;
        }
        if (!entry.record) {
            rows.push_back(*entry.existing);
            continue;
        }
        HistoryItem row;
        if (entry.existing) {
            row = *entry.existing;
        } else {
            row.id = ids[i - firstRecord];
        }
        // Each record is applied once: its texts move into the row rather than being copied.
        apply(std::move(*entry.record), row);
        rows.push_back(std::move(row));
    }
    trimAndPersistHistory(std::move(rows), std::move(capped));
}

void AppStore::applyUserProfile(const std::optional<UserProfile>& profile) {
    if (userProfile.value() == profile) return;
    userProfile.set(profile);
}

} // namespace scrivet
