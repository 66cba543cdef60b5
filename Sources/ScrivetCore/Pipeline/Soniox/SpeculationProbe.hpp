#pragma once
// Measures, without acting on it, how early the live preview of a realtime take became stable: per
// stability threshold, when the preview had first stayed unchanged that long and whether that
// preview was the final text. Rendered as a short `sp_*` fragment for the take's latency report.
//
// A plain value; its owner calls it under the take's feed lock.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class SpeculationProbe {
public:
    static constexpr std::int64_t ring = 4;
    static constexpr std::int64_t countMax = 63;
    static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min(); // no first trigger
    static const std::vector<std::int64_t> defaultThresholdsMs;                     // 300, 500, 800

    struct Outcome {
        std::int64_t triggeredMask = 0;
        std::int64_t hitMask = 0;
        std::optional<std::int64_t> leadMs;
        std::int64_t lastHitMask = 0;
        std::optional<std::int64_t> lastLeadMs;
        std::int64_t launchCount = 0;
        bool operator==(const Outcome&) const = default;
    };

    explicit SpeculationProbe(std::vector<std::int64_t> thresholdsMs = defaultThresholdsMs);

    // One preview observation (monotonic nanoseconds, the preview's fingerprint); ignored after the stop.
    void observe(std::int64_t tickNanos, const std::string& previewHash);
    // The user's stop; a second one is ignored.
    void stop(std::int64_t tickNanos);
    // Nothing before the stop, without a preview, or when the stop withdrew a saturated ring whole.
    std::optional<Outcome> finish(const std::string& finalHash, std::size_t leadIndex) const;
    static std::optional<std::string> render(const std::optional<Outcome>& outcome,
                                             std::optional<std::int64_t> tokenEndGapMs,
                                             std::optional<std::int64_t> audioDurationMs);

    // State, read by tests.
    const std::vector<std::int64_t>& thresholdsMs() const { return thresholdsMs_; }
    const std::vector<std::int64_t>& firstTrigger() const { return firstTrigger_; }
    const std::vector<std::int64_t>& triggerCount() const { return triggerCount_; }
    const std::vector<std::vector<std::int64_t>>& ringTick() const { return ringTick_; }
    const std::vector<bool>& ringSaturated() const { return ringSaturated_; }
    std::optional<std::int64_t> lastChangeTick() const { return lastChangeTick_; }
    bool lastUnrecoverable() const { return lastUnrecoverable_; }

private:
    void fireUpTo(std::int64_t tick);

    std::vector<std::int64_t> thresholdsMs_;
    std::optional<std::int64_t> lastChangeTick_;
    std::optional<std::string> currentHash_;
    std::vector<std::int64_t> firstTrigger_;
    std::vector<std::optional<std::string>> firstCandidate_;
    std::vector<std::vector<std::int64_t>> ringTick_;
    std::vector<std::vector<std::string>> ringHash_;
    std::vector<bool> ringSaturated_;
    std::vector<std::int64_t> triggerCount_;
    bool lastUnrecoverable_ = false;
    std::optional<std::int64_t> stopTick_;
    bool previewSeen_ = false;
};

} // namespace scrivet
