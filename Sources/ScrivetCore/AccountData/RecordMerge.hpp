#pragma once
// The merge shared by the synced record lists (history rows, clip metadata, Slate notes and collections): identifiers compared
// in lower case, the later modifiedAt wins, a tie goes to the remote record, pending local deletions
// shield their identifiers, tombstones act after the records. Used by the sources of those records
// only.

#include "ScrivetCore/Support/Text.hpp"

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// `resolve(winner, other)` finishes the record that wins a pair present on both sides.
template <class Record, class Resolve = WinnerAsIs<Record>>
std::vector<Record> mergedRecords(const std::vector<Record>& local, const std::vector<Record>& remote,
                                  const std::vector<std::string>& remoteDeleted,
                                  const std::set<std::string>& pendingLocalDeletes, Resolve resolve = {}) {
    std::unordered_set<std::string> pending;
    for (const auto& id : pendingLocalDeletes) pending.insert(lowerRecordID(id));
    OrderedRecords<Record> table;
    table.byID.reserve(local.size() + remote.size());
    for (auto& record : normalizedRecords(local)) {
        table.order.push_back(record.id);
        table.byID.emplace(record.id, std::move(record));
    }
    for (auto& record : normalizedRecords(remote)) {
        if (pending.contains(record.id)) continue;
        auto it = table.byID.find(record.id);
        if (it != table.byID.end()) {
            if (record.modifiedAt >= it->second.modifiedAt) it->second = resolve(std::move(record), it->second);
            else it->second = resolve(std::move(it->second), record);
        } else {
            table.order.push_back(record.id);
            table.byID.emplace(record.id, std::move(record));
        }
    }
    for (const auto& id : remoteDeleted) {
        const std::string key = lowerRecordID(id);
        if (!pending.contains(key)) table.byID.erase(key);
    }
    return table.take();
}

} // namespace scrivet::detail
