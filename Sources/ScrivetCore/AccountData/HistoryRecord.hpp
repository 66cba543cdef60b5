#pragma once
// The synced form of a history row, the outcome of one history pull, and the merge that folds a
// pull into the local rows (identifiers compared in lower case, the later modifiedAt wins, a tie
// goes to the remote record, deletions not yet confirmed shield their identifiers).

#include "ScrivetCore/Support/Date.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace scrivet {

struct HistoryRecord {
    std::string id;
    std::string raw;
    std::string cleaned;
    bool usedLLM = false;
    Date createdAt{};
    Date modifiedAt{};
    std::string mode = "clean";
    std::string appName;
    bool taught = false;
    double durationSec = 0;
    std::string audioClipID;
    std::vector<std::string> promptTerms;
    std::vector<std::string> hintTerms;
    std::string originPlatform;
    std::string originDeviceName;

    bool operator==(const HistoryRecord&) const = default;
};

struct HistoryDelta {
    std::vector<HistoryRecord> records;
    std::vector<std::string> deletedIDs; // as received
    std::optional<std::string> watermark;

    bool operator==(const HistoryDelta&) const = default;
};

namespace HistoryMerge {
// Identifiers lower-cased, one record per identifier at the place of its first occurrence; a later
// duplicate replaces it only when strictly newer.
std::vector<HistoryRecord> normalized(const std::vector<HistoryRecord>& records);
// Local records first, in their normalized order, then records new from the server in its order;
// tombstones remove after the records are applied; pending deletions shield their identifiers.
std::vector<HistoryRecord> merge(const std::vector<HistoryRecord>& local, const std::vector<HistoryRecord>& remoteRecords,
                                 const std::vector<std::string>& remoteDeleted,
                                 const std::set<std::string>& pendingLocalDeletes);
// The same merge into `local` where it stands, without copying it; true when a record came or left.
bool mergeInto(std::vector<HistoryRecord>& local, const std::vector<HistoryRecord>& remoteRecords,
               const std::vector<std::string>& remoteDeleted, const std::set<std::string>& pendingLocalDeletes);
} // namespace HistoryMerge

} // namespace scrivet
