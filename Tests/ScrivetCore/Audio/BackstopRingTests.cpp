// The built-in backstop of a Bluetooth take: windows read back by time, the newest contiguous stretch,
// eviction at the capacity, and reads that never wait for the lock.

#include "ScrivetCore/Audio/BackstopRing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

namespace scrivet {

// Holds the ring's lock, as an append on another thread would.
struct BackstopRingTestAccess {
    static std::unique_lock<std::mutex> hold(BackstopRing& ring) { return std::unique_lock(ring.mutex_); }
};

namespace {

using Read = BackstopRing::WindowRead;
constexpr std::int64_t P = BackstopRing::nanosPerSample;
constexpr std::int64_t T0 = 5'000'000'000; // 5 s of uptime

// A chunk whose samples count up from `first`, so a window shows which samples it took.
struct RingChunk {
    std::int64_t startNanos;
    std::int64_t count;
    float first;
    std::int64_t epoch = 0;
};

std::vector<float> countingUp(float first, std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

void appendAll(BackstopRing& ring, const std::vector<RingChunk>& chunks) {
    for (const auto& c : chunks) ring.append(countingUp(c.first, c.count), c.startNanos, c.epoch);
}

TEST(BackstopRing, WindowReadsFindTheSamplesOfAnInstantOrSayWhyNot) {
    const RingChunk a{T0, 160, 0}; // ends at T0 + 160 periods
    struct Case {
        const char* name;
        std::vector<RingChunk> chunks;
        std::int64_t startNanos;
        std::int64_t length;
        std::optional<std::int64_t> expectedEpoch;
        Read read;
        std::vector<float> samples; // when ok
    };
    const Case cases[] = {
        {"the first samples of a chunk", {a}, T0, 4, {}, Read::ok, {0, 1, 2, 3}},
        {"0.9 of a period in is still the first sample", {a}, T0 + 56'250, 3, {}, Read::ok, {0, 1, 2}},
        {"one whole period in is the second sample", {a}, T0 + P, 3, {}, Read::ok, {1, 2, 3}},
        {"the last samples of the ring", {a}, T0 + 157 * P, 3, {}, Read::ok, {157, 158, 159}},
        {"the expected epoch", {a}, T0, 2, 0, Read::ok, {0, 1}},
        {"across chunks that touch", {a, {T0 + 160 * P, 10, 1000}}, T0 + 158 * P, 4, {}, Read::ok, {158, 159, 1000, 1001}},
        {"across chunks one period apart", {a, {T0 + 161 * P, 10, 1000}}, T0 + 158 * P, 4, {}, Read::ok, {158, 159, 1000, 1001}},
        {"a chunk starting one period early loses its first sample", {a, {T0 + 159 * P, 10, 1000}}, T0 + 158 * P, 4, {}, Read::ok,
         {158, 159, 1001, 1002}},
        {"across chunks two periods apart", {a, {T0 + 162 * P, 10, 1000}}, T0 + 158 * P, 4, {}, Read::gap, {}},
        {"across an epoch change", {a, {T0 + 160 * P, 10, 1000, 1}}, T0 + 158 * P, 4, {}, Read::epoch, {}},
        {"starting where an epoch ends reads the next one", {a, {T0 + 160 * P, 10, 1000, 1}}, T0 + 160 * P, 2, 1, Read::ok,
         {1000, 1001}},
        {"a first chunk of another epoch than expected", {a}, T0, 2, 1, Read::epoch, {}},
        {"starting before the oldest chunk", {a}, T0 - 1, 2, {}, Read::beforeCoverage, {}},
        {"starting in a gap between chunks", {a, {T0 + 170 * P, 10, 1000}}, T0 + 165 * P, 2, {}, Read::beforeCoverage, {}},
        {"running past the newest sample", {a}, T0 + 158 * P, 3, {}, Read::short_, {}},
        {"starting after the newest sample", {a}, T0 + 160 * P, 1, {}, Read::short_, {}},
        {"an empty ring", {}, T0, 1, {}, Read::short_, {}},
        {"an empty buffer on an empty ring", {}, T0, 0, {}, Read::ok, {}},
        {"an empty buffer before the coverage", {a}, 0, 0, 7, Read::ok, {}},
    };
    for (const auto& c : cases) {
        BackstopRing ring;
        appendAll(ring, c.chunks);
        std::vector<float> into(static_cast<std::size_t>(c.length), -1.0f);
        EXPECT_EQ(ring.windowTyped(c.startNanos, into, c.expectedEpoch), c.read) << c.name;
        EXPECT_EQ(ring.window(c.startNanos, into, c.expectedEpoch), c.read == Read::ok) << c.name;
        if (c.read == Read::ok) {
            EXPECT_EQ(into, c.samples) << c.name;
        }
    }
}

TEST(BackstopRing, EvictsWholeOldestChunksButNeverTheNewest) {
    BackstopRing ring(1000);
    appendAll(ring, {{T0, 400, 0}, {T0 + 400 * P, 400, 400}, {T0 + 800 * P, 200, 800}});
    EXPECT_EQ(ring.coverage(), std::pair(T0, T0 + 1000 * P)) << "exactly at the capacity, nothing goes";

    ring.append(countingUp(1000, 1), T0 + 1000 * P, 0);
    EXPECT_EQ(ring.coverage(), std::pair(T0 + 400 * P, T0 + 1001 * P)) << "one sample over drops the whole oldest chunk";

    ring.append({}, T0 + 1001 * P, 9);
    EXPECT_EQ(ring.tryNewestEpoch(), 0) << "an empty frame is ignored";

    ring.append(countingUp(5000, 1500), T0 + 2000 * P, 3);
    EXPECT_EQ(ring.coverage(), std::pair(T0 + 2000 * P, T0 + 3500 * P)) << "a frame over the capacity stays whole";
    std::vector<float> all(1500);
    EXPECT_EQ(ring.windowTyped(T0 + 2000 * P, all), Read::ok);
    EXPECT_EQ(all, countingUp(5000, 1500));

    ring.clear();
    EXPECT_EQ(ring.coverage(), std::nullopt);
    ring.append(countingUp(0, 600), T0, 0);
    ring.append(countingUp(600, 600), T0 + 600 * P, 0);
    EXPECT_EQ(ring.coverage(), std::pair(T0 + 600 * P, T0 + 1200 * P)) << "clear starts the count again";
}

TEST(BackstopRing, NewestContiguousStretchStopsAtGapsEpochsAndTheMaximum) {
    BackstopRing ring;
    // An old stretch, a gap of two periods, then three chunks contiguous within a period's jitter.
    appendAll(ring, {{T0, 100, 0}, {T0 + 102 * P, 100, 100}, {T0 + 203 * P, 100, 200}, {T0 + 302 * P, 100, 300}});
    struct Case {
        const char* name;
        std::int64_t minSamples, maxSamples;
        std::optional<std::int64_t> startNanos;
        std::int64_t count;
        float first;
    };
    const Case cases[] = {
        {"the whole stretch, not across the gap", 0, 1000, T0 + 102 * P, 300, 100},
        {"the last samples up to the maximum", 0, 150, T0 + 203 * P + 50 * P, 150, 250},
        {"a maximum inside the newest chunk", 10, 40, T0 + 302 * P + 60 * P, 40, 360},
        {"exactly the minimum", 300, 1000, T0 + 102 * P, 300, 100},
        {"more than the stretch holds", 301, 1000, {}, 0, 0},
        {"no samples asked for", 0, 0, {}, 0, 0},
    };
    for (const auto& c : cases) {
        const auto segment = ring.tryLatestContiguous(c.minSamples, c.maxSamples);
        ASSERT_EQ(segment.has_value(), c.startNanos.has_value()) << c.name;
        if (!segment) continue;
        EXPECT_EQ(segment->startNanos, *c.startNanos) << c.name;
        EXPECT_EQ(segment->epoch, 0) << c.name;
        EXPECT_EQ(segment->samples, countingUp(c.first, c.count)) << c.name;
    }

    ring.append(countingUp(400, 50), T0 + 402 * P, 1);
    const auto afterEpoch = ring.tryLatestContiguous(0, 1000);
    ASSERT_TRUE(afterEpoch);
    EXPECT_EQ(afterEpoch->epoch, 1);
    EXPECT_EQ(afterEpoch->samples, countingUp(400, 50)) << "an epoch change ends the stretch";
    EXPECT_EQ(BackstopRing().tryLatestContiguous(0, 10), std::nullopt) << "empty ring";
}

TEST(BackstopRing, TailSinceGivesEveryChunkEndingAfterTheInstantWhole) {
    BackstopRing ring;
    appendAll(ring, {{T0, 100, 0}, {T0 + 100 * P, 100, 100, 0}, {T0 + 300 * P, 50, 200, 1}});
    const auto tail = ring.tailSince(T0 + 100 * P); // the first chunk ends exactly there
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0], (BackstopRing::Segment{countingUp(100, 100), T0 + 100 * P, 0}));
    EXPECT_EQ(tail[1], (BackstopRing::Segment{countingUp(200, 50), T0 + 300 * P, 1}));
    EXPECT_EQ(ring.tailSince(T0 + 100 * P - 1).size(), 3u);
    EXPECT_TRUE(ring.tailSince(T0 + 350 * P).empty());
}

TEST(BackstopRing, ReadsOnTheAudioPathReportContentionInsteadOfWaiting) {
    BackstopRing ring;
    ring.append(countingUp(0, 320), T0, 0);
    const auto held = BackstopRingTestAccess::hold(ring);
    std::vector<float> into(10);
    EXPECT_EQ(ring.windowTyped(T0, into), Read::contention);
    EXPECT_FALSE(ring.window(T0, into));
    EXPECT_EQ(ring.windowTyped(T0, std::span<float>()), Read::ok) << "an empty buffer needs no lock";
    EXPECT_EQ(ring.tryLatestContiguous(0, 100), std::nullopt);
    EXPECT_EQ(ring.tryNewestEpoch(), std::nullopt);
    EXPECT_EQ(ring.coverage(), std::nullopt);
}

TEST(BackstopRing, StampsAtTheEndOfTheRangeSaturateInsteadOfWrapping) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    BackstopRing ring;
    ring.append(countingUp(0, 10), max - 3 * P, 0);
    EXPECT_EQ(ring.coverage(), std::pair(max - 3 * P, max));
    std::vector<float> into(2);
    EXPECT_EQ(ring.windowTyped(max - 3 * P, into), Read::ok);
    EXPECT_EQ(into, countingUp(0, 2));
    EXPECT_EQ(ring.tailSince(max - 1).size(), 1u);
    EXPECT_EQ(ring.tailSince(max).size(), 0u) << "its saturated end is not after the last instant";
}

TEST(BackstopRing, WindowsReadWhileFramesArriveAreNeverTorn) {
    // Every sample holds its own index, so a window that is ok shows whether it matches its instant.
    constexpr std::int64_t frame = 160, frames = 3000;
    BackstopRing ring(4000);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (std::int64_t f = 0; f < frames; ++f) ring.append(countingUp(float(f * frame), frame), T0 + f * frame * P, 0);
        done = true;
    });
    std::vector<float> into(400);
    while (!done) {
        const auto covered = ring.coverage();
        if (!covered) continue;
        const std::int64_t start = covered->first + ((covered->second - covered->first) / 2 / P) * P;
        if (ring.windowTyped(start, into, 0) != Read::ok) continue;
        const float first = float((start - T0) / P);
        for (std::size_t i = 0; i < into.size(); ++i) ASSERT_EQ(into[i], first + float(i));
    }
    writer.join();
    const auto newest = ring.tryLatestContiguous(4000, 4000);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->samples, countingUp(float(frames * frame - 4000), 4000));
}

} // namespace
} // namespace scrivet
