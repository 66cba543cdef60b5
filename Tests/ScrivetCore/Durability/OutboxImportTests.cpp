// The import of operations the backend reports for a recovered take.

#include "ScrivetCore/Audio/AudioNormalize.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Durability/DurableOperationRecoveryImporter.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Model/TranscriptionUpload.hpp"

#include "OutboxTesting.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testing::errorText;
using testing::OutboxRig;
using testing::refusal;
namespace Import = DurableOperationRecoveryImporter;

// Feeds the importer operation records such as a server would report and checks what reaches the
// local outbox. The fixture derives each record's hashes and digest from real audio bytes, so a
// record verifies until a test edits one of its fields. importing() passes the record on with the
// rig's identity, the WAV and the samples, and turns a refusal into text; op() then reads the
// stored checkpoint. The last tests ask which namespace and partial generation a recovery should
// use, and what becomes of an error that is not a conflict.
struct ImportTest : ::testing::Test {
    OutboxRig rig;
    std::shared_ptr<DurableTakeOutboxFileStore> store = rig.open();
    // 48,000 samples at 16 kHz make 3 seconds of a quiet tone, the duration that the completed
    // reply below also states. The WAV is encoded from them, so they have to be declared first.
    std::vector<float> samples = [] {
        std::vector<float> pcm(48000);
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.05f * float(std::sin(double(i) * 0.05));
        return pcm;
    }();
    std::string wav = WAVEncoder::encode(samples, 16000, 1.0f);

    // The server's record of an upload of `kind` over `audio`, as the provider would have sent it.
    DurableDiscoveredOperation reported(const std::string& kind, std::string_view audio,
                                        DurableDiscoveredOperationState state = DurableDiscoveredOperationState::retryable) {
        // The hash, duration and content type come from the prepared upload, not from the WAV
        // passed in. Hashing the WAV itself would describe other bytes than the provider sends,
        // and setting the type to "audio/wav" is one of the refused cases below.
        const auto upload = transcriptionUpload(audio, TranscriptionEngine::groq);
        DurableDiscoveredOperation o;
        o.operationKind = kind;
        o.operationID = *ASRRequestIdentity::operationID(rig.identity.takeID, kind);
        o.state = state;
        DurableDiscoveredASRRecipe r;
        r.contentType = upload.contentType;
        r.engine = "groq";
        r.language = "en";
        r.promptTerms = {"Zoë"};
        r.durationMs = std::uint64_t(upload.durationMs);
        r.localDay = "2026-12-12";
        r.audioSHA256 = Sha256::hex(upload.data);
        // The digest binds the audio, the recipe and the kind together. An edit to one of these
        // alone leaves the digest stale, which is what several refusal cases rely on.
        o.inputDigest = *ASRRequestIdentity::inputDigest(upload.data, r.contentType, r.engine, r.language, r.prompt,
                                                         r.temperature, r.durationMs, r.localDay, kind);
        o.recipe = r;
        return o;
    }
    DurableOperationDiscovery discovery(std::vector<DurableDiscoveredOperation> operations) const {
        // The ID goes out in upper case whatever case the identity holds, so a case-sensitive
        // comparison would refuse the record of a lower-case take.
        return {Text::uppercased(rig.identity.takeID), std::move(operations)};
    }
    std::string importing(const DurableOperationDiscovery& d) {
        return errorText([&] { Import::importDiscoveredOperations(d, rig.identity, wav, samples, *store); });
    }
    DurableOperationCheckpoint op(const std::string& kind) const { return store->snapshot().operations.at(kind); }
};

TEST_F(ImportTest, ServerDecisionsAreCarriedOver) {
    auto inProgress = reported("short/biased", wav, DurableDiscoveredOperationState::inProgress);
    // The server's delays are held between 1 second and one day: 0 becomes 1 s here, and 100,000 s
    // below becomes 86,400 s.
    inProgress.retryAfterSeconds = 0;
    auto retryable = reported("short/unbiased", wav);
    retryable.retryAfterSeconds = 100000;
    auto cancelled = reported("fallback/biased", wav, DurableDiscoveredOperationState::cancelled);
    auto withoutRecipe = reported("fallback/unbiased", wav);
    // A record without a recipe cannot be rebuilt locally. It is passed over and does not stop the
    // import of the others.
    withoutRecipe.recipe.reset();
    ASSERT_EQ(importing(discovery({inProgress, retryable, cancelled, withoutRecipe})), "no error");
    const Date now = rig.clock->now();
    EXPECT_EQ(op("short/biased").nextAttempt, now + 1s);
    EXPECT_EQ(op("short/biased").retryDisposition, DurableRetryDisposition::waitingRetry);
    EXPECT_EQ(op("short/biased").state, DurableOperationState::requestPersisted);
    EXPECT_EQ(op("short/unbiased").nextAttempt, now + 86400s);
    // A cancelled operation is kept as a permanent failure, with the reason as its last error, so
    // it is not taken for one that waits for a retry.
    EXPECT_EQ(op("fallback/biased").retryDisposition, DurableRetryDisposition::permanentFailure);
    EXPECT_EQ(op("fallback/biased").lastError, "cancelled");
    EXPECT_FALSE(store->snapshot().operations.contains("fallback/unbiased")) << "no recipe, skipped";
    EXPECT_EQ(op("short/biased").request->promptTerms, std::vector<std::string>{"Zoë"});

    // Again: same requests and states, a new retry time counted from now.
    rig.clock->advance(10s);
    ASSERT_EQ(importing(discovery({inProgress})), "no error");
    EXPECT_EQ(op("short/biased").nextAttempt, rig.clock->now() + 1s);
}

TEST_F(ImportTest, RefusalsTable) {
    // Two refusals tell two failures apart. A recipe with a value that is unacceptable in itself,
    // such as NaN, is invalid; one that does not agree with the local audio and identity fails
    // verification. The impossible day 2026-02-30 is reported as a verification failure too.
    const std::string verification = refusal("discovered ASR recipe failed local identity verification");
    const std::string invalidRecipe = refusal("operation discovery contains an invalid ASR recipe");
    using Edit = std::function<void(DurableDiscoveredOperation&)>;
    struct Case {
        std::string what;
        Edit edit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"upper-case audio hash", [](auto& o) { o.recipe->audioSHA256 = Text::uppercased(o.recipe->audioSHA256); }, verification},
        {"duration off by one", [](auto& o) { o.recipe->durationMs += 1; }, verification},
        {"another content type", [](auto& o) { o.recipe->contentType = "audio/wav"; }, verification},
        {"another digest", [](auto& o) { o.inputDigest = std::string(64, 'a'); }, verification},
        {"bad local day", [](auto& o) { o.recipe->localDay = "2026-02-30"; }, verification},
        {"unknown engine", [](auto& o) { o.recipe->engine = "other"; }, invalidRecipe},
        {"NaN temperature", [](auto& o) { o.recipe->temperature = NAN; }, invalidRecipe},
        {"17 prompt terms", [](auto& o) { o.recipe->promptTerms = std::vector<std::string>(17, "x"); }, invalidRecipe},
        {"kind not normal", [](auto& o) { o.operationKind = "Short/Biased"; }, invalidRecipe},
    };
    for (const auto& c : cases) {
        // Built anew for each case so that the edits do not add up.
        auto o = reported("short/biased", wav);
        c.edit(o);
        EXPECT_EQ(importing(discovery({o})), c.expected) << c.what;
    }
    // None of the refused records left an operation behind, so the checks come before the first
    // write.
    EXPECT_TRUE(store->snapshot().operations.empty());

    auto wrongTake = discovery({reported("short/biased", wav)});
    // The record inside is sound; the take named around it is enough to refuse the whole
    // discovery.
    wrongTake.takeID = "11111111-2222-4333-8444-555555555555";
    EXPECT_EQ(importing(wrongTake), refusal("operation discovery returned the wrong take"));

    // A local checkpoint holding another request for the kind.
    store->beginASR(testing::asrRequest(rig.identity, "short/biased", "other"), "other", DurableRetryTrigger::automatic,
                    rig.clock->now());
    EXPECT_EQ(importing(discovery({reported("short/biased", wav)})), refusal("discovered ASR recipe conflicts with local state"));
}

TEST_F(ImportTest, ChunksAreCutFromTheSamplesByTheirFrozenRange) {
    // The start and count are written into the kind itself. From there the importer learns which
    // samples to cut, since the record carries a hash of the chunk but not its audio.
    const auto chunkKind = [](std::uint64_t start, std::uint64_t count) {
        return *ASRSemanticOperation::withRecipeCoordinate(
            "chunk/1/biased", ASRRecipeCoordinate{2, std::nullopt, std::nullopt, start, count});
    };
    const auto chunkWAV = [&](std::uint64_t start, std::uint64_t count) {
        // Has to repeat the importer's steps exactly: cut, normalize, encode. The hash is taken
        // over the outcome, so a difference in a single step would fail verification. The
        // whole-file WAV above is encoded without the normalizing.
        return WAVEncoder::encode(AudioNormalize::normalized(std::span(samples).subspan(start, count)), 16000, 1.0f);
    };
    const std::string missing = refusal("discovered chunk is missing its frozen frame range");
    // Ending exactly at the last sample is accepted.
    ASSERT_EQ(importing(discovery({reported(chunkKind(32000, 16000), chunkWAV(32000, 16000))})), "no error");
    // The first value, 1, is the index in "chunk/1"; the other two are the frozen start and count.
    EXPECT_EQ(op(chunkKind(32000, 16000)).request->chunkRange, (DurableASRChunkRange{1, 32000, 16000}));
    // 32,000 + 16,001 is 48,001, one more than the samples held. It is refused for its range,
    // where the chunk above ended exactly at 48,000.
    auto past = reported(chunkKind(32000, 16001), chunkWAV(32000, 16000));
    EXPECT_EQ(importing(discovery({past})), missing);
    // The audio is a real cut, but the kind carries no coordinate, so there is nothing to cut by.
    auto noCoordinate = reported("chunk/1/biased", chunkWAV(0, 100));
    EXPECT_EQ(importing(discovery({noCoordinate})), missing);
}

TEST_F(ImportTest, CompletedRepliesNeedSoundMetadata) {
    const std::string body = R"({"text":"Zoë said hi","language":"en","duration":3.0})";
    auto completed = reported("short/biased", wav, DurableDiscoveredOperationState::completed);
    completed.responseBody = body;
    completed.responseSHA256 = Sha256::hex(body);
    completed.responseStatus = 200;
    // Mixed case and a charset parameter are accepted: the media type is what counts, not the
    // exact header text.
    completed.responseContentType = "application/JSON; charset=utf-8";
    struct Case {
        std::string what;
        std::function<void(DurableDiscoveredOperation&)> edit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"status 404", [](auto& o) { o.responseStatus = 404; }, refusal("completed discovery response metadata is invalid")},
        {"not json", [](auto& o) { o.responseContentType = "text/plain"; }, refusal("completed discovery response metadata is invalid")},
        {"no hash", [](auto& o) { o.responseSHA256.reset(); }, refusal("completed discovery response metadata is invalid")},
        {"other hash", [](auto& o) { o.responseSHA256 = std::string(64, 'a'); }, refusal("discovered response checksum mismatch")},
    };
    // The request is stored before the reply is checked, so a bad reply costs the reply and not
    // the operation. Each later case meets the same request again, which is no conflict.
    for (const auto& c : cases) {
        auto o = completed;
        c.edit(o);
        EXPECT_EQ(importing(discovery({o})), c.expected) << c.what;
        EXPECT_EQ(op("short/biased").state, DurableOperationState::requestPersisted) << "its request stays";
    }
    // The sound reply completes the operation that the refused cases left at requestPersisted. One
    // import stores both the response and the result decoded from it.
    ASSERT_EQ(importing(discovery({completed})), "no error");
    EXPECT_EQ(op("short/biased").state, DurableOperationState::resultCheckpointed);
    EXPECT_EQ(store->replayArtifacts("short/biased")->checkpointedResult->text, "Zoë said hi");
}

TEST_F(ImportTest, NamespaceAndPartialSelection) {
    // With nothing discovered and nothing stored, the answers fall back to "short" and to the
    // request's own policy.
    EXPECT_EQ(Import::recoveryWholeFileNamespace(discovery({}), *store), "short");
    EXPECT_EQ(Import::recoveredPartialSelection(*store, "short"), (DurableRecoveredPartialSelection{DurableRecoveredPartialSelection::RequestPolicy{}}));
    const auto kindWith = [](std::optional<std::uint64_t> generation) {
        return *ASRSemanticOperation::withRecipeCoordinate("short/biased",
                                                           ASRRecipeCoordinate{2, generation, std::nullopt, std::nullopt, std::nullopt});
    };
    // The kind now carries partial generation 2, and the selection reads it back from the store.
    // Asking for "fallback" still gives the policy, because operations of another namespace do not
    // count.
    ASSERT_EQ(importing(discovery({reported(kindWith(2), wav)})), "no error");
    EXPECT_EQ(Import::recoveredPartialSelection(*store, "short"), (DurableRecoveredPartialSelection{DurableRecoveredPartialSelection::Generation{2}}));
    EXPECT_EQ(Import::recoveredPartialSelection(*store, "fallback"), (DurableRecoveredPartialSelection{DurableRecoveredPartialSelection::RequestPolicy{}}));
    // Generation 3 for the unbiased operation stands against 2 for the biased one. Both are in
    // "short", so no single generation fits and the selection throws instead of picking one.
    auto other = reported(*ASRSemanticOperation::withRecipeCoordinate("short/unbiased", ASRRecipeCoordinate{2, 3, std::nullopt, std::nullopt, std::nullopt}), wav);
    ASSERT_EQ(importing(discovery({other})), "no error");
    EXPECT_EQ(errorText([&] { Import::recoveredPartialSelection(*store, "short"); }),
              refusal("persisted whole-file ASR operations disagree on partial generation"));
    // The discovery decides before the store does: it names a fallback operation while the store
    // holds operations under "short".
    EXPECT_EQ(Import::recoveryWholeFileNamespace(discovery({reported("fallback/biased", wav)}), *store), "fallback");
}

TEST_F(ImportTest, NonConflictErrorsPassThroughWithoutAsking) {
    // Counts the calls and fails each of them, so the test sees both whether the server was asked
    // and what a failed lookup turns into.
    struct NeverAsked : DurableOperationDiscoveryProvider {
        int asked = 0;
        DurableOperationDiscovery discoverDurableOperations(const std::string&, CancelToken) override {
            ++asked;
            throw ScrivetError::network("offline");
        }
    } provider;
    const auto error = std::make_exception_ptr(ScrivetError::network("x"));
    // The very same exception object comes back, as exception_ptr equality shows, and the provider
    // is left alone.
    EXPECT_EQ(Import::failureAfterRecoveryConflict(error, "short", rig.identity.takeID, &provider), error);
    EXPECT_EQ(provider.asked, 0);
    // A 422 whose body says operation_conflict is worth a question to the server. As the lookup
    // fails, the caller gets a network error about the unconfirmed family, not the provider's
    // "offline" and not the conflict itself.
    const auto conflict = std::make_exception_ptr(ASRHTTPFailure(422, R"({"error":"operation_conflict"})"));
    const auto reported = Import::failureAfterRecoveryConflict(conflict, "short", rig.identity.takeID, &provider);
    EXPECT_EQ(provider.asked, 1);
    EXPECT_EQ(errorText([&] { std::rethrow_exception(reported); }),
              ScrivetError::network("recovery could not confirm the server's ASR family").text());
}

} // namespace
} // namespace scrivet
