/*
 * Compares each buffer's time with the end of the audio before it, and the gap decides whether the
 * buffer is snapped, trimmed or opens an epoch. `expectedEndNanos_` carries the timeline from call
 * to call, so buffers must be stamped in stream order.
 */
#include "ScrivetCore/Audio/PTSFeedClock.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <algorithm>
#include <limits>

namespace scrivet {

namespace {

__extension__ typedef __int128 Wide; // products of times and rates exceed 64 bits

constexpr std::int64_t nanosPerSecond = 1'000'000'000;
constexpr Wide wideInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr Wide wideInt64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t saturated(Wide value) { return static_cast<std::int64_t>(std::clamp(value, wideInt64Min, wideInt64Max)); }

} // namespace

PTSFeedClock::PTSFeedClock(std::int64_t sampleRate) : sampleRate_(sampleRate), clampNanos_(0) {
    if (sampleRate <= 0) throw ScrivetError::invalidAudio("feed clock: sample rate must be above 0");
    // Integer division truncates: 500,000 ns at 16 kHz, 166,666 ns at 48 kHz.
    clampNanos_ = residualClampSamples * nanosPerSecond / sampleRate;
}

std::int64_t PTSFeedClock::nanosFor(std::int64_t samples) const {
    return saturated(Wide(samples) * nanosPerSecond / sampleRate_);
}

PTSFeedClock::Stamp PTSFeedClock::stamp(std::int64_t sampleCount, std::int64_t ptsNanos) {
    const std::int64_t n = std::max<std::int64_t>(0, sampleCount);
    if (!expectedEndNanos_) {
        expectedEndNanos_ = saturated(Wide(ptsNanos) + nanosFor(n));
        return {ptsNanos, epoch_, 0};
    }
    const std::int64_t expected = *expectedEndNanos_;
    const Wide gap = Wide(ptsNanos) - expected;
    if (gap > clampNanos_) {
        ++epoch_;
        ++epochOpens_;
        expectedEndNanos_ = saturated(Wide(ptsNanos) + nanosFor(n));
        return {ptsNanos, epoch_, 0};
    }
    if (gap < -clampNanos_) {
        // ⌈−gap × rate ÷ 10⁹⌉ samples repeat time already covered.
        const Wide overlap = (-gap * sampleRate_ + nanosPerSecond - 1) / nanosPerSecond;
        // At 16 kHz a buffer 1 ms early repeats 16 samples: of 160 it keeps 144 and the end moves
        // on by 9 ms. One of 10 samples is trimmed whole and the end stays put.
        const std::int64_t trim = static_cast<std::int64_t>(std::min<Wide>(n, overlap));
        trimmedSamples_ += trim;
        expectedEndNanos_ = saturated(Wide(expected) + nanosFor(n - trim));
        return {expected, epoch_, trim};
    }
    // Advances from the expected end, not from `ptsNanos`, so jitter does not add up in the
    // timeline.
    expectedEndNanos_ = saturated(Wide(expected) + nanosFor(n));
    return {expected, epoch_, 0};
}

} // namespace scrivet
