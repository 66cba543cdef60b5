#pragma once
// The merge shared by the synced record lists (history rows, clip metadata, Slate notes and
// collections): identifiers compared in lower case, the later modifiedAt wins, a tie goes to the
// remote record, pending local deletions shield their identifiers, tombstones act after the records;
// and the fingerprints a pull seeds. Used by the sources of those records and the sync engine only.

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace scrivet::detail {

// Identifiers are UUID texts: ASCII needs no case tables.
inline std::string lowerRecordID(const std::string& id) {
    for (char c : id)
        if (static_cast<unsigned char>(c) >= 0x80) return Text::lowercased(id);
    std::string out = id;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

template <class Record> struct OrderedRecords {
    std::unordered_map<std::string, Record> byID;
    std::vector<std::string> order;

    std::vector<Record> take() {
        std::vector<Record> out;
        out.reserve(byID.size());
        for (const auto& id : order)
            if (auto it = byID.find(id); it != byID.end()) out.push_back(std::move(it->second));
        return out;
    }
};

template <class Record> std::vector<Record> normalizedRecords(const std::vector<Record>& records) {
    OrderedRecords<Record> table;
    table.byID.reserve(records.size());
    for (const auto& record : records) {
        Record copy = record;
        copy.id = lowerRecordID(record.id);
        auto it = table.byID.find(copy.id);
        if (it == table.byID.end()) {
            table.order.push_back(copy.id);
            table.byID.emplace(copy.id, std::move(copy));
        } else if (copy.modifiedAt > it->second.modifiedAt) {
            it->second = std::move(copy);
        }
    }
    return table.take();
}

// Keeps the winner of a pair that exists on both sides.
template <class Record> struct WinnerAsIs {
    Record operator()(Record winner, const Record&) const { return winner; }
};

// Whether `id` is in the form lowerRecordID gives it.
inline bool isLowerRecordID(const std::string& id) {
    for (char c : id) {
        if (static_cast<unsigned char>(c) >= 0x80) return Text::lowercased(id) == id;
        if (c >= 'A' && c <= 'Z') return false;
    }
    return true;
}

// The positions of a record list ordered by the hash of their ids: one block of two words a record,
// where a table of nodes would make one allocation per record.
template <class Record> class RecordIndex {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // Indexes the records from `first` on, with those indexed already.
    void add(const std::vector<Record>& records, std::size_t first) {
        const auto middle = slots_.size();
        slots_.reserve(middle + records.size() - first);
        for (std::size_t i = first; i < records.size(); ++i) slots_.push_back({hashOf(records[i].id), i});
        std::sort(slots_.begin() + static_cast<std::ptrdiff_t>(middle), slots_.end());
        std::inplace_merge(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(middle), slots_.end());
    }
    void clear() { slots_.clear(); }

    // The first indexed position of `id`, or none.
    std::size_t find(const std::vector<Record>& records, std::string_view id) const {
        const Slot key{hashOf(id), 0};
        for (auto it = std::lower_bound(slots_.begin(), slots_.end(), key);
             it != slots_.end() && it->hash == key.hash; ++it)
            if (records[it->at].id == id) return it->at;
        return none;
    }

    // Whether two indexed records share an id.
    bool hasRepeats(const std::vector<Record>& records) const {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            for (std::size_t j = i + 1; j < slots_.size() && slots_[j].hash == slots_[i].hash; ++j)
                if (records[slots_[i].at].id == records[slots_[j].at].id) return true;
        return false;
    }

private:
    struct Slot {
        std::size_t hash;
        std::size_t at;
        auto operator<=>(const Slot&) const = default;
    };
    static std::size_t hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }
    std::vector<Slot> slots_;
};

// Merges into `local` where it stands, by mergedRecords' rules and in its order: a record updated
// keeps its place, new ones follow in the pull's order, tombstoned ones leave. A pull brings a few
// records to a table of thousands, so nothing of `local` is copied. `resolve(winner, other)`
// finishes the record that wins a pair present on both sides. True when a record came or left.
template <class Record, class Resolve = WinnerAsIs<Record>>
bool mergeRecordsInto(std::vector<Record>& local, const std::vector<Record>& remote,
                      const std::vector<std::string>& remoteDeleted, const std::set<std::string>& pendingLocalDeletes,
                      Resolve resolve = {}) {
    std::unordered_set<std::string> pending;
    for (const auto& id : pendingLocalDeletes) pending.insert(lowerRecordID(id));
    auto incoming = normalizedRecords(remote);
    RecordIndex<Record> index;
    index.add(local, 0);
    // A list that is not in merged form (as merges leave it) is brought to it first; the ids it
    // had then decide whether the set of ids changed.
    std::optional<std::set<std::string>> idsBefore;
    if (index.hasRepeats(local) ||
        !std::all_of(local.begin(), local.end(), [](const Record& record) { return isLowerRecordID(record.id); })) {
        idsBefore.emplace();
        for (const auto& record : local) idsBefore->insert(record.id);
        local = normalizedRecords(local);
        index.clear();
        index.add(local, 0);
    }
    const std::size_t before = local.size();

    for (auto& record : incoming) {
        if (pending.contains(record.id)) continue;
        const auto at = index.find(local, record.id);
        if (at == index.none) {
            local.push_back(std::move(record));
            continue;
        }
        auto& known = local[at];
        if (record.modifiedAt >= known.modifiedAt) known = resolve(std::move(record), known);
        else known = resolve(std::move(known), record);
    }
    index.add(local, before);
    std::vector<bool> gone(local.size(), false);
    for (const auto& id : remoteDeleted) {
        const std::string key = lowerRecordID(id);
        if (pending.contains(key)) continue;
        if (const auto at = index.find(local, key); at != index.none) gone[at] = true;
    }
    bool changed = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < local.size(); ++i) {
        if (gone[i]) {
            changed = changed || i < before;
            continue;
        }
        changed = changed || i >= before;
        if (kept != i) local[kept] = std::move(local[i]);
        ++kept;
    }
    local.erase(local.begin() + static_cast<std::ptrdiff_t>(kept), local.end());
    if (!idsBefore) return changed;
    std::set<std::string> idsAfter;
    for (const auto& record : local) idsAfter.insert(record.id);
    return idsAfter != *idsBefore;
}

// The records of `local` merged with the pull, as a new list (mergeRecordsInto's rules).
template <class Record, class Resolve = WinnerAsIs<Record>>
std::vector<Record> mergedRecords(const std::vector<Record>& local, const std::vector<Record>& remote,
                                  const std::vector<std::string>& remoteDeleted,
                                  const std::set<std::string>& pendingLocalDeletes, Resolve resolve = {}) {
    auto merged = local;
    mergeRecordsInto(merged, remote, remoteDeleted, pendingLocalDeletes, std::move(resolve));
    return merged;
}

// Lower-cased key → fingerprint of each pulled record that the merge left as it came (the last
// record of a key in the merge decides); `key(record)` gives a record's key. The pull is small and
// the merge the whole table, so the merge is read once without copying its keys.
template <class Record, class Key, class Fingerprint>
std::map<std::string, std::string> seededFingerprints(const std::vector<Record>& pulled,
                                                      const std::vector<Record>& merged, Key key,
                                                      Fingerprint fingerprint) {
    std::map<std::string, std::string> seeded;
    if (pulled.empty()) return seeded;
    std::unordered_map<std::string, const Record*> mergedOf;
    for (const auto& record : pulled) mergedOf.emplace(lowerRecordID(key(record)), nullptr);
    std::string id;
    for (const auto& record : merged) {
        if (isLowerRecordID(key(record))) id.assign(key(record));
        else id = lowerRecordID(key(record));
        if (auto it = mergedOf.find(id); it != mergedOf.end()) it->second = &record;
    }
    for (const auto& record : pulled) {
        const auto& [lowered, match] = *mergedOf.find(lowerRecordID(key(record)));
        if (!match) continue;
        auto print = fingerprint(record);
        if (print == fingerprint(*match)) seeded[lowered] = std::move(print);
    }
    return seeded;
}

// The same keyed by the records' ids.
template <class Record, class Fingerprint>
std::map<std::string, std::string> seededFingerprints(const std::vector<Record>& pulled,
                                                      const std::vector<Record>& merged, Fingerprint fingerprint) {
    return seededFingerprints(pulled, merged, [](const Record& record) -> const std::string& { return record.id; },
                              fingerprint);
}

} // namespace scrivet::detail
