// The application's retry services over real files: a take recorded through the durable coordinator is
// rebuilt from its journal (and only that take), and the replay plan is made over the take's own
// outbox file store, with the partial transcript its request policy asks for.

#include "ScrivetMac/Controller/DurableRetryServices.hpp"
#include "ScrivetMac/Durability/CoordinatorRig.hpp"
#include "ScrivetMac/Durability/MacDurableRecords.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/OutboxFakes.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Pipeline/DictationPipeline.hpp"

#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace scrivet {
namespace {

using testing::CoordinatorRig;

// Names the one recorded take throughout: it is the directory below the coordinator's root, the
// take ID given to discovery and the key in the upload's request context.
const std::string takeKey = "3d2c1b0a-9f8e-4d7c-8b6a-5f4e3d2c1b0a";

// Turns the outcome of an action into a string, so that one EXPECT_EQ covers both the throw and
// its message. An action that returns normally yields "no error", which fails a comparison with an
// expected message just as a wrong message does. Only exceptions derived from std::exception are
// caught.
std::string errorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Records one take in its constructor, restarts the rig and fills `work` with what a retry gets.
// GoogleTest's ASSERT macros cannot be used in a constructor, so the result of the waits is kept
// in `recorded`, and a test must assert it before it relies on the files.
class RetryServicesOnDisk : public ::testing::Test {
protected:
    RetryServicesOnDisk() {
        rig.signIn();
        session = rig.record(takeKey, blocks);
        rig.coordinator->stopped(session, "foreground-wav");
        recorded = rig.runUntil([&] { return rig.recordedLocal(takeKey); });
        // As after a relaunch: the writers done and the take's foreground lease gone, so the recovery
        // scan may read it.
        recorded = recorded && rig.runUntil([] {
            auto& pool = Executor::shared();
            // No thread of the shared pool is busy any more. This wait is skipped when the take
            // was not recorded in the first place, because the && above short-circuits.
            return pool.idleThreadCount() == pool.threadCount();
        });
        rig.restart();
        work.identity = session->identity;
        work.recipe = testing::recipeFor(UserDictionary().encoded());
        work.request = MacDurableRecipeRequest::request(work.recipe, DurableChunkingPolicySnapshot::current());
        work.takeDirectory = rig.coordinator->rootURL() / takeKey;
        // 44 + 50 * 640 = 32,044 zero bytes, the size of the take's WAV with none of its sound.
        // Samples that match the recorded noise can therefore not have come from here. The upload
        // test replaces it with encoded audio.
        work.wav = std::string(44 + blocks * 640, '\0');
    }

    // Each block holds 320 samples, so 50 blocks make 16,000 samples, one second at the 16,000 Hz
    // used for encoding.
    static constexpr int blocks = 50;
    CoordinatorRig rig;
    std::shared_ptr<MacDurableCaptureSession> session;
    bool recorded = false;
    MacDurableWork work;
    // Holds the address of the rig's clock, so it must stay declared after `rig`: members are
    // built in declaration order and destroyed in reverse.
    BackendDurableRetryServices services{{{}, nullptr, &rig.clock, {}}};
};

TEST_F(RetryServicesOnDisk, RebuildsTheTakesSamplesFromItsJournalAlone) {
    ASSERT_TRUE(recorded);
    const auto audio = services.rebuildAudio(work);
    ASSERT_TRUE(audio.samples);
    EXPECT_EQ(audio.samples->size(), std::size_t(blocks) * 320);
    std::mt19937 random(47); // the rig's noise
    // The first block is compared float for float. This works only while the generator is fresh,
    // since each call to noiseBlock moves it on to the next block.
    EXPECT_EQ(std::vector<float>(audio.samples->begin(), audio.samples->begin() + 320), testing::noiseBlock(random));
    // The lookup function itself must be set even for a take without partials; it is the lookup of
    // a generation that comes back empty.
    ASSERT_TRUE(audio.partialOfGeneration);
    EXPECT_FALSE(audio.partialOfGeneration(1)) << "the take recorded no partial transcript";

    // Only the take ID changes; the directory still points at the recorded journal. The refusal
    // must therefore come from the identity, not from a missing path.
    auto other = work;
    other.identity.takeID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    EXPECT_EQ(errorText([&] { services.rebuildAudio(other); }),
              ScrivetError::invalidAudio("durable capture is no longer available").text());
    // The same check for the owner: the right take ID under another owner gets the same error as
    // an unknown take.
    auto otherOwner = work;
    otherOwner.identity.ownerID = "owner-2";
    EXPECT_EQ(errorText([&] { services.rebuildAudio(otherOwner); }),
              ScrivetError::invalidAudio("durable capture is no longer available").text());
}

TEST_F(RetryServicesOnDisk, PlansTheReplayOverTheTakesOutboxFileStore) {
    ASSERT_TRUE(recorded);
    const auto audio = services.rebuildAudio(work);
    // Opened on the take's own directory, identity and request. The loop below changes the policy
    // in copies of `work` only, so one store serves both plans.
    auto outbox = std::make_shared<DurableTakeOutboxFileStore>(
        work.takeDirectory, work.identity, work.request, DurableTakeOutboxFileStore::Environment{rig.fs, &rig.clock});
    const DurableASRPartialCheckpoint partial{1, "lunch with zoë at café noir"};
    const std::pair<DurableTakeRequestSnapshot::RecoveryTranscriptPolicy, std::optional<std::string>> policies[] = {
        {DurableTakeRequestSnapshot::RecoveryTranscriptPolicy::lastDurablePartialCheckpoint, partial.text},
        {DurableTakeRequestSnapshot::RecoveryTranscriptPolicy::rawASRWithoutLocalPartial, std::nullopt},
    };
    // A discovery that names the take but lists no operations, so the plan cannot take its
    // namespace from anything the server holds.
    DurableOperationDiscovery nothingHeld;
    nothingHeld.takeID = takeKey;
    for (const auto& [policy, expected] : policies) {
        auto w = work;
        w.request.recoveryTranscriptPolicy = policy;
        // Both policies are offered the same checkpoint, so a plan without a partial shows that
        // the policy dropped it, not that there was none.
        w.partialCheckpoint = partial;
        const auto plan = services.planReplay(nothingHeld, w, outbox, audio);
        EXPECT_EQ(plan.operationNamespace, "short");
        EXPECT_EQ(plan.partial ? std::optional(plan.partial->text) : std::nullopt, expected);
    }
    // Any other outbox store is refused with an error, even though discovery, work and audio are
    // the ones that were just planned successfully.
    EXPECT_EQ(errorText([&] {
                  services.planReplay(nothingHeld, work, std::make_shared<test::FakeOutboxStore>(), audio);
              }),
              ScrivetError::network("durable retry state is unavailable").text());
}

// The app was killed after its upload; the server kept the operation and reports it "retryable". Each
// automatic retry imports that report again, as the controller does, and must still get the upload
// out once the wait the server advised at the first retry has passed, byte for byte the same request.
TEST_F(RetryServicesOnDisk, AServerRetryableUploadIsSentAgainOnceItsAdvisedWaitHasPassed) {
    ASSERT_TRUE(recorded);
    test::TestBackend backend;
    test::TestFunctionsBackend functions(backend);
    auto provider = std::make_shared<BackendProvider>(SupabaseConfig{functions.baseURL(), "anon"},
                                                      std::make_shared<test::FakeTokens>(), makeCurlHttpClient(),
                                                      rig.clock);
    const auto audio = services.rebuildAudio(work);
    // Replaces the zero bytes with the rebuilt samples. Both uploads send this same string, which
    // the byte comparison at the end depends on.
    work.wav = WAVEncoder::encode(*audio.samples, 16000, 1.0f);
    auto outbox = std::make_shared<DurableTakeOutboxFileStore>(
        work.takeDirectory, work.identity, work.request, DurableTakeOutboxFileStore::Environment{rig.fs, &rig.clock});
    // One handle serves the first upload and all retries, so the retries meet the state the failed
    // upload left in the outbox.
    auto handle = std::make_shared<DurableTakeOutboxTaskHandle>(outbox);
    const DictationPipeline pipeline(provider, provider, DictionaryApplier(), 1, nullptr, rig.clock);
    // Builds the options anew for each call, with everything fixed except the operation kind. A
    // prompt, term or temperature that varied between calls would make the second request differ
    // from the first.
    const auto recognition = [&](std::string kind) {
        ASRTakeRequestContext::Options options;
        options.durabilityEnabled = true;
        options.outbox = handle;
        options.retryTrigger = DurableRetryTrigger::automatic;
        TranscriptionOptions o;
        o.language = "en";
        o.prompt = "The transcript may mention Zoë.";
        o.promptTerms = {"Zoë"};
        o.temperature = 0;
        o.engine = TranscriptionEngine::groq;
        o.requestContext = ASRTakeRequestContext(takeKey, work.identity.localDay, options);
        o.operationKind = std::move(kind);
        return o;
    };

    // Before the kill: the upload reaches the server, its answer never arrives.
    functions.scriptTranscribe({test::FunctionReply::status(503, R"({"error":"busy"})")});
    EXPECT_THROW(provider->transcribe(work.wav, recognition("short/biased")), ASRHTTPFailure);
    // The failed upload's checkpoints may still be on their way to the store when transcribe
    // throws, and the retries plan from that store.
    handle->waitForPendingCheckpoints();
    // From here on discovery reports the operation as retryable after 12 s, with the same answer
    // at each retry.
    functions.scriptOperationState("short/biased", test::DiscoveredOperationScript{"retryable", 12.0, "busy", false});
    functions.scriptTranscribe({test::FunctionReply::transcript("lunch with Zoë at Café Noir")});

    // Automatic retries, some seconds apart as the coordinator's back-off spaces them.
    std::vector<std::string> outcomes;
    // Retries run at 5, 10, 15 and 20 s. The first one fixes the end of the wait at 5 + 12 = 17 s,
    // so those at 10 and 15 s are refused and the one at 20 s uploads. If each import restarted
    // the wait, its end would move to 22, 27 and 32 s and no retry would ever get through. The
    // loop stops at the second upload, or after four tries.
    for (int attempt = 0; attempt < 4 && functions.transcribeCalls().size() < 2; ++attempt) {
        rig.clock.advance(std::chrono::seconds(5));
        std::string text;
        const std::string error = errorText([&] {
            const auto discovery = provider->discoverDurableOperations(takeKey);
            const auto plan = services.planReplay(discovery, work, outbox, audio);
            // The namespace comes from the plan, and with "/biased" it has to give the kind of the
            // first upload again, "short/biased", for the retry to continue that operation.
            auto options = recognition(plan.operationNamespace + "/biased");
            options.requestContext = options.requestContext->preparingForRetryReplay({});
            text = pipeline.replayAwareTranscribe(work.wav, options).text;
        });
        // Keeps the transcript or the error text of each try, so the whole sequence can be
        // compared at once.
        outcomes.push_back(error == "no error" ? text : error);
    }
    const std::string notYet = ScrivetError::network("durable operation is not eligible for this retry").text();
    EXPECT_EQ(outcomes, (std::vector<std::string>{notYet, notYet, notYet, "lunch with Zoë at Café Noir"}))
        << "retries within the 12 s the server advised at the first retry wait, the first one after it uploads";
    const auto calls = functions.transcribeCalls();
    // Fatal on purpose, because the lines below index both calls.
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_TRUE(calls[0].file() && calls[1].file());
    EXPECT_EQ(calls[1].file()->data, calls[0].file()->data);
    EXPECT_EQ(calls[1].request.header("X-Input-Digest"), calls[0].request.header("X-Input-Digest"));
    // The retry must have completed the original entry in the outbox; `at` throws if there is none
    // under that kind.
    EXPECT_EQ(outbox->snapshot().operations.at("short/biased").state, DurableOperationState::resultCheckpointed);
}

} // namespace
} // namespace scrivet
