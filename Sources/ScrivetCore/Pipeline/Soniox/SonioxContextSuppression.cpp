/*
 * Tracks, per entry id, up to two pieces of evidence and derives suppression from how many are
 * active. recordAdverseLanding() adds active items and clear() turns them inactive, which blocks
 * new evidence until they age out of the window. prune() drops aged items and unknown ids. Changes
 * build a new item list and wrap it in a Record, which enforces the bound of two.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppression.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace scrivet {

using Suppression = SonioxContextSuppression;

Suppression::Record::Record(std::vector<Evidence> items) : evidence_(std::move(items)) {
    if (evidence_.size() > 2) evidence_.resize(2);
}

std::int64_t Suppression::Record::activeCount() const {
    return std::count_if(evidence_.begin(), evidence_.end(), [](const Evidence& item) { return item.active; });
}

// No time is involved: two active items keep suppressing however old they become, until clear() or
// the removal of the record.
bool Suppression::isSuppressed(const EntryID& id) const {
    auto it = records.find(id.raw);
    return it != records.end() && it->second.activeCount() >= adverseThreshold;
}

std::int64_t Suppression::suppressedCount() const {
    return std::count_if(records.begin(), records.end(),
                         [](const auto& pair) { return pair.second.activeCount() >= adverseThreshold; });
}

std::optional<Date> Suppression::lastEvidenceAt(const EntryID& id) const {
    auto it = records.find(id.raw);
    if (it == records.end()) return std::nullopt;
    std::optional<Date> latest;
    for (const auto& item : it->second.evidence())
        if (!latest || item.timestamp > *latest) latest = item.timestamp;
    return latest;
}

// Adds one active item unless the id is empty, already known, or the entry is suppressed or
// shielded. Evidence on day 0 and day 10 suppresses the entry; on day 0 and day 31 the first has
// expired, so only one item remains.
bool Suppression::recordAdverseLanding(const EntryID& id, std::string_view evidenceID, Date now) {
    if (evidenceID.empty()) return false;
    auto it = records.find(id.raw);
    std::vector<Evidence> items = it == records.end() ? std::vector<Evidence>{} : it->second.evidence();
    if (std::any_of(items.begin(), items.end(), [&](const Evidence& item) { return item.id == evidenceID; })) return false;
    // Tested before expiry, so that a suppressed record does not lose its old items here.
    if (isSuppressed(id)) return false;
    const auto before = items.size();
    std::erase_if(items, [&](const Evidence& item) { return now - item.timestamp >= evidenceWindow; });
    const bool dropped = items.size() != before;
    // An inactive item still inside the window is the shield left by clear(). The new evidence is
    // refused, but any expired items dropped above are still written back.
    if (std::any_of(items.begin(), items.end(), [](const Evidence& item) { return !item.active; })) {
        if (dropped) records[id.raw] = Record(std::move(items));
        return dropped;
    }
    // At most one item is left at this point, since the entry is not suppressed and has no
    // inactive items, so the new one fits within the bound.
    items.push_back({std::string(evidenceID), now, true});
    records[id.raw] = Record(std::move(items));
    return true;
}

// Keeps the evidence ids, so the same landing is still refused as a duplicate, and restamps the
// items so that the shield runs from now. With no active item nothing changes, so a repeated call
// does not extend the shield.
bool Suppression::clear(const EntryID& id, Date now) {
    auto it = records.find(id.raw);
    if (it == records.end() || it->second.activeCount() == 0) return false;
    std::vector<Evidence> items;
    for (const auto& item : it->second.evidence()) items.push_back({item.id, now, false});
    it->second = Record(std::move(items));
    return true;
}

void Suppression::prune(const std::optional<std::set<std::string>>& validEntryIDs, Date now) {
    for (auto it = records.begin(); it != records.end();) {
        // Without a set no id is checked, whereas an empty set removes every record, suppressed
        // ones included.
        const bool invalid = validEntryIDs && !validEntryIDs->contains(it->first);
        if (invalid) {
            it = records.erase(it);
            continue;
        }
        if (it->second.activeCount() < adverseThreshold) {
            auto items = it->second.evidence();
            std::erase_if(items, [&](const Evidence& item) { return now - item.timestamp >= evidenceWindow; });
            if (items.empty()) {
                it = records.erase(it);
                continue;
            }
            it->second = Record(std::move(items));
        }
        ++it;
    }
}

void to_json(Json& j, const SonioxContextSuppression& value) {
    // Starting from an object makes an empty value write {} rather than null, which from_json()
    // would refuse.
    Json records = Json::object();
    for (const auto& [id, record] : value.records) {
        Json evidence = Json::array();
        for (const auto& item : record.evidence())
            evidence.push_back(Json{{"id", item.id}, {"timestamp", Iso8601::format(item.timestamp)}, {"active", item.active}});
        records[id] = Json{{"evidence", std::move(evidence)}};
    }
    j = Json{{"records", std::move(records)}};
}

void from_json(const Json& j, SonioxContextSuppression& value) {
    JsonField::requireObject(j, "suppression file");
    const Json& records = JsonField::require(j, "records");
    JsonField::requireObject(records, "records");
    SonioxContextSuppression read;
    for (const auto& [id, record] : records.items()) {
        JsonField::requireObject(record, "record");
        const Json& evidence = JsonField::require(record, "evidence");
        if (!evidence.is_array()) throw ScrivetError::decoding("evidence is not an array");
        // Checked here because the Record constructor would cut the extra items silently.
        if (evidence.size() > 2) throw ScrivetError::decoding("suppression evidence exceeds the two-item bound");
        std::vector<SonioxContextSuppression::Evidence> items;
        for (const auto& item : evidence) {
            JsonField::requireObject(item, "evidence item");
            items.push_back({JsonField::string(item, "id"), JsonField::date(item, "timestamp"),
                             JsonField::boolean(item, "active")});
        }
        read.records[id] = SonioxContextSuppression::Record(std::move(items));
    }
    value = std::move(read);
}

} // namespace scrivet
