/*
 * Pins the one-line summary written for a take, character by character. Each row fills in a trace
 * and compares its line() with the full expected text, so the order of fields, their names and the
 * rules for leaving them out are all fixed. Raw names of routes and reasons are checked too, as
 * the line contains them.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxTakeTrace.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using Route = SonioxTakeTrace::Route;

// Fields that fill does not touch keep their defaults, so a row shows exactly what its own
// settings add to the line.
template <class F> SonioxTakeTrace trace(Route route, F fill) {
    SonioxTakeTrace t;
    t.route = route;
    fill(t);
    return t;
}

TEST(SonioxTakeTraceTest, LinesVerbatim) {
    struct Case {
        SonioxTakeTrace trace;
        std::string line;
    };
    // The tier is contextual only in the row where context landed; three attached with none landed
    // stays context-free. An audio gate rejection replaces the fallback reason, but prints nothing
    // on the groqOnly route. The backfill fields depend on backfillFired: the last row sets three
    // of them without it and prints none, while a fired backfill that adopted 0 spans still prints
    // the zero. A negative admission time is printed unchanged.
    const std::vector<Case> cases = {
        {trace(Route::cancelled, [](auto&) {}), "soniox tier=sonioxContextFree route=cancelled"},
        {trace(Route::sonioxRealtime,
               [](auto& t) {
                   t.admissionMs = 412;
                   t.stopToDeliveredMs = 980;
               }),
         "soniox tier=sonioxContextFree route=sonioxRealtime admission_ms=412 stop_to_final_ms=980"},
        {trace(Route::groqFallback, [](auto& t) { t.fallbackReason = SonioxFailure::connectionDropped; }),
         "soniox tier=sonioxContextFree route=groqFallback fallback=connectionDropped"},
        {trace(Route::groqFallback,
               [](auto& t) {
                   t.fallbackReason = SonioxFailure::connectionDropped;
                   t.audioGateRejected = true;
               }),
         "soniox tier=sonioxContextFree route=groqFallback fallback=audioGate"},
        {trace(Route::groqOnly, [](auto& t) { t.audioGateRejected = true; }),
         "soniox tier=sonioxContextFree route=groqOnly"},
        {trace(Route::groqOnly, [](auto& t) { t.skipReason = SonioxSkipReason::bluetoothBridge; }),
         "soniox tier=sonioxContextFree route=groqOnly skip=bluetoothBridge"},
        {trace(Route::sonioxRealtime, [](auto& t) { t.contextAttached = 3; }),
         "soniox tier=sonioxContextFree route=sonioxRealtime ctx_attached=3 ctx_landed=0"},
        {trace(Route::sonioxRealtime,
               [](auto& t) {
                   t.backfillFired = true;
                   t.backfillAdoptedSpans = 0;
               }),
         "soniox tier=sonioxContextFree route=sonioxRealtime backfill=fired backfill_adopted=0"},
        {trace(Route::sonioxRealtime,
               [](auto& t) {
                   t.admissionMs = -3;
                   t.contextAttached = 12;
                   t.contextLanded = 4;
                   t.backfillFired = true;
                   t.backfillAdoptedSpans = 2;
                   t.backfillDurationMs = 1500;
                   t.backfillKeptReason = SonioxBackfillAbandonReason::finishTimeout;
               }),
         "soniox tier=sonioxContextual route=sonioxRealtime admission_ms=-3 ctx_attached=12 ctx_landed=4 "
         "backfill=fired backfill_adopted=2 backfill_ms=1500 backfill_kept=finishTimeout"},
        {trace(Route::sonioxRealtime,
               [](auto& t) {
                   t.backfillDurationMs = 700;
                   t.backfillAdoptedSpans = 3;
                   t.backfillKeptReason = SonioxBackfillAbandonReason::emptyPlan;
               }),
         "soniox tier=sonioxContextFree route=sonioxRealtime"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.trace.line(), c.line);
}

TEST(SonioxTakeTraceTest, RawForms) {
    for (auto reason : allSonioxBackfillAbandonReasons) EXPECT_EQ(fromRaw<SonioxBackfillAbandonReason>(toRaw(reason)), reason);
    EXPECT_EQ(toRaw(SonioxBackfillAbandonReason::issuanceDeclined), "issuanceDeclined");
    // Matching is case-sensitive, so a capital first letter gives no value.
    EXPECT_FALSE(fromRaw<SonioxBackfillAbandonReason>("IssuanceDeclined"));
    EXPECT_EQ(fromRaw<Route>("groqFallback"), Route::groqFallback);
}

} // namespace
} // namespace scrivet
