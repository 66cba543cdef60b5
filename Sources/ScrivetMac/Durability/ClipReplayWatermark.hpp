#pragma once
// What the clip receipt clean-up last replayed for each account, and when: an unchanged set of
// receipt work is replayed at most once a day, a changed set at once. Held in memory only.
//
// Thread safety: a plain value; the coordinator keeps it on the main thread.

#include "ScrivetCore/Support/Date.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct MacClipStorageReceipt;

struct ClipReplayWatermark {
    // How long an unchanged work set waits before it is replayed again.
    static constexpr double replayInterval = 86'400;

    // One receipt as replay work: its clip, path and deadline in whole milliseconds since 1970.
    struct WorkItem {
        std::string clipID;
        std::string storagePath;
        std::int64_t retainUntilMillis = 0;
        bool operator==(const WorkItem&) const = default;
    };

    // The receipts as work, sorted by clip, path and deadline, so equal receipt sets give equal
    // lists. A deadline beyond the 64-bit millisecond range (a damaged file) is clamped to it.
    static std::vector<WorkItem> work(const std::vector<MacClipStorageReceipt>& receipts);

    // True without a mark for the owner, for a work list other than the last replayed one, or once
    // a day has passed since that replay.
    bool shouldReplay(std::string_view ownerID, const std::vector<WorkItem>& work, Date now) const;
    // Seconds until the owner's unchanged work is due again (0 when due; more than a day when the
    // clock went back); none without a mark.
    std::optional<double> nextReplayDelay(std::string_view ownerID, Date now) const;
    // Records the owner's replay of `work` at `now`, replacing the earlier mark.
    void recordReplay(std::string_view ownerID, std::vector<WorkItem> work, Date now);

    bool empty() const { return marks.empty(); }

private:
    struct Mark {
        std::vector<WorkItem> processedWork;
        Date replayedAt;
    };
    // Keyed by the lower-cased owner.
    std::map<std::string, Mark> marks;
};

} // namespace scrivet
