// The outbox manifest's retry decisions and its JSON form.

#include "ScrivetCore/Durability/DurableTakeOutboxManifest.hpp"

#include "OutboxTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Eligibility = DurableAutomaticRetryEligibility;
using testing::outboxRequest;
using testing::sampleIdentity;

// Builds an operation with just the fields the retry decisions need. The state defaults to
// attempted, so it counts as live unless a test says otherwise.
DurableOperationCheckpoint op(DurableRetryDisposition disposition, std::optional<Date> next = std::nullopt,
                              DurableOperationState state = DurableOperationState::attempted) {
    DurableOperationCheckpoint c;
    c.operationKind = "pipeline/result";
    c.state = state;
    c.retryDisposition = disposition;
    c.nextAttempt = next;
    return c;
}

TEST(OutboxManifest, AutomaticRetryEligibilityTable) {
    const DurableTakeOutboxManifest fresh(sampleIdentity(), outboxRequest());
    // One hour after creation, which lies inside the automatic window, as the first row confirms.
    const Date now = fresh.createdAt + 3600s;
    const Date expiry = fresh.autoRetryExpiresAt;
    using D = DurableRetryDisposition;
    using S = DurableOperationState;
    struct Case {
        std::string what;
        std::vector<DurableOperationCheckpoint> operations;
        std::optional<DurableRecoveryAttemptCheckpoint> attempt;
        Date at;
        Eligibility expected;
    };
    // An attempt that holds the take for 30 seconds. Until then it defers everything else, even an
    // operation that is ready.
    DurableRecoveryAttemptCheckpoint inFlight{DurableRecoveryAttemptDisposition::inFlight, 1, now + 30s, std::nullopt, now};
    DurableRecoveryAttemptCheckpoint waitingNoTime{DurableRecoveryAttemptDisposition::waitingRetry, 1, std::nullopt,
                                                   DurableRecoveryAttemptCategory::network, now};
    DurableRecoveryAttemptCheckpoint failed{DurableRecoveryAttemptDisposition::permanentFailure, 3, std::nullopt,
                                            DurableRecoveryAttemptCategory::localCorrupt, now};
    // A block outweighs readiness, and one ready operation outweighs any that wait. If all of them
    // wait, the earliest time counts: 600 and 300 seconds give now + 300s. A wait without a time
    // is due at once. In the "its lease ended" row the attempt's 30 seconds are over, so the
    // operation's own wait of 900 seconds decides.
    const std::vector<Case> cases = {
        {"empty inside the window", {}, std::nullopt, now, Eligibility::eligibleNow()},
        {"exactly at the window's end", {}, std::nullopt, expiry, Eligibility::blocked()},
        {"a second before the end", {op(D::ready)}, std::nullopt, expiry - 1s, Eligibility::eligibleNow()},
        {"acked and superseded count as none",
         {op(D::permanentFailure, std::nullopt, S::acked), op(D::supersededByManualGeneration)}, std::nullopt, now,
         Eligibility::eligibleNow()},
        {"one due later, one ready", {op(D::waitingRetry, now + 600s), op(D::ready)}, std::nullopt, now,
         Eligibility::eligibleNow()},
        {"earliest of two waits", {op(D::waitingRetry, now + 600s), op(D::waitingRetry, now + 300s)}, std::nullopt, now,
         Eligibility::deferred(now + 300s)},
        {"waiting without a time is due", {op(D::waitingRetry)}, std::nullopt, now, Eligibility::eligibleNow()},
        {"a live permanent failure blocks", {op(D::permanentFailure), op(D::ready)}, std::nullopt, now,
         Eligibility::blocked()},
        {"expired authority blocks", {op(D::authoritativeResultExpired)}, std::nullopt, now, Eligibility::blocked()},
        {"automatic window expired blocks", {op(D::automaticRetryExpired)}, std::nullopt, now, Eligibility::blocked()},
        {"an attempt in flight defers", {op(D::ready)}, inFlight, now, Eligibility::deferred(now + 30s)},
        {"its lease ended", {op(D::waitingRetry, now + 900s)}, inFlight, now + 30s, Eligibility::deferred(now + 900s)},
        {"waiting attempt without time", {op(D::ready)}, waitingNoTime, now, Eligibility::eligibleNow()},
        {"failed recovery blocks", {op(D::ready)}, failed, now, Eligibility::blocked()},
    };
    for (const auto& c : cases) {
        // Each row starts from a copy of the fresh manifest, so no operation or attempt carries
        // over to the next.
        auto manifest = fresh;
        for (std::size_t i = 0; i < c.operations.size(); ++i) manifest.operations["op/" + std::to_string(i)] = c.operations[i];
        manifest.recoveryAttempt = c.attempt;
        EXPECT_EQ(manifest.automaticRetryEligibility(c.at), c.expected) << c.what;
        // Allowed means not blocked, which includes deferred: the row with two waits expects true
        // here although nothing is due yet.
        EXPECT_EQ(manifest.allowsAutomaticRetry(c.at), !c.expected.isBlocked()) << c.what;
    }
}

TEST(OutboxManifest, ResolvedAndDelayTables) {
    const Date t = Date{} + 1000s;
    // A deferral ends at its exact time, and one second earlier it is unchanged. Blocked has no
    // time and stays blocked.
    EXPECT_EQ(Eligibility::deferred(t).resolved(t), Eligibility::eligibleNow());
    EXPECT_EQ(Eligibility::deferred(t).resolved(t - 1s), Eligibility::deferred(t));
    EXPECT_EQ(Eligibility::blocked().resolved(t), Eligibility::blocked());
    // The delay starts at 60 seconds and doubles with each attempt: attempt 9 gives 60 * 256 =
    // 15,360. Attempt 10 would give 30,720 and is held at 21,600, six hours. Zero and negative
    // attempts count as the first, and attempt 1,000 checks that a huge count ends at the cap
    // instead of overflowing.
    const std::vector<std::pair<std::int64_t, double>> delays = {
        {-5, 60}, {0, 60}, {1, 60}, {2, 120}, {3, 240}, {4, 480}, {5, 960}, {6, 1920}, {7, 3840}, {8, 7680},
        {9, 15360}, {10, 21600}, {1000, 21600}};
    for (const auto& [attempt, seconds] : delays)
        EXPECT_EQ(DurableRecoveryAttemptPolicy::delay(attempt), seconds) << attempt;
}

TEST(OutboxManifest, CompletenessAndManualRetry) {
    DurableTakeOutboxManifest m(sampleIdentity(), outboxRequest());
    EXPECT_FALSE(m.isRecoveryComplete());
    m.finalized = true;
    EXPECT_TRUE(m.isRecoveryComplete()) << "finalized without recognition operations";
    // ackPending is not enough: a recognition has to be acked before recovery counts as complete,
    // and until then the take must be protected from eviction. The request set below is what marks
    // the operation as a recognition.
    auto asr = op(DurableRetryDisposition::ready, std::nullopt, DurableOperationState::ackPending);
    asr.request = DurableASRRequestSnapshot{};
    m.operations["short/biased"] = asr;
    m.operations["clip/upload"] = op(DurableRetryDisposition::waitingRetry);
    EXPECT_FALSE(m.isRecoveryComplete());
    EXPECT_TRUE(m.requiresEvictionProtection());
    m.operations["short/biased"].state = DurableOperationState::acked;
    EXPECT_TRUE(m.isRecoveryComplete()) << "clip operations are not consulted";

    EXPECT_TRUE(m.allowsManualRetry());
    // Manual retry looks at the disposition without regard to the state, unlike the automatic
    // decision, where an acked operation counts as none.
    m.operations["short/biased"].retryDisposition = DurableRetryDisposition::permanentFailure;
    EXPECT_FALSE(m.allowsManualRetry()) << "even an acked operation with permanentFailure";
    // An expired server result blocks automatic retry but leaves the manual one open, since a user
    // may ask for a new generation.
    m.operations["short/biased"].retryDisposition = DurableRetryDisposition::authoritativeResultExpired;
    EXPECT_TRUE(m.allowsManualRetry());
    // The operation alone would still allow a manual retry, so the refusal comes from the failed
    // recovery attempt.
    m.recoveryAttempt = DurableRecoveryAttemptCheckpoint{DurableRecoveryAttemptDisposition::permanentFailure, 1};
    EXPECT_FALSE(m.allowsManualRetry());
}

TEST(OutboxManifest, JsonIsCompactSortedAndWholeSeconds) {
    DurableTakeOutboxManifest m(sampleIdentity(), outboxRequest());
    m.generation = 7;
    auto c = op(DurableRetryDisposition::waitingRetry, m.createdAt + 90s);
    c.responseRelativePath = "responses/" + std::string(64, 'a') + ".response";
    // Half a second beyond a whole one, to show what the JSON form does with fractions: 1,500 ms
    // come back as 1 s.
    c.updatedAt = m.createdAt + 1500ms;
    m.operations["pipeline/result"] = c;
    const std::string text = dumpJson(Json(m));
    // Searching the whole text works because no value in this sample contains a space.
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_NE(text.find("\"responses/aaaa"), std::string::npos) << "the solidus is not escaped";
    // An optional that is not set is left out, not written as null.
    EXPECT_EQ(text.find("recoveryAttempt"), std::string::npos);
    const auto back = parseJson(text).get<DurableTakeOutboxManifest>();
    EXPECT_EQ(back.operations.at("pipeline/result").updatedAt, m.createdAt + 1s) << "fractions are not kept";
    // The fraction is removed from the original as well, so the comparison can show that
    // everything else survived the round trip.
    m.operations["pipeline/result"].updatedAt = m.createdAt + 1s;
    EXPECT_EQ(back, m);

    // Parsed again for each case, so that one change does not affect the next. A missing required
    // field or an unknown state is refused with a ScrivetError, not with the JSON library's own
    // exception.
    Json j = parseJson(text);
    j.erase("finalized");
    EXPECT_THROW(j.get<DurableTakeOutboxManifest>(), ScrivetError);
    j = parseJson(text);
    j["operations"]["pipeline/result"]["state"] = "done";
    EXPECT_THROW(j.get<DurableTakeOutboxManifest>(), ScrivetError);
    j = parseJson(text);
    // Unknown keys are ignored, so a manifest with additional top-level fields can still be read.
    j["extra"] = 1;
    EXPECT_NO_THROW(j.get<DurableTakeOutboxManifest>());
}

} // namespace
} // namespace scrivet
