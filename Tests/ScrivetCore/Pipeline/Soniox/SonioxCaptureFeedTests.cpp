/*
 * Checks the feed that either passes capture audio straight through or holds it while a bridge is
 * pending. A holding feed returns nothing until the hold ends: through the frame limit, a
 * replacement of the held audio, a splice at a cutover frame, or the bridge being resolved. After
 * that it hands blocks on at once and refuses further replacements, while an overflow under the
 * revoke policy silences it for good. committedFrames follows what has been handed out, so the
 * tests compare it with the blocks returned. The last test covers the conversion from float
 * samples to 16-bit integers.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxCaptureFeed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace scrivet {
namespace {

using Policy = SonioxCaptureFeed::BridgeOverflowPolicy;
using Kind = SonioxCaptureFeed::ReplaceOutcome::Kind;

// Neighbouring samples differ by 0.001, so a slice taken from the wrong position compares unequal.
// Different start values keep several ramps apart.
std::vector<float> ramp(std::size_t n, float start = 0) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = start + static_cast<float>(i) / 1000.0f;
    return out;
}

SonioxCanonicalBlock block(std::vector<float> samples, std::uint64_t nanos) { return {std::move(samples), nanos}; }

// No bounds check: from + count must not exceed the size of v.
std::vector<float> slice(const std::vector<float>& v, std::size_t from, std::size_t count) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

TEST(SonioxCaptureFeedTest, UnbridgedFeedPassesEveryBlockStraightThrough) {
    SonioxCaptureFeed feed(false, SonioxCaptureFeed::defaultBridgeReleaseFrames, Policy::revoke);
    const auto samples = ramp(320);
    const auto out = feed.audio(samples, 77);
    ASSERT_TRUE(out.passed);
    EXPECT_EQ(out.passed->samples.data(), samples.data()); // the caller's block, not a copy
    EXPECT_EQ(out.passed->captureStartNanos, 77u);
    // An empty block still goes through with its own time, and it adds nothing to the 320 frames
    // checked next.
    EXPECT_EQ(feed.audio({}, 78).copies(), (std::vector<SonioxCanonicalBlock>{block({}, 78)}));
    EXPECT_EQ(feed.committedFrames(), 320);
    // A feed built without a bridge counts as already released, so there is no held audio to
    // replace.
    EXPECT_EQ(feed.replaceHeld({block(ramp(5), 1)}).kind, Kind::refusedAfterRelease);
    EXPECT_TRUE(feed.bridgeResolved().empty());
    EXPECT_TRUE(feed.stopped().empty());
    // Nothing is held, so the cutover frame 10 has nothing to keep, and the empty first samples go
    // out as a block stamped 900.
    EXPECT_EQ(feed.splice(10, 900, {}), (std::vector<SonioxCanonicalBlock>{block({}, 900)}));
}

TEST(SonioxCaptureFeedTest, HoldLimitRevokesOrReleases) {
    struct Case {
        Policy policy;
        std::int64_t releaseFrames;
        std::size_t blockSize;
        int blocksBeforeLimit; // blocks that return nothing
    };
    // With 16000-frame blocks, four make 64000 and stay under 72000; the fifth reaches 80000 and
    // ends the hold. Limits of 0 and -9 are raised to at least 1, so the first 5-frame block
    // already reaches them.
    for (const auto& c : std::vector<Case>{{Policy::revoke, 72000, 16000, 4}, {Policy::release, 72000, 16000, 4},
                                           {Policy::revoke, 0, 5, 0}, {Policy::release, -9, 5, 0}}) {
        SonioxCaptureFeed feed(true, c.releaseFrames, c.policy);
        EXPECT_GE(feed.releaseFrames(), 1);
        for (int i = 0; i < c.blocksBeforeLimit; ++i) {
            EXPECT_TRUE(feed.audio(ramp(c.blockSize), static_cast<std::uint64_t>(i) * 1'000'000'000).empty());
        }
        const auto atLimit = feed.audio(ramp(c.blockSize), 99);
        EXPECT_FALSE(feed.isHolding());
        const auto next = feed.audio(ramp(c.blockSize), 100);
        // Revoking drops the held audio, including the block that crossed the limit. Later audio,
        // replacements and splices yield nothing, so the committed count stays at 0.
        if (c.policy == Policy::revoke) {
            EXPECT_TRUE(atLimit.empty());
            EXPECT_TRUE(feed.overflowed());
            EXPECT_TRUE(next.empty());
            EXPECT_EQ(feed.replaceHeld({block(ramp(3), 1)}).kind, Kind::overflowed);
            EXPECT_TRUE(feed.splice(1, 1, ramp(3)).empty());
            EXPECT_EQ(feed.committedFrames(), 0);
        } else {
            // Releasing returns the held blocks together with the one that crossed the limit,
            // which comes last with its own time.
            EXPECT_EQ(atLimit.blocks.size(), static_cast<std::size_t>(c.blocksBeforeLimit + 1));
            EXPECT_EQ(atLimit.blocks.back().captureStartNanos, 99u);
            EXPECT_TRUE(next.passed);
            // Counts the held blocks, the one at the limit and the one passed afterwards: 16000 ×
            // (4 + 2) = 96000.
            EXPECT_EQ(feed.committedFrames(), static_cast<std::int64_t>(c.blockSize) * (c.blocksBeforeLimit + 2));
        }
    }
}

TEST(SonioxCaptureFeedTest, ReplacementIsRestampedOnTheHeldBlocks) {
    const std::uint64_t T = 1'000'000'000, U = 2'000'000'000, V = 5'000'000'000;
    const auto replacement = ramp(250, 0.5f);
    struct Case {
        std::vector<SonioxCanonicalBlock> held, replacement, expected;
    };
    // One frame lasts 62,500 ns, which is 16 kHz. In the first case 200 of the 250 replacement
    // samples take the held times T and U; the other 50 start 200 frames into their own block, so
    // they get V + 200 × 62,500 = V + 12,500,000. In the last case the second block is split after
    // 40 samples, where the 100 held frames end: its front counts on from T, its rest from its own
    // time.
    const std::vector<Case> cases = {
        // Longer than held: the tail keeps its own block's time, offset by its position.
        {{block(ramp(100), T), block(ramp(100), U)},
         {block(replacement, V)},
         {block(slice(replacement, 0, 100), T), block(slice(replacement, 100, 100), U),
          block(slice(replacement, 200, 50), V + 12'500'000)}},
        // Shorter: only its own samples, cut at the held boundary.
        {{block(ramp(100), T), block(ramp(100), U)},
         {block(slice(replacement, 0, 120), V)},
         {block(slice(replacement, 0, 100), T), block(slice(replacement, 100, 20), U)}},
        // Several replacement blocks, one wholly past the held span.
        {{block(ramp(100), T)},
         {block(slice(replacement, 0, 60), V), block(slice(replacement, 60, 60), V + 1), block(slice(replacement, 120, 10), V + 2)},
         {block(slice(replacement, 0, 60), T), block(slice(replacement, 60, 40), T + 60 * 62'500),
          block(slice(replacement, 100, 20), V + 1 + 40 * 62'500), block(slice(replacement, 120, 10), V + 2)}},
    };
    for (const auto& c : cases) {
        // The static function is checked first and the feed after it, so a failure shows whether
        // the stamping or the holding went wrong.
        EXPECT_EQ(SonioxCaptureFeed::restampFromHeld(c.replacement, c.held), c.expected);
        SonioxCaptureFeed feed(true, 72000, Policy::revoke);
        for (const auto& h : c.held) EXPECT_TRUE(feed.audio(h.samples, h.captureStartNanos).empty());
        const auto outcome = feed.replaceHeld(c.replacement);
        EXPECT_EQ(outcome.kind, Kind::applied);
        EXPECT_EQ(outcome.blocks, c.expected);
        EXPECT_FALSE(feed.isHolding());
        EXPECT_EQ(feed.replaceHeld(c.replacement).kind, Kind::refusedAfterRelease);
    }
    // With nothing held there are no times to borrow, so the replacement keeps its own.
    EXPECT_EQ(SonioxCaptureFeed::restampFromHeld({block(ramp(3), V)}, {}), (std::vector<SonioxCanonicalBlock>{block(ramp(3), V)}));
}

TEST(SonioxCaptureFeedTest, SpliceKeepsHeldAudioUpToTheCutover) {
    const std::uint64_t T = 10, U = 20, C = 30;
    const auto first = ramp(100), second = ramp(100, 1.0f), fresh = ramp(7, 2.0f);
    struct Case {
        std::int64_t toFrame;
        std::vector<float> firstSamples;
        std::vector<SonioxCanonicalBlock> expected;
    };
    // toFrame counts from the first held frame: 150 keeps the whole first block and 50 samples of
    // the second. At exactly 100 the second block vanishes without leaving an empty one, -5 acts
    // like 0, and 900 keeps the 200 frames there are. Empty first samples add no block here.
    for (const auto& c : std::vector<Case>{
             {150, fresh, {block(first, T), block(slice(second, 0, 50), U), block(fresh, C)}},
             {100, {}, {block(first, T)}},
             {0, fresh, {block(fresh, C)}},
             {-5, {}, {}},
             {900, fresh, {block(first, T), block(second, U), block(fresh, C)}},
         }) {
        SonioxCaptureFeed feed(true, 72000, Policy::revoke);
        (void)feed.audio(first, T);
        (void)feed.audio(second, U);
        EXPECT_EQ(feed.splice(c.toFrame, C, c.firstSamples), c.expected) << c.toFrame;
        EXPECT_FALSE(feed.isHolding());
        std::int64_t total = 0;
        for (const auto& b : c.expected) total += static_cast<std::int64_t>(b.samples.size());
        // Kept and fresh frames both count, so the first row commits 150 + 7 = 157; held frames
        // after the cutover do not.
        EXPECT_EQ(feed.committedFrames(), total);
    }
    SonioxCaptureFeed feed(true, 72000, Policy::revoke);
    (void)feed.audio(first, T);
    EXPECT_EQ(feed.bridgeResolved(), (std::vector<SonioxCanonicalBlock>{block(first, T)}));
    // The held block has already gone out through bridgeResolved, so stopping must not return it a
    // second time.
    EXPECT_TRUE(feed.stopped().empty());
    EXPECT_EQ(feed.committedFrames(), 100);
}

TEST(SonioxPCMConversionTest, RoundsHalvesAwayAndClampsToSymmetricRange) {
    struct Case {
        float in;
        std::int16_t out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // 0.5 × 32767 is 16383.5 and rounds away from zero to 16384. The lowest result is -32767, not
    // -32768, so the range is symmetric. NaN lands on that lower bound.
    for (const auto& c : std::vector<Case>{{0.5f, 16384}, {-0.5f, -16384}, {1.5f, 32767}, {1.0f, 32767}, {-1.0f, -32767},
                                           {-1.5f, -32767}, {0.0f, 0}, {-0.0f, 0}, {inf, 32767}, {-inf, -32767},
                                           {std::nanf(""), -32767}, {1.0f / 32767.0f, 1}, {0.4999f / 32767.0f, 0}}) {
        EXPECT_EQ(SonioxPCMConversion::sampleToInt16(c.in), c.out) << c.in;
    }
    // Every half-step of the output range, and its float neighbours, against the library's rounding.
    for (int k = -65535; k <= 65535; ++k) {
        // An odd k lies exactly between two output values, where rounding is most delicate; k =
        // ±65535 gives ±32767.5, just past the clamp.
        const float half = static_cast<float>(k) / 2.0f / 32767.0f;
        // The targets -2 and 2 lie outside the tested range, so the two neighbours are always the
        // next float below and the next above.
        for (const float x : {std::nextafter(half, -2.0f), half, std::nextafter(half, 2.0f)}) {
            const long expected = x < -1.0f ? -32767 : std::lround(std::min(x, 1.0f) * 32767.0f);
            ASSERT_EQ(SonioxPCMConversion::sampleToInt16(x), expected) << x;
        }
    }
    const std::vector<float> source = ramp(10);
    std::vector<std::int16_t> buffer(4, 99);
    // Ten samples into room for four: conversion stops at the end of the buffer and returns the
    // number written. source[3] is 0.003, which becomes 98, so the fill value 99 would show a slot
    // left unwritten.
    EXPECT_EQ(SonioxPCMConversion::floatToInt16(source, buffer), 4u);
    EXPECT_EQ(buffer[3], SonioxPCMConversion::sampleToInt16(source[3]));
    EXPECT_EQ(SonioxPCMConversion::floatToInt16(source, std::span<std::int16_t>{}), 0u);
    EXPECT_EQ(SonioxPCMConversion::floatToInt16(source).size(), 10u);
}

} // namespace
} // namespace scrivet
