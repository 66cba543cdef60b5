#pragma once
// The built-in microphone's most recent audio during a Bluetooth take: a bounded list of capture
// chunks, each stamped with the capture-clock time of its first sample and the epoch of the feed clock
// that stamped it. Dropout repair reads it back by time: a window of samples from an instant, the
// newest contiguous stretch, its coverage, and everything after an instant. One ring per bridged take,
// made at the cut-over with `defaultCapacitySamples`; every stamped built-in frame is appended.
//
// Times are signed nanoseconds of the monotonic uptime clock, 62,500 ns per sample. Two chunks are
// contiguous when the later one starts within one sample period (either side) of the earlier one's
// end and both carry the same epoch. Ends near the limits of the 64-bit range saturate.
//
// Thread safety: every member may be called from any thread; one lock makes each operation atomic.
// `windowTyped`, `window`, `tryLatestContiguous`, `tryNewestEpoch` and `coverage` never wait for it:
// when it is held elsewhere they report `contention` (or no result) at once, so the audio path never
// blocks. `append`, `tailSince` and `clear` wait.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace scrivet {

class BackstopRing {
public:
    static constexpr std::int64_t sampleRate = 16'000;
    static constexpr std::int64_t nanosPerSample = 62'500;
    static constexpr std::int64_t defaultCapacitySamples = 56'000; // 3.5 s

    struct Segment {
        std::vector<float> samples;
        std::int64_t startNanos = 0; // time of the first sample
        std::int64_t epoch = 0;
        bool operator==(const Segment&) const = default;
    };

    // The outcomes of a window read, in this order.
    enum class WindowRead {
        ok,
        contention,     // the lock was held elsewhere
        beforeCoverage, // the window starts before the chunk that would hold its first sample
        gap,            // two chunks of the window are more than one sample period apart
        epoch,          // the window crosses an epoch change, or its epoch is not the expected one
        short_,         // the ring has not recorded that far ("short")
    };

    explicit BackstopRing(std::int64_t capacitySamples = defaultCapacitySamples);
    BackstopRing(const BackstopRing&) = delete;
    BackstopRing& operator=(const BackstopRing&) = delete;

    std::int64_t capacitySamples() const { return capacitySamples_; }

    // Stores one stamped frame (an empty one is ignored), then drops whole oldest chunks while the
    // total exceeds the capacity; the newest chunk is never dropped, so one frame longer than the
    // capacity stays whole.
    void append(std::span<const float> samples, std::int64_t captureStartNanos, std::int64_t epoch);

    // Fills the whole of `into` (its length is the number of samples wanted) with the samples that
    // start at `startNanos`: the first sample is the one whose period holds `startNanos`, counted in
    // whole samples (0.9 of a period into a chunk is still its first sample). An empty buffer is `ok`
    // at once. On anything but `ok` the buffer may be partly written and must be discarded.
    WindowRead windowTyped(std::int64_t startNanos, std::span<float> into,
                           std::optional<std::int64_t> expectedEpoch = std::nullopt) const;
    bool window(std::int64_t startNanos, std::span<float> into,
                std::optional<std::int64_t> expectedEpoch = std::nullopt) const;

    // The newest contiguous stretch, walked back from the newest chunk until it holds `maxSamples` or
    // the oldest chunk is reached: its last min(maxSamples, stretch) samples, stamped with the time of
    // the first one returned. Nothing when it holds fewer than `minSamples`, when `maxSamples` asks for
    // none, when the ring is empty or the lock is busy.
    std::optional<Segment> tryLatestContiguous(std::int64_t minSamples, std::int64_t maxSamples) const;

    // The epoch of the newest chunk; nothing when empty or busy.
    std::optional<std::int64_t> tryNewestEpoch() const;
    // The start of the oldest chunk and the end of the newest; nothing when empty or busy.
    std::optional<std::pair<std::int64_t, std::int64_t>> coverage() const;

    // Every chunk that ends after `instant`, whole, oldest first.
    std::vector<Segment> tailSince(std::int64_t instant) const;

    void clear();

private:
    struct Chunk {
        std::vector<float> samples;
        std::int64_t startNanos = 0;
        std::int64_t epoch = 0;
        std::int64_t endNanos = 0; // startNanos + count × 62,500, saturated
    };
    static bool contiguous(const Chunk& earlier, const Chunk& later);

    friend struct BackstopRingTestAccess; // holds the lock, to show the non-blocking reads

    mutable std::mutex mutex_;
    std::deque<Chunk> chunks_;
    std::int64_t totalSamples_ = 0;
    const std::int64_t capacitySamples_;
};

} // namespace scrivet
