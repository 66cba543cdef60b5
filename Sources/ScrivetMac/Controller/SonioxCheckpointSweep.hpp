#pragma once
// The daily sweep of realtime checkpoint folders whose durable take is gone, as the controller starts
// it: the outcome the checkpoint store reports and the function that runs one sweep.

#include "ScrivetCore/Support/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace scrivet {

// Take folders deleted, kept, of unknown state and failed to delete; whether listing the root failed.
struct MacSonioxOrphanSweepOutcome {
    std::int64_t deleted = 0;
    std::int64_t kept = 0;
    std::int64_t unknown = 0;
    std::int64_t failed = 0;
    bool enumerationFailed = false;
    bool operator==(const MacSonioxOrphanSweepOutcome&) const = default;
};

// One sweep against the durable takes root at `now`; blocks on the file system, never throws.
using MacSonioxOrphanSweeper =
    std::function<MacSonioxOrphanSweepOutcome(const std::filesystem::path& durableTakesRoot, Date now)>;

} // namespace scrivet
