#pragma once
// The lock-free ring that carries journal records from the capture thread (one producer) to the
// writer's queue (one consumer), with control slots for the terminal records, a slot for the newest
// live partial transcript, and counters of what was refused.

#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"
#include "ScrivetCore/Support/SparePool.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

enum class CaptureHandoffAdmission { accepted, capacityFull, closed, reordered };
std::string_view toRaw(CaptureHandoffAdmission admission);
inline bool isAccepted(CaptureHandoffAdmission admission) { return admission == CaptureHandoffAdmission::accepted; }

struct CaptureIntegritySnapshot {
    std::int64_t droppedFrames = 0;
    std::int64_t reorderedFrames = 0;
    std::int64_t queueOverflows = 0;
    bool operator==(const CaptureIntegritySnapshot&) const = default;
};

// Thread safety: every member may be called from any thread.
class CaptureIntegrityCounters {
public:
    std::atomic<std::int64_t> droppedFrames{0};
    std::atomic<std::int64_t> reorderedFrames{0};
    std::atomic<std::int64_t> queueOverflows{0};
    CaptureIntegritySnapshot snapshot() const {
        return {droppedFrames.load(), reorderedFrames.load(), queueOverflows.load()};
    }
};

struct CaptureHandoffSnapshot {
    std::int64_t capacity = 0;
    std::int64_t depth = 0;
    std::int64_t highWaterMark = 0;
    std::int64_t acceptedRecords = 0;
    std::int64_t acceptedAudioRecords = 0;
    std::int64_t acceptedAudioSamples = 0;
    std::optional<double> acceptedAudioSpanMilliseconds;
    std::optional<double> observedAudioRecordsPerSecond;
    bool operator==(const CaptureHandoffSnapshot&) const = default;
};

// The slot arrays of ended rings, kept for the next ring of the same capacity (see SparePool): a take's
// ring (some hundreds of KB) is then allocated once rather than fresh per take. An array comes back
// with every slot emptied, so no record outlives its ring.
// Thread safety: every member may be called from any thread.
class HandoffSlotPool {
public:
    using Slots = std::unique_ptr<std::optional<CaptureJournalRecord>[]>;
    // Two: the next take's ring may start while the last one's writer still ends.
    static constexpr std::size_t defaultMaximumSpares = 2;

    explicit HandoffSlotPool(std::size_t maximumSpares = defaultMaximumSpares) : spares_(maximumSpares) {}
    // The process's pool, which every ring made without one of its own uses.
    static const std::shared_ptr<HandoffSlotPool>& shared();

    // A spare array of `capacity` empty slots, else a new one.
    Slots take(std::int64_t capacity);
    // Empties every slot and keeps the array while there is room, else frees it.
    void give(Slots array, std::int64_t capacity);
    std::size_t spareCount() const { return spares_.spareCount(); }

private:
    struct Spare {
        std::int64_t capacity = 0;
        Slots array; // not `slots`: Qt defines that name away
    };
    SparePool<Spare> spares_;
};

// Thread safety: offer() from one producer thread at a time; drain() from one consumer at a time;
// enqueueTerminalControl(), tryOfferPartial() and snapshot() from any thread. offer() takes no
// lock, never waits and allocates nothing: the record is moved into a slot made at creation.
class BoundedRecordHandoff {
public:
    // The slots come from `pool` (the process's pool when null) and go back to it at the end.
    BoundedRecordHandoff(std::int64_t capacity, std::shared_ptr<CaptureIntegrityCounters> integrity,
                         std::shared_ptr<HandoffSlotPool> pool = nullptr);
    ~BoundedRecordHandoff();
    BoundedRecordHandoff(const BoundedRecordHandoff&) = delete;
    BoundedRecordHandoff& operator=(const BoundedRecordHandoff&) = delete;

    // A record that is not stopIntent, seal or tombstone; moved from only when accepted.
    CaptureHandoffAdmission offer(CaptureJournalRecord&& record);
    bool enqueueTerminalControl(CaptureJournalRecord record);
    bool tryOfferPartial(std::string text);
    // Ring records in admission order, then the latest partial, then the ready stop, seal, tombstone.
    std::vector<CaptureJournalRecord> drain();

    CaptureHandoffSnapshot snapshot() const;
    // False once a stop or tombstone closed audio acceptance.
    bool acceptsAudio() const { return acceptingAudio_.load() == 1; }
    // Called by offer() between its checks and publishing the record (tests pause a producer there).
    void setOfferPauseForTesting(std::function<void()> pause) { offerPauseForTesting_ = std::move(pause); }
    std::int64_t capacity() const { return capacity_; }
    const std::shared_ptr<CaptureIntegrityCounters>& integrity() const { return integrity_; }

private:
    struct TerminalControl {
        CaptureJournalRecord record;
        std::int64_t requiredProducerHead = 0;
    };

    const std::int64_t capacity_;
    std::shared_ptr<HandoffSlotPool> pool_;
    HandoffSlotPool::Slots storage_;
    std::atomic<std::int64_t> producerHead_{0};
    std::atomic<std::int64_t> consumerTail_{0};
    std::atomic<std::int32_t> acceptingAudio_{1};
    // Offers between their first check and their publication. A terminal control waits for it to be 0
    // after closing audio, so an offer that passed the check is always released before the control.
    std::atomic<std::int32_t> offersInFlight_{0};
    std::function<void()> offerPauseForTesting_;
    std::optional<std::uint64_t> lastAcceptedAudioSequence_; // producer only
    std::atomic<std::int64_t> highWaterMark_{0};
    std::atomic<std::int64_t> acceptedAudioRecords_{0};
    std::atomic<std::int64_t> acceptedAudioSamples_{0};
    std::atomic<std::int64_t> firstAcceptedAudioNanosPlusOne_{0};
    std::atomic<std::int64_t> lastAcceptedAudioNanosPlusOne_{0};
    std::mutex controlLock_;
    std::optional<TerminalControl> terminalStop_;
    std::optional<TerminalControl> terminalSeal_;
    std::optional<TerminalControl> terminalTombstone_;
    std::optional<CaptureJournalRecord> pendingPartial_;
    std::uint64_t nextPartialGeneration_ = 1;
    std::shared_ptr<CaptureIntegrityCounters> integrity_;
};

} // namespace scrivet
