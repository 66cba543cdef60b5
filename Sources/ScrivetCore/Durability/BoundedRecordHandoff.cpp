/*
 * Passes records from one producer to one consumer through a fixed ring indexed by two counters
 * that only grow, producerHead_ and consumerTail_. offer() fills a slot and then raises the head;
 * drain() empties a slot and then raises the tail, so neither side touches a slot the other still
 * owns. Terminal records and the latest partial bypass the ring in slots under controlLock_, and
 * each terminal record notes the head it must follow. Closing audio depends on offersInFlight_
 * being raised before acceptingAudio_ is read. Slot arrays are borrowed from a pool and go back
 * when the ring is destroyed.
 */
#include "ScrivetCore/Durability/BoundedRecordHandoff.hpp"

#include <algorithm>
#include <limits>
#include <thread>

namespace scrivet {

std::string_view toRaw(CaptureHandoffAdmission admission) {
    switch (admission) {
    case CaptureHandoffAdmission::accepted: return "accepted";
    case CaptureHandoffAdmission::capacityFull: return "capacityFull";
    case CaptureHandoffAdmission::closed: return "closed";
    case CaptureHandoffAdmission::reordered: return "reordered";
    }
    return "closed";
}

const std::shared_ptr<HandoffSlotPool>& HandoffSlotPool::shared() {
    static const auto pool = std::make_shared<HandoffSlotPool>();
    return pool;
}

// Only an exact capacity match will do, because the array itself carries no length. A new array is
// value-initialised, so its slots start empty.
HandoffSlotPool::Slots HandoffSlotPool::take(std::int64_t capacity) {
    if (auto spare = spares_.take([capacity](const Spare& s) { return s.capacity == capacity; }))
        return std::move(spare->array);
    return std::make_unique<std::optional<CaptureJournalRecord>[]>(static_cast<std::size_t>(capacity));
}

void HandoffSlotPool::give(Slots array, std::int64_t capacity) {
    if (!array) return;
    // A ring ended before its drain still holds records (and their audio).
    for (std::int64_t i = 0; i < capacity; ++i) array[static_cast<std::size_t>(i)].reset();
    spares_.give(Spare{capacity, std::move(array)});
}

// The capacity is raised to at least 2, so a request for 0 gives two slots. Members initialise in
// declaration order, and storage_ relies on capacity_ and pool_ coming before it.
BoundedRecordHandoff::BoundedRecordHandoff(std::int64_t capacity, std::shared_ptr<CaptureIntegrityCounters> integrity,
                                           std::shared_ptr<HandoffSlotPool> pool)
    : capacity_(std::max<std::int64_t>(capacity, 2)), pool_(pool ? std::move(pool) : HandoffSlotPool::shared()),
      storage_(pool_->take(capacity_)),
      integrity_(integrity ? std::move(integrity) : std::make_shared<CaptureIntegrityCounters>()) {}

BoundedRecordHandoff::~BoundedRecordHandoff() { pool_->give(std::move(storage_), capacity_); }

CaptureHandoffAdmission BoundedRecordHandoff::offer(CaptureJournalRecord&& record) {
    // Raised before acceptingAudio_ is read: either this offer sees audio closed, or the thread
    // closing it sees this count and waits. Leave lowers it on every return path.
    offersInFlight_.fetch_add(1);
    struct Leave {
        std::atomic<std::int32_t>& count;
        ~Leave() { count.fetch_sub(1); }
    } leave{offersInFlight_};
    auto* audio = std::get_if<JournalRecords::Audio>(&record);
    const std::int64_t samples = audio ? static_cast<std::int64_t>(audio->frame.floatSamples.size()) : 1;
    const std::int64_t dropWeight = std::max<std::int64_t>(samples, 1);
    if (audio) {
        if (acceptingAudio_.load() == 0) {
            integrity_->droppedFrames += dropWeight;
            return CaptureHandoffAdmission::closed;
        }
        // The first audio record must be sequence 0. A refusal does not advance this: after 4 is
        // accepted and 5 meets a full ring, 5 is still expected and 6 is refused as reordered.
        const std::uint64_t expected = lastAcceptedAudioSequence_ ? *lastAcceptedAudioSequence_ + 1 : 0;
        if (audio->frame.sourceSequence != expected) {
            integrity_->reorderedFrames += 1;
            integrity_->droppedFrames += dropWeight;
            return CaptureHandoffAdmission::reordered;
        }
    }
    const std::int64_t head = producerHead_.load();
    // The consumer may move on after this load, so head - tail can only overstate the fill. With
    // capacity 4, head 6 and tail 2 the ring is full.
    const std::int64_t tail = consumerTail_.load();
    if (head - tail >= capacity_) {
        integrity_->droppedFrames += dropWeight;
        integrity_->queueOverflows += 1;
        return CaptureHandoffAdmission::capacityFull;
    }
    if (audio) {
        lastAcceptedAudioSequence_ = audio->frame.sourceSequence;
        // Stored plus one so that 0 can mean no audio yet, even when a start is 0 nanoseconds; the
        // clamp keeps the sum within int64.
        const auto start = static_cast<std::int64_t>(
            std::min<std::uint64_t>(audio->frame.monotonicStartNanos, std::numeric_limits<std::int64_t>::max() - 1) + 1);
        std::int64_t none = 0;
        firstAcceptedAudioNanosPlusOne_.compare_exchange_strong(none, start);
        lastAcceptedAudioNanosPlusOne_.store(start);
        acceptedAudioRecords_ += 1;
        acceptedAudioSamples_ += samples;
    }
    if (offerPauseForTesting_) offerPauseForTesting_();
    // Moving a record into its empty slot allocates nothing; the increment below publishes it.
    storage_[static_cast<std::size_t>(head % capacity_)].emplace(std::move(record));
    producerHead_.fetch_add(1);
    const std::int64_t depth = head + 1 - tail;
    std::int64_t mark = highWaterMark_.load();
    while (mark < depth && !highWaterMark_.compare_exchange_weak(mark, depth)) {
    }
    return CaptureHandoffAdmission::accepted;
}

bool BoundedRecordHandoff::enqueueTerminalControl(CaptureJournalRecord record) {
    const bool stop = std::holds_alternative<JournalRecords::StopIntent>(record);
    const bool seal = std::holds_alternative<JournalRecords::Seal>(record);
    const bool tombstone = std::holds_alternative<JournalRecords::Tombstone>(record);
    if (!stop && !seal && !tombstone) return false;
    if (stop || tombstone) {
        std::int32_t open = 1;
        acceptingAudio_.compare_exchange_strong(open, 0);
        // An audio offer that saw acceptance open may still be publishing: wait for it (an offer never
        // waits, so this is short), so that the control is released only after that record.
        while (offersInFlight_.load() != 0) std::this_thread::yield();
    }
    // Read after the wait, so it counts the last audio record let in. Waiting before controlLock_
    // is taken leaves drain() free to run meanwhile.
    const std::int64_t required = producerHead_.load();
    std::lock_guard lock(controlLock_);
    auto& slot = stop ? terminalStop_ : seal ? terminalSeal_ : terminalTombstone_;
    if (slot) return false;
    slot = TerminalControl{std::move(record), required};
    return true;
}

// Gives up rather than wait when the lock is held. A newer text replaces one not yet drained, so
// generations 1 and 2 offered before a drain deliver only 2. A refusal uses up no generation.
bool BoundedRecordHandoff::tryOfferPartial(std::string text) {
    std::unique_lock lock(controlLock_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (acceptingAudio_.load() != 1 || text.empty() || nextPartialGeneration_ == std::numeric_limits<std::uint64_t>::max())
        return false;
    pendingPartial_ = JournalRecords::AsrPartial{DurableASRPartialCheckpoint{nextPartialGeneration_, std::move(text)}};
    ++nextPartialGeneration_;
    return true;
}

std::vector<CaptureJournalRecord> BoundedRecordHandoff::drain() {
    std::vector<CaptureJournalRecord> out;
    const std::int64_t tail = consumerTail_.load();
    const std::int64_t head = producerHead_.load();
    out.reserve(static_cast<std::size_t>(head - tail) + 4);
    for (std::int64_t i = tail; i < head; ++i) {
        auto& slot = storage_[static_cast<std::size_t>(i % capacity_)];
        if (slot) out.push_back(std::move(*slot));
        slot.reset();
        // Raised only after the reset, since the producer may refill the slot at once.
        consumerTail_.fetch_add(1);
    }
    std::lock_guard lock(controlLock_);
    // A control enqueued after head was read may need a later one: with 4 records drained and 5
    // required, it stays for the next drain.
    const std::int64_t drained = consumerTail_.load();
    if (pendingPartial_) {
        out.push_back(std::move(*pendingPartial_));
        pendingPartial_.reset();
    }
    for (auto* slot : {&terminalStop_, &terminalSeal_, &terminalTombstone_}) {
        if (*slot && drained >= (*slot)->requiredProducerHead) {
            out.push_back(std::move((*slot)->record));
            slot->reset();
        }
    }
    return out;
}

CaptureHandoffSnapshot BoundedRecordHandoff::snapshot() const {
    const std::int64_t head = producerHead_.load();
    const std::int64_t tail = consumerTail_.load();
    const std::int64_t audioRecords = acceptedAudioRecords_.load();
    const std::int64_t first = firstAcceptedAudioNanosPlusOne_.load();
    const std::int64_t last = lastAcceptedAudioNanosPlusOne_.load();
    CaptureHandoffSnapshot out;
    out.capacity = capacity_;
    // The tail is read after the head and may have passed it, which would make the difference
    // negative.
    out.depth = std::max<std::int64_t>(head - tail, 0);
    out.highWaterMark = highWaterMark_.load();
    out.acceptedRecords = head;
    out.acceptedAudioRecords = audioRecords;
    out.acceptedAudioSamples = acceptedAudioSamples_.load();
    if (first != 0 && last >= first) out.acceptedAudioSpanMilliseconds = double(last - first) / 1'000'000.0;
    // Intervals are counted, not records: starts at 0, 10 and 20 ms give 2 / 0.02 s = 100 per
    // second.
    if (audioRecords > 1 && first != 0 && first < last)
        out.observedAudioRecordsPerSecond = double(audioRecords - 1) / (double(last - first) / 1'000'000'000.0);
    return out;
}

} // namespace scrivet
