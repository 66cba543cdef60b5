// The process's routing cache (the hint per account, the breaker fed only by the live take and reset
// by a wipe) and the hint refresh gate (one in flight, a 30 s floor, one queued bypass).

#include "ScrivetMac/Realtime/SonioxHintRefreshGate.hpp"
#include "ScrivetMac/Realtime/SonioxRoutingCache.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

const Date noon = *Iso8601::parse("2026-03-01T12:00:00Z");
constexpr auto exhausted = "organization_balance_exhausted";

SonioxRoutingHint hintFor(const std::string& account, std::int64_t version = 3) {
    return SonioxRoutingHint::make(true, version, noon + std::chrono::hours(1), account, true, true,
                                   SonioxFirstStreamContextMode::none, CleanupHost::supabase, {});
}

SonioxRouteDecision attempt(std::int64_t version) { return SonioxRouteDecision::attemptSoniox(version); }
SonioxRouteDecision skip(SonioxSkipReason reason) { return SonioxRouteDecision::groqOnly(reason); }

TEST(SonioxRoutingCacheTest, TheHintAnswersOnlyForItsOwnNonEmptyAccount) {
    SonioxRoutingCache cache;
    EXPECT_EQ(cache.decide("user-a", "GEN", DurableTakePurpose::normal, noon), skip(SonioxSkipReason::noHint));
    cache.store(hintFor(""));
    EXPECT_FALSE(cache.hint("").has_value());
    cache.store(hintFor("user-a", 1));
    cache.store(hintFor("user-a", 2));
    EXPECT_EQ(cache.hint("user-a")->configVersion, 2);
    EXPECT_FALSE(cache.hint("user-b").has_value());
    EXPECT_EQ(cache.decide("user-b", "GEN", DurableTakePurpose::normal, noon), skip(SonioxSkipReason::noHint));
    const auto [decision, used] = cache.decideWithHint("user-a", "GEN", DurableTakePurpose::normal, noon);
    EXPECT_EQ(decision, attempt(2));
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(used->configVersion, 2);
    cache.wipe();
    EXPECT_FALSE(cache.hint("user-a").has_value());
}

TEST(SonioxRoutingCacheTest, OnlyTheLiveTakesCapacityErrorsOpenTheBreaker) {
    SonioxRoutingCache cache;
    cache.store(hintFor("user-a"));
    EXPECT_FALSE(cache.beginBreakerSession("user-a", "").has_value());
    EXPECT_FALSE(cache.beginBreakerSession("", "GEN").has_value());

    // Two takes in a row: the first take's late error is not counted, nor is a non-capacity error.
    const auto first = cache.beginBreakerSession("user-a", "GEN");
    const auto second = cache.beginBreakerSession("user-a", "GEN");
    ASSERT_TRUE(first && second);
    cache.recordProviderTerminal(exhausted, *first, noon);
    cache.recordProviderTerminal("internal_error", *second, noon);
    EXPECT_FALSE(cache.providerDegraded("user-a", "GEN", noon));

    cache.recordProviderTerminal(exhausted, *second, noon);
    EXPECT_TRUE(cache.providerDegraded("user-a", "GEN", noon));
    EXPECT_FALSE(cache.providerDegraded("user-a", "GEN2", noon));
    EXPECT_EQ(cache.decide("user-a", "GEN", DurableTakePurpose::normal, noon),
              skip(SonioxSkipReason::providerDegraded));
    EXPECT_FALSE(cache.providerDegraded("user-a", "GEN", noon + std::chrono::seconds(300)));
}

TEST(SonioxRoutingCacheTest, AWipeDropsErrorsOfSessionsBegunBeforeIt) {
    SonioxRoutingCache cache;
    const auto before = cache.beginBreakerSession("user-a", "GEN");
    cache.recordProviderTerminal(exhausted, *before, noon);
    ASSERT_TRUE(cache.providerDegraded("user-a", "GEN", noon));

    cache.wipe();
    EXPECT_FALSE(cache.providerDegraded("user-a", "GEN", noon));
    const auto after = cache.beginBreakerSession("user-a", "GEN");
    ASSERT_TRUE(after.has_value());
    cache.recordProviderTerminal(exhausted, *before, noon); // same account and generation, older epoch
    EXPECT_FALSE(cache.providerDegraded("user-a", "GEN", noon));
    cache.recordProviderTerminal(exhausted, *after, noon);
    EXPECT_TRUE(cache.providerDegraded("user-a", "GEN", noon));
}

TEST(SonioxHintRefreshGateTest, AdmitsByTheFloorAndKeepsOneRefreshInFlight) {
    struct Step {
        int atSeconds;
        bool bypass;
        bool finishFirst; // the refresh in flight ends just before this request
        bool admitted;
    };
    // 0 s admitted (its refresh ends at 5 s), 10 s refused by the floor, 31 s admitted; while that
    // one runs a plain request is refused; a sign-in right after the floor would refuse is admitted.
    const Step steps[] = {
        {0, false, false, true},  {10, false, true, false}, {31, false, false, true},
        {32, false, false, false}, {33, false, true, false}, {34, true, false, true},
    };
    SonioxHintRefreshGate gate;
    for (const auto& step : steps) {
        if (step.finishFirst) {
            EXPECT_FALSE(gate.finish());
        }
        EXPECT_EQ(gate.admit(noon + std::chrono::seconds(step.atSeconds), step.bypass), step.admitted)
            << "at " << step.atSeconds << " s";
    }
    EXPECT_EQ(gate.lastFiredAt, noon + std::chrono::seconds(34));
}

TEST(SonioxHintRefreshGateTest, SignInsDuringARefreshQueueOneBypassingRefresh) {
    SonioxHintRefreshGate gate;
    ASSERT_TRUE(gate.admit(noon, false));
    EXPECT_FALSE(gate.admit(noon + std::chrono::seconds(1), false));
    EXPECT_FALSE(gate.pendingBypass); // a plain request is not remembered
    EXPECT_FALSE(gate.admit(noon + std::chrono::seconds(2), true));
    EXPECT_FALSE(gate.admit(noon + std::chrono::seconds(3), true));
    EXPECT_TRUE(gate.finish());                                      // one queued refresh...
    EXPECT_TRUE(gate.admit(noon + std::chrono::seconds(4), true));   // ...runs through the floor
    EXPECT_FALSE(gate.finish());                                     // and nothing more is queued
    EXPECT_FALSE(gate.inFlight);
}

} // namespace
} // namespace scrivet
