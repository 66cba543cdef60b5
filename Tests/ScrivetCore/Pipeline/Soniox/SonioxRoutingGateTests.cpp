/*
 * Covers the choice between Soniox and Groq for a take, from the server's hint to the final route.
 * A hint is parsed from JSON and may be stored in a JSON form of its own; the gate then weighs it
 * together with the account, the purpose of the take, the time and whether the provider is
 * degraded. That last input is a plain flag in the gate tests, while the breaker behind such a
 * state is tested separately. The breaker keeps one owner, a level and an end time, and its tests
 * feed it errors at chosen offsets from t0.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxProviderDegradation.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxRoutingGate.hpp"

#include "Support/EntryFixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using testing::secondsAfter;
using testing::t0;
using P = SonioxProviderErrorType;
using R = SonioxSkipReason;

// Takes extra members without a leading comma and adds the comma itself, so an empty string still
// gives valid JSON. The fixed expiry lies 1000 s after t0, which the freshness checks depend on.
std::string hintBody(const std::string& members) {
    return "{\"should_attempt_soniox\":true,\"config_version\":7,\"expires_at\":\"2023-11-14T22:30:00Z\"" +
           (members.empty() ? std::string() : "," + members) + "}";
}

TEST(SonioxRoutingHintTest, ParseReadsRequiredFieldsAndDefaultsTheRest) {
    const auto hint = SonioxRoutingHint::parse(hintBody(""), "acct");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->shouldAttemptSoniox);
    EXPECT_EQ(hint->configVersion, 7);
    EXPECT_EQ(hint->expiresAt, secondsAfter(t0, 1000));
    EXPECT_EQ(hint->accountID, "acct");
    EXPECT_FALSE(hint->cohortEligible);
    EXPECT_FALSE(hint->platformEligible);
    EXPECT_EQ(hint->contextMode, SonioxFirstStreamContextMode::none);
    EXPECT_EQ(hint->cleanupHostWire, CleanupHost::supabase);
    // Comparing with an empty set also shows that the optional holds a value: a body without
    // context_skip parses to an empty list, not to an absent field. The same holds for
    // cleanupHostWire above, which is filled with its default.
    EXPECT_EQ(hint->contextSkipTermsWire, std::set<std::string>{});
    EXPECT_TRUE(hint->isFresh(t0));
    // Expiry is exclusive: at expiresAt itself the hint is already stale.
    EXPECT_FALSE(hint->isFresh(hint->expiresAt));

    const auto full = SonioxRoutingHint::parse(
        hintBody(R"("context_mode":"dictionary_terms_v2","cohort_eligible":true,"platform_eligible":true,)"
                 R"("cleanup_host":"edge","context_skip":["Kubernetes","kubectl"])"),
        "acct");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->contextMode, SonioxFirstStreamContextMode::dictionaryTermsV2);
    EXPECT_TRUE(full->cohortEligible);
    EXPECT_TRUE(full->platformEligible);
    EXPECT_EQ(full->cleanupHost(), CleanupHost::edge);
    EXPECT_EQ(full->contextSkipTerms(), (std::set<std::string>{"Kubernetes", "kubectl"}));
}

TEST(SonioxRoutingHintTest, ParseRefusesBadRequiredFieldsAndToleratesBadOptionalOnes) {
    struct Case {
        const char* name;
        std::string body;
        bool parses;
    };
    // A required field that is missing, of the wrong type or out of range refuses the whole hint,
    // whereas an optional one of the wrong type does not. The version may be a fraction but must
    // fit a signed 64-bit integer: 9223372036854775808 is 2^63, one more than the largest value.
    const std::vector<Case> cases = {
        {"not an object", "[1]", false},
        {"not JSON", "{", false},
        {"no expires_at", R"({"should_attempt_soniox":true,"config_version":1})", false},
        {"date without time",
         R"({"should_attempt_soniox":true,"config_version":1,"expires_at":"2023-11-14"})", false},
        {"string flag", R"({"should_attempt_soniox":"true","config_version":1,"expires_at":"2023-11-14T22:30:00Z"})",
         false},
        {"no version", R"({"should_attempt_soniox":true,"expires_at":"2023-11-14T22:30:00Z"})", false},
        {"version beyond 64 bits",
         R"({"should_attempt_soniox":true,"config_version":1e300,"expires_at":"2023-11-14T22:30:00Z"})", false},
        {"version just beyond 64 bits",
         R"({"should_attempt_soniox":true,"config_version":9223372036854775808,"expires_at":"2023-11-14T22:30:00Z"})",
         false},
        {"fractional seconds with zone",
         R"({"should_attempt_soniox":false,"config_version":2.9,"expires_at":"2023-11-14T22:30:00.250+01:00"})", true},
        {"odd optionals", hintBody(R"("context_mode":5,"cohort_eligible":"yes","cleanup_host":7,"context_skip":"x")"),
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(SonioxRoutingHint::parse(c.body, "a").has_value(), c.parses) << c.name;
    // Index 8 is the "fractional seconds with zone" row; inserting a row before it means changing
    // this number. Version 2.9 is cut to 2. The time 22:30:00.250 at +01:00 is 21:30:00.250 UTC,
    // one hour earlier than the usual expiry, hence 1000 - 3600 + 0.25 seconds from t0.
    const auto fractional = SonioxRoutingHint::parse(cases[8].body, "a");
    EXPECT_EQ(fractional->configVersion, 2);
    EXPECT_EQ(fractional->expiresAt, secondsAfter(t0, 1000 - 3600 + 0.25));
}

// One element that is not text discards the whole list, including its valid entries, but the hint
// itself still parses.
TEST(SonioxRoutingHintTest, ASkipListWithANonTextElementIsEmpty) {
    const auto hint = SonioxRoutingHint::parse(hintBody(R"("context_skip":["Kubernetes",3])"), "a");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->contextSkipTermsWire, std::set<std::string>{});
}

TEST(SonioxRoutingHintTest, JsonFormRoundTripsAndLeavesOutAbsentWireFields) {
    auto hint = SonioxRoutingHint::make(true, 4, t0, "acct", true, false, SonioxFirstStreamContextMode::dictionaryTermsV2,
                                        CleanupHost::edge, {"b", "a"});
    EXPECT_EQ(Json(hint).get<SonioxRoutingHint>(), hint);
    // An absent wire field is left out of the JSON instead of being written as null, and reading
    // it back keeps it absent, so the round trip stays equal. The cleanupHost() accessor supplies
    // supabase in that case.
    hint.cleanupHostWire.reset();
    hint.contextSkipTermsWire.reset();
    const Json json = hint;
    EXPECT_FALSE(json.contains("cleanupHostWire"));
    EXPECT_FALSE(json.contains("contextSkipTermsWire"));
    EXPECT_EQ(json.get<SonioxRoutingHint>(), hint);
    EXPECT_EQ(hint.cleanupHost(), CleanupHost::supabase);
}

TEST(SonioxRoutingGateTest, FirstApplicableRuleDecides) {
    const auto good = SonioxRoutingHint::make(true, 9, secondsAfter(t0, 60), "acct", false, false,
                                              SonioxFirstStreamContextMode::none, CleanupHost::supabase, {});
    auto disabled = good;
    disabled.shouldAttemptSoniox = false;
    // Two empty account IDs are equal as strings but must not count as a match, or a hint without
    // an owner would serve a take without an account.
    auto anonymous = good;
    anonymous.accountID = "";
    struct Case {
        const char* name;
        std::optional<SonioxRoutingHint> hint;
        std::string account;
        DurableTakePurpose purpose;
        Date now;
        bool degraded;
        SonioxRouteDecision expected;
    };
    // Rows that break more than one rule fix the precedence: the command take has no hint and an
    // open breaker, yet reports ineligibleTakeClass, so purpose comes first. Expiry is exclusive
    // here too, as "expires now" asks at exactly t0 + 60 s. An accepted take carries the hint's
    // config version, 9.
    const std::vector<Case> cases = {
        {"command with no hint", std::nullopt, "acct", DurableTakePurpose::command, t0, true,
         SonioxRouteDecision::groqOnly(R::ineligibleTakeClass)},
        {"onboarding", good, "acct", DurableTakePurpose::onboarding, t0, false,
         SonioxRouteDecision::groqOnly(R::ineligibleTakeClass)},
        {"slate with open breaker", good, "acct", DurableTakePurpose::slate, t0, true,
         SonioxRouteDecision::groqOnly(R::providerDegraded)},
        {"no hint", std::nullopt, "acct", DurableTakePurpose::normal, t0, false, SonioxRouteDecision::groqOnly(R::noHint)},
        {"other account", good, "other", DurableTakePurpose::normal, t0, false,
         SonioxRouteDecision::groqOnly(R::accountMismatch)},
        {"both accounts empty", anonymous, "", DurableTakePurpose::normal, t0, false,
         SonioxRouteDecision::groqOnly(R::accountMismatch)},
        {"expires now", good, "acct", DurableTakePurpose::normal, secondsAfter(t0, 60), false,
         SonioxRouteDecision::groqOnly(R::expired)},
        {"disabled", disabled, "acct", DurableTakePurpose::normal, t0, false, SonioxRouteDecision::groqOnly(R::disabled)},
        {"attempt", good, "acct", DurableTakePurpose::slate, t0, false, SonioxRouteDecision::attemptSoniox(9)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SonioxRoutingGate::decide(c.hint, c.account, c.purpose, c.now, c.degraded), c.expected) << c.name;
    // A missing or expired hint is worth fetching again; a valid hint that says no is not.
    EXPECT_TRUE(warrantsHintRefresh(R::noHint));
    EXPECT_TRUE(warrantsHintRefresh(R::expired));
    EXPECT_FALSE(warrantsHintRefresh(R::disabled));
}

TEST(SonioxProviderDegradationTest, LadderClimbsAndHoldsAtItsTop) {
    SonioxProviderDegradation breaker;
    EXPECT_FALSE(breaker.isOpen("a", "g", t0));
    struct Step {
        double at;
        P type;
        std::int64_t level;
        double openUntil;
    };
    // Each trip raises the level and restarts the open period from its own time: 300 s at level 1,
    // 900 s at level 2 and 1800 s at level 3. So the trip at 10 s ends at 910 and the one at 20 s
    // at 1820. The fourth stays at level 3 but still pushes the end to 30 + 1800 = 1830.
    const std::vector<Step> steps = {
        {0, P::organizationBalanceExhausted, 1, 300},
        {10, P::organizationMonthlyBudgetExhausted, 2, 910},
        {20, P::projectMonthlyBudgetExhausted, 3, 1820},
        {30, P::organizationBalanceExhausted, 3, 1830},
    };
    for (const auto& step : steps) {
        breaker.record(step.type, "a", "g", secondsAfter(t0, step.at));
        EXPECT_EQ(breaker.level, step.level) << step.at;
        EXPECT_EQ(breaker.openUntil, secondsAfter(t0, step.openUntil)) << step.at;
    }
    EXPECT_TRUE(breaker.isOpen("a", "g", secondsAfter(t0, 1829)));
    // The end time is exclusive. Below, another generation of the same account is not blocked, nor
    // is an empty owner.
    EXPECT_FALSE(breaker.isOpen("a", "g", secondsAfter(t0, 1830)));
    EXPECT_FALSE(breaker.isOpen("a", "other", secondsAfter(t0, 40)));
    EXPECT_FALSE(breaker.isOpen("", "", secondsAfter(t0, 40)));
    // More than an hour after the last trip: back to the first step.
    breaker.record(P::organizationBalanceExhausted, "a", "g", secondsAfter(t0, 30 + 3601));
    EXPECT_EQ(breaker.level, 1);
    EXPECT_EQ(breaker.openUntil, secondsAfter(t0, 30 + 3601 + 300));
    breaker.wipe();
    EXPECT_EQ(breaker, SonioxProviderDegradation{});
}

// The hour counts from the last trip, not from the end of the open period. The first trip closes
// after 300 s, yet a second one at 3600 s still climbs to level 2; only a later one starts over,
// as the 3601 s step above shows.
TEST(SonioxProviderDegradationTest, ExactlyAnHourAfterTheTripKeepsTheLevel) {
    SonioxProviderDegradation breaker;
    breaker.record(P::organizationBalanceExhausted, "a", "g", t0);
    breaker.record(P::organizationBalanceExhausted, "a", "g", secondsAfter(t0, 3600));
    EXPECT_EQ(breaker.level, 2);
}

TEST(SonioxProviderDegradationTest, IgnoresOtherErrorsAndEmptyOwners) {
    SonioxProviderDegradation breaker;
    for (auto type : SonioxProviderErrorTypes::allCases)
        if (!SonioxProviderErrorTypes::isCapacityExhaustion(type)) breaker.record(type, "a", "g", t0);
    breaker.record(P::organizationBalanceExhausted, "", "g", t0);
    breaker.record(P::organizationBalanceExhausted, "a", "", t0);
    // Equality with a new breaker shows that ignored calls leave no trace at all, not even an
    // owner.
    EXPECT_EQ(breaker, SonioxProviderDegradation{});
}

TEST(SonioxProviderDegradationTest, AnotherOwnerTakesOverOnlyOnceTheBreakerCloses) {
    SonioxProviderDegradation breaker;
    breaker.record(P::organizationBalanceExhausted, "A", "g1", t0);
    // The breaker has room for one owner. While it is open for "A", an error from "B" changes
    // nothing and does not block "B" either. At 300 s, the exact end, "B" may take over and starts
    // at level 1 instead of climbing from the level of "A".
    breaker.record(P::organizationBalanceExhausted, "B", "g2", secondsAfter(t0, 100));
    EXPECT_EQ(breaker.account, "A");
    EXPECT_EQ(breaker.level, 1);
    EXPECT_FALSE(breaker.isOpen("B", "g2", secondsAfter(t0, 100)));
    breaker.record(P::organizationBalanceExhausted, "B", "g2", secondsAfter(t0, 300));
    EXPECT_EQ(breaker.account, "B");
    EXPECT_EQ(breaker.generation, "g2");
    EXPECT_EQ(breaker.level, 1);
    EXPECT_TRUE(breaker.isOpen("B", "g2", secondsAfter(t0, 301)));
    EXPECT_FALSE(breaker.isOpen("A", "g1", secondsAfter(t0, 301)));
}

} // namespace
} // namespace scrivet
