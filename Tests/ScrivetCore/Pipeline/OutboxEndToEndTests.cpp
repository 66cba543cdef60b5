// A durable take's recognition over the real outbox and backend provider against the test backend:
// the upload is recorded, lost with the local outbox in a crash, found again through discovery after
// a relaunch, verified against the audio on disk, and replayed byte for byte through the pipeline.

#include "PipelineFakes.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Durability/DurableOperationRecoveryImporter.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "Support/AccountFakes.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace scrivet;
using namespace scrivet::test;

namespace {

// Drives one take through a refused upload, the loss of its directory, discovery, import and a
// retry, then compares the two requests that reached the test backend. The call recorded before
// the loss is the reference for the replayed one. The store opened afterwards is shared by the
// importer and the retry's handle, so what the import writes is what the pipeline replays and what
// the last snapshot shows. Order matters: replies are scripted just before the call that uses
// them, and recorded calls are read by position. The end provokes a conflict and checks how it is
// reported.
const std::string takeID = "6f1d2c3b-4a59-4e8f-9b7a-0123456789ab";

// At the 16000 Hz used for encoding below, 24000 samples last 1.5 seconds. The tone is computed,
// not random, so the upload and the import work from identical audio.
std::vector<float> speechLike() {
    std::vector<float> pcm(24000);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.05f * float(std::sin(double(i) * 0.07));
    return pcm;
}

// Both stores are opened with this snapshot, one before the loss and one after, so its values must
// not vary between calls.
DurableTakeRequestSnapshot takeRequest() {
    DurableTakeRequestSnapshot request;
    request.languages = {"en"};
    request.enhanceEnabled = true;
    request.dictionarySHA256 = Sha256::hex("{}");
    return request;
}

// The context and the kind are the sole inputs that vary, so a difference in a prompt or term
// field cannot come from the test itself. "Zoë" and "a/b" are there because encoders may write
// non-ASCII letters and slashes in more than one way, which a replay must not do.
TranscriptionOptions recognition(const ASRTakeRequestContext& context, std::string kind) {
    TranscriptionOptions options;
    options.language = "en";
    options.prompt = "The transcript may mention Zoë.";
    options.promptTerms = {"Zoë", "a/b"};
    options.temperature = 0;
    options.engine = TranscriptionEngine::groq;
    options.requestContext = context;
    options.operationKind = std::move(kind);
    return options;
}

TEST(OutboxEndToEnd, ARelaunchedTakeImportsItsRecipeAndReplaysTheSameBytes) {
    SystemClock clock; // the outboxes' clock, which outlives them
    TestBackend backend;
    TestFunctionsBackend functions(backend);
    auto provider = std::make_shared<BackendProvider>(SupabaseConfig{functions.baseURL(), "anon"},
                                                      std::make_shared<FakeTokens>(), makeCurlHttpClient(), clock);
    testsupport::TemporaryDirectory root;
    // Both stores use this directory, and removing it is what stands for the lost outbox.
    const auto dir = root.path() / takeID;
    const DurableTakeIdentity identity("user-1", "session-7", takeID, DurableTakePurpose::normal, 1, "2026-12-12",
                                       std::chrono::system_clock::now());
    const auto samples = speechLike();
    const std::string wav = WAVEncoder::encode(samples, 16000, 1.0f);

    // The first attempt is admitted by the server but its answer never arrives.
    functions.scriptTranscribe({FunctionReply::status(503, R"({"error":"busy"})")});
    {
        auto handle = std::make_shared<DurableTakeOutboxTaskHandle>(dir, identity, takeRequest(),
                                                                    DurableTakeOutboxFileStore::Environment{nullptr, &clock});
        ASRTakeRequestContext::Options options;
        options.durabilityEnabled = true;
        options.outbox = handle;
        const ASRTakeRequestContext context(takeID, "2026-12-12", options);
        // The 503 must surface as an exception while the operation stays at requestPersisted. A
        // second upload made inside this call would shift the positions read with at(0) and at(1)
        // below.
        EXPECT_THROW(provider->transcribe(wav, recognition(context, "short/biased")), ASRHTTPFailure);
        // The snapshot is read after this wait, since a checkpoint still pending would make the
        // state below depend on timing.
        handle->waitForPendingCheckpoints();
        ASSERT_TRUE(handle->preparedStore());
        EXPECT_EQ(handle->preparedStore()->snapshot().operations.at("short/biased").state,
                  DurableOperationState::requestPersisted);
        // The crash takes the local outbox with it.
        handle->invalidateAndWait();
    }
    // The handle has been invalidated and has left its scope by now, so it cannot write into the
    // directory again after the removal.
    std::filesystem::remove_all(dir);
    const auto first = functions.transcribeCalls().at(0);

    // After the relaunch the server reports the operation as retryable, with the recipe it kept.
    functions.scriptOperationState("short/biased", DiscoveredOperationScript{"retryable", 0.0, "busy", false});
    // Opens on a directory that no longer exists, so an operation found in this store can have
    // come there through the import alone.
    auto store = std::make_shared<DurableTakeOutboxFileStore>(dir, identity, takeRequest(),
                                                            DurableTakeOutboxFileStore::Environment{nullptr, &clock});
    // The id is given in upper case although the identity holds it in lower case; discovery must
    // find the take regardless of case.
    const auto discovery = provider->discoverDurableOperations(Text::uppercased(takeID));
    ASSERT_EQ(discovery.operations.size(), 1u);
    DurableOperationRecoveryImporter::importDiscoveredOperations(discovery, identity, wav, samples, *store);
    const auto imported = store->snapshot().operations.at("short/biased");
    // requestPersisted together with waitingRetry means the import restored a request to send
    // again, not a result, so the replay still has to reach the server.
    EXPECT_EQ(imported.state, DurableOperationState::requestPersisted);
    EXPECT_EQ(imported.retryDisposition, DurableRetryDisposition::waitingRetry);
    EXPECT_EQ(imported.lastError, "busy");
    ASSERT_TRUE(imported.request);
    EXPECT_EQ(imported.request->promptTerms, (std::vector<std::string>{"Zoë", "a/b"}));
    // The namespace is the part of "short/biased" before the slash, the same family name the
    // conflict check passes in further down.
    EXPECT_EQ(DurableOperationRecoveryImporter::recoveryWholeFileNamespace(discovery, *store), "short");

    // The user's retry replays the imported request through the pipeline.
    functions.scriptTranscribe({FunctionReply::transcript("hello Zoë")});
    // Wraps the store that already holds the import instead of opening the directory again, so the
    // retry's checkpoints show up in store->snapshot().
    auto retryHandle = std::make_shared<DurableTakeOutboxTaskHandle>(store);
    ASRTakeRequestContext::Options retryOptions;
    retryOptions.durabilityEnabled = true;
    retryOptions.outbox = retryHandle;
    retryOptions.retryTrigger = DurableRetryTrigger::manual;
    ASRTakeRequestContext retryContext(takeID, "2026-12-12", retryOptions);
    // The flag sits on the context and not in its options, so it has to be set after construction
    // and before the context is copied into the recognition options.
    retryContext.isRetryReplay = true;
    DictationPipeline pipeline(provider, std::make_shared<ScriptedEnhancer>(), DictionaryApplier(), 1, nullptr, *SystemClock::shared());
    EXPECT_EQ(pipeline.replayAwareTranscribe(wav, recognition(retryContext, "short/biased")).text, "hello Zoë");

    const auto second = functions.transcribeCalls().at(1);
    ASSERT_TRUE(first.file() && second.file());
    EXPECT_EQ(second.file()->data, first.file()->data) << "byte-identical upload";
    EXPECT_EQ(second.file()->contentType, first.file()->contentType);
    // Equal audio is not enough: with another operation id, digest or prompt the retry would be a
    // different request.
    for (const char* header : {"X-Operation-Id", "X-Input-Digest", "X-Operation-Kind", "X-Take-Id"})
        EXPECT_EQ(second.request.header(header), first.request.header(header)) << header;
    for (const char* field : {"provider", "language", "prompt", "duration_ms", "local_day", "prompt_terms"})
        EXPECT_EQ(second.field(field), first.field(field)) << field;
    const auto done = store->snapshot().operations.at("short/biased");
    EXPECT_EQ(done.state, DurableOperationState::resultCheckpointed);
    EXPECT_EQ(done.retryDisposition, DurableRetryDisposition::ready);
    EXPECT_EQ(store->replayArtifacts("short/biased")->checkpointedResult->text, "hello Zoë");

    // The server holds the take in the other family: a conflict on retry re-plans.
    {
        // This context has no outbox, so the fallback pass leaves its trace on the server and none
        // in the local store.
        ASRTakeRequestContext::Options options;
        options.durabilityEnabled = true;
        const ASRTakeRequestContext other(takeID, "2026-12-12", options);
        functions.scriptTranscribe({FunctionReply::transcript("fallback")});
        provider->transcribe(wav, recognition(other, "fallback/biased"));
    }
    functions.scriptTranscribe({FunctionReply::status(422, R"({"error":"operation_conflict"})")});
    std::exception_ptr conflict;
    try {
        // This kind was not used before, so the checkpointed "short/biased" result cannot answer
        // it and the scripted 422 is reached.
        provider->transcribe(wav, recognition(retryContext, "short/unbiased"));
    } catch (...) {
        conflict = std::current_exception();
    }
    ASSERT_TRUE(ASRRetryClassifier::isOperationConflict(conflict));
    const auto reported =
        DurableOperationRecoveryImporter::failureAfterRecoveryConflict(conflict, "short", takeID, provider.get());
    try {
        std::rethrow_exception(reported);
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::network("recovery re-plans to the server's ASR family"));
    }
    // Two exception_ptr values are equal when they refer to the same exception object, so this
    // shows the conflict is handed back itself and not rebuilt.
    EXPECT_EQ(DurableOperationRecoveryImporter::failureAfterRecoveryConflict(conflict, std::nullopt, takeID, provider.get()),
              conflict)
        << "without a requested family the error is reported as it is";
    // Lets outstanding checkpoints finish before the store, the clock and the temporary directory
    // go out of scope.
    retryHandle->waitForPendingCheckpoints();
}

} // namespace
