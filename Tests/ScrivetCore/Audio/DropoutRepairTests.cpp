// Dropout repair of a headset stream: holes held and offered, patches and refusals, waits with the
// audio behind them held in order, chunking at stamp jumps, finish and discard.

#include "ScrivetCore/Audio/DropoutRepair.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// One second divided by 16,000 samples.
constexpr std::int64_t nanosPerSample = 62'500;
// Not zero, so a stamp counted from zero instead of from the frame's own time would show.
constexpr std::int64_t t0 = 5'000'000'000;

using Window = DropoutRepair::DecisionWindow;
using Answer = DropoutRepair::Answer;

std::vector<float> zeros(std::size_t n) { return std::vector<float>(n, 0.0f); }

// Speech-like samples without an exact zero.
std::vector<float> speech(std::size_t n, float base = 0.2f) {
    // Values run from `base` to `base + 0.096`, so with the positive bases used here no sample is
    // zero and none can start a hole by accident.
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = base + 0.001f * static_cast<float>(i % 97);
    return s;
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The emit callback receives a span, which owns nothing, so the samples are copied here together
// with the stamp of the first one.
struct Chunk {
    std::vector<float> samples;
    std::int64_t start = 0;
};

// The repair's owner as a script: each offer is recorded and answered by `reply` (refuse when unset).
struct RepairRig {
    std::vector<Window> offers;
    // Runs parallel to `offers`: whether that offer was the last chance to answer.
    std::vector<bool> finalFlags;
    std::vector<Chunk> chunks;
    // One entry per patch that was used, not per run: a long run patched in several windows
    // appears several times.
    std::vector<std::int64_t> acceptedRuns;
    // May be replaced after construction, since the callback below reads it afresh at each offer.
    std::function<Answer(const Window&, bool)> reply;
    // The callbacks hold the rig's `this` pointer, so a rig must stay where it was built; a copy
    // would still write into the original. The lists stand above this member because members are
    // destroyed in reverse order, which keeps them alive for as long as the repair exists.
    DropoutRepair repair{DropoutRepair::minHoleSamples,
                         DropoutRepair::maxHoldSamples,
                         DropoutRepair::rightEdgeSamples,
                         DropoutRepair::maxEmitChunk,
                         DropoutRepair::defaultSampleRate,
                         [this](const Window& w, bool finalOffer) {
                             offers.push_back(w);
                             finalFlags.push_back(finalOffer);
                             return reply ? reply(w, finalOffer) : Answer{DropoutRepair::Refuse{}};
                         },
                         [this](std::span<const float> s, std::int64_t start) { chunks.push_back({{s.begin(), s.end()}, start}); },
                         [this](std::int64_t runId, std::int64_t, int, bool) { acceptedRuns.push_back(runId); }};

    // Joins the chunks by order of emission alone; tests that care about stamps look at `chunks`.
    std::vector<float> output() const {
        std::vector<float> all;
        for (const auto& c : chunks) all.insert(all.end(), c.samples.begin(), c.samples.end());
        return all;
    }
};

// A patch of exactly the window's lengths. The edge gets the negated value, so the output shows
// which part of the patch each sample came from.
Answer grantOf(const Window& w, float value) {
    return DropoutRepair::Grant{{std::vector<float>(w.hole.size(), value), std::vector<float>(w.edge.size(), -value)}};
}

// A zero run of 3,840 samples is the shortest that is offered. The offer must give the hole's
// place in the stream, its stamp, and the 192 received samples that follow it.
TEST(DropoutRepair, OnlyAZeroRunOfTheMinimumLengthIsOfferedWithItsRightEdge) {
    struct Case {
        std::size_t zeros;
        std::size_t offers;
    };
    for (const Case c : {Case{3839, 0}, Case{3840, 1}, Case{1, 0}}) {
        RepairRig rig;
        // Each stretch of speech has its own base value, so an edge taken one sample too early or
        // too late would not equal the stretch at 0.4.
        const auto input = joined({speech(500), zeros(c.zeros), speech(192, 0.4f), speech(300, 0.5f)});
        rig.repair.frame(input, t0);
        ASSERT_EQ(rig.offers.size(), c.offers) << c.zeros;
        EXPECT_EQ(rig.output(), input) << c.zeros; // refused or never offered: unchanged
        if (c.offers == 0) continue;
        const Window& w = rig.offers[0];
        EXPECT_EQ(w.runId, 1);
        EXPECT_EQ(w.hole.size(), 3840u);
        EXPECT_EQ(w.holeStartSample, 500);
        EXPECT_EQ(w.holeStartNanos, t0 + 500 * nanosPerSample);
        EXPECT_EQ(w.edge, speech(192, 0.4f));
        EXPECT_EQ(w.edgeStartNanos, t0 + (500 + 3840) * nanosPerSample);
        EXPECT_FALSE(w.continuation);
        // The zeros were followed by signal, so no further window of this run can come.
        EXPECT_TRUE(w.endsRun);
        EXPECT_EQ(rig.repair.holesEmittedVerbatim(), 1);
    }
}

// Covers the two ways an edge is closed: it reaches 192 samples, possibly over several frames, or
// zeros start again before that.
TEST(DropoutRepair, ARightEdgeIsCompletedByTheNextFrameAndEndsEarlyWhenZerosResume) {
    RepairRig rig;
    // 50 edge samples are too few to decide on, so the hole is held and nobody is asked yet.
    rig.repair.frame(joined({zeros(4000), speech(50)}), t0);
    EXPECT_EQ(rig.repair.state(), DropoutRepair::State::awaitingRightEdge);
    EXPECT_TRUE(rig.offers.empty());
    // The stamp continues exactly after the 4,050 samples before it; a jump would close the edge
    // early. 142 samples of this frame complete the edge.
    rig.repair.frame(speech(400, 0.3f), t0 + 4050 * nanosPerSample);
    ASSERT_EQ(rig.offers.size(), 1u);
    EXPECT_EQ(rig.offers[0].edge.size(), 192u);

    RepairRig resumed;
    // After 100 samples the zeros resume, so the first window is offered with that short edge. The
    // second zero run is a new run with the next identifier.
    resumed.repair.frame(joined({zeros(4000), speech(100), zeros(5000), speech(300)}), t0);
    ASSERT_EQ(resumed.offers.size(), 2u);
    EXPECT_EQ(resumed.offers[0].edge.size(), 100u);
    EXPECT_TRUE(resumed.offers[0].endsRun);
    EXPECT_EQ(resumed.offers[1].runId, resumed.offers[0].runId + 1);
    EXPECT_EQ(resumed.offers[1].hole.size(), 5000u);
    EXPECT_EQ(resumed.offers[1].edge.size(), 192u);
}

// At 32,000 held zeros a window is offered without waiting for the run to end. 70,000 splits into
// 32,000 + 32,000 + 6,000, and only the last window has an edge. 65,000 leaves 1,000, which is
// under the minimum hole and is not offered.
TEST(DropoutRepair, ALongZeroRunIsDecidedInHoldLimitWindowsOfOneRun) {
    struct Expect {
        std::size_t hole;
        bool continuation;
        bool endsRun;
        std::size_t edge;
    };
    struct Case {
        std::size_t zeros;
        std::vector<Expect> windows;
        // Zeros left over after the last full window that are output as received.
        std::size_t verbatimTail;
    };
    const Case cases[] = {
        {70000, {{32000, false, false, 0}, {32000, true, false, 0}, {6000, true, true, 192}}, 0},
        {65000, {{32000, false, false, 0}, {32000, true, false, 0}}, 1000},
    };
    for (const auto& c : cases) {
        RepairRig rig;
        // Granting makes patched samples differ from the zeros that are passed through.
        rig.reply = [](const Window& w, bool) { return grantOf(w, 0.25f); };
        rig.repair.frame(joined({speech(10), zeros(c.zeros), speech(400)}), t0);
        ASSERT_EQ(rig.offers.size(), c.windows.size()) << c.zeros;
        // The first hole starts after the 10 samples of speech; each window then begins where the
        // one before it ended.
        std::int64_t start = 10;
        for (std::size_t i = 0; i < c.windows.size(); ++i) {
            const auto& w = rig.offers[i];
            EXPECT_EQ(w.runId, 1);
            EXPECT_EQ(w.hole.size(), c.windows[i].hole);
            EXPECT_EQ(w.holeStartSample, start);
            EXPECT_EQ(w.holeStartNanos, t0 + start * nanosPerSample);
            EXPECT_EQ(w.continuation, c.windows[i].continuation);
            EXPECT_EQ(w.endsRun, c.windows[i].endsRun);
            EXPECT_EQ(w.edge.size(), c.windows[i].edge);
            start += static_cast<std::int64_t>(w.hole.size());
        }
        // Both rows contain two windows that were cut at the hold limit.
        EXPECT_EQ(rig.repair.bypassEngaged(), 2);
        const auto out = rig.output();
        ASSERT_EQ(out.size(), 10 + c.zeros + 400);
        // The last 1,000 zeros of 65,000 are below the minimum hole: output as received.
        const auto tail = std::vector<float>(out.begin() + 10 + 64000, out.begin() + 10 + 64000 + static_cast<std::ptrdiff_t>(c.verbatimTail));
        EXPECT_EQ(tail, zeros(c.verbatimTail));
        EXPECT_EQ(rig.repair.patchedSamples(), static_cast<std::int64_t>(c.zeros - c.verbatimTail));
    }
}

// A patch is taken whole or not at all: an edge of the wrong length also rejects a hole of the
// right one, and the received samples go out instead.
TEST(DropoutRepair, APatchIsUsedOnlyWithTheWindowsLengths) {
    struct Case {
        const char* name;
        std::ptrdiff_t holeDelta;
        std::optional<std::ptrdiff_t> edgeDelta; // absent: the patch brings no edge
        bool used;
    };
    const Case cases[] = {
        {"exact hole and edge", 0, 0, true},
        {"no edge: the received edge stays", 0, std::nullopt, true},
        {"hole one sample short", -1, 0, false},
        {"hole one sample long", 1, 0, false},
        {"edge one sample short", 0, -1, false},
    };
    for (const auto& c : cases) {
        RepairRig rig;
        rig.reply = [&](const Window& w, bool) {
            DropoutRepair::Patch patch{std::vector<float>(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(w.hole.size()) + c.holeDelta), 0.3f), {}};
            // Left unset when the row has no delta, which means "keep the received edge" and is
            // different from an edge of the wrong length.
            if (c.edgeDelta) patch.edge = std::vector<float>(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(w.edge.size()) + *c.edgeDelta), 0.6f);
            return Answer{DropoutRepair::Grant{patch}};
        };
        const auto edge = speech(192, 0.4f);
        rig.repair.frame(joined({zeros(4000), edge, speech(100)}), t0);
        rig.repair.finish();
        const auto out = rig.output();
        // 4,000 + 192 + 100. A patch of the wrong length must neither stretch nor shorten the
        // stream.
        ASSERT_EQ(out.size(), 4292u) << c.name;
        const auto expectedHole = c.used ? std::vector<float>(4000, 0.3f) : zeros(4000);
        // A patch without an edge replaces the hole alone, so the edge stays as received even
        // though the patch was used.
        const auto expectedEdge = c.used && c.edgeDelta ? std::vector<float>(192, 0.6f) : edge;
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4000), expectedHole) << c.name;
        EXPECT_EQ(std::vector<float>(out.begin() + 4000, out.begin() + 4192), expectedEdge) << c.name;
        EXPECT_EQ(rig.repair.holesPatched(), c.used ? 1 : 0) << c.name;
        EXPECT_EQ(rig.repair.holesEmittedVerbatim(), c.used ? 0 : 1) << c.name;
        EXPECT_EQ(rig.acceptedRuns.size(), c.used ? 1u : 0u) << c.name;
    }
}

// A waiting window blocks everything behind it, because emitting later audio first would break the
// order. Each new frame makes the repair ask again, so the third frame gets the grant.
TEST(DropoutRepair, WhileAWindowWaitsLaterFramesAreHeldAndFollowThePatchInOrder) {
    RepairRig rig;
    int asked = 0;
    rig.reply = [&](const Window& w, bool) { return ++asked < 3 ? Answer{DropoutRepair::Wait{}} : grantOf(w, 0.7f); };
    // 8 samples follow the full edge; they are held with the window although they are not part of
    // it.
    rig.repair.frame(joined({speech(100), zeros(4000), speech(192, 0.4f), speech(8, 0.5f)}), t0);
    EXPECT_TRUE(rig.repair.awaitingEvidence());
    ASSERT_TRUE(rig.repair.pendingWindow());
    EXPECT_EQ(rig.repair.pendingWindow()->hole.size(), 4000u);
    EXPECT_EQ(rig.output(), speech(100)); // everything before the hole has left
    // The first frame lasts 4,300 × 62,500 ns = 268.75 ms, so a start 900 ms after `t0` is a jump.
    const std::int64_t jumped = t0 + 900'000'000;
    rig.repair.frame(speech(3000, 0.1f), jumped); // asked a second time: still waiting, held
    EXPECT_EQ(rig.output(), speech(100));
    rig.repair.frame(speech(50, 0.6f), jumped + 3000 * nanosPerSample); // third ask grants
    EXPECT_FALSE(rig.repair.awaitingEvidence());
    // The patch replaces hole and edge, and the held audio follows with its samples unchanged.
    EXPECT_EQ(rig.output(), joined({speech(100), std::vector<float>(4000, 0.7f), std::vector<float>(192, -0.7f), speech(8, 0.5f),
                                    speech(3000, 0.1f), speech(50, 0.6f)}));
    ASSERT_GE(rig.chunks.size(), 2u);
    // The held frame after the jump starts a chunk of its own, at its own stamp.
    const auto atJump = std::find_if(rig.chunks.begin(), rig.chunks.end(), [&](const Chunk& c) { return c.start == jumped; });
    EXPECT_NE(atJump, rig.chunks.end());
    for (const auto& c : rig.chunks) EXPECT_LE(c.samples.size(), 3200u);
}

// Both ways of ending a stream while a window waits: `finish` asks a last time and lets all held
// audio out, `discard` throws it away.
TEST(DropoutRepair, FinishConcludesAWaitWithAFinalOfferAndDiscardDropsIt) {
    RepairRig finished;
    finished.reply = [](const Window& w, bool finalOffer) { return finalOffer ? grantOf(w, 0.5f) : Answer{DropoutRepair::Wait{}}; };
    finished.repair.frame(joined({zeros(5000), speech(300)}), t0);
    finished.repair.frame(speech(700), t0 + 5300 * nanosPerSample);
    finished.repair.frame(zeros(2000), t0 + 6000 * nanosPerSample);
    finished.repair.finish();
    // One offer when the edge fills, one for each of the next two frames, then the final one. The
    // 2,000 trailing zeros are below the minimum hole and cause no offer.
    EXPECT_EQ(finished.finalFlags, (std::vector<bool>{false, false, false, true}));
    // 5,300 + 700 + 2,000 samples, including those held behind the window.
    EXPECT_EQ(finished.output().size(), 8000u);
    EXPECT_EQ(finished.repair.state(), DropoutRepair::State::passthrough);
    EXPECT_EQ(finished.repair.holesPatched(), 1);

    RepairRig discarded;
    discarded.reply = [](const Window&, bool) { return Answer{DropoutRepair::Wait{}}; };
    discarded.repair.frame(joined({speech(10), zeros(5000), speech(300)}), t0);
    discarded.repair.frame(speech(700), t0 + 5310 * nanosPerSample);
    // The result counts the zeros of the waiting hole only, not the edge or the 700 samples held
    // behind it.
    EXPECT_EQ(discarded.repair.discard(), 5000);
    EXPECT_EQ(discarded.output(), speech(10));
    // Nothing is left to drop, and the `finish` that follows must not bring the dropped audio
    // back.
    EXPECT_EQ(discarded.repair.discard(), 0);
    discarded.repair.finish();
    EXPECT_EQ(discarded.output(), speech(10));
}

// After the final offer there is no later moment to ask again, so an owner that still waits gets
// the received samples passed on unchanged.
TEST(DropoutRepair, AWaitToAFinalOfferCountsAsARefusal) {
    RepairRig rig;
    rig.reply = [](const Window&, bool) { return Answer{DropoutRepair::Wait{}}; };
    const auto input = joined({zeros(4000), speech(300)});
    rig.repair.frame(input, t0);
    rig.repair.finish();
    EXPECT_EQ(rig.output(), input);
    EXPECT_EQ(rig.repair.holesEmittedVerbatim(), 1);
    EXPECT_FALSE(rig.repair.awaitingEvidence());
}

// Samples on either side of a jump are not adjacent in time, so neither a hole nor an edge may
// reach across it.
TEST(DropoutRepair, AStampJumpEndsAHoleAndAnEdge) {
    // Zeros on both sides of a jump: two holes, each at its own stamps.
    RepairRig hole;
    const std::int64_t later = t0 + 10'000'000'000;
    hole.repair.frame(zeros(4000), t0);
    hole.repair.frame(joined({zeros(3000), speech(300)}), later);
    ASSERT_EQ(hole.offers.size(), 1u); // 3,000 after the jump are too few to ask about
    EXPECT_EQ(hole.offers[0].hole.size(), 4000u);
    // The jump came before any signal, so the window has no edge at all.
    EXPECT_TRUE(hole.offers[0].edge.empty());
    std::vector<std::pair<std::size_t, std::int64_t>> shape;
    for (const auto& c : hole.chunks) shape.emplace_back(c.samples.size(), c.start);
    // 4,000 zeros leave as 3,200 + 800. The 3,300 samples after the jump start a new chunk at
    // their own stamp and leave as 3,200 + 100.
    const std::vector<std::pair<std::size_t, std::int64_t>> expected{
        {3200, t0}, {800, t0 + 3200 * nanosPerSample}, {3200, later}, {100, later + 3200 * nanosPerSample}};
    EXPECT_EQ(shape, expected);

    // An edge cut by a jump is decided with what it holds.
    RepairRig edge;
    edge.repair.frame(joined({zeros(4000), speech(50)}), t0);
    edge.repair.frame(speech(400), later);
    ASSERT_EQ(edge.offers.size(), 1u);
    EXPECT_EQ(edge.offers[0].edge.size(), 50u);
    // 4,000 zeros, 50 edge samples and the 400 after the jump: the refusal lost nothing.
    EXPECT_EQ(edge.output().size(), 4450u);
}

// 7,000 samples leave as 3,200 + 3,200 + 600. The next 100 follow without a gap but still form
// their own chunk, so a short remainder isn't kept back to be filled by the next frame.
TEST(DropoutRepair, OutputChunksHoldAtMostTheChunkSizeAndBreakAtStampJumps) {
    RepairRig rig;
    rig.repair.frame(speech(7000), t0);
    rig.repair.frame(speech(100), t0 + 7000 * nanosPerSample);
    rig.repair.frame(speech(100), t0 + 7101 * nanosPerSample); // one sample's time missing
    std::vector<std::pair<std::size_t, std::int64_t>> shape;
    for (const auto& c : rig.chunks) shape.emplace_back(c.samples.size(), c.start);
    const std::vector<std::pair<std::size_t, std::int64_t>> expected{{3200, t0},
                                                                      {3200, t0 + 3200 * nanosPerSample},
                                                                      {600, t0 + 6400 * nanosPerSample},
                                                                      {100, t0 + 7000 * nanosPerSample},
                                                                      {100, t0 + 7101 * nanosPerSample}};
    EXPECT_EQ(shape, expected);
}

TEST(DropoutRepair, RejectsAConfigurationThatCannotWork) {
    const auto admit = [](const Window&, bool) { return Answer{DropoutRepair::Refuse{}}; };
    const auto emit = [](std::span<const float>, std::int64_t) {};
    // Each tuple has one bad value among otherwise usable ones, so a failure points at a single
    // check. The edge length is tried only below zero.
    for (const auto& [hole, hold, edge, chunk, rate] : {std::tuple{0, 32000, 192, 3200, 16000}, std::tuple{3840, 0, 192, 3200, 16000},
                                                        std::tuple{3840, 32000, -1, 3200, 16000}, std::tuple{3840, 32000, 192, 0, 16000},
                                                        std::tuple{3840, 32000, 192, 3200, 0}})
        EXPECT_THROW(DropoutRepair(hole, hold, edge, chunk, rate, admit, emit), ScrivetError);
    // An empty callback in place of the one that answers offers.
    EXPECT_THROW(DropoutRepair(3840, 32000, 192, 3200, 16000, {}, emit), ScrivetError);
}

// ---- Property: whatever the zero runs, frame splits, stamp jumps and answers, every input sample
// leaves exactly once, in order, at its own stamp, in chunks of at most 3,200 samples.

struct InputSample {
    float value;
    std::int64_t stamp;
};

// Compares floats by bits, because `==` treats 0.0 and -0.0 as equal and would miss a changed
// sign.
std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

// Answers offers at random and keeps its own account of what the output must then contain. An
// answer that should be used is recorded by `expectPatch`; a refusal or a wrong length is not, so
// there the input has to come through unchanged.
class RandomOwner {
public:
    explicit RandomOwner(std::mt19937_64& random) : random_(random) {}

    Answer operator()(const Window& w, bool finalOffer) {
        windows.push_back(w);
        // While a window waits, each further offer must be identical to the first one.
        if (pending_ && *pending_ != w) violations.push_back("a re-offer changed the pending window");
        // Drawn only for a new window: one in four is made to wait, for one to four offers.
        if (!pending_) waitsLeft_ = pick(0, 3) == 0 ? pick(1, 4) : 0;
        // A final offer gets a real answer even if waits are left over.
        if (waitsLeft_ > 0 && !finalOffer) {
            --waitsLeft_;
            pending_ = w;
            return DropoutRepair::Wait{};
        }
        // Cleared before answering, so the next offer is treated as a new window.
        pending_.reset();
        // Changes with each offer, so a patch put into the wrong nearby window is noticed.
        const float mark = -0.5f - static_cast<float>(windows.size() % 1000) * 1e-4f; // never zero, never an input value
        switch (pick(0, 5)) {
        case 0: return DropoutRepair::Refuse{};
        case 1: return grant(w, w.hole.size() + 1, w.edge.size(), mark); // wrong hole length
        case 2: return grant(w, w.hole.size(), w.edge.size() + 1, mark); // wrong edge length
        case 3: {
            // A patch without an edge, after which the received edge is expected in the output.
            DropoutRepair::Patch patch{std::vector<float>(w.hole.size(), mark), std::nullopt};
            expectPatch(w, patch);
            return DropoutRepair::Grant{patch};
        }
        default: {
            auto answer = grant(w, w.hole.size(), w.edge.size(), mark);
            expectPatch(w, std::get<DropoutRepair::Grant>(answer).patch);
            return answer;
        }
        }
    }

    std::vector<Window> windows;
    // Collected here and checked later, because a gtest ASSERT needs a function that returns void.
    std::vector<std::string> violations;
    // Replacement values: the stamp of the first replaced sample and the values.
    std::vector<std::pair<std::int64_t, std::vector<float>>> replaced;
    std::int64_t grantedSamples = 0;

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
    static Answer grant(const Window&, std::size_t hole, std::size_t edge, float mark) {
        return DropoutRepair::Grant{{std::vector<float>(hole, mark), std::vector<float>(edge, -mark)}};
    }
    // Counts the hole's samples only, to match the repair's own count of patched samples.
    // Replacement values are noted by stamp and placed into the expected output after the run.
    void expectPatch(const Window& w, const DropoutRepair::Patch& patch) {
        grantedSamples += static_cast<std::int64_t>(w.hole.size());
        replaced.emplace_back(w.holeStartNanos, patch.hole);
        // An empty edge replaces nothing, and its stamp may lie past the last input sample, where
        // the later search would fail.
        if (patch.edge && !patch.edge->empty()) replaced.emplace_back(w.edgeStartNanos, *patch.edge);
    }

    // Shared with the test loop by reference. One seed therefore fixes frames, answers and extra
    // offers together, and one added draw shifts all that come after it.
    std::mt19937_64& random_;
    std::optional<Window> pending_;
    int waitsLeft_ = 0;
};

// The input of one run: frames of random sizes over a signal of random zero and non-zero runs,
// with forward stamp jumps between some frames.
std::vector<std::pair<std::vector<float>, std::int64_t>> randomFrames(std::mt19937_64& random, std::vector<InputSample>& flat) {
    auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(random); };
    std::vector<float> signal;
    const auto target = pick(2000, 90000);
    while (static_cast<std::int64_t>(signal.size()) < target) {
        std::int64_t zerosRun = 0;
        // Half of the draws add no zeros. The others give short runs, lengths around the 3,840
        // minimum, ordinary holes, and runs from just under the 32,000 hold limit to more than
        // twice that.
        switch (pick(0, 7)) {
        case 0: zerosRun = pick(1, 300); break;
        case 1: zerosRun = pick(3830, 3850); break;
        case 2: zerosRun = pick(4000, 20000); break;
        case 3: zerosRun = pick(31990, 70000); break;
        default: break;
        }
        const bool signedZeros = pick(0, 1) == 0; // exact zeros of either sign are a hole
        for (std::int64_t i = 0; i < zerosRun; ++i) signal.push_back(signedZeros && i % 7 == 3 ? -0.0f : 0.0f);
        // A quarter of the stretches have at most 250 samples, so many right edges are cut short
        // by the next zeros.
        const auto speechRun = pick(0, 3) == 0 ? pick(1, 250) : pick(100, 8000);
        const auto phase = pick(0, 8999);
        // Values lie between 0.01 and about 0.91, never zero, so holes come only from the runs
        // above.
        for (std::int64_t i = 0; i < speechRun; ++i) signal.push_back(0.01f + static_cast<float>((i * 7919 + phase) % 9000) * 1e-4f);
    }
    std::vector<std::pair<std::vector<float>, std::int64_t>> frames;
    std::int64_t stamp = pick(0, 1'000'000'000'000);
    std::size_t at = 0;
    while (at < signal.size()) {
        // One frame in five has at most 40 samples, which spreads holes and edges over many
        // frames.
        const auto size = std::min<std::size_t>(signal.size() - at, static_cast<std::size_t>(pick(0, 4) == 0 ? pick(1, 40) : pick(40, 6000)));
        // Jumps go forward only. The stamps in `flat` therefore strictly increase, which the
        // binary searches in `checkOneRun` rely on.
        if (pick(0, 9) == 0) stamp += pick(1, 3'000'000'000);
        frames.push_back({{signal.begin() + static_cast<std::ptrdiff_t>(at), signal.begin() + static_cast<std::ptrdiff_t>(at + size)}, stamp});
        for (std::size_t i = 0; i < size; ++i) flat.push_back({signal[at + i], stamp + static_cast<std::int64_t>(i) * nanosPerSample});
        stamp += static_cast<std::int64_t>(size) * nanosPerSample;
        at += size;
    }
    return frames;
}

// Runs one seeded stream through the repair and compares each output sample, by stamp and by bits,
// with the input as changed by the patches that should have been used.
void checkOneRun(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<InputSample> input;
    const auto frames = randomFrames(random, input);
    // Called through a lambda that refers to it. Handing the object itself to the callback would
    // copy it, and its records would end up in the copy.
    RandomOwner owner(random);
    std::vector<Chunk> chunks;
    std::int64_t acceptedSamples = 0;
    DropoutRepair repair(
        DropoutRepair::minHoleSamples, DropoutRepair::maxHoldSamples, DropoutRepair::rightEdgeSamples, DropoutRepair::maxEmitChunk,
        DropoutRepair::defaultSampleRate, [&](const Window& w, bool finalOffer) { return owner(w, finalOffer); },
        [&](std::span<const float> s, std::int64_t start) { chunks.push_back({{s.begin(), s.end()}, start}); },
        [&](std::int64_t, std::int64_t, int samples, bool) { acceptedSamples += samples; });
    for (const auto& [samples, stamp] : frames) {
        repair.frame(samples, stamp);
        // Extra offers between frames, in about one case in five, whether or not a window is
        // waiting.
        if (std::uniform_int_distribution<int>(0, 4)(random) == 0) repair.reofferEvidence(false);
    }
    repair.finish();

    ASSERT_TRUE(owner.violations.empty()) << owner.violations.front();
    // The expected output begins as the input; the recorded patches are then laid over it.
    std::vector<float> expected(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) expected[i] = input[i].value;
    for (const auto& [start, values] : owner.replaced) {
        const auto first = std::lower_bound(input.begin(), input.end(), start, [](const InputSample& s, std::int64_t t) { return s.stamp < t; });
        ASSERT_TRUE(first != input.end() && first->stamp == start) << "a window starts at no input sample";
        const auto index = static_cast<std::size_t>(first - input.begin());
        ASSERT_LE(index + values.size(), input.size());
        std::copy(values.begin(), values.end(), expected.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // Runs on across chunks, so a gap, a repeat or a swap shifts the comparison and fails at the
    // first wrong sample.
    std::size_t at = 0;
    for (const auto& chunk : chunks) {
        ASSERT_FALSE(chunk.samples.empty());
        ASSERT_LE(chunk.samples.size(), 3200u);
        ASSERT_LE(at + chunk.samples.size(), input.size()) << "more output than input";
        for (std::size_t i = 0; i < chunk.samples.size(); ++i, ++at) {
            // Stamps inside a chunk are counted on from its start, so a chunk that spans a jump
            // disagrees with the input right after it.
            const std::int64_t stamp = chunk.start + static_cast<std::int64_t>(i) * nanosPerSample;
            if (stamp != input[at].stamp)
                FAIL() << "output sample " << at << " out of place or its chunk crosses a stamp jump";
            if (bitsOf(chunk.samples[i]) != bitsOf(expected[at]))
                FAIL() << "output sample " << at << " is " << chunk.samples[i] << ", expected " << expected[at];
        }
    }
    ASSERT_EQ(at, input.size()) << "output lost samples";
    for (const auto& w : owner.windows) {
        // Output and input positions coincide, so the hole's output position is its input index.
        const auto first = std::lower_bound(input.begin(), input.end(), w.holeStartNanos, [](const InputSample& s, std::int64_t t) { return s.stamp < t; });
        ASSERT_EQ(w.holeStartSample, first - input.begin());
        // `==` accepts -0.0 too, which the generator mixes into some runs.
        ASSERT_TRUE(std::all_of(w.hole.begin(), w.hole.end(), [](float s) { return s == 0.0f; }));
        ASSERT_LE(w.hole.size(), 32000u);
        ASSERT_LE(w.edge.size(), 192u);
        // A window may leave its run open only because it was cut at the hold limit.
        if (!w.endsRun) {
            ASSERT_EQ(w.hole.size(), 32000u);
        }
    }
    // Edge samples are left out on both sides; only hole samples count as patched.
    EXPECT_EQ(repair.patchedSamples(), owner.grantedSamples);
    EXPECT_EQ(acceptedSamples, owner.grantedSamples);
    // Each detected hole ends up either patched or passed through, with none left undecided after
    // `finish`.
    EXPECT_EQ(repair.holesPatched() + repair.holesEmittedVerbatim(), repair.holesDetected());
    EXPECT_EQ(repair.state(), DropoutRepair::State::passthrough);
}

TEST(DropoutRepair, EveryInputSampleLeavesOnceInOrderAtItsStampWhateverTheAnswers) {
    // Fixed seeds repeat the same 200 streams in each run. The standard leaves the algorithm of
    // `uniform_int_distribution` open, so another standard library may draw different streams from
    // the same seed.
    constexpr std::uint64_t firstSeed = 0x5eed0000;
    for (std::uint64_t seed = firstSeed; seed < firstSeed + 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        checkOneRun(seed);
        // A failed ASSERT leaves only `checkOneRun`, so the loop has to look for it and stop at
        // the first bad seed.
        if (HasFatalFailure() || HasNonfatalFailure()) {
            ADD_FAILURE() << "reproduce with seed " << seed;
            return;
        }
    }
}

} // namespace
} // namespace scrivet
