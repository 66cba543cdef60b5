// The replay watermark of the clip receipt clean-up and the coordinator's one wake that runs the
// sweep again once an unchanged set of receipt work is due.

#include "ScrivetMac/Durability/ClipReplayWatermark.hpp"
#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <tuple>

namespace scrivet {

namespace {

std::int64_t millisecondsSince1970(Date date) {
    const double millis =
        std::chrono::duration<double, std::milli>(date.time_since_epoch()).count();
    // Rounded half away from zero; a damaged deadline outside the range is clamped to it.
    const double rounded = std::round(millis);
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double highest = 9'223'372'036'854'774'784.0; // the largest double below 2^63
    if (!(rounded > lowest)) return std::numeric_limits<std::int64_t>::min();
    if (rounded >= highest) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

} // namespace

std::vector<ClipReplayWatermark::WorkItem> ClipReplayWatermark::work(const std::vector<MacClipStorageReceipt>& receipts) {
    std::vector<WorkItem> items;
    items.reserve(receipts.size());
    for (const auto& receipt : receipts)
        items.push_back({receipt.clipID, receipt.storagePath, millisecondsSince1970(receipt.retainUntil)});
    // UTF-8 byte order is code point order.
    std::stable_sort(items.begin(), items.end(), [](const WorkItem& a, const WorkItem& b) {
        return std::tie(a.clipID, a.storagePath, a.retainUntilMillis) <
               std::tie(b.clipID, b.storagePath, b.retainUntilMillis);
    });
    return items;
}

bool ClipReplayWatermark::shouldReplay(std::string_view ownerID, const std::vector<WorkItem>& work, Date now) const {
    const auto mark = marks.find(Text::lowercased(ownerID));
    if (mark == marks.end()) return true;
    if (mark->second.processedWork != work) return true;
    return secondsBetween(mark->second.replayedAt, now) >= replayInterval;
}

std::optional<double> ClipReplayWatermark::nextReplayDelay(std::string_view ownerID, Date now) const {
    const auto mark = marks.find(Text::lowercased(ownerID));
    if (mark == marks.end()) return std::nullopt;
    return std::max(0.0, replayInterval - secondsBetween(mark->second.replayedAt, now));
}

void ClipReplayWatermark::recordReplay(std::string_view ownerID, std::vector<WorkItem> work, Date now) {
    marks[Text::lowercased(ownerID)] = Mark{std::move(work), now};
}

void MacDurableTakeCoordinator::releaseFiredTimer(MacDurableTaskHandle fired) {
    if (mainQueue_ && fired) mainQueue_->post([held = std::shared_ptr<MacDurableCancellable>(std::move(fired))] {});
}

void MacDurableTakeCoordinator::scheduleClipReplayWake(const std::string& ownerID) {
    mainThread_.assertOnSequence("MacDurableTakeCoordinator::scheduleClipReplayWake");
    const auto delay = receiptDrain_.nextReplayDelay(ownerID, clock_.now());
    if (!delay) return; // a wake already pending stays pending
    receiptDrain_.armReplayWake(afterDelay(*delay, [](MacDurableTakeCoordinator& self) {
        // The sweep may arm a new wake; the fired one is released once the main queue runs next.
        self.releaseFiredTimer(self.receiptDrain_.firedReplayWake());
        self.resume(DurableRetryTrigger::automatic);
    }));
}

} // namespace scrivet
