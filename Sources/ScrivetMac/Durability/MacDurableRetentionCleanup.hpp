#pragma once
// The retention clean-up, as the durable take coordinator keeps it: the one wake that brings the
// coordinator back at the earliest retention deadline, and the background pass that quarantines the
// directories of recovery-complete takes (one at a time; a failed one is tried again by the sweep).
//
// Thread safety: main thread only, like the coordinator that owns it.

#include "ScrivetMac/Durability/MacDurableTasks.hpp"

#include <optional>

namespace scrivet {

namespace testing {
struct DurableCoordinatorProbe;
}

class MacDurableRetentionCleanup {
public:
    // The retention wake: `armWake` replaces the armed one; `firedWake` takes the wake out as it fires.
    void armWake(MacDurableTaskHandle wake) { replaceTask(wake_, std::move(wake)); }
    MacDurableTaskHandle firedWake() { return std::move(wake_); }
    void cancelWake() { cancelTask(wake_); }

    // Starts the directory pass unless one runs (false then); a retry armed before is disarmed.
    bool startDirectoryReap();
    // The pass ended; `failed` arms a retry, and is absent when the pass's session is no longer the
    // coordinator's (nothing is armed or disarmed then).
    void directoryReapEnded(std::optional<bool> failed);
    bool directoryReapRetryArmed() const { return directoryReapRetryArmed_; }

private:
    friend struct testing::DurableCoordinatorProbe;
    MacDurableTaskHandle wake_;
    bool directoryReapRunning_ = false;
    bool directoryReapRetryArmed_ = false;
};

} // namespace scrivet
