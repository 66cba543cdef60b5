#include "ScrivetCore/Pipeline/Soniox/SpeculationProbe.hpp"

#include <algorithm>

namespace scrivet {

const std::vector<std::int64_t> SpeculationProbe::defaultThresholdsMs = {300, 500, 800};

SpeculationProbe::SpeculationProbe(std::vector<std::int64_t> thresholdsMs)
    : thresholdsMs_(std::move(thresholdsMs)), firstTrigger_(thresholdsMs_.size(), none),
      firstCandidate_(thresholdsMs_.size()), ringTick_(thresholdsMs_.size()), ringHash_(thresholdsMs_.size()),
      ringSaturated_(thresholdsMs_.size(), false), triggerCount_(thresholdsMs_.size(), 0) {}

void SpeculationProbe::fireUpTo(std::int64_t tick) {
    if (!lastChangeTick_ || !currentHash_ || thresholdsMs_.empty()) return;
    for (std::size_t i = 0; i < thresholdsMs_.size(); ++i) {
        std::int64_t offset = 0, fireTime = 0;
        // A fire time that does not fit 64 bits never comes.
        if (__builtin_mul_overflow(thresholdsMs_[i], std::int64_t(1'000'000), &offset) ||
            __builtin_add_overflow(*lastChangeTick_, offset, &fireTime))
            continue;
        if (!(fireTime < tick)) continue;
        if (firstTrigger_[i] == none) {
            firstTrigger_[i] = fireTime;
            firstCandidate_[i] = currentHash_;
        }
        ringTick_[i].push_back(fireTime);
        ringHash_[i].push_back(*currentHash_);
        if (std::int64_t(ringTick_[i].size()) > ring) {
            ringTick_[i].erase(ringTick_[i].begin());
            ringHash_[i].erase(ringHash_[i].begin());
            ringSaturated_[i] = true;
        }
        if (triggerCount_[i] <= countMax + ring - 1) ++triggerCount_[i];
    }
}

void SpeculationProbe::observe(std::int64_t tickNanos, const std::string& previewHash) {
    if (stopTick_) return;
    previewSeen_ = true;
    if (currentHash_ == previewHash) return;
    fireUpTo(tickNanos);
    lastChangeTick_ = tickNanos;
    currentHash_ = previewHash;
}

void SpeculationProbe::stop(std::int64_t tickNanos) {
    if (stopTick_) return;
    fireUpTo(tickNanos);
    stopTick_ = tickNanos;
    for (std::size_t i = 0; i < thresholdsMs_.size(); ++i) {
        if (firstTrigger_[i] != none && firstTrigger_[i] >= tickNanos) {
            firstTrigger_[i] = none;
            firstCandidate_[i].reset();
        }
        std::int64_t withdrawn = 0;
        while (!ringTick_[i].empty() && ringTick_[i].back() >= tickNanos) {
            ringTick_[i].pop_back();
            ringHash_[i].pop_back();
            ++withdrawn;
        }
        triggerCount_[i] = std::max<std::int64_t>(0, triggerCount_[i] - withdrawn);
        if (ringTick_[i].empty() && withdrawn == ring && ringSaturated_[i]) lastUnrecoverable_ = true;
    }
}

namespace {
// Milliseconds from a firing to the stop; nothing when the span does not fit 64 bits.
std::optional<std::int64_t> leadMillis(std::int64_t stop, std::int64_t fired) {
    std::int64_t span = 0;
    if (__builtin_sub_overflow(stop, fired, &span)) return std::nullopt;
    return span / 1'000'000;
}
} // namespace

std::optional<SpeculationProbe::Outcome> SpeculationProbe::finish(const std::string& finalHash, std::size_t leadIndex) const {
    if (!stopTick_ || !previewSeen_ || lastUnrecoverable_) return std::nullopt;
    Outcome outcome;
    for (std::size_t i = 0; i < thresholdsMs_.size() && i < 64; ++i) {
        const std::int64_t bit = std::int64_t(std::uint64_t(1) << i);
        if (firstTrigger_[i] != none) {
            outcome.triggeredMask |= bit;
            if (firstCandidate_[i] == finalHash) outcome.hitMask |= bit;
        }
        if (!ringHash_[i].empty() && ringHash_[i].back() == finalHash) outcome.lastHitMask |= bit;
    }
    if (leadIndex < thresholdsMs_.size()) {
        if (firstTrigger_[leadIndex] != none) outcome.leadMs = leadMillis(*stopTick_, firstTrigger_[leadIndex]);
        if (!ringTick_[leadIndex].empty()) outcome.lastLeadMs = leadMillis(*stopTick_, ringTick_[leadIndex].back());
        outcome.launchCount = std::min(triggerCount_[leadIndex], countMax);
    }
    return outcome;
}

namespace {
std::string bounded(std::optional<std::int64_t> value) {
    if (!value || *value < 0 || *value > 999'999) return "-";
    return std::to_string(*value);
}
} // namespace

std::optional<std::string> SpeculationProbe::render(const std::optional<Outcome>& outcome,
                                                    std::optional<std::int64_t> tokenEndGapMs,
                                                    std::optional<std::int64_t> audioDurationMs) {
    if (!outcome) return std::nullopt;
    return "sp_t=" + std::to_string(outcome->triggeredMask) + " sp_h=" + std::to_string(outcome->hitMask) +
           " sp_l=" + bounded(outcome->leadMs) + " sp_g=" + bounded(tokenEndGapMs) + " sp_d=" + bounded(audioDurationMs) +
           " sp_x=" + std::to_string(outcome->lastHitMask) + " sp_k=" + bounded(outcome->lastLeadMs) +
           " sp_n=" + std::to_string(outcome->launchCount);
}

} // namespace scrivet
