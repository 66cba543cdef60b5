// The durable replay: a stored request sent again byte for byte, or answered from the outbox.

#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/OutboxFakes.hpp"

#include <gmock/gmock.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::FunctionReply;

// The letters in this lowercase UUID matter: uppercasing it yields a different string, which the
// test of who may replay uses as another spelling of the same take.
const std::string takeID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// Folds the way a call ends into one comparable string, so a test can check the kind of failure
// and its detail in a single expectation. An exception of a type not caught here escapes and fails
// the test.
template <class F>
std::string outcomeOf(F&& call) {
    try {
        call();
        return "success";
    } catch (const ASRPermanentTransportFailure& failure) {
        return "permanent: " + failure.message;
    } catch (const ASRHTTPFailure& failure) {
        return "http " + std::to_string(failure.status);
    } catch (const ScrivetError& error) {
        return error.text();
    }
}

// A stored request whose recipe is sound.
DurableASRReplayArtifacts recipe(std::string upload, std::string contentType = "audio/wav",
                                 std::string kind = "chunk/2/biased", std::optional<std::string> prompt = "Zoë",
                                 std::optional<std::string> language = "en",
                                 std::optional<std::vector<std::string>> terms = std::vector<std::string>{"a/b"}) {
    // Everything derived below comes from the same arguments, so the recipe agrees with itself. A
    // test that changes a digested field afterwards must recompute the digest or expect the replay
    // to be refused.
    DurableASRReplayArtifacts artifacts;
    auto& s = artifacts.request;
    s.takeID = takeID;
    s.operationKind = kind;
    // The result is dereferenced unchecked, so the kind passed in has to be one that normalizes.
    // Tests that need a bad kind put it in after the recipe is built.
    s.operationID = *ASRRequestIdentity::operationID(takeID, kind);
    s.contentType = contentType;
    s.engine = "groq";
    s.language = language;
    s.prompt = prompt;
    s.promptTerms = terms;
    s.temperature = 0.0;
    s.durationMs = 1000;
    s.localDay = "2026-12-12";
    // The digest binds the audio to the settings it was sent with: content type, engine, language,
    // prompt, temperature, duration, day and kind. The prompt terms are not among its inputs.
    s.inputDigest = *ASRRequestIdentity::inputDigest(upload, contentType, "groq", language, prompt, 0.0, 1000,
                                                     s.localDay, kind);
    s.uploadSHA256 = DurableTakeOutboxStore::contentHash(upload);
    s.uploadRelativePath = "requests/" + s.uploadSHA256 + ".upload";
    // Moved last, because the digest and the content hash above still read the upload.
    artifacts.upload = std::move(upload);
    return artifacts;
}

class BackendReplayTest : public ::testing::Test {
protected:
    // Builds a new provider on each call, so a replay in these tests can rely only on the stored
    // artifacts, the context and the shared collaborators, not on anything an earlier provider
    // instance remembered.
    BackendProvider provider() { return BackendProvider({functions.baseURL(), "anon"}, tokens, client, clock); }

    // A null outbox means the fixture's handle, so this helper cannot produce a context without an
    // outbox; a test that wants one clears the field afterwards.
    ASRTakeRequestContext context(bool durable = true, std::shared_ptr<DurableTakeOutboxHandle> outbox = nullptr) {
        ASRTakeRequestContext::Options options;
        options.durabilityEnabled = durable;
        options.outbox = outbox ? outbox : handle;
        return ASRTakeRequestContext(takeID, "2026-12-12", options);
    }
    ASRTakeRequestContext replayContext() { return context().preparingForRetryReplay({}); }

    // Members are initialized in declaration order: the backend has to precede the functions that
    // take a reference to it, and the store has to precede the handle built on it.
    test::TestBackend backend;
    test::TestFunctionsBackend functions{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
    ManualClock clock;
    std::shared_ptr<test::FakeOutboxStore> store = std::make_shared<test::FakeOutboxStore>();
    std::shared_ptr<test::FakeOutboxHandle> handle = std::make_shared<test::FakeOutboxHandle>(store);
};

// Makes a real transcription first and replays what the outbox kept of it, so the comparison is
// between two requests that were actually sent, not between a request and a handwritten
// expectation.
TEST_F(BackendReplayTest, AReplaySendsTheIdenticalRequestAgain) {
    // The first request, as the upload sent it and the outbox recorded it.
    TranscriptionOptions options;
    options.engine = TranscriptionEngine::parakeet;
    options.language = "";
    options.prompt = "";
    options.temperature = 0.3;
    options.requestContext = context();
    options.operationKind = "chunk/2/unbiased";
    options.promptTerms = {"Zoë", "K8s/Helm"};
    // 4 + 40 + 3200 = 3244 bytes. The run of zero bytes would expose any step that treats the
    // upload as a C string and stops at the first one.
    std::string wav = std::string("RIFF") + std::string(40, '\0') + std::string(3200, '\x11');
    provider().transcribe(wav, options);
    // Checkpoints can still be pending when the call returns, so the store is read only after they
    // have settled.
    handle->waitForPendingCheckpoints();
    ASSERT_EQ(store->requests.size(), 1u);
    // The two empty optionals are the checkpointed result and the received response. With either
    // present the replay could answer from the outbox and there would be no second request to
    // compare.
    const DurableASRReplayArtifacts artifacts{store->requests[0], store->uploads[0], std::nullopt, std::nullopt};

    functions.scriptTranscribe({FunctionReply::transcript("again")});
    EXPECT_EQ(provider().replayDurableTranscription(artifacts, replayContext()).text, "again");
    const auto calls = functions.transcribeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].parts, calls[0].parts);
    for (auto name : {"X-Take-Id", "X-Operation-Id", "X-Input-Digest", "X-Operation-Kind", "apikey"})
        EXPECT_EQ(calls[1].request.header(name), calls[0].request.header(name)) << name;
    // The boundary is made anew for each request, which is why the raw bodies cannot be compared
    // directly.
    EXPECT_NE(calls[1].boundary, calls[0].boundary);
    // Byte for byte the same body once the boundaries are swapped.
    std::string body = calls[1].request.body;
    // The search resumes after the inserted boundary, so replaced text is not scanned again.
    for (std::size_t at = body.find(calls[1].boundary); at != std::string::npos;
         at = body.find(calls[1].boundary, at + calls[0].boundary.size()))
        body.replace(at, calls[1].boundary.size(), calls[0].boundary);
    EXPECT_EQ(body, calls[0].request.body);
    // A replay goes through the same three checkpoints as a first upload, so the sequence appears
    // twice under one operation kind.
    EXPECT_EQ(store->events(),
              (std::vector<std::string>{"begin chunk/2/unbiased", "response chunk/2/unbiased", "result chunk/2/unbiased",
                                        "begin chunk/2/unbiased", "response chunk/2/unbiased", "result chunk/2/unbiased"}));
}

TEST_F(BackendReplayTest, TheFormFollowsTheStoredRecipe) {
    auto artifacts = recipe("fLaC-bytes", "audio/flac", "short/biased", "", "", std::nullopt);
    artifacts.request.engine = "GROQ"; // sent as stored
    // The engine's spelling is part of the digest. Without this recomputation the recipe would
    // still carry the digest for "groq" and be refused as corrupt before any form was built.
    artifacts.request.inputDigest = *ASRRequestIdentity::inputDigest(artifacts.upload, "audio/flac", "GROQ", "", "",
                                                                     0.0, 1000, "2026-12-12", "short/biased");
    provider().replayDurableTranscription(artifacts, replayContext());
    const auto call = functions.transcribeCalls().at(0);
    EXPECT_EQ(call.field("provider"), "GROQ");
    // Empty and absent values differ by field: an empty language is still sent, an empty prompt is
    // left out, and absent terms become an empty JSON array.
    EXPECT_EQ(call.field("language"), "");
    EXPECT_FALSE(call.field("prompt"));
    EXPECT_EQ(call.field("prompt_terms"), "[]");
    ASSERT_TRUE(call.file());
    EXPECT_EQ(call.file()->filename, "audio.flac");
    EXPECT_EQ(call.file()->contentType, "audio/flac");

    // The filename extension comes from the content type, and the alternative WAV type also maps
    // to audio.wav.
    auto wav = recipe("wav-bytes", "audio/x-wav");
    provider().replayDurableTranscription(wav, replayContext());
    EXPECT_EQ(functions.transcribeCalls().at(1).file()->filename, "audio.wav");
}

// Each case breaks one precondition of the context while the recipe's content stays sound. All of
// them must end in the same error, with nothing sent and nothing recorded.
TEST_F(BackendReplayTest, OnlyAPreparedDurableReplayOfThisTakeMayReplay) {
    const auto artifacts = recipe("upload");
    auto upperTake = artifacts;
    // The take ID is compared as an exact string, so the same UUID in capitals counts as another
    // take.
    upperTake.request.takeID = Text::uppercased(takeID);
    auto noStore = std::make_shared<test::FakeOutboxHandle>(nullptr);
    ASRTakeRequestContext withoutOutbox = replayContext();
    // Cleared on the finished replay context, since the helper would replace a null outbox with
    // the fixture's handle.
    withoutOutbox.outbox = nullptr;
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"not a replay", [&] { provider().replayDurableTranscription(artifacts, context()); }},
        {"not durable", [&] { provider().replayDurableTranscription(artifacts, context(false).preparingForRetryReplay({})); }},
        {"another spelling of the take", [&] { provider().replayDurableTranscription(upperTake, replayContext()); }},
        {"no outbox", [&] { provider().replayDurableTranscription(artifacts, withoutOutbox); }},
        {"no prepared store", [&] {
             auto replay = context(true, noStore);
             // The flag is set by hand, so this context claims to be a replay while its outbox
             // handle has no store behind it. The flag alone must not be enough.
             replay.isRetryReplay = true;
             provider().replayDurableTranscription(artifacts, replay);
         }},
    };
    for (const auto& [what, call] : cases)
        EXPECT_EQ(outcomeOf(call), "invalidAudio(\"exact ASR replay requires a prepared durable context\")") << what;
    EXPECT_TRUE(functions.transcribeCalls().empty());
    EXPECT_TRUE(store->events().empty());
}

TEST_F(BackendReplayTest, ACorruptRecipeIsNeverSent) {
    struct Case {
        std::string what;
        std::function<void(DurableASRReplayArtifacts&)> damage;
    };
    // Each entry damages a different part of the recipe. The flipped bit turns "upload bytes" into
    // "upmoad bytes", which has the same length, so only the content can reveal it. The changed
    // prompt leaves the upload hash valid, so the input digest has to catch it. The swapped
    // operation ID is well formed but belongs to another kind.
    const std::vector<Case> cases = {
        {"a flipped upload byte", [](auto& a) { a.upload[2] ^= 1; }},
        {"a digest of another prompt", [](auto& a) { a.request.prompt = "other"; }},
        {"an operation ID of another kind", [](auto& a) { a.request.operationID = *ASRRequestIdentity::operationID(takeID, "short/biased"); }},
        {"a kind that does not normalize", [](auto& a) { a.request.operationKind = "bad kind"; }},
        {"a NaN temperature", [](auto& a) { a.request.temperature = std::nan(""); }},
        {"a bad local day", [](auto& a) { a.request.localDay = "2026-13-01"; }},
    };
    for (const auto& c : cases) {
        // A fresh recipe for each case keeps one kind of damage from hiding the next.
        auto artifacts = recipe("upload bytes");
        c.damage(artifacts);
        EXPECT_EQ(outcomeOf([&] { provider().replayDurableTranscription(artifacts, replayContext()); }),
                  "invalidAudio(\"persisted ASR replay recipe is corrupt\")")
            << c.what;
    }
    EXPECT_TRUE(functions.transcribeCalls().empty());
    EXPECT_TRUE(store->events().empty());
}

TEST_F(BackendReplayTest, StoredResultsAndRepliesAnswerWithoutARequest) {
    auto artifacts = recipe("upload");
    // The upload now contradicts its stored hash, yet the call succeeds: a checkpointed result is
    // returned before the recipe is verified, and without touching the outbox.
    artifacts.upload = "no longer matches";
    artifacts.checkpointedResult = DurableASRResultSnapshot(Transcription{"stored", {}, {}, "en", 1});
    EXPECT_EQ(provider().replayDurableTranscription(artifacts, replayContext()).text, "stored");
    EXPECT_TRUE(store->events().empty());

    artifacts = recipe("upload");
    // A stored reply is parsed like a live one, which trims " received " to "received". Only the
    // result is then recorded, because the operation had already begun and its response was
    // already stored.
    artifacts.receivedResponse = R"({"text":" received "})";
    EXPECT_EQ(provider().replayDurableTranscription(artifacts, replayContext()).text, "received");
    EXPECT_EQ(store->events(), std::vector<std::string>{"result chunk/2/biased"});
    EXPECT_EQ(DurableASRResultSnapshot::decode(store->results.at(0)).text, "received");
    EXPECT_TRUE(functions.transcribeCalls().empty());
}

TEST_F(BackendReplayTest, FailuresAreRecordedAsTheOutboxNeeds) {
    const std::string expired = R"({"error":"operation_result_expired"})";
    // This 410 echoes the operation's identity, so it can be trusted to speak about this
    // operation, and the expiry is recorded.
    functions.scriptTranscribe({FunctionReply::status(410, expired)});
    EXPECT_EQ(outcomeOf([&] { provider().replayDurableTranscription(recipe("u"), replayContext()); }), "http 410");
    EXPECT_EQ(store->events(), (std::vector<std::string>{"begin chunk/2/biased", "expired chunk/2/biased"}));

    // The same status and body without the echo become a permanent failure instead, and no expiry
    // is recorded, since nothing ties the reply to this operation.
    functions.scriptTranscribe({FunctionReply::status(410, expired, FunctionReply::Echo::omit)});
    EXPECT_EQ(outcomeOf([&] { provider().replayDurableTranscription(recipe("u"), replayContext()); }),
              "permanent: durable response operation identity missing");
    functions.scriptTranscribe({FunctionReply::status(200, "not json")});
    EXPECT_EQ(outcomeOf([&] { provider().replayDurableTranscription(recipe("u"), replayContext()); }),
              "decoding(\"transcription response was not JSON\")");
    handle->waitForPendingCheckpoints(); // failed calls do not wait for their begin records
    EXPECT_EQ(store->events().size(), 4u) << "two more begins, nothing else";

    // When the outbox refuses the begin record, its error reaches the caller and the request is
    // not sent, as the unchanged call count shows.
    store->beginError = std::make_exception_ptr(ScrivetError::network("durable operation is not eligible for this retry"));
    const auto sent = functions.transcribeCalls().size();
    EXPECT_EQ(outcomeOf([&] { provider().replayDurableTranscription(recipe("u"), replayContext()); }),
              "network(\"durable operation is not eligible for this retry\")");
    EXPECT_EQ(functions.transcribeCalls().size(), sent);

    store->beginError = nullptr;
    // Here the reply arrives and is stored, but saving the result fails. The caller gets the
    // store's error rather than the text. The single stored response is this one; the earlier 410
    // and non-JSON replies left none.
    store->resultError = std::make_exception_ptr(ScrivetError::invalidAudio("disk full"));
    functions.scriptTranscribe({FunctionReply::transcript("ok")});
    EXPECT_EQ(outcomeOf([&] { provider().replayDurableTranscription(recipe("u"), replayContext()); }),
              "invalidAudio(\"disk full\")");
    EXPECT_EQ(store->responses.size(), 1u) << "the reply stays stored";
}

TEST_F(BackendReplayTest, TheTimeoutFollowsTheStoredUploadSize) {
    // Notes the idle timeout of each request and throws before any connection is made, so the
    // local address is never contacted and the test does not wait.
    struct Recording final : HttpClient {
        std::unique_ptr<HttpResponseStream> open(HttpRequest request, CancelToken) override {
            timeouts.push_back(request.idleTimeout);
            throw TransportError::timedOut();
        }
        std::vector<std::chrono::milliseconds> timeouts;
    };
    auto recording = std::make_shared<Recording>();
    BackendProvider p({"http://127.0.0.1:1", "anon"}, tokens, recording, clock);
    for (std::size_t size : {1'000'000u, 10'000'000u})
        EXPECT_EQ(outcomeOf([&] { p.replayDurableTranscription(recipe(std::string(size, 'a')), replayContext()); }),
                  "timeout");
    // Ten times the bytes raises the timeout from 28 to 90 seconds, so it grows with size but not
    // in proportion. The exact list also shows that a timed-out replay is attempted once per call.
    EXPECT_EQ(recording->timeouts, (std::vector<std::chrono::milliseconds>{28s, 90s}));
}

} // namespace
} // namespace scrivet
