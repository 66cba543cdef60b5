/*
 * Holds the newest samples with a list of stamps giving each run's length and start time; append
 * adds the whole run, then trims samples and stamps from the front by the same amount.
 */
#include "ScrivetCore/Audio/CaptureTimestampedRing.hpp"

#include <algorithm>

namespace scrivet {

std::optional<std::uint64_t> CaptureTimestampedRing::firstStartNanos() const {
    if (stamps_.empty()) return std::nullopt;
    return stamps_.front().startNanos;
}

void CaptureTimestampedRing::append(std::span<const float> run, std::uint64_t startNanos, std::int64_t capacity) {
    samples_.insert(samples_.end(), run.begin(), run.end());
    if (!run.empty()) stamps_.push_back({static_cast<std::int64_t>(run.size()), startNanos});

    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(0, capacity));
    if (samples_.size() <= keep) return;
    auto remaining = static_cast<std::int64_t>(samples_.size() - keep);
    samples_.erase(samples_.begin(), samples_.begin() + remaining);

    auto stamp = stamps_.begin();
    while (remaining > 0 && stamp != stamps_.end()) {
        // Strictly greater, so no stamp is left with a count of 0. With runs of 5 and 10 samples
        // and capacity 8, 7 are dropped: the first stamp goes, the second falls to 8 and starts
        // 125,000 ns later.
        if (stamp->sampleCount > remaining) {
            stamp->sampleCount -= remaining;
            stamp->startNanos += static_cast<std::uint64_t>(remaining) * nanosPerSample;
            remaining = 0;
        } else {
            remaining -= stamp->sampleCount;
            ++stamp;
        }
    }
    stamps_.erase(stamps_.begin(), stamp);
}

void CaptureTimestampedRing::removeAll(bool keepingCapacity) {
    if (keepingCapacity) {
        samples_.clear();
        stamps_.clear();
    } else {
        samples_ = {};
        stamps_ = {};
    }
}

} // namespace scrivet
