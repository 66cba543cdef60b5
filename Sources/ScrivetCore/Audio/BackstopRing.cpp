/*
 * Keeps recent capture chunks in arrival order and reads them back by time. append adds at the
 * back and drops from the front, while the readers walk the same deque under the same mutex, and
 * totalSamples_ has to match the samples held in it. Reads for the audio path try the lock and
 * give up at once; tailSince waits for it. Times are compared in 128-bit arithmetic, so stamps
 * near the 64-bit limits do not overflow.
 */
#include "ScrivetCore/Audio/BackstopRing.hpp"

#include <algorithm>
#include <limits>

namespace scrivet {

namespace {

__extension__ typedef __int128 Wide; // times plus sample spans, and their products with the rate

constexpr Wide ringNanosPerSecond = 1'000'000'000;

std::int64_t ringSaturated(Wide value) {
    return static_cast<std::int64_t>(std::clamp<Wide>(value, std::numeric_limits<std::int64_t>::min(),
                                                       std::numeric_limits<std::int64_t>::max()));
}

std::int64_t ringPlusSamples(std::int64_t nanos, std::int64_t samples) {
    return ringSaturated(Wide(nanos) + Wide(samples) * BackstopRing::nanosPerSample);
}

} // namespace

BackstopRing::BackstopRing(std::int64_t capacitySamples) : capacitySamples_(capacitySamples) {}

bool BackstopRing::contiguous(const Chunk& earlier, const Chunk& later) {
    // The distance is signed: positive for a hole between the chunks, negative for an overlap, and
    // one sample period is tolerated either way as stamp jitter.
    const Wide distance = Wide(later.startNanos) - earlier.endNanos;
    return distance <= nanosPerSample && distance >= -nanosPerSample && later.epoch == earlier.epoch;
}

void BackstopRing::append(std::span<const float> samples, std::int64_t captureStartNanos, std::int64_t epoch) {
    if (samples.empty()) return;
    // The copy is made before the lock is taken, so readers on the audio path wait as little as possible.
    Chunk chunk{{samples.begin(), samples.end()}, captureStartNanos, epoch,
                ringPlusSamples(captureStartNanos, static_cast<std::int64_t>(samples.size()))};
    std::lock_guard lock(mutex_);
    totalSamples_ += static_cast<std::int64_t>(chunk.samples.size());
    chunks_.push_back(std::move(chunk));
    // The size test keeps the chunk just added even when it alone exceeds the capacity. Eviction
    // goes by whole chunks, so the ring may end up holding less than its capacity: at 56,000,
    // adding 1,000 samples to a full ring whose oldest chunk has 1,600 leaves 55,400.
    while (totalSamples_ > capacitySamples_ && chunks_.size() >= 2) {
        totalSamples_ -= static_cast<std::int64_t>(chunks_.front().samples.size());
        chunks_.pop_front();
    }
}

BackstopRing::WindowRead BackstopRing::windowTyped(std::int64_t startNanos, std::span<float> into,
                                                   std::optional<std::int64_t> expectedEpoch) const {
    if (into.empty()) return WindowRead::ok;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return WindowRead::contention;
    if (chunks_.empty()) return WindowRead::short_;

    std::int64_t cursor = startNanos;
    std::size_t filled = 0;
    std::optional<std::int64_t> windowEpoch;
    for (const Chunk& chunk : chunks_) {
        // Skips chunks that lie wholly before the cursor, so the first one to get past this line
        // is the one that should hold the window's first sample.
        if (chunk.endNanos <= cursor) continue;
        if (!windowEpoch) {
            if (cursor < chunk.startNanos) return WindowRead::beforeCoverage;
            // The first chunk used fixes the epoch, and later chunks must match it even when the
            // caller expected none in particular.
            windowEpoch = chunk.epoch;
            if (expectedEpoch && *expectedEpoch != chunk.epoch) return WindowRead::epoch;
        } else {
            // After the first chunk the cursor is the previous chunk's end, so this measures the
            // hole or overlap between neighbours.
            const Wide distance = Wide(chunk.startNanos) - cursor;
            if (distance > nanosPerSample || distance < -nanosPerSample) return WindowRead::gap;
            if (chunk.epoch != *windowEpoch) return WindowRead::epoch;
        }
        // Whole samples from the chunk's start to the cursor; a later chunk starting up to a period
        // after the cursor begins at its first sample.
        const Wide scaled = (Wide(cursor) - chunk.startNanos) * sampleRate;
        const std::size_t count = chunk.samples.size();
        // A cursor 100,000 ns into the chunk scales to 1.6 billion, which gives offset 1. A
        // negative value, from a chunk that starts after the cursor, gives 0. The cap at count
        // keeps the subtraction below from wrapping.
        const std::size_t offset =
            scaled >= ringNanosPerSecond ? static_cast<std::size_t>(std::min<Wide>(scaled / ringNanosPerSecond, count)) : 0;
        const std::size_t take = std::min(count - offset, into.size() - filled);
        std::copy_n(chunk.samples.begin() + static_cast<std::ptrdiff_t>(offset), take, into.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += take;
        if (filled == into.size()) return WindowRead::ok;
        // Moves to the stamped end rather than adding up sample periods, so small stamp
        // differences do not accumulate over a long window.
        cursor = chunk.endNanos;
    }
    // The chunks ran out before the buffer was full, or all of them end at or before the start
    // asked for.
    return WindowRead::short_;
}

bool BackstopRing::window(std::int64_t startNanos, std::span<float> into, std::optional<std::int64_t> expectedEpoch) const {
    return windowTyped(startNanos, into, expectedEpoch) == WindowRead::ok;
}

std::optional<BackstopRing::Segment> BackstopRing::tryLatestContiguous(std::int64_t minSamples, std::int64_t maxSamples) const {
    if (maxSamples <= 0) return std::nullopt;
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || chunks_.empty()) return std::nullopt;

    std::size_t oldest = chunks_.size() - 1;
    std::int64_t accumulated = static_cast<std::int64_t>(chunks_[oldest].samples.size());
    // Stops at the first break in time or epoch, so the stretch cannot bridge a hole.
    while (accumulated < maxSamples && oldest > 0 && contiguous(chunks_[oldest - 1], chunks_[oldest])) {
        --oldest;
        accumulated += static_cast<std::int64_t>(chunks_[oldest].samples.size());
    }
    if (accumulated < minSamples) return std::nullopt;

    // The walk stops as soon as it holds enough, so every skipped sample lies in the oldest chunk.
    const std::int64_t wanted = std::min(maxSamples, accumulated);
    const std::int64_t skipped = accumulated - wanted;
    Segment segment;
    segment.samples.reserve(static_cast<std::size_t>(wanted));
    // With chunks of 1,000 and 1,600 samples and a maximum of 2,000, 600 samples are skipped and
    // the stamp moves 37.5 ms past the oldest chunk's start.
    segment.startNanos = ringPlusSamples(chunks_[oldest].startNanos, skipped);
    segment.epoch = chunks_[oldest].epoch;
    for (std::size_t i = oldest; i < chunks_.size(); ++i) {
        const auto& samples = chunks_[i].samples;
        // Just the oldest chunk is cut; the later ones are copied from their first sample.
        const auto from = i == oldest ? static_cast<std::ptrdiff_t>(skipped) : 0;
        segment.samples.insert(segment.samples.end(), samples.begin() + from, samples.end());
    }
    return segment;
}

std::optional<std::int64_t> BackstopRing::tryNewestEpoch() const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || chunks_.empty()) return std::nullopt;
    return chunks_.back().epoch;
}

std::optional<std::pair<std::int64_t, std::int64_t>> BackstopRing::coverage() const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || chunks_.empty()) return std::nullopt;
    // These are the outer bounds alone: holes or epoch changes between them do not show, so a
    // window inside them can still fail.
    return std::pair{chunks_.front().startNanos, chunks_.back().endNanos};
}

std::vector<BackstopRing::Segment> BackstopRing::tailSince(std::int64_t instant) const {
    // Waits for the lock, unlike the other readers, and holds it while whole chunks are copied.
    std::lock_guard lock(mutex_);
    std::vector<Segment> tail;
    for (const Chunk& chunk : chunks_)
        if (chunk.endNanos > instant) tail.push_back({chunk.samples, chunk.startNanos, chunk.epoch});
    return tail;
}

void BackstopRing::clear() {
    std::lock_guard lock(mutex_);
    chunks_.clear();
    totalSamples_ = 0;
}

} // namespace scrivet
