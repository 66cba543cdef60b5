#pragma once
// Turns the presentation times of one capture stream into a gap-free sample timeline: jitter of up to
// 8 samples is snapped onto the expected position, samples that repeat time already covered are
// trimmed, and a jump forward opens a new epoch (audio of different epochs is never joined).
//
// Thread safety: none of its own; one clock per stream, used on the capture's sample queue.

#include <cstdint>
#include <optional>

namespace scrivet {

class PTSFeedClock {
public:
    static constexpr std::int64_t residualClampSamples = 8;

    struct Stamp {
        std::int64_t startNanos = 0; // timeline time of the first kept sample
        std::int64_t epoch = 0;
        std::int64_t trimSamples = 0; // leading samples of the buffer to drop (all of them: drop it)
        bool operator==(const Stamp&) const = default;
    };

    // A rate of 0 or less has no timeline: throws ScrivetError invalidAudio.
    explicit PTSFeedClock(std::int64_t sampleRate);

    // Stamps a buffer of `sampleCount` samples presented at `ptsNanos` and advances the timeline. A
    // negative count counts as 0. Times at the ends of the 64-bit range stay there instead of wrapping.
    Stamp stamp(std::int64_t sampleCount, std::int64_t ptsNanos);

    std::int64_t sampleRate() const { return sampleRate_; }
    std::int64_t clampNanos() const { return clampNanos_; }
    std::optional<std::int64_t> expectedEndNanos() const { return expectedEndNanos_; }
    std::int64_t epoch() const { return epoch_; }
    std::int64_t trimmedSamples() const { return trimmedSamples_; }
    std::int64_t epochOpens() const { return epochOpens_; }

private:
    std::int64_t nanosFor(std::int64_t samples) const;

    std::int64_t sampleRate_;
    std::int64_t clampNanos_;
    std::optional<std::int64_t> expectedEndNanos_;
    std::int64_t epoch_ = 0;
    std::int64_t trimmedSamples_ = 0;
    std::int64_t epochOpens_ = 0;
};

} // namespace scrivet
