// Manual retry generations and the take's recovery attempts.

#include "OutboxTesting.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testing::asrRequest;
using testing::errorText;
using testing::OutboxRig;
using testing::refusal;
using D = DurableRetryDisposition;
using S = DurableOperationState;
using T = DurableRetryTrigger;

// Covers two kinds of retry after a take goes wrong: a new generation of a single expired
// operation, and the recovery attempt of the take as a whole. An operation is begun, marked
// expired, and can then be given a successor, either directly with beginManualRetryGeneration or
// in bulk with manualRetryOperationOverrides(true). Results are read back through snapshot(),
// whose generation number also shows whether a call wrote anything. Time comes from the rig's
// clock, which a test moves by hand, so deadlines can be compared exactly.
const std::string generationUpload = "RIFF-generation-upload";

struct GenerationsTest : ::testing::Test {
    // Must stay above the store: members are initialized in order of declaration, and the store's
    // initializer calls rig.open().
    OutboxRig rig;
    std::shared_ptr<DurableTakeOutboxFileStore> store = rig.open();
    Date now() const { return rig.clock->now(); }
    // Leaves the kind with both things a manual generation needs: a stored request to replay and
    // an expired result. Missing either one gives a refusal, as RefusalsTable shows. The request
    // is returned so that a test can compare it with the successor's or find its upload file.
    DurableASRRequestSnapshot expire(const std::string& kind) {
        const auto request = asrRequest(rig.identity, kind, generationUpload);
        store->beginASR(request, generationUpload, T::automatic, now());
        store->markAuthoritativeResultExpired(kind);
        return request;
    }
};

TEST_F(GenerationsTest, ExpiredOperationsMoveToTheNextGeneration) {
    const auto biased = expire("short/biased");
    expire("short/unbiased");
    // Moving a day on separates the opening time from the retry time. The new deadline is then
    // seen to count from the retry: 2,592,000 s is 30 days of 86,400 s after now().
    rig.clock->advance(24h);
    const auto overrides = store->manualRetryOperationOverrides(true);
    const auto manifest = store->snapshot();
    EXPECT_EQ(overrides.at("short/biased"), "short/biased/manual-retry-1");
    EXPECT_EQ(overrides.at("short/unbiased"), "short/unbiased/manual-retry-1");
    EXPECT_EQ(manifest.autoRetryExpiresAt, addingSeconds(now(), 2'592'000));
    // The expired operation stays on record, marked as superseded, and its successor is already at
    // its first attempt with the request persisted.
    EXPECT_EQ(manifest.operations.at("short/biased").retryDisposition, D::supersededByManualGeneration);
    const auto& successor = manifest.operations.at("short/biased/manual-retry-1");
    EXPECT_EQ(successor.state, S::requestPersisted);
    EXPECT_EQ(successor.retryDisposition, D::ready);
    EXPECT_EQ(successor.attempts, 1);
    // Only the kind, operation ID and input digest differ.
    auto expected = biased;
    expected.operationKind = successor.operationKind;
    expected.operationID = *ASRRequestIdentity::operationID(rig.identity.takeID, successor.operationKind);
    // The kind is the last input of the digest, so the same audio and recipe hash differently
    // under the successor's kind. Reusing the old digest here would not match.
    expected.inputDigest = *ASRRequestIdentity::inputDigest(generationUpload, biased.contentType, biased.engine, biased.language,
                                                            biased.prompt, biased.temperature, biased.durationMs,
                                                            biased.localDay, successor.operationKind);
    EXPECT_EQ(successor.request, expected);
    EXPECT_EQ(successor.inputDigest, expected.inputDigest);

    // Again: nothing written, the same successor returned.
    const auto g = store->snapshot().generation;
    EXPECT_EQ(store->beginManualRetryGeneration("short/biased", now()), expected);
    EXPECT_EQ(store->snapshot().generation, g);

    // Generation 1 expires too: generation 2 replaces the manual-retry component.
    store->markAuthoritativeResultExpired("short/biased/manual-retry-1");
    const auto second = store->beginManualRetryGeneration("short/biased/manual-retry-1", now());
    EXPECT_EQ(second.operationKind, "short/biased/manual-retry-2");
}

TEST_F(GenerationsTest, OverridesWithoutAdvancingMapToTheNewestKind) {
    expire("short/biased");
    // With false the call creates no successor, so the single operation stays single. Pipeline
    // work started through begin gets no entry in the map.
    const auto overrides = store->manualRetryOperationOverrides(false);
    EXPECT_EQ(overrides.at("short/biased"), "short/biased") << "an expired generation 0 maps to itself";
    EXPECT_EQ(store->snapshot().operations.size(), 1u);
    store->begin("pipeline/result", std::nullopt, T::automatic, now());
    EXPECT_FALSE(store->manualRetryOperationOverrides(false).contains("pipeline/result"));
}

TEST_F(GenerationsTest, RefusalsTable) {
    const auto waiting = asrRequest(rig.identity, "short/biased", generationUpload);
    store->beginASR(waiting, generationUpload, T::automatic, now());
    store->begin("pipeline/result", std::nullopt, T::automatic, now());
    store->markAuthoritativeResultExpired("pipeline/result");
    // This kind has 116 characters and is accepted by itself. Its successor would add the 15
    // characters of "/manual-retry-1" and reach 131, which is over the limit.
    const std::string longKind = "short/" + std::string(110, 'a');
    expire(longKind);
    const auto corrupt = expire("fallback/biased");
    // Changes the stored upload after the expiry, so the bytes no longer match the recorded hash
    // and the recipe cannot be replayed.
    testing::writeWholeFile(rig.takeDirectory() / corrupt.uploadRelativePath, "changed");
    struct Case {
        std::string kind;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"short/biased", refusal("manual retry generation requires authoritative expiry")},
        {"pipeline/result", refusal("expired operation has no replay recipe")},
        {"nothing", refusal("expired operation has no replay recipe")},
        {longKind, refusal("manual retry operation kind overflow")},
        {"fallback/biased", refusal("manual retry recipe is corrupt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText([&] { store->beginManualRetryGeneration(c.kind, now()); }), c.expected) << c.kind;
}

TEST_F(GenerationsTest, TwoRecipesOfOneSemanticOperationConflict) {
    // The two coordinates differ in their second field, 1 against 2, so the kinds are distinct and
    // beginASR accepts both. The conflict appears when overrides are mapped, because both kinds
    // stand for "short/biased" and the map has room for one answer. No expiry is needed for it.
    const auto a = *ASRSemanticOperation::withRecipeCoordinate("short/biased", {2, 1, std::nullopt, std::nullopt, std::nullopt});
    const auto b = *ASRSemanticOperation::withRecipeCoordinate("short/biased", {2, 2, std::nullopt, std::nullopt, std::nullopt});
    const auto kindA = *ASRSemanticOperation::manualRetryGenerationFrom(a, 1);
    const auto kindB = *ASRSemanticOperation::manualRetryGenerationFrom(b, 1);
    store->beginASR(asrRequest(rig.identity, kindA, generationUpload), generationUpload, T::automatic, now());
    store->beginASR(asrRequest(rig.identity, kindB, generationUpload), generationUpload, T::automatic, now());
    EXPECT_EQ(errorText([&] { store->manualRetryOperationOverrides(false); }),
              refusal("multiple durable recipes claim the same semantic operation"));
}

TEST_F(GenerationsTest, TwoThreadsRaceOneGeneration) {
    for (int round = 0; round < 20; ++round) {
        OutboxRig local;
        auto raced = local.open();
        const auto request = asrRequest(local.identity, "short/biased", generationUpload);
        raced->beginASR(request, generationUpload, T::automatic, local.clock->now());
        raced->markAuthoritativeResultExpired("short/biased");
        // Holds both threads until each has arrived, so that their calls overlap as far as
        // possible. Each thread writes its own element of the vectors, and the elements are read
        // after the joins, so no lock is needed.
        std::latch start(2);
        std::vector<std::string> outcomes(2);
        std::vector<std::optional<DurableASRRequestSnapshot>> results(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                outcomes[i] = errorText([&] { results[i] = raced->beginManualRetryGeneration("short/biased", local.clock->now()); });
            });
        for (auto& thread : threads) thread.join();
        int won = 0;
        for (int i = 0; i < 2; ++i) {
            if (outcomes[i] == "no error") {
                ++won;
                EXPECT_EQ(results[i]->operationKind, "short/biased/manual-retry-1");
            } else {
                EXPECT_EQ(outcomes[i], refusal("manual retry generation raced another writer"));
            }
        }
        // Both threads may succeed: one that comes after the commit gets the existing successor
        // back, as in a repeated call. A refusal is acceptable for one of them, not for both.
        // Either way there are two operations, the expired one and a single successor, and the
        // files agree with memory.
        EXPECT_GE(won, 1);
        const auto manifest = raced->snapshot();
        EXPECT_EQ(manifest.operations.size(), 2u);
        EXPECT_EQ(DurableTakeOutboxFileStore::load(local.takeDirectory()), manifest);
    }
}

TEST_F(GenerationsTest, RecoveryAttempts) {
    const Date expiry = store->snapshot().autoRetryExpiresAt;
    // The automatic window excludes its end: an attempt exactly at the expiry is refused and
    // leaves no record behind.
    EXPECT_FALSE(store->beginRecoveryAttempt(T::automatic, expiry, 60));
    EXPECT_FALSE(store->snapshot().recoveryAttempt);
    EXPECT_EQ(errorText([&] { store->scheduleRecoveryRetry(DurableRecoveryAttemptCategory::network, now()); }),
              refusal("recovery attempt was not begun"));
    const auto g = store->snapshot().generation;
    store->clearRecoveryAttempt();
    EXPECT_EQ(store->snapshot().generation, g) << "nothing to clear, nothing written";

    EXPECT_TRUE(store->beginRecoveryAttempt(T::automatic, now(), 0));
    EXPECT_EQ(store->snapshot().recoveryAttempt->nextAttempt, now() + 1s) << "a lease of 0 s is 1 s";
    EXPECT_FALSE(store->beginRecoveryAttempt(T::automatic, now(), 60)) << "the lease runs";
    // Manual attempts go through although the lease still runs and the clock has not moved. These
    // nine bring the count from 1 to 10, where the network delay is 21,600 s, or six hours.
    for (int attempt = 2; attempt <= 10; ++attempt) EXPECT_TRUE(store->beginRecoveryAttempt(T::manual, now(), 60));
    store->scheduleRecoveryRetry(DurableRecoveryAttemptCategory::network, now());
    EXPECT_EQ(store->snapshot().recoveryAttempt->nextAttempt, now() + 21600s);
    EXPECT_EQ(store->snapshot().recoveryAttempt->attempts, 10);

    // A manual attempt may start after the window has closed, but its lease is cut back: expiry +
    // 10 s + 60 s becomes expiry. The retry scheduled below is held to the same bound.
    EXPECT_TRUE(store->beginRecoveryAttempt(T::manual, expiry + 10s, 60));
    EXPECT_EQ(store->snapshot().recoveryAttempt->nextAttempt, expiry) << "never past the window";
    store->scheduleRecoveryRetry(DurableRecoveryAttemptCategory::unknown, expiry - 60s);
    EXPECT_EQ(store->snapshot().recoveryAttempt->nextAttempt, expiry);

    // A permanent failure stops even manual attempts, and scheduling is refused as though none had
    // begun. Clearing removes the record.
    store->markRecoveryPermanentlyFailed(DurableRecoveryAttemptCategory::localCorrupt, now());
    EXPECT_FALSE(store->beginRecoveryAttempt(T::manual, now(), 60));
    EXPECT_EQ(errorText([&] { store->scheduleRecoveryRetry(DurableRecoveryAttemptCategory::network, now()); }),
              refusal("recovery attempt was not begun"));
    store->clearRecoveryAttempt();
    EXPECT_FALSE(store->snapshot().recoveryAttempt);
}

} // namespace
} // namespace scrivet
