/*
 * Instantiates the shared merge templates for clip metadata and holds no state; no resolver is
 * passed, so the winner of a pair is kept whole and its fields are never combined with the
 * loser's.
 */
#include "ScrivetCore/AccountData/DictationClipRecord.hpp"

#include "ScrivetCore/AccountData/RecordMerge.hpp"

namespace scrivet {

std::vector<DictationClipRecord> ClipMerge::normalized(const std::vector<DictationClipRecord>& records) {
    return detail::normalizedRecords(records);
}

std::vector<DictationClipRecord> ClipMerge::merge(const std::vector<DictationClipRecord>& local,
                                                  const std::vector<DictationClipRecord>& remoteClips,
                                                  const std::vector<std::string>& remoteDeleted,
                                                  const std::set<std::string>& pendingLocalDeletes) {
    return detail::mergedRecords(local, remoteClips, remoteDeleted, pendingLocalDeletes);
}

bool ClipMerge::mergeInto(std::vector<DictationClipRecord>& local, const std::vector<DictationClipRecord>& remoteClips,
                          const std::vector<std::string>& remoteDeleted,
                          const std::set<std::string>& pendingLocalDeletes) {
    // A false result can still go with changed contents: a newer remote clip replaces the local
    // one in place, and only ids that come or leave count.
    return detail::mergeRecordsInto(local, remoteClips, remoteDeleted, pendingLocalDeletes);
}

} // namespace scrivet
