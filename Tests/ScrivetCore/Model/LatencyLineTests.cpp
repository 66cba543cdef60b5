// The take's latency line assembled from its marks and rendered, the previous-take report built
// from it, and the realtime route decision line.

#include "ScrivetCore/Model/LatencyLine.hpp"
#include "ScrivetCore/Model/LatencyReportSlot.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using LatencyInstrumentation::Stage;
using Marks = TakeLatencyMarks;

// Upper case on purpose: the rendered lines must carry the lower-case form below, which shows that
// the ID is normalised on its way out.
constexpr std::string_view uuid = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
constexpr std::string_view lowerUUID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// Ticks are in nanoseconds, so multiplying by this lets the tests write them in milliseconds.
constexpr std::uint64_t ms = 1'000'000;

// Ties both clocks to one origin: tick 1000 ms and wall time 1,700,000,000,000 ms are the same
// instant. A tick of 1250 ms therefore lies 250 ms after the origin on either clock.
Marks::Snapshot snapshotWith(std::map<Stage, std::uint64_t> ticks, std::string takeID = std::string(uuid)) {
    Marks::Snapshot s;
    s.takeID = std::move(takeID);
    s.originNanos = 1000 * ms;
    s.originWallMillis = 1'700'000'000'000;
    s.ticks = std::move(ticks);
    return s;
}

std::string line(std::string_view take, std::string_view rest) {
    return "latency take=" + std::string(take) + " " + std::string(rest);
}

// Each snapshot is built by hand, assembled without wall anchors and compared as whole text, so
// the order of the fields, the dashes for absent values and the closing clock=mono are all fixed
// here.
TEST(LatencyLineTest, AssembledLinesRenderExactly) {
    // The extra 999,999 ns show that each span is cut to whole milliseconds on its own: 250.999999
    // gives 250, 649.000001 gives 649 and 699.000001 gives 699. Stop to insert is taken from its
    // own two ticks, which gives 950, whereas adding the cut parts would give 949.
    Marks::Snapshot full = snapshotWith({{Stage::stopRequested, 1000 * ms},
                                         {Stage::evidenceAccepted, 1250 * ms + 999'999},
                                         {Stage::finalTextReady, 1900 * ms},
                                         {Stage::insertDispatched, 1950 * ms}});
    full.route = Marks::Route::soniox;
    full.completion = Marks::Completion::completeFirst;
    full.effort = Marks::Effort::medium;
    full.skip = Marks::Skip::notSkipped;
    full.serverTotalMs = 612;
    // The last value that counts as a cold start; the 1000 used in the next snapshot already
    // renders cold=false.
    full.isolateBootMs = 999;

    Marks::Snapshot defaults = snapshotWith({});
    defaults.route = Marks::Route::groq;
    // A recorded absent renders as none, unlike a completion that was never recorded, which
    // renders as a dash.
    defaults.completion = Marks::Completion::absent;
    defaults.isolateBootMs = 1000;
    defaults.effort = Marks::Effort::skip;
    defaults.skip = Marks::Skip::short3;

    // insertDispatched before evidenceAccepted: that span alone is absent.
    Marks::Snapshot early = snapshotWith({{Stage::stopRequested, 1000 * ms},
                                          {Stage::insertDispatched, 1100 * ms},
                                          {Stage::evidenceAccepted, 1200 * ms},
                                          {Stage::finalTextReady, 1200 * ms + 1'999'999}});
    // In this take stop to evidence is 200 ms, stop to insert 100 ms and the clean-up 1.999999 ms,
    // cut to 1. Evidence to insert would be minus 100 ms, so it renders as a dash while the other
    // spans survive.
    early.effort = Marks::Effort::low;
    early.skip = Marks::Skip::spelled;

    // The final text comes 100 ms before the evidence, so the clean-up span is left out and not
    // shown as negative. The ID take-9 is no UUID and renders as a dash.
    Marks::Snapshot cleanupBackwards = snapshotWith({{Stage::evidenceAccepted, 1300 * ms}, {Stage::finalTextReady, 1200 * ms}},
                                                    "take-9");
    cleanupBackwards.skip = Marks::Skip::other;
    cleanupBackwards.completion = Marks::Completion::piggyback;

    // 37 characters: the ID must be a UUID as a whole, and beginning with one is not enough.
    Marks::Snapshot claim = snapshotWith({}, std::string(uuid) + "0");
    claim.completion = Marks::Completion::claim;

    struct Case {
        std::string name;
        Marks::Snapshot snapshot;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nothing recorded", snapshotWith({}),
         line(lowerUUID, "route=- completion=- effort=- skip=- stop_to_evidence_ms=- cleanup_ms=- "
                         "evidence_to_insert_ms=- stop_to_inserted_ms=- server_total_ms=- boot_ms=- cold=- clock=mono")},
        {"a full take, boot under the threshold", full,
         line(lowerUUID, "route=soniox completion=complete_first effort=medium skip=none stop_to_evidence_ms=250 "
                         "cleanup_ms=649 evidence_to_insert_ms=699 stop_to_inserted_ms=950 server_total_ms=612 "
                         "boot_ms=999 cold=true clock=mono")},
        {"terminal defaults, boot at the threshold", defaults,
         line(lowerUUID, "route=groq completion=none effort=skip skip=short3 stop_to_evidence_ms=- cleanup_ms=- "
                         "evidence_to_insert_ms=- stop_to_inserted_ms=- server_total_ms=- boot_ms=1000 cold=false "
                         "clock=mono")},
        {"insert dispatched before the evidence; truncated clean-up", early,
         line(lowerUUID, "route=- completion=- effort=low skip=spelled stop_to_evidence_ms=200 cleanup_ms=1 "
                         "evidence_to_insert_ms=- stop_to_inserted_ms=100 server_total_ms=- boot_ms=- cold=- "
                         "clock=mono")},
        {"an id that is no UUID; clean-up ending before it began", cleanupBackwards,
         line("-", "route=- completion=piggyback effort=- skip=other stop_to_evidence_ms=- cleanup_ms=- "
                   "evidence_to_insert_ms=- stop_to_inserted_ms=- server_total_ms=- boot_ms=- cold=- clock=mono")},
        {"a UUID with one character too many", claim,
         line("-", "route=- completion=claim effort=- skip=- stop_to_evidence_ms=- cleanup_ms=- "
                   "evidence_to_insert_ms=- stop_to_inserted_ms=- server_total_ms=- boot_ms=- cold=- clock=mono")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LatencyLine::assemble(c.snapshot).render(), c.expected);
    }
}

TEST(LatencyLineTest, WallAnchorsMeasureTheSpansOnTheWallClock) {
    // Evidence 250 ms and the marked dispatch 600 ms after the origin, on the wall 1,700,000,000,250
    // and …600; the clean-up stays on the monotonic ticks.
    const Marks::Snapshot s = snapshotWith({{Stage::stopRequested, 1000 * ms},
                                            {Stage::evidenceAccepted, 1250 * ms},
                                            {Stage::finalTextReady, 1400 * ms},
                                            {Stage::insertDispatched, 1600 * ms}});
    const std::int64_t origin = 1'700'000'000'000;
    using Anchors = LatencyLine::WallAnchors;
    // The anchors are listed as stop, dispatch and a third time. The third differs between rows
    // without changing any expected span.
    struct Case {
        std::string name;
        std::optional<Anchors> anchors;
        std::optional<std::int64_t> stopToEvidence, evidenceToInsert, stopToInserted;
        LatencyLine::Clock clock;
    };
    // Without a stop anchor the others are ignored and the line stays on the monotonic clock. With
    // a stop at +50, the evidence at +250 gives 200 and the marked dispatch at +600 gives 550. An
    // anchored dispatch at +900 gives 650 from the evidence and 850 from the stop. With the stop
    // at +300 and dispatch at +280, both spans from the stop would be negative and vanish, leaving
    // 280 - 250 = 30.
    const std::vector<Case> cases = {
        {"no anchors", std::nullopt, 250, 350, 600, LatencyLine::Clock::mono},
        {"anchors without a stop", Anchors{std::nullopt, origin + 900, origin + 950}, 250, 350, 600,
         LatencyLine::Clock::mono},
        {"stop anchor, dispatch from the marks", Anchors{origin + 50, std::nullopt, origin + 5}, 200, 350, 550,
         LatencyLine::Clock::wall},
        {"an anchored dispatch wins over the marks", Anchors{origin + 50, origin + 900, std::nullopt}, 200, 650, 850,
         LatencyLine::Clock::wall},
        {"a stop after the evidence", Anchors{origin + 300, origin + 280, std::nullopt}, std::nullopt, 30,
         std::nullopt, LatencyLine::Clock::wall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LatencyLine l = LatencyLine::assemble(s, c.anchors);
        EXPECT_EQ(l.stopToEvidenceMs, c.stopToEvidence);
        EXPECT_EQ(l.evidenceToInsertMs, c.evidenceToInsert);
        EXPECT_EQ(l.stopToInsertedMs, c.stopToInserted);
        // 1400 - 1250 ms in every row, since the anchors have no influence on this span.
        EXPECT_EQ(l.cleanupMs, 150);
        EXPECT_EQ(l.clock, c.clock);
        EXPECT_TRUE(Text::endsWith(l.render(), c.clock == LatencyLine::Clock::wall ? " clock=wall" : " clock=mono"));
    }
}

TEST(PrevLatencyReportTest, ReportsExtendTheLineExactly) {
    const std::string base = LatencyLine::assemble(snapshotWith({})).render();
    // The short form of the summary has five fields and the long form below adds sp_x, sp_k and
    // sp_n. Both sit at accepted upper limits: 7 for sp_t, 999999 for sp_d and 63 for sp_n.
    const std::string spec5 = "sp_t=7 sp_h=0 sp_l=- sp_g=0 sp_d=999999";
    const std::string spec8 = "sp_t=1 sp_h=2 sp_l=12 sp_g=- sp_d=3 sp_x=4 sp_k=100000 sp_n=63";
    struct Case {
        std::string name;
        std::string line;
        std::optional<SonioxRouteDecision> decision;
        std::int64_t build;
        std::optional<std::string> spec;
        std::optional<TakeDestination> destination;
        std::optional<std::string> expected;
    };
    // Without a decision the report says decision=groq with dashes for reason and config. A
    // negative build is raised to 0, and a summary that breaks the pattern is dropped without
    // losing the rest. Only a text that is not a latency line makes the whole report absent.
    const std::vector<Case> cases = {
        {"no decision", base, std::nullopt, 412, std::nullopt, std::nullopt,
         base + " decision=groq reason=- config=- platform=macos build=412"},
        {"an attempt", base, SonioxRouteDecision::attemptSoniox(7), 1, spec5, TakeDestination::field,
         base + " decision=attempt reason=- config=7 platform=macos build=1 " + spec5 + " dest=field"},
        {"batch only, negative build", base, SonioxRouteDecision::groqOnly(SonioxSkipReason::bluetoothBridge), -5,
         spec8, TakeDestination::slate,
         base + " decision=groq reason=bluetoothBridge config=- platform=macos build=0 " + spec8 + " dest=slate"},
        {"a summary out of pattern is left out", base, SonioxRouteDecision::groqOnly(SonioxSkipReason::noHint), 3,
         "sp_t=8 sp_h=0 sp_l=- sp_g=0 sp_d=0", TakeDestination::none,
         base + " decision=groq reason=noHint config=- platform=macos build=3 dest=none"},
        {"not a latency line", "take=abc asr=1ms", std::nullopt, 1, spec5, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrevLatencyReport::render(c.line, c.decision, "macos", c.build, c.spec, c.destination), c.expected);
    }
}

// The whole text must match, in fixed field order, so an outer blank or a closing newline is
// enough to refuse it. Numbers take no leading zeros, as 01 and 07 show, and 1000000 is a digit
// too long. The three trailing fields belong together: a summary with sp_x and sp_k but no sp_n is
// refused.
TEST(PrevLatencyReportTest, OnlyWholeWellFormedSpeculationSummariesAreIncluded) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"sp_t=0 sp_h=0 sp_l=0 sp_g=0 sp_d=0", true},
        {"sp_t=1 sp_h=2 sp_l=12 sp_g=- sp_d=3 sp_x=4 sp_k=- sp_n=0", true},
        {"sp_t=1 sp_h=2 sp_l=12 sp_g=- sp_d=3 sp_x=4 sp_k=5 sp_n=59", true},
        {"sp_t=8 sp_h=0 sp_l=0 sp_g=0 sp_d=0", false},
        {"sp_t=0 sp_h=0 sp_l=0 sp_g=0 sp_d=0 ", false},
        {" sp_t=0 sp_h=0 sp_l=0 sp_g=0 sp_d=0", false},
        {"sp_t=0 sp_h=0 sp_l=01 sp_g=0 sp_d=0", false},
        {"sp_t=0 sp_h=0 sp_l=1000000 sp_g=0 sp_d=0", false},
        {"sp_t=0 sp_h=0 sp_l=0 sp_g=0 sp_d=0 sp_x=1 sp_k=1 sp_n=64", false},
        {"sp_t=0 sp_h=0 sp_l=0 sp_g=0 sp_d=0 sp_x=1 sp_k=1 sp_n=07", false},
        {"sp_t=0 sp_h=0 sp_l=0 sp_g=0 sp_d=0 sp_x=1 sp_k=1", false},
        {"sp_h=0 sp_t=0 sp_l=0 sp_g=0 sp_d=0", false},
        {"sp_t=0 sp_h=0 sp_l=0 sp_g=0 sp_d=0\n", false},
        {"", false},
    };
    for (const auto& [summary, included] : cases) {
        SCOPED_TRACE(summary);
        EXPECT_EQ(PrevLatencyReport::isSpecGroup(summary), included);
    }
}

// Joins the two halves: what the renderer produces must pass the slot's own check on stashed text.
// The bind has to come first, because a slot without an owner keeps nothing, and the first claim
// empties it.
TEST(PrevLatencyReportTest, ARenderedReportIsAcceptedByTheSlotAndClaimedOnce) {
    LatencyReportSlot slot;
    slot.bind(std::string("user:1"));
    const auto report = PrevLatencyReport::render(LatencyLine::assemble(snapshotWith({})).render(), std::nullopt,
                                                  "macos", 9, std::nullopt, TakeDestination::field);
    // An absent report would make the claims below compare equal without showing anything.
    ASSERT_TRUE(report);
    slot.stash(report, std::string("user:1"));
    EXPECT_EQ(slot.claim(), report);
    EXPECT_EQ(slot.claim(), std::nullopt);
}

// A UUID is rendered in lower case, while any other take ID becomes a dash, so free text given as
// an ID does not reach the line. Only an attempt carries a config number, and only a refusal a
// reason.
TEST(SonioxRouteLineTest, RendersTheDecisionWithTheOpaqueTakeID) {
    EXPECT_EQ(SonioxRouteLine::render(uuid, SonioxRouteDecision::attemptSoniox(12)),
              "soniox route take=" + std::string(lowerUUID) + " decision=attempt reason=- config=12");
    EXPECT_EQ(SonioxRouteLine::render("take-1", SonioxRouteDecision::groqOnly(SonioxSkipReason::providerDegraded)),
              "soniox route take=- decision=groq reason=providerDegraded config=-");
}

} // namespace
} // namespace scrivet
