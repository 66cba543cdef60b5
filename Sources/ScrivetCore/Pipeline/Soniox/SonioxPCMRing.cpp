/*
 * Passes blocks of 16-bit samples from one producer to one consumer through a fixed set of slots.
 * Head and tail are running counts that are not wrapped; a count modulo the slot number picks the
 * slot, and head minus tail is the number waiting. tryEnqueue fills a slot and then advances the
 * head, drain copies a slot and then advances the tail. Once the overflow flag is set, tryEnqueue
 * refuses every block and evaluateLag reports true, while drain still hands out what was queued.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxPCMRing.hpp"

#include "ScrivetCore/Pipeline/Soniox/SonioxCaptureFeed.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace scrivet {

// Counts below the minimum are raised, so 0 slots become 2, and the capacity is capped because
// block sizes are stored as 32-bit integers. The arrays are sized from the adjusted members, which
// must therefore stay declared before them.
SonioxPCMRing::SonioxPCMRing(std::int64_t slotCount, std::int64_t slotSampleCapacity, double maxLagSeconds)
    : slotCount_(std::max<std::int64_t>(slotCount, 2)),
      slotSampleCapacity_(std::clamp<std::int64_t>(slotSampleCapacity, 1, std::numeric_limits<std::int32_t>::max())),
      maxLagSeconds_(maxLagSeconds),
      sampleStorage_(new std::int16_t[static_cast<std::size_t>(slotCount_ * slotSampleCapacity_)]()),
      slotSampleCounts_(new std::int32_t[static_cast<std::size_t>(slotCount_)]()),
      slotHostTimes_(new double[static_cast<std::size_t>(slotCount_)]()),
      producerHead_(std::make_unique<std::atomic<std::int64_t>>(0)),
      consumerTail_(std::make_unique<std::atomic<std::int64_t>>(0)),
      overflowFlag_(std::make_unique<std::atomic<std::int32_t>>(0)) {}

SonioxPCMRing::Admission SonioxPCMRing::tryEnqueue(std::span<const std::int16_t> samples, double hostTime) {
    if (overflowFlag_->load() != 0) return Admission::overflow;
    const auto size = static_cast<std::int64_t>(samples.size());
    // An oversized block is refused here, not split; enqueueCanonical does the splitting.
    if (size > slotSampleCapacity_ || (samples.data() == nullptr && size > 0)) {
        latch();
        return Admission::overflow;
    }
    const std::int64_t head = producerHead_->load();
    const std::int64_t tail = consumerTail_->load();
    // With 4 slots, head 6 and tail 2 the ring is full. With head 5 there is room, and the block
    // goes to slot 1.
    if (head - tail >= slotCount_) {
        latch();
        return Admission::overflow;
    }
    const std::int64_t slot = head % slotCount_;
    // An empty span may have a null pointer, which memcpy does not allow even for zero bytes.
    if (size > 0) {
        std::memcpy(sampleStorage_.get() + slot * slotSampleCapacity_, samples.data(),
                    static_cast<std::size_t>(size) * sizeof(std::int16_t));
    }
    slotSampleCounts_[static_cast<std::size_t>(slot)] = static_cast<std::int32_t>(size);
    slotHostTimes_[static_cast<std::size_t>(slot)] = hostTime;
    // Must come after the slot is written: a consumer that sees the new head may read the slot at
    // once.
    producerHead_->fetch_add(1);
    return Admission::admitted;
}

SonioxPCMRing::Admission SonioxPCMRing::enqueueCanonical(std::span<const float> samples, std::uint64_t captureStartNanos,
                                                         std::span<std::int16_t> scratch) {
    const std::size_t piece = std::min<std::size_t>(static_cast<std::size_t>(slotSampleCapacity_), scratch.size());
    if (samples.empty() || piece == 0) {
        // An empty block is one empty slot; without scratch nothing can be converted.
        if (!samples.empty()) {
            latch();
            return Admission::overflow;
        }
        return tryEnqueue({}, static_cast<double>(captureStartNanos) / 1e9);
    }
    for (std::size_t offset = 0; offset < samples.size(); offset += piece) {
        const std::size_t n = SonioxPCMConversion::floatToInt16(samples.subspan(offset), scratch.first(piece));
        // Each piece gets the time of its own first sample. With pieces of 1600, a block of 4000
        // starts them at offsets 0, 1600 and 3200, which adds 0, 0.1 and 0.2 seconds. Pieces
        // admitted before an overflow stay queued.
        const double hostTime = static_cast<double>(captureStartNanos) / 1e9 + static_cast<double>(offset) / 16000.0;
        if (tryEnqueue(scratch.first(n), hostTime) == Admission::overflow) return Admission::overflow;
    }
    return Admission::admitted;
}

std::vector<SonioxPCMFrame> SonioxPCMRing::drain() {
    const std::int64_t tail = consumerTail_->load();
    // The head is read once, so blocks arriving during the loop wait for the next drain.
    const std::int64_t head = producerHead_->load();
    std::vector<SonioxPCMFrame> frames;
    if (head <= tail) return frames;
    frames.reserve(static_cast<std::size_t>(head - tail));
    for (std::int64_t n = tail; n < head; ++n) {
        const std::int64_t slot = n % slotCount_;
        const std::int16_t* start = sampleStorage_.get() + slot * slotSampleCapacity_;
        SonioxPCMFrame frame;
        frame.samples.assign(start, start + slotSampleCounts_[static_cast<std::size_t>(slot)]);
        frame.hostTime = slotHostTimes_[static_cast<std::size_t>(slot)];
        frames.push_back(std::move(frame));
        // Frees the slot for the producer, so it has to follow the copying of samples and time.
        consumerTail_->fetch_add(1);
    }
    return frames;
}

bool SonioxPCMRing::evaluateLag(double now) {
    if (overflowFlag_->load() != 0) return true;
    const std::int64_t tail = consumerTail_->load();
    const std::int64_t head = producerHead_->load();
    if (head <= tail) return false;
    // The tail slot is the oldest one waiting. Its time must be on the same clock as now, in
    // seconds. With a limit of 2.0 and now at 10.0, a block from 8.0 is still in time and one from
    // 7.9 is late. This must not overlap with drain, which could free the slot for rewriting
    // during the read.
    const double oldest = slotHostTimes_[static_cast<std::size_t>(tail % slotCount_)];
    if (now - oldest > maxLagSeconds_) {
        latch();
        return true;
    }
    return false;
}

std::int64_t SonioxPCMRing::count() const {
    // Read the tail first: the head only grows, so the difference never goes negative.
    const std::int64_t tail = consumerTail_->load();
    const std::int64_t head = producerHead_->load();
    // Both counts may advance between the two loads, which can push the difference above the slot
    // count; the clamp caps it.
    return std::clamp<std::int64_t>(head - tail, 0, slotCount_);
}

} // namespace scrivet
