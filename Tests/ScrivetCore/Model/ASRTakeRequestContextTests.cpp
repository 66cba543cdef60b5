/*
 * Checks the context that accompanies one take through its ASR requests: which operation kind a
 * request uses, when callbacks fire, and what a retry may reuse from the durable outbox. A context
 * is built from options and, for a retry, turned into a prepared copy that carries the overrides
 * supplied by the outbox handle; only such a replay looks up stored artifacts. Copies share their
 * notifiers and registered coordinates, so a step taken through one is seen through the other.
 * Fake outbox objects record what they are asked, and the last tests cover the limits and encoding
 * of the stored values.
 */
#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"

#include "Support/OutboxFakes.hpp"
#include "Support/ThrownErrors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>

namespace scrivet {
namespace {

const std::string takeID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

using test::scrivetErrorOf;

// Only the operation kind varies, so a test can tell from it which stored record came back.
DurableASRReplayArtifacts artifactsOf(std::string kind) {
    DurableASRReplayArtifacts artifacts;
    artifacts.request.operationKind = std::move(kind);
    artifacts.upload = "upload";
    return artifacts;
}

// Each test gets its own store and handle. Artifacts are placed in the store, overrides in the
// handle, and contexts reach both through the handle.
class ASRTakeRequestContextTest : public ::testing::Test {
protected:
    // Each call makes a new context over the same handle, so what the handle recorded for one
    // context is still there when the next is checked.
    ASRTakeRequestContext durable(DurableRetryTrigger trigger = DurableRetryTrigger::automatic) {
        ASRTakeRequestContext::Options options;
        options.durabilityEnabled = true;
        options.outbox = handle;
        options.retryTrigger = trigger;
        return ASRTakeRequestContext(takeID, "2026-12-12", options);
    }
    // Must stay above the handle: members are initialised in the order they are declared, and the
    // handle's initialiser uses the store.
    std::shared_ptr<test::FakeOutboxStore> store = std::make_shared<test::FakeOutboxStore>();
    std::shared_ptr<test::FakeOutboxHandle> handle = std::make_shared<test::FakeOutboxHandle>(store);
};

TEST_F(ASRTakeRequestContextTest, StoresTheTakeIDLowerCasedAndStartsFresh) {
    ASRTakeRequestContext context("3F2504E0-4F89-41D3-9A0C-0305E82C3301", "2026-12-12");
    EXPECT_EQ(context.takeID, takeID);
    EXPECT_FALSE(context.isRetryReplay);
    EXPECT_TRUE(context.operationKindOverrides.empty());
    EXPECT_FALSE(context.asrTaskStartNotifier);
    EXPECT_FALSE(context.stopReadinessNotifier);
    // Stop readiness was not enabled, so there is no notifier to arm and the call reports false
    // instead of failing.
    EXPECT_FALSE(context.armStopASRReady([] {}));
}

TEST_F(ASRTakeRequestContextTest, NotifiersFireOnceAndOnlyWhenArmed) {
    int started = 0;
    int ready = 0;
    ASRTakeRequestContext::Options options;
    options.onASRTaskStarted = [&] { ++started; };
    options.stopReadinessEnabled = true;
    ASRTakeRequestContext context(takeID, "2026-12-12", options);
    // The copy shares both notifiers with the original. One notify through each still counts as a
    // single start, so passing contexts by value cannot repeat a callback.
    const ASRTakeRequestContext copy = context;
    context.asrTaskStartNotifier->notify();
    copy.asrTaskStartNotifier->notify();
    EXPECT_EQ(started, 1);

    context.stopReadinessNotifier->notify(); // before arming: nothing, and not finished
    EXPECT_TRUE(copy.armStopASRReady([&] { ++ready; }));
    // A second arm is refused while the first callback waits. The refused callbacks would add 100,
    // so a final count of 1 shows that neither ran.
    EXPECT_FALSE(context.armStopASRReady([&] { ready += 100; }));
    context.stopReadinessNotifier->notify();
    context.stopReadinessNotifier->notify();
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(context.armStopASRReady([&] { ready += 100; })) << "finished for good";
}

TEST_F(ASRTakeRequestContextTest, ResolvesOverridesFirstThenCoordinatesSharedByCopies) {
    ASRTakeRequestContext context = durable();
    const ASRTakeRequestContext copy = context;
    // The namespace is trimmed and lower-cased before it is stored, so " Chunk/3 " and "chunk/3"
    // are one entry. Registering through the const copy also blocks the different coordinate
    // offered through the original on the next line.
    EXPECT_TRUE(copy.registerRecipeCoordinate(" Chunk/3 ", {2, std::nullopt, std::nullopt, 0, 100}));
    EXPECT_FALSE(context.registerRecipeCoordinate("chunk/3", {3, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(context.registerRecipeCoordinate("bad namespace", {1, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(context.resolvedOperationKind(std::string("chunk/3/biased")), "chunk/3/biased/recipe-v2-px-cx-s0-n100");
    EXPECT_EQ(context.resolvedOperationKind(std::nullopt), std::nullopt);
    // An override is looked up by the plain kind and returned exactly as given. The registered
    // coordinate is not added to it, so the result names precisely the operation the outbox chose.
    context.operationKindOverrides["chunk/3/biased"] = "chunk/3/biased/manual-retry-1";
    EXPECT_EQ(context.resolvedOperationKind(std::string("chunk/3/biased")), "chunk/3/biased/manual-retry-1");

    ASRTakeRequestContext plain(takeID, "2026-12-12");
    // Without durability the call still returns true, although nothing is stored. True therefore
    // means the coordinate was not refused, not that resolving will add it.
    EXPECT_TRUE(plain.registerRecipeCoordinate("chunk/3", {2, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(plain.resolvedOperationKind(std::string("chunk/3/biased")), "chunk/3/biased") << "nothing recorded";
}

TEST_F(ASRTakeRequestContextTest, RetryPreparationMarksDurableContextsAndAsksForOverrides) {
    handle->overrides = {{"short/biased", "short/biased/manual-retry-1"}};
    // Preparation returns a new context with the replay flag set and the handle's overrides copied
    // in. An automatic replay passes false for advancing expiry.
    const ASRTakeRequestContext prepared = durable().preparingForRetryReplay({});
    EXPECT_TRUE(prepared.isRetryReplay);
    EXPECT_EQ(prepared.operationKindOverrides, handle->overrides);
    EXPECT_EQ(handle->advancedExpiry, false);

    // An explicit retry switches the trigger to manual, although durable() started with automatic,
    // and passes true for advancing expiry.
    const ASRTakeRequestContext explicitRetry = durable().preparingExplicitRetry({});
    EXPECT_EQ(explicitRetry.retryTrigger, DurableRetryTrigger::manual);
    EXPECT_TRUE(explicitRetry.isRetryReplay);
    EXPECT_EQ(handle->advancedExpiry, true);

    // With durability off, preparation is no error, but the context does not become a replay and
    // so will not read stored artifacts.
    const ASRTakeRequestContext plain = ASRTakeRequestContext(takeID, "2026-12-12").preparingForRetryReplay({});
    EXPECT_FALSE(plain.isRetryReplay);

    // A handle without a store is the failing case. A durable take must throw here, because going
    // on without overrides could reuse the wrong operation kind.
    auto noStore = std::make_shared<test::FakeOutboxHandle>(nullptr);
    ASRTakeRequestContext::Options options;
    options.durabilityEnabled = true;
    options.outbox = noStore;
    EXPECT_EQ(scrivetErrorOf([&] { ASRTakeRequestContext(takeID, "2026-12-12", options).preparingForRetryReplay({}); }),
              ScrivetError::invalidAudio("durable outbox is unavailable"));
}

TEST_F(ASRTakeRequestContextTest, ReplayArtifactsComeOnlyFromARetryReplay) {
    // Stored under the retry kind while the lookup below asks for "short/biased", so the record is
    // found only if the override is applied first.
    store->artifacts["short/biased/manual-retry-1"] = artifactsOf("short/biased/manual-retry-1");
    handle->overrides = {{"short/biased", "short/biased/manual-retry-1"}};
    // This lookup has to come before the replay one: both go through the same store, and the check
    // for no events would otherwise see the replay's access.
    EXPECT_EQ(durable().replayArtifacts("short/biased", {}), std::nullopt);
    EXPECT_TRUE(store->events().empty()) << "no outbox access outside a replay";
    auto artifacts = durable().preparingForRetryReplay({}).replayArtifacts("short/biased", {});
    ASSERT_TRUE(artifacts);
    EXPECT_EQ(artifacts->request.operationKind, "short/biased/manual-retry-1");
}

TEST_F(ASRTakeRequestContextTest, PersistedPrimaryChunkArtifactsRefuseCompetingRecipes) {
    // One replay context serves the whole test. Artifacts added to the store later change its
    // answers, so lookups go to the store each time and are not fixed at preparation.
    const ASRTakeRequestContext replay = durable().preparingForRetryReplay({});
    EXPECT_EQ(replay.persistedPrimaryChunkArtifacts(4, {}), std::nullopt);
    store->artifacts["chunk/4/biased"] = artifactsOf("chunk/4/biased");
    auto found = replay.persistedPrimaryChunkArtifacts(4, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->request.operationKind, "chunk/4/biased");
    // Two primary recipes for chunk 4 now exist, and nothing says which one belongs to the take.
    // The lookup throws instead of picking one, so a recovered chunk cannot silently use the wrong
    // recipe.
    store->artifacts["chunk/4/unbiased"] = artifactsOf("chunk/4/unbiased");
    EXPECT_EQ(scrivetErrorOf([&] { replay.persistedPrimaryChunkArtifacts(4, {}); }),
              ScrivetError::invalidAudio("recovered chunk has competing primary ASR recipes"));
    // Both competing records are still stored, yet a context that is not a replay answers nullopt
    // instead of throwing, because the replay check comes first.
    EXPECT_EQ(durable().persistedPrimaryChunkArtifacts(4, {}), std::nullopt) << "not a replay";
}

TEST_F(ASRTakeRequestContextTest, PartialCheckpointsAreReadOnlyForDurableTakes) {
    auto source = std::make_shared<FixedDurableASRPartialCheckpointSource>(DurableASRPartialCheckpoint{3, "so far"});
    ASRTakeRequestContext::Options options;
    options.partialCheckpointSource = source;
    // The source is set but durability is off, so its checkpoint is ignored. The same options with
    // durability switched on return it.
    EXPECT_EQ(ASRTakeRequestContext(takeID, "2026-12-12", options).latestDurablePartialCheckpoint(), std::nullopt);
    options.durabilityEnabled = true;
    EXPECT_EQ(ASRTakeRequestContext(takeID, "2026-12-12", options).latestDurablePartialCheckpoint(),
              (DurableASRPartialCheckpoint{3, "so far"}));
    // The checkpoint goes to JSON and back through the library's conversions, and the exact text
    // fixes the key names that stored data depends on.
    const Json json = DurableASRPartialCheckpoint{3, "so far"};
    EXPECT_EQ(json.dump(), R"({"generation":3,"text":"so far"})");
    EXPECT_EQ(json.get<DurableASRPartialCheckpoint>(), (DurableASRPartialCheckpoint{3, "so far"}));
}

TEST_F(ASRTakeRequestContextTest, TheLocalDayIsTheCalendarDayOfTheLocalZone) {
    // mktime reads these fields as local time, so the test holds in whatever zone it runs; a day
    // taken from UTC would be wrong at this moment in most zones. Years count from 1900 and months
    // from 0, so 11 is December.
    std::tm lastSecond{};
    lastSecond.tm_year = 2024 - 1900;
    lastSecond.tm_mon = 11;
    lastSecond.tm_mday = 31;
    lastSecond.tm_hour = 23;
    lastSecond.tm_min = 59;
    lastSecond.tm_sec = 59;
    // A negative value lets the library decide whether daylight saving applies; zero would claim
    // standard time even where that is not so.
    lastSecond.tm_isdst = -1;
    const Date before = std::chrono::system_clock::from_time_t(std::mktime(&lastSecond));
    EXPECT_EQ(ASRTakeRequestContext::currentLocalDay(before), "2024-12-31");
    EXPECT_EQ(ASRTakeRequestContext::currentLocalDay(before + std::chrono::seconds(1)), "2025-01-01");
}

TEST(DurableOutboxValuesTest, PromptTermBoundsCountBytes) {
    using S = DurableASRRequestSnapshot;
    EXPECT_TRUE(S::validPromptTerms({}));
    // A list may hold up to 16 terms of 1 to 256 bytes each, and an empty list is valid. One empty
    // term is enough to refuse the whole list.
    EXPECT_TRUE(S::validPromptTerms(std::vector<std::string>(16, std::string(256, 'a'))));
    EXPECT_FALSE(S::validPromptTerms(std::vector<std::string>(17, "a")));
    EXPECT_FALSE(S::validPromptTerms({"a", ""}));
    EXPECT_FALSE(S::validPromptTerms({std::string(257, 'a')}));
    // 16 terms of 256 bytes are exactly the 4,096 bytes allowed in all, so no list can pass the
    // count and length rules and still exceed the total; the most bytes possible pass.
    std::vector<std::string> mostBytes(16, std::string(256, 'a'));
    EXPECT_TRUE(S::validPromptTerms(mostBytes));
    mostBytes.push_back("b");
    EXPECT_FALSE(S::validPromptTerms(mostBytes)) << "a 17th term, refused by the count";
    std::vector<std::string> exactly = {std::string(256, 'a'), std::string(256, 'a'), std::string(256, 'a')};
    EXPECT_TRUE(S::validPromptTerms(exactly));
}

TEST(DurableOutboxValuesTest, ResultSnapshotsEncodeWithSortedKeysAndPlainSlashes) {
    // The last segment field is absent, and the expected text has no key for it; an absent value
    // is left out, not written as null.
    Transcription t{"a/b", {{"a/b", 0, 0.5}}, {{"a/b", -0.5, 0.1, 1.0, 0.0, std::nullopt}}, "en", 0.5};
    const std::string encoded = DurableASRResultSnapshot(t).encoded();
    // Compared as text, not as parsed JSON, because key order and the unescaped slash in "a/b"
    // would be invisible after parsing.
    EXPECT_EQ(encoded,
              R"({"duration":0.5,"language":"en","segments":[{"avgLogprob":-0.5,"compressionRatio":1.0,"noSpeechProb":0.1,"start":0.0,"text":"a/b"}],"text":"a/b","words":[{"end":0.5,"start":0.0,"word":"a/b"}]})");
    // Decoding must restore the missing field as absent, or the comparison with the original would
    // fail.
    EXPECT_EQ(DurableASRResultSnapshot::decode(encoded).transcription(), t);
    // The content hash is SHA-256 written as 64 lower-case hex digits. Changing the algorithm or
    // the letter case would stop new hashes from matching stored ones.
    EXPECT_EQ(DurableTakeOutboxStore::contentHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace scrivet
