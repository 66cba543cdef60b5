#pragma once
// The clip storage receipts' clean-up drain, as the durable take coordinator keeps it: the receipts
// of the durable root, the account session whose recovered takes are installed (no pass runs before),
// whether a pass runs, what the passes last replayed per account, and the one wake of the next replay.
//
// Thread safety: main thread only, like the coordinator that owns it.

#include "ScrivetMac/Durability/ClipReplayWatermark.hpp"
#include "ScrivetMac/Durability/MacDurableTasks.hpp"

#include "ScrivetCore/Durability/AccountDataGate.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

namespace testing {
struct DurableCoordinatorProbe;
}
class DurableFs;
class MacClipStorageReceiptStore;
struct MacClipStorageReceipt;

class MacDurableClipReceiptDrain {
public:
    // The receipts of the durable root: opened by the first activation and kept across accounts.
    const std::shared_ptr<MacClipStorageReceiptStore>& receipts() const { return receipts_; }
    void openReceipts(const std::filesystem::path& rootURL, std::shared_ptr<DurableFs> fs);

    // The account session whose recovered takes are installed: until then a receipt's object may be
    // the uploaded, not yet linked clip of a take not back yet, so no pass runs.
    void recoveryInstalled(const DurableAccountSession& session) { recoveryInstalledSession_ = session; }
    bool recoveryInstalledFor(const DurableAccountSession& session) const {
        return recoveryInstalledSession_ && *recoveryInstalledSession_ == session;
    }

    bool running() const { return running_; }
    void started() { running_ = true; }
    void ended() { running_ = false; }

    // Whether this receipt work is due for the owner now: a changed set at once, an unchanged one a
    // day after its last replay.
    bool replayDue(const std::string& ownerID, const std::vector<MacClipStorageReceipt>& work, Date now) const;
    // A pass went through all of `work`: the owner's mark moves to `now`.
    void replayFinished(const std::string& ownerID, const std::vector<MacClipStorageReceipt>& work, Date now);
    // The wait until the owner's next replay is due; none without a mark.
    std::optional<double> nextReplayDelay(const std::string& ownerID, Date now) const;
    // The one replay wake: `armReplayWake` replaces the armed one; `firedReplayWake` takes the wake
    // out as it fires.
    void armReplayWake(MacDurableTaskHandle wake) { replaceTask(replayWake_, std::move(wake)); }
    MacDurableTaskHandle firedReplayWake() { return std::move(replayWake_); }
    void cancelReplayWake() { cancelTask(replayWake_); }
    // Forgets every replay and cancels the wake: the next pass of any account replays at once.
    void forgetReplays();

private:
    friend struct testing::DurableCoordinatorProbe;
    std::shared_ptr<MacClipStorageReceiptStore> receipts_;
    std::optional<DurableAccountSession> recoveryInstalledSession_;
    bool running_ = false;
    ClipReplayWatermark replayWatermark_;
    MacDurableTaskHandle replayWake_;
};

} // namespace scrivet
