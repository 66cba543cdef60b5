/*
 * Weighs holes with content against three limits: one unpatched hole's length, the total of
 * unpatched samples, and the number of zero runs in a time window. onHole updates the counts,
 * drops aged events and tests the limits in that order, so the cause names the first one met. Once
 * fire has latched the switch, later calls change nothing.
 */
#include "ScrivetCore/Audio/DropoutEscalation.hpp"

#include <algorithm>

namespace scrivet {

DropoutEscalation::DropoutEscalation(int singleHoleSwitchSamples, std::int64_t cumulativeSwitchSamples, int windowEvents,
                                     std::int64_t windowNanos)
    : singleHoleSwitchSamples_(singleHoleSwitchSamples), cumulativeSwitchSamples_(cumulativeSwitchSamples),
      windowEvents_(windowEvents), windowNanos_(windowNanos) {}

bool DropoutEscalation::onHole(std::int64_t runId, bool admitted, bool contentPositive, std::int64_t holeSamples,
                               std::int64_t nowNanos) {
    if (switched_ || !contentPositive) return false;
    // Only a run's first window adds an event time. The set answers the lookup; the deque tells
    // which id to forget first.
    if (countedRunIdSet_.insert(runId).second) {
        countedRunIds_.push_back(runId);
        if (countedRunIds_.size() > countedRunCap) {
            countedRunIdSet_.erase(countedRunIds_.front());
            countedRunIds_.pop_front();
        }
        eventTimes_.push_back(nowNanos);
    }
    while (!eventTimes_.empty() && olderThanWindow(nowNanos, eventTimes_.front())) eventTimes_.pop_front();
    // A patched hole adds no samples, but its run still counts for the rate. With the defaults,
    // unpatched holes of 4,000 and 3,680 samples reach 7,680 and fire the cumulative limit.
    if (!admitted) {
        const std::int64_t samples = std::max<std::int64_t>(holeSamples, 0);
        unpatchedContentPositiveSamples_ += samples;
        if (samples >= singleHoleSwitchSamples_) return fire(Cause::singleHole);
    }
    if (unpatchedContentPositiveSamples_ >= cumulativeSwitchSamples_) return fire(Cause::cumulative);
    if (static_cast<std::int64_t>(eventTimes_.size()) >= windowEvents_) return fire(Cause::rate);
    return false;
}

// now − then > window, without wrapping for instants at the two ends of the range.
bool DropoutEscalation::olderThanWindow(std::int64_t nowNanos, std::int64_t thenNanos) const {
    std::int64_t age = 0;
    // Overflow means the instants lie further apart than 64 bits can hold, so their order alone
    // decides.
    if (__builtin_sub_overflow(nowNanos, thenNanos, &age)) return nowNanos > thenNanos;
    return age > windowNanos_;
}

bool DropoutEscalation::fire(Cause cause) {
    switched_ = true;
    cause_ = cause;
    return true;
}

std::string_view toRaw(DropoutEscalation::Cause cause) {
    switch (cause) {
    case DropoutEscalation::Cause::none: return "NONE";
    case DropoutEscalation::Cause::singleHole: return "SINGLE_HOLE";
    case DropoutEscalation::Cause::cumulative: return "CUMULATIVE";
    case DropoutEscalation::Cause::rate: return "RATE";
    }
    return "NONE";
}

template <> std::optional<DropoutEscalation::Cause> fromRaw<DropoutEscalation::Cause>(std::string_view raw) {
    using Cause = DropoutEscalation::Cause;
    for (const Cause c : {Cause::none, Cause::singleHole, Cause::cumulative, Cause::rate})
        if (toRaw(c) == raw) return c;
    return std::nullopt;
}

} // namespace scrivet
