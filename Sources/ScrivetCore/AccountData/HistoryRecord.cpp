/*
 * Applies the shared merge templates to history rows; a row wins or loses as a whole, so a newer
 * remote `cleaned` brings its own `promptTerms` and `taught` along.
 */
#include "ScrivetCore/AccountData/HistoryRecord.hpp"

#include "ScrivetCore/AccountData/RecordMerge.hpp"

namespace scrivet {

std::vector<HistoryRecord> HistoryMerge::normalized(const std::vector<HistoryRecord>& records) {
    return detail::normalizedRecords(records);
}

std::vector<HistoryRecord> HistoryMerge::merge(const std::vector<HistoryRecord>& local,
                                               const std::vector<HistoryRecord>& remoteRecords,
                                               const std::vector<std::string>& remoteDeleted,
                                               const std::set<std::string>& pendingLocalDeletes) {
    return detail::mergedRecords(local, remoteRecords, remoteDeleted, pendingLocalDeletes);
}

bool HistoryMerge::mergeInto(std::vector<HistoryRecord>& local, const std::vector<HistoryRecord>& remoteRecords,
                             const std::vector<std::string>& remoteDeleted,
                             const std::set<std::string>& pendingLocalDeletes) {
    // A local id "A1" is first rewritten to "a1"; the ids before and after are then compared, so
    // that alone gives true, even for an empty pull.
    return detail::mergeRecordsInto(local, remoteRecords, remoteDeleted, pendingLocalDeletes);
}

} // namespace scrivet
