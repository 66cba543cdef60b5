/*
 * Tests a bounded ring that carries 16-bit PCM blocks with their host times from a capture thread
 * to a consumer. Blocks go in through tryEnqueue, or through enqueueCanonical, which converts
 * floats by way of a caller's scratch buffer, and come out together through drain. Overflow or too
 * much lag latches the ring, and the tests check that it stays latched. The global allocation
 * operators are replaced here so that one test can count allocations on the capture path.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxCaptureFeed.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxPCMRing.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// Counts the allocations of the thread that asks, so a test can prove a path allocates nothing.
namespace {
// Both variables start from constants, so operator new can read them at any time, even before
// main, without running an initializer that might itself allocate.
thread_local bool countingAllocations = false;
thread_local std::size_t allocationCount = 0;

void* countedAllocate(std::size_t size) {
    if (countingAllocations) ++allocationCount;
    // malloc(0) may return null, which would look like exhausted memory, so a request for zero
    // bytes asks for one.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
} // namespace

// These replacements apply to the whole test program. Memory now comes from malloc, so the delete
// forms below must all end in free; replacing only one side would mix two allocators.
void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
// Counts by itself instead of calling countedAllocate, because this form must report failure as
// null and countedAllocate throws.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (countingAllocations) ++allocationCount;
    return std::malloc(size == 0 ? 1 : size);
}
// Forwards to the form above, which does the counting, so an array allocation is counted once.
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace scrivet {
namespace {

using Admission = SonioxPCMRing::Admission;

// Gives a rising ramp, such as 1, 2, 3 for n = 3 and start = 1, so misplaced samples show up in a
// comparison.
std::vector<std::int16_t> run(std::size_t n, std::int16_t start) {
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(start + static_cast<std::int16_t>(i));
    return out;
}

TEST(SonioxPCMRingTest, SizesAreRaisedToTheirMinimum) {
    SonioxPCMRing ring(0, 0, 8);
    EXPECT_EQ(ring.slotCount(), 2);
    EXPECT_EQ(ring.slotSampleCapacity(), 1);
    const SonioxPCMRing standard;
    EXPECT_EQ(standard.slotCount(), 640);
    EXPECT_EQ(standard.slotSampleCapacity(), 3200);
    EXPECT_EQ(standard.maxLagSeconds(), 8);
}

TEST(SonioxPCMRingTest, OverflowLatchesForGood) {
    struct Case {
        const char* name;
        std::vector<std::size_t> runs; // enqueued in order; the last one overflows
    };
    // The ring has 2 slots of 4 samples. In the first case two blocks fill both slots and the
    // third finds none free; 5 samples never fit a slot, even in an empty ring, while exactly 4
    // do.
    for (const auto& c : std::vector<Case>{{"full", {1, 1, 1}}, {"oversized", {5}}, {"oversized later", {4, 5}}}) {
        SonioxPCMRing ring(2, 4, 8);
        for (std::size_t i = 0; i + 1 < c.runs.size(); ++i) EXPECT_EQ(ring.tryEnqueue(run(c.runs[i], 1), 1.0), Admission::admitted);
        EXPECT_EQ(ring.tryEnqueue(run(c.runs.back(), 1), 1.0), Admission::overflow) << c.name;
        EXPECT_TRUE(ring.overflowed());
        const auto drained = ring.drain(); // audio queued before the overflow still drains
        EXPECT_EQ(drained.size(), c.runs.size() - 1);
        EXPECT_EQ(ring.tryEnqueue(run(1, 1), 1.0), Admission::overflow);
        // The ring is drained and the time is 0, so no lag can be measured; the answer is true
        // only because the overflow is latched.
        EXPECT_TRUE(ring.evaluateLag(0));
        EXPECT_TRUE(ring.isEmpty());
    }
}

TEST(SonioxPCMRingTest, LagCountsFromTheOldestQueuedSlot) {
    SonioxPCMRing ring(4, 4, 8);
    // An empty ring has no oldest slot, so even a huge clock value is no lag.
    EXPECT_FALSE(ring.evaluateLag(1e12));
    ASSERT_EQ(ring.tryEnqueue(run(2, 0), 100.0), Admission::admitted);
    ASSERT_EQ(ring.tryEnqueue(run(2, 0), 107.0), Admission::admitted);
    // The oldest slot is from 100.0, so the lag is exactly the limit of 8 and still passes. At
    // 108.5 it is 8.5 and latches; counted from the newer slot at 107.0 it would be only 1.5.
    EXPECT_FALSE(ring.evaluateLag(108.0));
    EXPECT_FALSE(ring.overflowed());
    EXPECT_TRUE(ring.evaluateLag(108.5));
    EXPECT_TRUE(ring.overflowed());
    EXPECT_TRUE(ring.evaluateLag(0));
}

TEST(SonioxPCMRingTest, DrainKeepsOrderCountsAndTimes) {
    SonioxPCMRing ring(3, 4, 8);
    std::vector<SonioxPCMFrame> expected;
    std::int64_t queued = 0;
    // Wraps the ring several times, with empty slots among them.
    for (int round = 0; round < 5; ++round) {
        for (std::size_t size : {std::size_t{4}, std::size_t{0}, std::size_t{2}}) {
            // Host times within a round run +0.4, +0.0, +0.2, so they are not ascending; drain
            // must keep the order of arrival and not sort by time.
            SonioxPCMFrame frame{run(size, static_cast<std::int16_t>(round * 10)), round + size / 10.0};
            ASSERT_EQ(ring.tryEnqueue(frame), Admission::admitted);
            expected.push_back(frame);
            ++queued;
            EXPECT_EQ(ring.count(), queued);
            EXPECT_LE(ring.count(), ring.slotCount());
        }
        const auto drained = ring.drain();
        EXPECT_EQ(drained, std::vector<SonioxPCMFrame>(expected.end() - 3, expected.end()));
        EXPECT_EQ(drained[1].byteCount(), 0);
        EXPECT_EQ(drained[0].byteCount(), 8);
        queued = 0;
        EXPECT_TRUE(ring.isEmpty());
        EXPECT_TRUE(ring.drain().empty());
    }
    EXPECT_FALSE(ring.overflowed());
}

TEST(SonioxPCMRingTest, CapturePathAllocatesNothing) {
    SonioxPCMRing ring(640, 3200, 8);
    SonioxCaptureFeed feed(false, SonioxCaptureFeed::defaultBridgeReleaseFrames,
                           SonioxCaptureFeed::BridgeOverflowPolicy::revoke);
    // Both buffers are allocated before counting starts, so only the feed and the ring are
    // measured.
    std::vector<float> block(320, 0.25f);
    std::vector<std::int16_t> scratch(3200);
    countingAllocations = true;
    // Without this probe a count of zero could also mean that the replaced operators are not in
    // use.
    delete new int(1); // the counter sees allocations of this thread
    const std::size_t baseline = allocationCount;
    EXPECT_EQ(baseline, 1u);
    for (int i = 0; i < 100; ++i) {
        // 320 samples at 16 kHz last 20 ms, so successive blocks start 20,000,000 ns apart.
        const auto out = feed.audio(block, static_cast<std::uint64_t>(i) * 20'000'000);
        out.forEach([&](const SonioxBlockView& view) {
            EXPECT_EQ(ring.enqueueCanonical(view.samples, view.captureStartNanos, scratch), Admission::admitted);
        });
    }
    countingAllocations = false;
    EXPECT_EQ(allocationCount, baseline);
    EXPECT_EQ(ring.count(), 100);
}

TEST(SonioxPCMRingTest, CanonicalBlocksAreCutIntoSlotsWithTheirOwnTimes) {
    SonioxPCMRing ring(8, 100, 8);
    std::vector<float> block(250, 0.5f);
    // The 250 samples are cut into 64 + 64 + 64 + 58, which makes four slots. The second starts 64
    // / 16000 = 0.004 s after the first.
    std::vector<std::int16_t> scratch(64); // smaller than a slot: pieces follow the scratch
    ASSERT_EQ(ring.enqueueCanonical(block, 2'000'000'000, scratch), Admission::admitted);
    const auto frames = ring.drain();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].samples.size(), 250u - 192u);
    EXPECT_DOUBLE_EQ(frames[0].hostTime, 2.0);
    EXPECT_DOUBLE_EQ(frames[1].hostTime, 2.0 + 64.0 / 16000.0);
    EXPECT_EQ(frames[2].samples[0], 16384);
    // An empty block still takes one slot and keeps its time.
    ASSERT_EQ(ring.enqueueCanonical({}, 3'000'000'000, scratch), Admission::admitted);
    EXPECT_EQ(ring.drain(), (std::vector<SonioxPCMFrame>{{{}, 3.0}}));
    // With no scratch space no sample can be converted, so a block with samples is reported as
    // overflow.
    EXPECT_EQ(ring.enqueueCanonical(block, 0, {}), Admission::overflow);
}

TEST(SonioxPCMRingTest, DrainedPcmReadsBackInPythonAsTheConversionTable) {
    // Values beyond ±1 are clamped, then scaled by 32767 and rounded: 0.25 gives 8191.75 and so
    // 8192, and both -1.0 and -1.5 give -32767.
    const std::vector<float> inputs = {0.5f, -0.5f, 1.5f, -1.0f, -1.5f, 1.0f, 0.0f, 0.25f};
    SonioxPCMRing ring(4, 3200, 8);
    std::vector<std::int16_t> scratch(3200);
    ASSERT_EQ(ring.enqueueCanonical(inputs, 0, scratch), Admission::admitted);
    std::string bytes;
    for (const auto& frame : ring.drain()) {
        bytes.append(reinterpret_cast<const char*>(frame.samples.data()), frame.samples.size() * 2);
    }
    testsupport::TemporaryDirectory folder;
    const auto python = testsupport::runPythonSource("import array, sys\n"
                                                     "a = array.array('h')\n"
                                                     "a.frombytes(open(sys.argv[1], 'rb').read())\n"
                                                     "if sys.byteorder != 'little': a.byteswap()\n"
                                                     "print(','.join(map(str, a)))\n",
                                                     {folder.write("take.pcm", bytes).string()});
    ASSERT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(python.out, "16384,-16384,32767,-32767,-32767,32767,0,8192\n");
}

TEST(SonioxPCMRingTest, OneProducerAndOneConsumerHandOverEverySampleInOrder) {
    constexpr int blocks = 20000;
    SonioxPCMRing ring(8, 16, 1e12);
    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
        std::vector<std::int16_t> samples(16);
        for (int i = 0; i < blocks; ++i) {
            // Sizes run from 0 to 16, covering empty and completely full slots. The index i is
            // also the host time and the first sample, so the consumer can rebuild the whole block
            // from its number. The producer waits while the ring is full, since enqueueing then
            // would latch an overflow.
            const auto size = static_cast<std::size_t>(i % 17);
            for (std::size_t k = 0; k < size; ++k) samples[k] = static_cast<std::int16_t>((i + static_cast<int>(k)) & 0x7fff);
            while (ring.count() == ring.slotCount()) std::this_thread::yield();
            if (ring.tryEnqueue(std::span(samples).first(size), i) != Admission::admitted) break;
        }
        producerDone = true;
    });
    int next = 0;
    bool ordered = true;
    while (next < blocks && !ring.overflowed()) {
        // A true value means the producer has stopped enqueueing, so an empty ring after the drain
        // below ends the loop even if blocks are lacking.
        const bool done = producerDone.load();
        for (const auto& frame : ring.drain()) {
            // A lost, repeated, swapped or altered block clears the flag for good, because it is
            // combined with its earlier value.
            ordered = ordered && frame.hostTime == next && frame.samples.size() == static_cast<std::size_t>(next % 17);
            for (std::size_t k = 0; k < frame.samples.size(); ++k) {
                ordered = ordered && frame.samples[k] == static_cast<std::int16_t>((next + static_cast<int>(k)) & 0x7fff);
            }
            ++next;
        }
        EXPECT_LE(ring.count(), ring.slotCount());
        if (done && ring.isEmpty()) break;
        std::this_thread::yield();
    }
    // The thread uses the ring and the flag by reference, so it must end before they go out of
    // scope.
    producer.join();
    EXPECT_FALSE(ring.overflowed());
    EXPECT_TRUE(ordered);
    EXPECT_EQ(next, blocks);
}

} // namespace
} // namespace scrivet
