/*
 * Holds at most one report, tagged with the owner that produced it, until it is claimed or
 * dropped. An owner has to be bound before stash keeps anything, and claim hands a report out only
 * while its tag still equals the bound owner.
 */
#include "ScrivetCore/Model/LatencyReportSlot.hpp"

namespace scrivet {

LatencyReportSlot& LatencyReportSlot::shared() {
    static LatencyReportSlot* slot = new LatencyReportSlot(); // lives for the whole process
    return *slot;
}

void LatencyReportSlot::bind(const std::optional<std::string>& owner) {
    std::lock_guard lock(mutex_);
    owner_ = owner;
    if (pending_ && !(owner && pending_->first == *owner)) pending_.reset();
}

void LatencyReportSlot::revoke(const std::string& owner) {
    std::lock_guard lock(mutex_);
    if (owner_ && *owner_ == owner) {
        owner_.reset();
        pending_.reset();
    }
}

void LatencyReportSlot::stash(const std::optional<std::string>& report, const std::optional<std::string>& owner) {
    if (!report || !owner) return;
    // rfind with position 0 tests only the start of the text. The size limit is inclusive: 640
    // bytes are kept, 641 are ignored and an earlier pending report stays.
    if (report->rfind(reportPrefix, 0) != 0 || report->size() > maximumReportBytes) return;
    std::lock_guard lock(mutex_);
    if (owner_ && *owner_ == *owner) pending_ = std::make_pair(*owner, *report);
}

std::optional<std::string> LatencyReportSlot::claim() {
    std::lock_guard lock(mutex_);
    std::optional<std::string> report;
    // The text is moved out, so the reset below must follow.
    if (pending_ && owner_ && pending_->first == *owner_) report = std::move(pending_->second);
    pending_.reset();
    return report;
}

void LatencyReportSlot::invalidate() {
    std::lock_guard lock(mutex_);
    owner_.reset();
    pending_.reset();
}

bool LatencyReportSlot::isPending() const {
    std::lock_guard lock(mutex_);
    return pending_ && owner_ && pending_->first == *owner_;
}

} // namespace scrivet
