/*
 * Opens the receipt store once and hands the replay timing to the watermark. Asking and recording
 * both reduce the receipts through ClipReplayWatermark::work and have to keep doing so alike, or
 * an unchanged set would look changed.
 */
#include "ScrivetMac/Durability/MacDurableClipReceiptDrain.hpp"

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

namespace scrivet {

void MacDurableClipReceiptDrain::openReceipts(const std::filesystem::path& rootURL, std::shared_ptr<DurableFs> fs) {
    // Once a store is held, a call with another root changes nothing.
    if (!receipts_) receipts_ = std::make_shared<MacClipStorageReceiptStore>(rootURL, std::move(fs));
}

bool MacDurableClipReceiptDrain::replayDue(const std::string& ownerID, const std::vector<MacClipStorageReceipt>& work,
                                           Date now) const {
    return replayWatermark_.shouldReplay(ownerID, ClipReplayWatermark::work(work), now);
}

void MacDurableClipReceiptDrain::replayFinished(const std::string& ownerID,
                                                const std::vector<MacClipStorageReceipt>& work, Date now) {
    replayWatermark_.recordReplay(ownerID, ClipReplayWatermark::work(work), now);
}

std::optional<double> MacDurableClipReceiptDrain::nextReplayDelay(const std::string& ownerID, Date now) const {
    return replayWatermark_.nextReplayDelay(ownerID, now);
}

void MacDurableClipReceiptDrain::forgetReplays() {
    // The wake belongs to the marks being dropped, so it goes with them.
    cancelTask(replayWake_);
    replayWatermark_ = {};
}

} // namespace scrivet
