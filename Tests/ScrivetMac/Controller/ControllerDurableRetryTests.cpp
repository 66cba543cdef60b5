// The background retry of a durable take: which road the realtime checkpoint sends it down (replay,
// settlement with the backend, or parked) with what went over the wire, the run it starts, what it
// records, and that a cancelled or superseded retry records nothing.

#include "ControllerFixture.hpp"

#include "Support/OutboxFakes.hpp"
#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendSoniox.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxDurableCheckpoint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxRecoveryGate.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds lower-case letters, so the cancellation test can pass an upper-cased form that is a
// different string for the same take.
constexpr const char* retryTakeID = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";

// One call of the scripted run, kept with the sending end of its event stream. The test plays the
// pipeline through that continuation: it yields events and finishes the stream, also through a
// copy of this struct.
struct RecordedRetryRun {
    MacDurableRetryRun run;
    AsyncStream<PipelineEvent>::Continuation continuation;
};

// The backend stays real (the test backend); the journal, the checkpoint folder, the outbox import and
// the pipeline run are scripted here.
class ScriptedRetryServices final : public BackendDurableRetryServices {
public:
    using BackendDurableRetryServices::BackendDurableRetryServices;

    // A set audioError wins over the samples and is thrown as the rebuild's failure. Otherwise the
    // samples are copied into a new shared vector, so changing the script later leaves the audio
    // of a started run alone. The second member answers every argument with no value.
    RebuiltAudio rebuildAudio(const MacDurableWork&) override {
        std::lock_guard guard(mutex);
        if (audioError) std::rethrow_exception(audioError);
        return {std::make_shared<const std::vector<float>>(samples), [](std::uint64_t) { return std::nullopt; }};
    }
    MacSonioxCheckpointFolder readSonioxCheckpoint(const std::string&) override {
        std::lock_guard guard(mutex);
        return folder;
    }
    // The plan is the same for every take and length. The replay cases look for its "short" again
    // as the run's operation namespace, which shows that the plan was carried into the run.
    ReplayPlan planReplay(const DurableOperationDiscovery&, const MacDurableWork&,
                          const std::shared_ptr<DurableTakeOutboxStore>&, const RebuiltAudio&) override {
        std::lock_guard guard(mutex);
        return {"short", std::nullopt};
    }
    // Sends no event of its own, so the retry waits on the stream until the test yields, finishes
    // or cancels. The run is recorded before the stream is returned: once runCount has risen, the
    // continuation is there to use.
    AsyncStream<PipelineEvent> run(const std::shared_ptr<BackendProvider>&, MacDurableRetryRun run) override {
        auto [stream, continuation] = AsyncStream<PipelineEvent>::makeStream();
        std::lock_guard guard(mutex);
        runs.push_back({std::move(run), continuation});
        // A structured binding is not moved implicitly on return, so without std::move this would
        // ask for a copy.
        return std::move(stream);
    }
    std::size_t runCount() const {
        std::lock_guard guard(mutex);
        return runs.size();
    }
    // Returns a copy taken under the lock, so it stays valid when a later run makes the vector
    // grow. At least one run must have been recorded, since back() on an empty vector is
    // undefined; callers wait for runCount first.
    RecordedRetryRun lastRun() const {
        std::lock_guard guard(mutex);
        return runs.back();
    }

    // Mutable so that the const readers can lock it. The overrides read the scripted fields under
    // it; tests write those fields directly and do so before they call retryDurable.
    mutable std::mutex mutex;
    // One second at the 16000 samples per second that the run cases count with, so a test that
    // leaves it alone stays far below the one-minute gate and gets a whole-file run.
    std::vector<float> samples = std::vector<float>(16000, 0.1f);
    // Null means that the rebuild succeeds.
    std::exception_ptr audioError;
    MacSonioxCheckpointFolder folder;
    std::vector<RecordedRetryRun> runs;
};

// Goes through the checkpoint type's own JSON conversion instead of a hand-written string, so the
// cases follow the format when the type changes. Only the undecodable case writes its bytes by
// hand.
std::string checkpointJSON(SonioxTerminalDisposition terminal, std::optional<std::string> sidecar = std::nullopt,
                           std::optional<SonioxProviderErrorType> providerError = std::nullopt) {
    SonioxDurableCheckpoint checkpoint;
    checkpoint.sessionReferenceId = "session-1";
    checkpoint.terminal = terminal;
    checkpoint.finalTextSidecar = std::move(sidecar);
    checkpoint.providerErrorType = providerError;
    Json json = checkpoint;
    return json.dump();
}

class DurableRetryTest : public ControllerFixture {
protected:
    // The order counts: the backend member already exists and gives its URL, the services are
    // built from it, and the hook that puts them into the dependencies is set before
    // makeController builds the controller. The clock is passed as a raw pointer, so the fixture
    // has to keep it alive for the services.
    DurableRetryTest() {
        BackendDurableRetryServices::Options options;
        options.config = {backend.httpUrl("/"), "anon-key"};
        options.session = makeCurlHttpClient();
        options.clock = clock.get();
        services = std::make_shared<ScriptedRetryServices>(std::move(options));
        adjustDependencies = [this](DictationController::Dependencies& deps) { deps.durableRetry = services; };
        makeController(true);
    }

    // A take that is admitted as it stands: owned by the signed-in user, with a dictionary that
    // decodes and an outbox handle. It is returned by value, so a test can spoil one field of its
    // own copy to reach a refusal or a failure.
    MacDurableWork work(std::string takeID = retryTakeID) const {
        MacDurableWork w;
        // The day given here is the one completeBody expects as local_day; change both together.
        w.identity = DurableTakeIdentity(userID, "generation-1", takeID, DurableTakePurpose::normal, 1, "2026-12-13",
                                         Date{});
        w.recipe.languages = {"en"};
        w.recipe.enhanceEnabled = true;
        w.recipe.destination = MacDurableRecipe::FocusedApp{"Mail", "org.example.Mail", 4242};
        w.dictionaryData = UserDictionary().encoded();
        w.outboxHandle = outboxHandle;
        // 44 zero bytes in place of a WAV header, then 32000 bytes, the size of 16000 samples of
        // 16 bits. The scripted rebuild never reads them; they only have to come out unchanged in
        // a whole-file run.
        w.wav = std::string(44, '\0') + std::string(32000, '\1');
        w.takeDirectory = folder.path() / "durable-takes-v1" / w.identity.takeID;
        return w;
    }

    // Waits for the retry's run; none (a failure) when the retry ended first.
    std::optional<RecordedRetryRun> awaitRun() {
        // The wait ends on a run or on an empty list of retries, so a retry that fails early does
        // not use up the whole timeout; the second check tells the two apart. Because runCount
        // never falls, this suits only the first run of a test. Tests with several runs compare
        // the count with an earlier one.
        if (!runUntil([&] { return services->runCount() > 0 || controller->durableRetryTakeIDs().empty(); }) ||
            services->runCount() == 0)
            return std::nullopt;
        return services->lastRun();
    }
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        // "failure:" has 8 characters, so "failure:abc" gives "abc". Other recorded calls are left
        // out, and the order of the failures is kept.
        for (const auto& call : durability->calls)
            if (call.starts_with("failure:")) out.push_back(call.substr(8));
        return out;
    }
    std::vector<SonioxCall> sonioxCalls() const { return soniox.calls(); }

    // Declared before the two backends below, which take a reference to it when they are built and
    // are destroyed before it.
    TestBackend backend;
    TestSonioxBackend soniox{backend};
    TestFunctionsBackend functions{backend};
    // The handle below is built from this store, so the store has to come first.
    std::shared_ptr<FakeOutboxStore> outboxStore = std::make_shared<FakeOutboxStore>();
    std::shared_ptr<FakeOutboxHandle> outboxHandle = std::make_shared<FakeOutboxHandle>(outboxStore);
    std::shared_ptr<ScriptedRetryServices> services;
};

// --- The realtime checkpoint decides the road ------------------------------------------------------

struct CheckpointCase {
    const char* name;
    // None stands for a missing file; the marker or the sidecars can still be there, as in the
    // leftover-marker cases.
    std::optional<std::string> checkpoint; // the bytes of "checkpoint.json"
    // The marker of a realtime attempt. Without a checkpoint it decides between a plain replay and
    // a claim at the server first; a checkpoint that already fell back to Groq replays in spite of
    // it.
    bool attempted = false;
    // The text of the floor sidecar. Blank text counts as no text: the case with only spaces and a
    // line break claims the fallback instead of sending a completion.
    std::optional<std::string> floor;
    std::optional<std::string> contextual;
    std::vector<SonioxScriptedReply> claimReplies;
    std::vector<SonioxScriptedReply> completeReplies;
    // "replay", "deliver:<text>" or "failure:<message>"
    std::string outcome;
    // The realtime calls' bodies, in order.
    std::vector<Json> wire;
};

// The expected body of a fallback claim. The error type is left out when there is none, not sent
// as null; whole bodies are compared, so a null would fail the case.
Json claimBody(std::optional<std::string> providerError = std::nullopt) {
    Json body = {{"action", "claim_fallback"}, {"take_id", retryTakeID}, {"reason", "durable_recovery"}};
    if (providerError) body["provider_error_type"] = *providerError;
    return body;
}
// The expected body of a completion. The classification appears only for text sent as contextual;
// floor text goes without the key.
Json completeBody(const std::string& raw, std::optional<std::string> classification = std::nullopt) {
    Json body = {{"take_id", retryTakeID}, {"raw_text", raw}, {"local_day", "2026-12-13"}};
    if (classification) body["context_classification"] = *classification;
    return body;
}
// A successful answer with the given state. The fingerprint names the text that won at the server,
// and leaving it out stands for a server that does not say which one it was.
SonioxScriptedReply state(const std::string& value, std::optional<std::string> fingerprint = std::nullopt) {
    Json body = {{"ok", true}, {"state", value}};
    if (fingerprint) body["raw_fingerprint"] = *fingerprint;
    return SonioxScriptedReply::json(200, body.dump());
}

// The two texts differ only in " on" against a comma, enough for different fingerprints, so a case
// can tell which one was delivered. They are defined above the table because its rows are
// initialised from them, in order of definition.
const std::string floorText = "Meet Zoë at Café Noir on Rue Saint-Honoré";
const std::string contextualText = "Meet Zoë at Café Noir, Rue Saint-Honoré";
// The first 8 characters only mark the kind of outcome; the test compares the rest, wrapped as a
// network error.
const std::string unresolved = "failure:soniox first-winner unresolved — parked";

// With sidecar text the retry settles by a completion, without it by a claim, and cancelled or
// Groq dispositions make no call. In ServerWinnerPicksTheOtherSidecar the checkpoint names the
// floor, so the floor text is sent without classification; the server answers "completed" with the
// fingerprint of the contextual text, and that text is delivered although it was never sent. A
// fingerprint that fits neither sidecar parks the take, as does an answer that leaves the winner
// open.
const CheckpointCase checkpointCases[] = {
    {"NoFolderReplaysWithoutRealtimeCalls", std::nullopt, false, std::nullopt, std::nullopt, {}, {}, "replay", {}},
    {"LeftoverMarkerClaimsFirstAndReplaysOnFallbackClaimed", std::nullopt, true, std::nullopt, std::nullopt,
     {state("groq_fallback_claimed")}, {}, "replay", {claimBody()}},
    {"LeftoverMarkerClaimMissingReplays", std::nullopt, true, std::nullopt, std::nullopt, {state("missing")}, {},
     "replay", {claimBody()}},
    {"ClaimCompletedWithoutSidecarParks", std::nullopt, true, std::nullopt, std::nullopt, {state("completed")}, {},
     unresolved, {claimBody()}},
    {"ClaimPendingWithoutSidecarParks", std::nullopt, true, std::nullopt, std::nullopt,
     {state("soniox_result_pending")}, {}, unresolved, {claimBody()}},
    {"ClaimUnreadableAnswerParks", std::nullopt, true, std::nullopt, std::nullopt,
     {SonioxScriptedReply::json(500, "{}")}, {}, unresolved, {claimBody()}},
    {"BlankFloorSidecarClaimsWithTheCheckpointsProviderError",
     checkpointJSON(SonioxTerminalDisposition::streaming, std::nullopt, SonioxProviderErrorType::unknown), false,
     std::string("  \n"), std::nullopt, {state("groq_fallback_claimed")}, {}, "replay", {claimBody("unknown")}},
    {"UndecodableCheckpointSettlesNeverReplaysPlainly", std::string("{\"terminal\": [1,"), false, floorText,
     std::nullopt, {}, {state("completed", SonioxFingerprint::hex(floorText))}, "deliver:" + floorText,
     {completeBody(floorText)}},
    {"UserCancelledIsParkedWithoutCalls", checkpointJSON(SonioxTerminalDisposition::userCancelled), true, floorText,
     std::nullopt, {}, {}, "failure:soniox take is not replayable (cancelled)", {}},
    {"FellBackToGroqReplaysEvenWithMarker", checkpointJSON(SonioxTerminalDisposition::fellBackToGroq), true,
     floorText, std::nullopt, {}, {}, "replay", {}},
    {"RoutedToGroqBatchReplays", checkpointJSON(SonioxTerminalDisposition::routedToGroqBatch), false, std::nullopt,
     std::nullopt, {}, {}, "replay", {}},
    {"NamedContextualSidecarIsSentAsContextual",
     checkpointJSON(SonioxTerminalDisposition::finalizedSoniox, std::string(SonioxSidecarName::contextual)), true,
     floorText, contextualText, {}, {state("completed", SonioxFingerprint::hex(contextualText))},
     "deliver:" + contextualText, {completeBody(contextualText, "contextual")}},
    {"NamedFloorSidecarIsSentWithoutClassification",
     checkpointJSON(SonioxTerminalDisposition::finalizedSoniox, std::string(SonioxSidecarName::floor)), true,
     floorText, contextualText, {}, {state("completed", SonioxFingerprint::hex(floorText))}, "deliver:" + floorText,
     {completeBody(floorText)}},
    {"EqualSidecarsAreContextual",
     checkpointJSON(SonioxTerminalDisposition::deferredToRecovery, std::string(SonioxSidecarName::floor)), false,
     floorText, floorText, {}, {state("completed")}, "deliver:" + floorText, {completeBody(floorText, "contextual")}},
    {"ServerWinnerPicksTheOtherSidecar",
     checkpointJSON(SonioxTerminalDisposition::lostRace, std::string(SonioxSidecarName::floor)), false, floorText,
     contextualText, {}, {state("completed", SonioxFingerprint::hex(contextualText))}, "deliver:" + contextualText,
     {completeBody(floorText)}},
    {"WinnerMatchingNoSidecarParks", checkpointJSON(SonioxTerminalDisposition::finalizedSoniox), false, floorText,
     std::nullopt, {}, {state("completed", "0000000000000000")}, "failure:soniox winner sidecar missing — parked",
     {completeBody(floorText)}},
    {"CompletionFallbackClaimedReplays", checkpointJSON(SonioxTerminalDisposition::sonioxAlreadyComplete), false,
     floorText, std::nullopt, {}, {state("groq_fallback_claimed")}, "replay", {completeBody(floorText)}},
    {"CompletionPendingParks", checkpointJSON(SonioxTerminalDisposition::admittedCompleted), false, floorText,
     std::nullopt, {}, {state("soniox_result_pending")}, unresolved, {completeBody(floorText)}},
    {"CompletionRetryableParks", checkpointJSON(SonioxTerminalDisposition::streaming), true, floorText, std::nullopt,
     {}, {SonioxScriptedReply::json(503, R"({"ok":false,"retryable":true})")}, unresolved, {completeBody(floorText)}},
};

// Each row runs as a test of its own with a new fixture, so calls, failures and runs start empty.
class CheckpointRoadTest : public DurableRetryTest, public ::testing::WithParamInterface<CheckpointCase> {};

TEST_P(CheckpointRoadTest, TakesTheRoadTheCheckpointAndTheServerChoose) {
    const auto& c = GetParam();
    services->folder = {c.checkpoint, c.attempted, c.floor, c.contextual};
    if (!c.claimReplies.empty()) soniox.script(SonioxCallKind::claimFallback, c.claimReplies);
    if (!c.completeReplies.empty()) soniox.script(SonioxCallKind::complete, c.completeReplies);

    controller->retryDurable(work());
    // Parked takes stop before operation discovery, so besides the one failure there must be
    // neither a discovery call nor a run.
    if (c.outcome.starts_with("failure:")) {
        settle();
        EXPECT_THAT(failures(), ElementsAre(ScrivetError::network(c.outcome.substr(8)).text()));
        EXPECT_EQ(services->runCount(), 0u);
        EXPECT_THAT(functions.discoveryCalls(), IsEmpty());
    } else {
        const auto run = awaitRun();
        ASSERT_TRUE(run) << "no run started; failures: " << ::testing::PrintToString(failures());
        if (c.outcome == "replay") {
            EXPECT_EQ(run->run.kind, MacDurableRetryRun::Kind::recovered);
            EXPECT_EQ(run->run.operationNamespace, "short");
            ASSERT_TRUE(run->run.input.requestContext);
            EXPECT_TRUE(run->run.input.requestContext->isRetryReplay);
        } else {
            // "deliver:" is also 8 characters long. Delivered text skips transcription: the run
            // gets the settled sidecar text as its raw text, and the language comes from the
            // recipe's single entry.
            EXPECT_EQ(run->run.kind, MacDurableRetryRun::Kind::pretranscribed);
            EXPECT_EQ(run->run.raw, c.outcome.substr(8));
            EXPECT_EQ(run->run.effectiveLanguage, "en");
        }
        // The scripted stream stays open until it is finished here, and the retry would go on
        // waiting for events. An end without any result is not recorded as a failure.
        run->continuation.finish();
        settle();
        EXPECT_THAT(failures(), IsEmpty());
        // Delivered text needs the discovery as much as a replay does, and both ask once.
        EXPECT_EQ(functions.discoveryCalls().size(), 1u);
    }
    // Bodies are compared parsed, so their spacing does not matter. Comparing the whole list also
    // catches an extra call, a wrong order or an unexpected field.
    std::vector<Json> wire;
    for (const auto& call : sonioxCalls()) wire.push_back(parseJson(call.request.body));
    EXPECT_EQ(wire, c.wire);
    EXPECT_THAT(controller->durableRetryTakeIDs(), IsEmpty());
    EXPECT_TRUE(controller->state.value().is<TakeState::Idle>()) << "a retry without a result shows nothing";
}

// The row names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Checkpoints, CheckpointRoadTest, ::testing::ValuesIn(checkpointCases),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

// --- The run: whole file or chunks, policy version, language ----------------------------------------

struct RunCase {
    const char* name;
    // The length of the rebuilt audio, at 16000 samples per second.
    std::size_t samples;
    std::optional<DurableChunkingPolicySnapshot> policy;
    MacDurableRetryRun::Kind kind;
    // Checked for chunked runs only; in the whole-file rows it has no effect.
    std::int64_t version;
    // Empty braces mean the default parameters, which a whole-file run must carry too.
    ChunkedTranscriptionParameters parameters;
};

// The gate of 10 seconds is set low on purpose: the row with 30 seconds of audio would be chunked
// if the gate of an unusable policy were still obeyed.
DurableChunkingPolicySnapshot invalidVersionOnePolicy() {
    DurableChunkingPolicySnapshot policy;
    policy.version = 1;
    policy.minChunkSeconds = 120; // above the maximum: not a usable policy
    policy.shortDictationGateSeconds = 10;
    return policy;
}
// Changes the gate alone, so the policy stays usable and its parameters can be dereferenced in the
// table; the version remains the default, which its row expects to be 2.
DurableChunkingPolicySnapshot shortGatePolicy() {
    DurableChunkingPolicySnapshot policy;
    policy.shortDictationGateSeconds = 30;
    return policy;
}

// The gate itself still counts as short. Without a policy, 960000 samples are exactly 60 seconds
// and stay one file, while 960001 are chunked. With the recorded gate of 30 seconds, 480001
// samples are already chunked. An unusable policy lends only its version; gate and parameters come
// from the defaults.
const RunCase runCases[] = {
    {"ExactlyTheGateIsOneFile", 60 * 16000, std::nullopt, MacDurableRetryRun::Kind::recovered, 2, {}},
    {"OneSampleMoreIsChunked", 60 * 16000 + 1, std::nullopt, MacDurableRetryRun::Kind::recoveredChunked, 2, {}},
    {"InvalidPolicyChunksWithDefaultsAndItsOwnVersion", 60 * 16000 + 1, invalidVersionOnePolicy(),
     MacDurableRetryRun::Kind::recoveredChunked, 1, {}},
    {"InvalidPolicysGateIsNotUsed", 30 * 16000, invalidVersionOnePolicy(), MacDurableRetryRun::Kind::recovered, 1, {}},
    {"RecordedPolicysGateDecides", 30 * 16000 + 1, shortGatePolicy(), MacDurableRetryRun::Kind::recoveredChunked, 2,
     *shortGatePolicy().parameters()},
};

class RetryRunTest : public DurableRetryTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RetryRunTest, ChoosesTheRunFromTheRecoveredLength) {
    const auto& c = GetParam();
    // Only the rebuilt samples change length. The WAV bytes of the work stay at one second, so a
    // choice made from them would fail the chunked rows.
    services->samples.assign(c.samples, 0.05f);
    auto w = work();
    w.request.chunkingPolicy = c.policy;
    controller->retryDurable(w);
    const auto run = awaitRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->run.kind, c.kind);
    EXPECT_EQ(run->run.parameters, c.parameters);
    // The two kinds take their audio from different places: a chunked run gets the rebuilt
    // samples, a whole-file run the original WAV bytes.
    if (c.kind == MacDurableRetryRun::Kind::recoveredChunked) {
        EXPECT_EQ(run->run.chunkingPolicyVersion, c.version);
        ASSERT_TRUE(run->run.samples);
        EXPECT_EQ(run->run.samples->size(), c.samples);
    } else {
        EXPECT_EQ(run->run.input.wav, w.wav);
    }
    run->continuation.finish();
    settle();
    EXPECT_THAT(failures(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, RetryRunTest, ::testing::ValuesIn(runCases),
                         [](const auto& testParam) { return std::string(testParam.param.name); });

// A recipe with exactly one language passes it on. Two languages leave the choice open and none
// gives no hint, so both fall back to "en".
TEST_F(DurableRetryTest, DeliveredTextRunsThePostStageInTheRecipesOnlyLanguage) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"fr"}, "fr"}, {{"fr", "de"}, "en"}, {{}, "en"}};
    services->folder = {checkpointJSON(SonioxTerminalDisposition::finalizedSoniox), false, floorText, std::nullopt};
    for (const auto& [languages, expected] : cases) {
        auto w = work();
        w.recipe.languages = languages;
        // Runs add up over the loop, so awaitRun would return the previous one at once; only a
        // higher count proves a new run.
        const auto before = services->runCount();
        controller->retryDurable(w);
        ASSERT_TRUE(runUntil([&] { return services->runCount() > before; }));
        const auto run = services->lastRun();
        EXPECT_EQ(run.run.kind, MacDurableRetryRun::Kind::pretranscribed);
        EXPECT_EQ(run.run.effectiveLanguage, expected) << ::testing::PrintToString(languages);
        // Ended before the next round, because every round uses the same take ID and a newer retry
        // would supersede this one.
        run.continuation.finish();
        settle();
    }
}

// --- Outcomes ---------------------------------------------------------------------------------------

TEST_F(DurableRetryTest, ACompletedResultIsRecordedAndReachesTheHistory) {
    // The partial event must leave no trace: exactly one result is recorded, with the raw text
    // ahead of the cleaned one and the bias terms taken from the trace. The history gets the
    // cleaned text.
    controller->retryDurable(work());
    auto run = awaitRun();
    ASSERT_TRUE(run);
    auto result = ControllerHarness::result("Meet Zoë at Café Noir.", "meet zoe at cafe noir");
    result.biasTrace = BiasTrace{};
    result.biasTrace->promptTerms = {"Zoë"};
    result.biasTrace->hintTerms = {"Café Noir"};
    result.language = "en";
    run->continuation.yield(PipelineEvent::partial("meet"));
    run->continuation.yield(PipelineEvent::completed(result));
    run->continuation.finish();
    settle();
    ASSERT_EQ(durability->results.size(), 1u);
    EXPECT_EQ(durability->results[0],
              (MacDurableResult{"meet zoe at cafe noir", "Meet Zoë at Café Noir.", true, "en", {"Zoë"}, {"Café Noir"}}));
    EXPECT_EQ(durability->count("clip", retryTakeID), 1);
    EXPECT_THAT(failures(), IsEmpty());
    const auto rows = store->history.value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cleaned, "Meet Zoë at Café Noir.");
    EXPECT_EQ(controller->state.value(), TakeState::saved("Finished — saved in History"));
    EXPECT_THAT(finishing->insertions, IsEmpty()) << "a background retry never inserts";
    const auto discovery = functions.discoveryCalls();
    ASSERT_EQ(discovery.size(), 1u);
    EXPECT_EQ(discovery[0].header("Authorization"), std::optional<std::string>("Bearer access"))
        << "the owner's session token";
}

// Silence is an outcome, not an error: the take is deleted once, and nothing is left to retry.
TEST_F(DurableRetryTest, NoSpeechDeletesTheTakeAndItsRowWithoutAFailure) {
    controller->retryDurable(work());
    auto run = awaitRun();
    ASSERT_TRUE(run);
    run->continuation.yield(PipelineEvent::noSpeech());
    run->continuation.finish();
    settle();
    EXPECT_EQ(durability->count("delete", retryTakeID), 1);
    EXPECT_THAT(failures(), IsEmpty());
    EXPECT_TRUE(durability->results.empty());
}

TEST_F(DurableRetryTest, AnAutomaticTransformAppliesOnlyOutsideTheSlate) {
    int transforms = 0;
    // Captures the counter by reference, which holds because each round settles before the test
    // returns. The token provider has to be there, since a durable transform runs for the take's
    // owner.
    controller->setAutoTransforms({.applyDurable = [&](const std::string& text, const std::optional<DestinationContext>&,
                                                       const DurableTakeRequestSnapshot::PostCleanupTransform&,
                                                       const std::shared_ptr<OwnerBoundTokenProvider>& tokens,
                                                       CancelToken) {
        ++transforms;
        EXPECT_TRUE(tokens);
        return "transformed: " + text;
    }});
    for (const bool slateDestination : {false, true}) {
        auto w = work();
        // An empty transform is enough to ask for one; the scripted callback ignores its content.
        w.recipe.autoApplyTransform = DurableTakeRequestSnapshot::PostCleanupTransform{};
        if (slateDestination) w.recipe.destination = MacDurableRecipe::Slate{Uuid::random()};
        const auto before = services->runCount();
        controller->retryDurable(w);
        ASSERT_TRUE(runUntil([&] { return services->runCount() > before; }));
        auto run = services->lastRun();
        run.continuation.yield(PipelineEvent::completed(ControllerHarness::result("Done.")));
        run.continuation.finish();
        settle();
        EXPECT_EQ(durability->results.back().cleaned, slateDestination ? "Done." : "transformed: Done.");
    }
    // Counts over both rounds, so the Slate take did not merely drop a transformed text: the
    // callback was never called for it.
    EXPECT_EQ(transforms, 1);
}

// --- Failures ---------------------------------------------------------------------------------------

TEST_F(DurableRetryTest, RefusedAdmissionRecordsAPermanentFailureAndStartsNothing) {
    struct Refusal {
        const char* name;
        // Runs after the work is built and before the retry, so it can spoil the work, the
        // durability or the controller itself.
        std::function<void(DurableRetryTest&, MacDurableWork&)> arrange;
    };
    const Refusal refusals[] = {
        {"drain off", [](DurableRetryTest& t, MacDurableWork&) { t.durability->enabled = false; }},
        {"signed out", [](DurableRetryTest& t, MacDurableWork&) {
             // The controller is built again after the sign-out, so it starts without an account.
             t.signOut();
             t.makeController(true);
         }},
        {"another owner", [](DurableRetryTest&, MacDurableWork& w) { w.identity.ownerID = "user-2"; }},
        {"dictionary undecodable", [](DurableRetryTest&, MacDurableWork& w) { w.dictionaryData = "{\"entries\": 7"; }},
    };
    for (const auto& refusal : refusals) {
        // Empties the record of the previous round, whose failure would otherwise be counted
        // again.
        durability->calls.clear();
        durability->callTakeIDs.clear();
        auto w = work();
        refusal.arrange(*this, w);
        controller->retryDurable(w);
        // Checked without settling: the refusal is recorded before retryDurable returns, and no
        // task is started for it.
        EXPECT_THAT(failures(), ElementsAre("immutable retry recipe unavailable")) << refusal.name;
        EXPECT_THAT(controller->durableRetryTakeIDs(), IsEmpty()) << refusal.name;
        EXPECT_EQ(controller->activeTaskCount(), 0u) << refusal.name;
        // Undoes whatever the round arranged, so each refusal has a single cause. Signing in comes
        // before the new controller, as it does for the sign-out above.
        durability->enabled = true;
        signIn();
        makeController(true);
    }
    EXPECT_EQ(services->runCount(), 0u);
}

TEST_F(DurableRetryTest, FailuresBeforeTheRunAreRecordedAsThey) {
    // Thrown by the scripted rebuild; the error's own text must reach the record unchanged, and
    // the log line kept for conflicts must not appear.
    services->audioError = std::make_exception_ptr(ScrivetError::invalidAudio("durable capture is no longer available"));
    controller->retryDurable(work());
    settle();
    EXPECT_THAT(failures(), ElementsAre(ScrivetError::invalidAudio("durable capture is no longer available").text()));
    EXPECT_THAT(logSink->messages("capture"),
                ::testing::Not(::testing::Contains("recovery conflict is retryable: server ASR family differs or is unconfirmed")));

    // Cleared so that the missing outbox handle is the only cause left for the second failure.
    services->audioError = nullptr;
    durability->calls.clear();
    auto w = work();
    w.outboxHandle = nullptr;
    controller->retryDurable(w);
    settle();
    EXPECT_THAT(failures(), ElementsAre(ScrivetError::network("durable retry state is unavailable").text()));
}

TEST_F(DurableRetryTest, AConflictTheServerCannotConfirmIsRecordedAsRetryableWithItsLine) {
    controller->retryDurable(work());
    auto run = awaitRun();
    ASSERT_TRUE(run);
    // Scripted only after the run has started. The discovery before the run is thus answered
    // normally, and the 500 meets the one that follows the conflict, where the server's ASR family
    // would have to be confirmed.
    functions.scriptDiscovery({FunctionReply::status(500, "{}")});
    run->continuation.finish(std::make_exception_ptr(ASRHTTPFailure(422, R"({"error":"operation_conflict"})")));
    settle();
    EXPECT_THAT(failures(), ElementsAre(ScrivetError::network("recovery could not confirm the server's ASR family").text()));
    EXPECT_THAT(logSink->messages("capture"),
                ::testing::Contains("recovery conflict is retryable: server ASR family differs or is unconfirmed"));
}

// Losing the commit is not a failure of the take: even a completed result is dropped, and neither
// an outcome nor a history row is written.
TEST_F(DurableRetryTest, ALostCommitEndsTheRetryWithNothingRecorded) {
    durability->commitUntil = 2; // before and after the audio; the first event is refused
    controller->retryDurable(work());
    auto run = awaitRun();
    ASSERT_TRUE(run);
    run->continuation.yield(PipelineEvent::completed(ControllerHarness::result("Never delivered.")));
    run->continuation.finish();
    settle();
    EXPECT_EQ(durability->outcomes(), 0);
    EXPECT_TRUE(store->history.value().empty());
}

// --- Supersession and cancellation --------------------------------------------------------------------

TEST_F(DurableRetryTest, ANewerRetrySupersedesTheOlderWhoseCleanUpLeavesItsEntry) {
    controller->retryDurable(work());
    auto first = awaitRun();
    ASSERT_TRUE(first);
    // The same take ID again, which is what makes this retry replace the first. The first stream
    // is never finished, so only the cancellation can end the older retry.
    controller->retryDurable(work());
    ASSERT_TRUE(runUntil([&] { return services->runCount() == 2; }));
    // The older retry was cancelled: it ends without recording, and its clean-up keeps the newer entry.
    ASSERT_TRUE(runUntil([&] { return controller->activeTaskCount() == 1; }));
    EXPECT_THAT(controller->durableRetryTakeIDs(), ElementsAre(retryTakeID));
    EXPECT_EQ(durability->outcomes(), 0);

    // The newer retry must still work after the older one has cleaned up, and its result is the
    // only one recorded.
    auto second = services->lastRun();
    second.continuation.yield(PipelineEvent::completed(ControllerHarness::result("Second.")));
    second.continuation.finish();
    settle();
    EXPECT_EQ(durability->results.size(), 1u);
    EXPECT_THAT(controller->durableRetryTakeIDs(), IsEmpty());
}

TEST_F(DurableRetryTest, CancellingTheTakeInAnyCaseStopsItsRetryWithNothingRecorded) {
    controller->retryDurable(work());
    ASSERT_TRUE(awaitRun());
    // Read while the retry is running, so the comparison at the end covers the cancellation alone.
    const auto generation = controller->generation();
    std::string upper = retryTakeID;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    // Digits and dashes stay as they are.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    controller->cancelDurableTake(upper);
    settle();
    EXPECT_THAT(controller->durableRetryTakeIDs(), IsEmpty());
    EXPECT_EQ(durability->outcomes(), 0);
    EXPECT_EQ(controller->generation(), generation) << "not the foreground take: nothing else changes";
}

// The stream is left open and the take is not cancelled by ID, so the fence alone has to stop the
// retry and clear its entry.
TEST_F(DurableRetryTest, TheSignOutFenceEndsARunningRetryWithNothingRecorded) {
    controller->retryDurable(work());
    ASSERT_TRUE(awaitRun());
    controller->fenceAndPurgeDurability();
    settle();
    EXPECT_THAT(controller->durableRetryTakeIDs(), IsEmpty());
    EXPECT_EQ(durability->outcomes(), 0);
}

} // namespace
} // namespace scrivet::test
