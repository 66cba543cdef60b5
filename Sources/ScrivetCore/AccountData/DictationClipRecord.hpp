#pragma once
// The synced metadata of one audio clip, the outcome of one clip pull and the clip merge (the
// history merge's rules over clip records), and one day of server-side usage.

#include "ScrivetCore/Support/Date.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace scrivet {

struct DictationClipRecord {
    std::string id;
    std::string historyID;
    std::string storagePath; // bucket name, "/", the object's path in the bucket
    std::string codec;
    std::int64_t bitrate = 0;
    std::int64_t bytes = 0;
    double durationSec = 0;
    Date createdAt{};
    Date modifiedAt{};

    bool operator==(const DictationClipRecord&) const = default;
};

struct ClipDelta {
    std::vector<DictationClipRecord> clips;
    std::vector<std::string> deletedIDs; // as received
    std::optional<std::string> watermark;

    bool operator==(const ClipDelta&) const = default;
};

namespace ClipMerge {
std::vector<DictationClipRecord> normalized(const std::vector<DictationClipRecord>& records);
std::vector<DictationClipRecord> merge(const std::vector<DictationClipRecord>& local,
                                       const std::vector<DictationClipRecord>& remoteClips,
                                       const std::vector<std::string>& remoteDeleted,
                                       const std::set<std::string>& pendingLocalDeletes);
// The same merge into `local` where it stands, without copying it; true when a record came or left.
bool mergeInto(std::vector<DictationClipRecord>& local, const std::vector<DictationClipRecord>& remoteClips,
               const std::vector<std::string>& remoteDeleted, const std::set<std::string>& pendingLocalDeletes);
} // namespace ClipMerge

struct UsageDay {
    std::string day; // as the server writes it
    std::int64_t words = 0;
    std::int64_t requests = 0;
    double seconds = 0;

    bool operator==(const UsageDay&) const = default;
};

} // namespace scrivet
