/*
 * Two flags guard the directory pass: a start is refused while one runs, and an end frees the
 * slot, arming a retry if told it failed.
 */
#include "ScrivetMac/Durability/MacDurableRetentionCleanup.hpp"

namespace scrivet {

bool MacDurableRetentionCleanup::startDirectoryReap() {
    if (directoryReapRunning_) return false;
    directoryReapRunning_ = true;
    directoryReapRetryArmed_ = false;
    return true;
}

void MacDurableRetentionCleanup::directoryReapEnded(std::optional<bool> failed) {
    if (failed) directoryReapRetryArmed_ = *failed;
    directoryReapRunning_ = false;
}

} // namespace scrivet
