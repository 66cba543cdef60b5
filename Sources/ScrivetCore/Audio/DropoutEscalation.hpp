#pragma once
// Decides, hole by hole, when a Bluetooth take's headset has lost so much speech that the rest of the
// take should be recorded from the built-in microphone (the region switch). Only holes during which
// the backstop microphone showed content count. It fires at most once and is never reset: one
// escalation per bridged take.
//
// Thread safety: none; the owner calls it from its serial context.

#include "ScrivetCore/Support/RawValue.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace scrivet {

class DropoutEscalation {
public:
    static constexpr int defaultSingleHoleSwitchSamples = 16000;              // 1 s
    static constexpr std::int64_t defaultCumulativeSwitchSamples = 7680;      // 480 ms
    static constexpr int defaultWindowEvents = 3;
    static constexpr std::int64_t defaultWindowNanos = 60'000'000'000;        // 60 s
    static constexpr std::size_t countedRunCap = 64;                          // run ids remembered

    enum class Cause { none, singleHole, cumulative, rate };

    DropoutEscalation(int singleHoleSwitchSamples = defaultSingleHoleSwitchSamples,
                      std::int64_t cumulativeSwitchSamples = defaultCumulativeSwitchSamples,
                      int windowEvents = defaultWindowEvents, std::int64_t windowNanos = defaultWindowNanos);

    // Records one decided hole (`admitted`: it was patched); true only on the call that fires the
    // switch. Windows of one zero run (one run id) count as one event for the rate. A negative hole
    // length counts as 0.
    bool onHole(std::int64_t runId, bool admitted, bool contentPositive, std::int64_t holeSamples, std::int64_t nowNanos);

    bool switched() const { return switched_; }
    Cause cause() const { return cause_; }
    std::int64_t unpatchedContentPositiveSamples() const { return unpatchedContentPositiveSamples_; }

private:
    bool olderThanWindow(std::int64_t nowNanos, std::int64_t thenNanos) const;
    bool fire(Cause cause);

    int singleHoleSwitchSamples_;
    std::int64_t cumulativeSwitchSamples_;
    int windowEvents_;
    std::int64_t windowNanos_;
    std::deque<std::int64_t> eventTimes_; // oldest first
    std::int64_t unpatchedContentPositiveSamples_ = 0;
    std::deque<std::int64_t> countedRunIds_; // oldest first
    std::unordered_set<std::int64_t> countedRunIdSet_;
    bool switched_ = false;
    Cause cause_ = Cause::none;
};

// "NONE", "SINGLE_HOLE", "CUMULATIVE", "RATE" (the repair line's words).
std::string_view toRaw(DropoutEscalation::Cause cause);
template <> std::optional<DropoutEscalation::Cause> fromRaw<DropoutEscalation::Cause>(std::string_view raw);

} // namespace scrivet
