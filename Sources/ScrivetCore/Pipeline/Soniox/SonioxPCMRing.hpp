#pragma once
// The bounded, lock-free hand-off of 16-bit PCM from the capture callback (the one producer) to the
// stream's pump (the one consumer). It never blocks or grows: a full ring, an oversized run or audio
// queued too long latches an overflow flag for good.
//
// Thread safety: one producer thread calls tryEnqueue/enqueueCanonical, one consumer thread calls
// drain/evaluateLag; overflowed/count/isEmpty may be read from either. Every access to the head, the
// tail and the flag is a sequentially consistent atomic operation, so a slot's contents are visible
// before the head that publishes it, and a slot is reused only after the consumer copied it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace scrivet {

struct SonioxPCMFrame {
    std::vector<std::int16_t> samples;
    double hostTime = 0; // seconds of uptime of the first sample
    std::int64_t byteCount() const { return 2 * static_cast<std::int64_t>(samples.size()); }
    bool operator==(const SonioxPCMFrame&) const = default;
};

class SonioxPCMRing {
public:
    static constexpr std::int64_t defaultSlotCount = 640;
    static constexpr std::int64_t defaultSlotSampleCapacity = 3200;
    static constexpr double defaultMaxLagSeconds = 8;

    enum class Admission { admitted, overflow };

    // A slot count below 2 becomes 2, a capacity below 1 becomes 1 (and at most 2^31 - 1).
    SonioxPCMRing(std::int64_t slotCount = defaultSlotCount, std::int64_t slotSampleCapacity = defaultSlotSampleCapacity,
                  double maxLagSeconds = defaultMaxLagSeconds);
    SonioxPCMRing(const SonioxPCMRing&) = delete;
    SonioxPCMRing& operator=(const SonioxPCMRing&) = delete;

    // Producer. Never allocates, locks or blocks.
    Admission tryEnqueue(std::span<const std::int16_t> samples, double hostTime);
    Admission tryEnqueue(const SonioxPCMFrame& frame) { return tryEnqueue(frame.samples, frame.hostTime); }
    // Producer: converts a canonical float block through `scratch` (reused by the caller) and enqueues
    // it in pieces of at most one slot, each stamped with its first sample's time. Stops at the first
    // overflow. Allocates nothing.
    Admission enqueueCanonical(std::span<const float> samples, std::uint64_t captureStartNanos,
                               std::span<std::int16_t> scratch);

    // Consumer.
    std::vector<SonioxPCMFrame> drain();
    bool evaluateLag(double now);

    bool overflowed() const { return overflowFlag_->load() != 0; }
    std::int64_t count() const;
    bool isEmpty() const { return count() == 0; }
    std::int64_t slotCount() const { return slotCount_; }
    std::int64_t slotSampleCapacity() const { return slotSampleCapacity_; }
    double maxLagSeconds() const { return maxLagSeconds_; }

private:
    void latch() {
        std::int32_t expected = 0;
        overflowFlag_->compare_exchange_strong(expected, 1);
    }

    std::int64_t slotCount_;
    std::int64_t slotSampleCapacity_;
    double maxLagSeconds_;
    std::unique_ptr<std::int16_t[]> sampleStorage_;
    std::unique_ptr<std::int32_t[]> slotSampleCounts_;
    std::unique_ptr<double[]> slotHostTimes_;
    std::unique_ptr<std::atomic<std::int64_t>> producerHead_;
    std::unique_ptr<std::atomic<std::int64_t>> consumerTail_;
    std::unique_ptr<std::atomic<std::int32_t>> overflowFlag_;

    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
    static_assert(std::atomic<std::int32_t>::is_always_lock_free);
};

} // namespace scrivet
