#pragma once
// A bounded buffer of the most recent captured samples that keeps, for every appended run, the
// monotonic time of its first kept sample, so the time of the oldest kept sample stays known after
// old samples are dropped. Dropped samples advance a run's time at 16,000 samples a second.
//
// Thread safety: a plain value; its owner serializes access.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scrivet {

class CaptureTimestampedRing {
public:
    struct Stamp {
        std::int64_t sampleCount = 0; // samples of the run still kept
        std::uint64_t startNanos = 0; // time of the run's first kept sample
        bool operator==(const Stamp&) const = default;
    };

    static constexpr std::uint64_t nanosPerSample = 62'500; // 10⁹ ÷ 16,000

    CaptureTimestampedRing() = default;

    const std::vector<float>& samples() const { return samples_; }
    // One per kept run, oldest first; their counts add up to the number of samples.
    const std::vector<Stamp>& stamps() const { return stamps_; }
    std::optional<std::uint64_t> firstStartNanos() const;

    // Appends a run (an empty one adds no stamp), then drops the oldest samples beyond `capacity`
    // (0 or less keeps none), shortening or removing the oldest stamps to match.
    void append(std::span<const float> run, std::uint64_t startNanos, std::int64_t capacity);
    void removeAll(bool keepingCapacity);

private:
    // The samples and stamps are private so that the stamps always account for every sample.
    std::vector<float> samples_;
    std::vector<Stamp> stamps_;
};

} // namespace scrivet
