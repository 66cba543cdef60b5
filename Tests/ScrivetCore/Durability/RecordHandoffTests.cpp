/*
 * Tests the bounded ring that carries capture records from a producer to a consumer, first by
 * itself and then inside the journal writer. Records enter through offer, which checks sequence,
 * room and closure and counts refusals, and they leave in order through drain. A drain gives the
 * ring's records first, then the newest partial, then terminal records that have become due. A
 * ring can borrow its slots from a pool and gives them back when it ends. The allocation tests
 * prepare their records first and switch counting on just around the calls they measure.
 */
#include "ScrivetCore/Durability/BoundedRecordHandoff.hpp"

#include "DurabilityTesting.hpp"
#include "WriterTesting.hpp"

#include "ScrivetCore/Support/Executor.hpp"
#include "Support/AllocationCounting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace scrivet {
namespace {

using namespace JournalRecords;
using ::testing::ElementsAre;

// The number of samples matters in the tests of refusals, as a refused audio record is counted as
// dropped by its samples.
CaptureJournalRecord audio(std::uint64_t sequence, std::size_t samples = 160, std::uint64_t startNanos = 0) {
    return Audio{JournalAudioFrame("main", sequence, startNanos, 16000, 1, std::vector<float>(samples, 0.1f))};
}

// Reduces records to kind and main detail, so that a whole drain can be compared with one list.
// Partials show their generation, which tells replaced ones from lost ones.
std::vector<std::string> describe(const std::vector<CaptureJournalRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) {
        if (const auto* a = std::get_if<Audio>(&record)) out.push_back("audio " + std::to_string(a->frame.sourceSequence));
        else if (const auto* p = std::get_if<AsrPartial>(&record))
            out.push_back("partial " + std::to_string(p->checkpoint.generation) + " " + p->checkpoint.text);
        else if (std::holds_alternative<StopIntent>(record)) out.push_back("stop");
        else if (std::holds_alternative<Seal>(record)) out.push_back("seal");
        else if (std::holds_alternative<Tombstone>(record)) out.push_back("tombstone");
        else if (std::holds_alternative<Truncate>(record)) out.push_back("truncate");
        else if (std::holds_alternative<Splice>(record)) out.push_back("splice");
        else out.push_back("other");
    }
    return out;
}

CaptureHandoffAdmission offer(BoundedRecordHandoff& ring, CaptureJournalRecord record) { return ring.offer(std::move(record)); }

TEST(BoundedRecordHandoff, CapacityIsAtLeastTwo) {
    // Smaller requests, negative ones included, are raised to 2 rather than refused.
    for (std::int64_t capacity : {-3, 0, 1, 2}) EXPECT_EQ(BoundedRecordHandoff(capacity, nullptr).capacity(), 2) << capacity;
    EXPECT_EQ(BoundedRecordHandoff(7, nullptr).capacity(), 7);
}

TEST(BoundedRecordHandoff, AudioSequenceMustFollowOnAndRefusalsAreCounted) {
    BoundedRecordHandoff ring(8, nullptr);
    EXPECT_EQ(offer(ring, audio(1, 10)), CaptureHandoffAdmission::reordered); // the first must be 0
    EXPECT_EQ(offer(ring, audio(0)), CaptureHandoffAdmission::accepted);
    EXPECT_EQ(offer(ring, audio(1)), CaptureHandoffAdmission::accepted);
    // After 0 and 1 the ring expects 2. Refusing 5 does not move that expectation, so 2 is still
    // accepted next.
    EXPECT_EQ(offer(ring, audio(5, 7)), CaptureHandoffAdmission::reordered);
    EXPECT_EQ(offer(ring, audio(2)), CaptureHandoffAdmission::accepted);
    EXPECT_EQ(offer(ring, audio(4, 0)), CaptureHandoffAdmission::reordered); // empty: weighs 1
    // The fields are dropped samples, reordered records and records refused for lack of room. The
    // three refusals weigh 10, 7 and 1, the last having no samples.
    EXPECT_EQ(ring.integrity()->snapshot(), (CaptureIntegritySnapshot{10 + 7 + 1, 3, 0}));
}

TEST(BoundedRecordHandoff, AFullRingRefusesUntilADrainMakesRoomAndTheSequenceDoesNotAdvance) {
    BoundedRecordHandoff ring(3, nullptr);
    for (std::uint64_t i = 0; i < 3; ++i) ASSERT_EQ(offer(ring, audio(i)), CaptureHandoffAdmission::accepted);
    EXPECT_EQ(offer(ring, audio(3, 50)), CaptureHandoffAdmission::capacityFull);
    EXPECT_EQ(offer(ring, Splice{1, {}, 0}), CaptureHandoffAdmission::capacityFull);
    // 50 samples for the audio and 1 for the splice, which has none: 51 dropped in two refusals.
    EXPECT_EQ(ring.integrity()->snapshot(), (CaptureIntegritySnapshot{51, 0, 2}));
    EXPECT_EQ(ring.drain().size(), 3u);
    // The same sequence number is accepted now because the refusal did not use it up. A producer
    // can simply offer again.
    EXPECT_EQ(offer(ring, audio(3, 50)), CaptureHandoffAdmission::accepted);
    // The mark keeps the peak of 3, although the ring now holds a single record.
    EXPECT_EQ(ring.snapshot().highWaterMark, 3);
}

TEST(BoundedRecordHandoff, StopClosesAudioAndPartialsButNotOtherRecordsAndSealDoesNot) {
    BoundedRecordHandoff sealed(8, nullptr);
    // A seal leaves the ring open for audio; a stop, below, closes it.
    EXPECT_TRUE(sealed.enqueueTerminalControl(Seal{0, "x"}));
    EXPECT_EQ(offer(sealed, audio(0)), CaptureHandoffAdmission::accepted);

    BoundedRecordHandoff ring(8, nullptr);
    // This entry takes terminal records alone. Audio is turned away without being counted as
    // dropped, which is why the total below is 4 and not 164.
    EXPECT_FALSE(ring.enqueueTerminalControl(audio(0)));
    EXPECT_TRUE(ring.enqueueTerminalControl(StopIntent{}));
    EXPECT_EQ(offer(ring, audio(0, 4)), CaptureHandoffAdmission::closed);
    EXPECT_FALSE(ring.tryOfferPartial("late"));
    EXPECT_EQ(offer(ring, Truncate{"main", 0, 0}), CaptureHandoffAdmission::accepted);
    EXPECT_EQ(offer(ring, Splice{1, {}, 0}), CaptureHandoffAdmission::accepted);
    EXPECT_EQ(ring.integrity()->snapshot().droppedFrames, 4);
    // A second stop waits for the first to be released.
    EXPECT_FALSE(ring.enqueueTerminalControl(StopIntent{}));
    // Both records came after the stop but are in the ring by the time of the drain, so they are
    // handed out ahead of it.
    EXPECT_THAT(describe(ring.drain()), ElementsAre("truncate", "splice", "stop"));
    EXPECT_TRUE(ring.enqueueTerminalControl(StopIntent{}));
}

TEST(BoundedRecordHandoff, TerminalRecordsFollowEverythingAdmittedBeforeThemAndPartialsComeFirst) {
    BoundedRecordHandoff ring(16, nullptr);
    for (std::uint64_t i = 0; i < 3; ++i) offer(ring, audio(i));
    EXPECT_TRUE(ring.tryOfferPartial("one"));
    // Replaces "one", which has not been drained yet. Partials do not queue: the drain yields the
    // newest, with generation 2.
    EXPECT_TRUE(ring.tryOfferPartial("two"));
    EXPECT_FALSE(ring.tryOfferPartial("")); // uses no generation
    EXPECT_TRUE(ring.enqueueTerminalControl(Tombstone{1, "gone"}));
    EXPECT_TRUE(ring.enqueueTerminalControl(Seal{0, "h"}));
    // The tombstone was enqueued first, yet the seal comes out before it: terminal records follow
    // a fixed order of kinds, not the order of the calls.
    EXPECT_THAT(describe(ring.drain()), ElementsAre("audio 0", "audio 1", "audio 2", "partial 2 two", "seal", "tombstone"));
}

TEST(BoundedRecordHandoff, AStopWaitsForRecordsAdmittedBeforeItOnly) {
    BoundedRecordHandoff ring(16, nullptr);
    for (std::uint64_t i = 0; i < 3; ++i) offer(ring, audio(i));
    // A consumer that already took part of the ring cannot release the stop yet: simulate by a drain
    // before the stop, then one record more, then the stop.
    EXPECT_EQ(ring.drain().size(), 3u);
    offer(ring, Splice{1, {}, 0});
    EXPECT_TRUE(ring.enqueueTerminalControl(StopIntent{}));
    offer(ring, Truncate{"main", 2, 0}); // admitted after the stop
    // The stop is due once the splice ahead of it is out. The later truncate does not hold it
    // back, but leaves first because this drain takes the ring's records before looking at
    // terminal ones.
    EXPECT_THAT(describe(ring.drain()), ElementsAre("splice", "truncate", "stop"));
}

TEST(BoundedRecordHandoff, SnapshotReportsSpanAndRate) {
    BoundedRecordHandoff ring(8, nullptr);
    EXPECT_FALSE(ring.snapshot().acceptedAudioSpanMilliseconds);
    offer(ring, audio(0, 160, 1'000'000'000));
    auto one = ring.snapshot();
    // One record gives a span of zero but no rate, since a rate needs two points in time.
    EXPECT_EQ(one.acceptedAudioSpanMilliseconds, 0.0);
    EXPECT_FALSE(one.observedAudioRecordsPerSecond);
    offer(ring, audio(1, 160, 1'020'000'000));
    const auto two = ring.snapshot();
    EXPECT_EQ(two.acceptedAudioSpanMilliseconds, 20.0);
    // The rate counts intervals, not records: the start times lie 20 ms apart, and one interval in
    // 0.02 s gives 50 per second, where two records would give 100.
    EXPECT_EQ(two.observedAudioRecordsPerSecond, 50.0);
    EXPECT_EQ(two.acceptedAudioSamples, 320);
    EXPECT_EQ(two.depth, 2);
    EXPECT_EQ(two.acceptedRecords, 2);
}

TEST(BoundedRecordHandoff, TheProducerPathAllocatesNothing) {
    BoundedRecordHandoff ring(64, nullptr);
    // Building a record allocates its sample vector, so this has to be done before counting
    // starts.
    std::vector<CaptureJournalRecord> prepared;
    for (std::uint64_t i = 0; i < 40; ++i) prepared.push_back(audio(i, 320, i * 20'000'000));
    prepared.push_back(Splice{1, {{"device", 3}}, 5});
    // Puts the refusing path under the same rule: counting and turning away a record must not
    // allocate either.
    prepared.push_back(audio(99)); // reordered
    testsupport::countingHere = true;
    testsupport::countedHere = 0;
    for (auto& record : prepared) ring.offer(std::move(record));
    const auto counted = testsupport::countedHere;
    testsupport::countingHere = false;
    EXPECT_EQ(counted, 0u);
    // 40 audio records and the splice; the reordered one is not among them.
    EXPECT_EQ(ring.drain().size(), 41u);
}

// A take's ring reuses the slots of an ended one: its making allocates nothing, it hands out none of
// the records the ended ring left undrained, and a take longer than the ring wraps over the reused
// slots without losing or reordering a sample.
TEST(HandoffSlotPool, ARingOnReusedSlotsAllocatesNothingAndHandsOutOnlyItsOwnRecords) {
    // Pool and counters are made ahead of both rings, so that the count below covers the making of
    // the ring and nothing else.
    const auto pool = std::make_shared<HandoffSlotPool>();
    const auto integrity = std::make_shared<CaptureIntegrityCounters>();
    constexpr std::int64_t capacity = 8;
    {
        BoundedRecordHandoff ended(capacity, integrity, pool);
        for (std::uint64_t i = 0; i < 6; ++i) ASSERT_EQ(offer(ended, audio(i, 4)), CaptureHandoffAdmission::accepted);
        EXPECT_EQ(ended.drain().size(), 6u);
        // Eleven records through eight slots: the ring has wrapped when it ends, and the five left
        // undrained lie on both sides of the array's end.
        for (std::uint64_t i = 6; i < 11; ++i) ASSERT_EQ(offer(ended, audio(i, 4)), CaptureHandoffAdmission::accepted);
        EXPECT_TRUE(ended.tryOfferPartial("left behind"));
        EXPECT_TRUE(ended.enqueueTerminalControl(StopIntent{}));
        // A ring's array is on loan while the ring lives. It becomes a spare when the ring is
        // destroyed.
        EXPECT_EQ(pool->spareCount(), 0u);
    } // ends with five records and a partial and a stop undrained
    ASSERT_EQ(pool->spareCount(), 1u);

    testsupport::countingHere = true;
    testsupport::countedHere = 0;
    // The optional holds the ring in place; a make_unique here would add an allocation of its own
    // to the count.
    auto ring = std::make_optional<BoundedRecordHandoff>(capacity, integrity, pool);
    const auto counted = testsupport::countedHere;
    testsupport::countingHere = false;
    EXPECT_EQ(counted, 0u);
    EXPECT_EQ(pool->spareCount(), 0u);
    EXPECT_TRUE(ring->drain().empty());

    std::vector<std::uint64_t> received;
    std::int64_t samples = 0;
    std::uint64_t next = 0;
    // 8 * 5 + 3 = 43 records go round the reused array five times and stop in the middle of it.
    constexpr std::uint64_t total = capacity * 5 + 3;
    // Fills the ring until it refuses, then empties it; the refused number is offered again in the
    // next round. Lengths run from 3 to 7 samples, so samples left in a slot by an earlier, longer
    // record would upset the total.
    while (next < total) {
        while (next < total && offer(*ring, audio(next, 3 + next % 5)) == CaptureHandoffAdmission::accepted) ++next;
        for (const auto& record : ring->drain()) {
            const auto* a = std::get_if<Audio>(&record);
            // A partial or stop surviving from the ended ring would be caught here, as this ring
            // is offered audio alone.
            ASSERT_NE(a, nullptr) << describe({record})[0];
            received.push_back(a->frame.sourceSequence);
            samples += static_cast<std::int64_t>(a->frame.floatSamples.size());
        }
    }
    ASSERT_EQ(received.size(), total);
    for (std::uint64_t i = 0; i < total; ++i) ASSERT_EQ(received[i], i);
    EXPECT_EQ(samples, ring->snapshot().acceptedAudioSamples);
    // Ends the ring before the pool is looked at, which brings its array back.
    ring.reset();
    EXPECT_EQ(pool->spareCount(), 1u);
}

TEST(HandoffSlotPool, KeepsAtMostItsBoundAndOnlyArraysOfTheAskedCapacityAreReused) {
    // With a bound of 2, four arrays come back from the first block and two of them are kept.
    const auto pool = std::make_shared<HandoffSlotPool>(2);
    {
        std::vector<std::unique_ptr<BoundedRecordHandoff>> live;
        for (int i = 0; i < 4; ++i) live.push_back(std::make_unique<BoundedRecordHandoff>(16, nullptr, pool));
        for (auto& ring : live) offer(*ring, audio(0));
    }
    EXPECT_EQ(pool->spareCount(), 2u);
    {
        BoundedRecordHandoff other(32, nullptr, pool); // another capacity: a new array, made first, ended last
        // Two spares of 16 are no use to a ring of 32, so the pool stays as it was.
        EXPECT_EQ(pool->spareCount(), 2u);
        BoundedRecordHandoff same(16, nullptr, pool);
        EXPECT_EQ(pool->spareCount(), 1u);
        EXPECT_EQ(same.capacity(), 16);
    }
    EXPECT_EQ(pool->spareCount(), 2u); // both 16s came back; the 32 found no room
    BoundedRecordHandoff wide(32, nullptr, pool);
    EXPECT_EQ(pool->spareCount(), 2u);
    // Fills the ring to the last slot, which would fail if it had been given an array of 16.
    for (std::uint64_t i = 0; i < 32; ++i) ASSERT_EQ(offer(wide, audio(i)), CaptureHandoffAdmission::accepted) << i;
    EXPECT_EQ(offer(wide, audio(32)), CaptureHandoffAdmission::capacityFull);
    EXPECT_EQ(wide.drain().size(), 32u);
}

// The capture thread's whole path into the writer: the ring offer and the wake of the writer's
// queue, while the queue drains. Once the queue is warm, admitting allocates nothing.
TEST(CaptureJournalWriter, AdmittingWhileTheWriterDrainsAllocatesNothingOnTheProducer) {
    // The shared pool has idle threads, as in a running application: a pool that must start a
    // thread allocates for it, which is no part of waking the writer.
    {
        // Each task waits until eight have started, so none can finish early and lend its thread
        // to another: the pool has to have eight threads at once.
        constexpr int threads = 8;
        std::mutex mutex;
        std::condition_variable cv;
        int started = 0, finished = 0;
        for (int i = 0; i < threads; ++i)
            Executor::shared().submit([&] {
                std::unique_lock lock(mutex);
                ++started;
                cv.notify_all();
                cv.wait(lock, [&] { return started == threads; });
                ++finished;
                cv.notify_all();
            });
        std::unique_lock lock(mutex);
        // Waits for finished, not started, because the tasks still use these locals after they
        // have counted themselves as started.
        cv.wait(lock, [&] { return finished == threads; });
    }
    testing::WriterRig rig;
    auto writer = rig.make();
    // Lets the writer get through its opening, so that this work does not run into the measured
    // admits.
    testing::WriterRig::flush(*writer);
    ASSERT_EQ(writer->status().kind, CaptureJournalWriter::Status::Kind::ready);
    // The first 200 admits may still grow storage that later ones reuse; they run uncounted.
    constexpr std::uint64_t warm = 200, counted = 600;
    std::vector<CaptureJournalRecord> prepared;
    for (std::uint64_t i = 0; i < warm + counted; ++i) prepared.push_back(testing::audioRecord(i, 320));
    // Work other tests of this process left on the shared pool can still occupy its idle threads,
    // so that waking the writer must start one: an admit during which the pool grew is not counted.
    std::size_t allocations = 0;
    for (std::uint64_t i = 0; i < warm + counted; ++i) {
        // Compared again after the admit. If the pool has grown in between, the count for that
        // admit is thrown away, since starting a thread allocates.
        const auto threadsBefore = Executor::shared().threadCount();
        testsupport::countedHere = 0;
        testsupport::countingHere = i >= warm;
        const auto admission = writer->admit(std::move(prepared[i]));
        testsupport::countingHere = false;
        if (Executor::shared().threadCount() <= threadsBefore) allocations += testsupport::countedHere;
        ASSERT_EQ(admission, CaptureHandoffAdmission::accepted) << i;
        // Now and then wait for the drain (not counted), so that admits find the queue both idle
        // and still draining.
        if (i % 7 == 6) testing::WriterRig::flush(*writer);
    }
    EXPECT_EQ(allocations, 0u);
    testing::WriterRig::flush(*writer);
    EXPECT_EQ(writer->status().kind, CaptureJournalWriter::Status::Kind::recording);
    // One start record, 200 warm and 600 counted ones make 801: no admitted record was lost on the
    // way to the journal.
    EXPECT_EQ(rig.journal().size(), 1 + warm + counted); // start and every record
}

TEST(BoundedRecordHandoff, TwoThreadsHandOverEveryAcceptedRecordInOrder) {
    // 20,000 records through 32 slots make a full ring likely, so the test covers refusal and
    // retry as well as the handover.
    BoundedRecordHandoff ring(32, nullptr);
    constexpr std::uint64_t total = 20000;
    std::vector<std::uint64_t> received;
    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
        std::uint64_t next = 0;
        while (next < total) {
            CaptureJournalRecord record = audio(next, 4);
            // The number advances on acceptance alone, so the sequence stays unbroken however
            // often the ring is full. The record is built again for each try, as it has been moved
            // from.
            if (ring.offer(std::move(record)) == CaptureHandoffAdmission::accepted) ++next;
            else std::this_thread::yield();
            if (next % 1000 == 0) ring.tryOfferPartial("p" + std::to_string(next));
        }
        // Enqueued by the producer after its last accepted offer, so the consumer must have seen
        // the whole sequence when the stop arrives.
        ring.enqueueTerminalControl(StopIntent{{{"main", total - 1}}});
        producerDone = true;
    });
    bool sawStop = false;
    std::uint64_t lastPartial = 0;
    while (!sawStop) {
        for (auto& record : ring.drain()) {
            if (const auto* a = std::get_if<Audio>(&record)) {
                // Catches audio placed behind the stop within the same drain; the outer loop ends
                // before another drain could show it.
                ASSERT_FALSE(sawStop);
                received.push_back(a->frame.sourceSequence);
            } else if (const auto* p = std::get_if<AsrPartial>(&record)) {
                // Generations may skip, since a newer partial replaces one that was not yet
                // drained, but they must not repeat or go back.
                EXPECT_GT(p->checkpoint.generation, lastPartial);
                lastPartial = p->checkpoint.generation;
            } else if (std::holds_alternative<StopIntent>(record)) {
                sawStop = true;
            }
        }
        if (!sawStop) std::this_thread::yield();
    }
    producer.join();
    ASSERT_EQ(received.size(), total);
    for (std::uint64_t i = 0; i < total; ++i) ASSERT_EQ(received[i], i);
    const auto integrity = ring.integrity()->snapshot();
    // Retries after a full ring repeat the expected number, so they count as lack of room and not
    // as reordering.
    EXPECT_EQ(integrity.reorderedFrames, 0);
    EXPECT_EQ(ring.snapshot().acceptedAudioRecords, static_cast<std::int64_t>(total));
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

TEST(BoundedRecordHandoff, AStopEnqueuedWhileAnAudioOfferIsInFlightIsReleasedAfterThatRecord) {
    BoundedRecordHandoff ring(8, nullptr);
    std::atomic<bool> paused{false}, release{false};
    // Holds the offer at a point where it is already under way but its record is not visible to a
    // drain, and tells the main thread that it got there.
    ring.setOfferPauseForTesting([&] {
        paused = true;
        while (!release.load()) std::this_thread::yield();
    });
    std::thread producer([&] {
        CaptureJournalRecord record = JournalRecords::Audio{JournalAudioFrame("main", 0, 0, 16000, 1, {0.5f})};
        EXPECT_EQ(ring.offer(std::move(record)), CaptureHandoffAdmission::accepted);
    });
    while (!paused.load()) std::this_thread::yield();
    // Runs on a thread of its own, so that the main thread can go on to the drain whether or not
    // the call waits for the held offer.
    std::thread control([&] { EXPECT_TRUE(ring.enqueueTerminalControl(JournalRecords::StopIntent{{{"main", 0}}})); });
    while (ring.acceptsAudio()) std::this_thread::yield();
    // The stop has closed audio; the accepted offer has not published yet. A drain now must not hand
    // out the stop ahead of it.
    const auto early = ring.drain();
    // Released after the early drain, so that drain is certain to have run while the record was
    // unpublished.
    release = true;
    producer.join();
    control.join();
    // With both threads joined, the offer and the stop are complete, and this drain collects what
    // the early one could not.
    auto late = ring.drain();
    // The order across both drains is what counts; the test does not settle which drain gives out
    // which record.
    std::vector<CaptureJournalRecord> all(early.begin(), early.end());
    all.insert(all.end(), late.begin(), late.end());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<JournalRecords::Audio>(all[0]));
    EXPECT_TRUE(std::holds_alternative<JournalRecords::StopIntent>(all[1]));
}

} // namespace
} // namespace scrivet
