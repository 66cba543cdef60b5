// The functions client on the wire: recognition uploads, the one forced refresh, durable identity,
// echo checks, Retry-After and transport failures, against the loopback test backend (and a fake
// HTTP client where a failure cannot be staged quickly on a socket).

#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Backend/BackendTranscriptionForm.hpp"
#include "ScrivetCore/Groq/GroqClient.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/OutboxFakes.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace scrivet {

namespace {

using namespace std::chrono_literals;
using test::FunctionReply;
using test::MultipartPart;

// Kept in lower case, while the durable context below uses the same ID in upper case. Comparing
// the two shows where the provider normalises the spelling and where it keeps it.
const std::string takeID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// A canonical WAV: 44-byte header, then 16-bit mono PCM at 16 kHz.
std::string canonicalWAV(std::size_t pcmBytes) {
    std::string wav = std::string("RIFF") + std::string(4, '\0') + "WAVEfmt " + std::string(24, '\0') + "data" +
                      std::string(4, '\0');
    // Because 37 is odd, the pattern runs through all 256 byte values before it repeats. The
    // upload therefore contains zeros and line breaks, which a form reader handling text would
    // spoil.
    for (std::size_t i = 0; i < pcmBytes; ++i) wav.push_back(static_cast<char>((i * 37) & 0xff));
    return wav;
}

template <class E, class F>
E errorOf(F&& body) {
    // Returns the caught error by value so that a test can compare it. An error of another type is
    // reported with its message and then thrown on, and a call that throws nothing also ends in an
    // exception, because there is no E to return.
    try {
        body();
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error was thrown: " << other.what();
        throw;
    }
    ADD_FAILURE() << "nothing was thrown";
    throw std::logic_error("nothing thrown");
}

// What a call ended with, as comparable text.
template <class F>
std::string outcomeOf(F&& call) {
    // The first matching handler wins, so the specific types must stand before std::exception. A
    // cancellation has its own text, which keeps it apart from an application error that also
    // means cancelled.
    try {
        call();
        return "success";
    } catch (const ASRPermanentTransportFailure& failure) {
        return "permanent: " + failure.message;
    } catch (const ASRHTTPFailure& failure) {
        std::string text = "http " + std::to_string(failure.status) + " " + failure.body;
        // std::to_string writes a floating-point delay with six decimals, which is why the
        // expected texts say 7.000000.
        if (failure.retryAfter) text += " after " + std::to_string(*failure.retryAfter);
        return text;
    } catch (const ScrivetError& error) {
        return error.text();
    } catch (const CancellationError&) {
        return "cancellation";
    } catch (const std::exception& other) {
        return std::string("other: ") + other.what();
    }
}

// Serves replies (or throws errors) from a list, recording the requests.
class FakeHttpClient final : public HttpClient {
public:
    // The request is recorded before any failure is thrown, so failed attempts count too. Queued
    // failures are used up one per call; once none are left, every call gets the same reply.
    std::unique_ptr<HttpResponseStream> open(HttpRequest request, CancelToken) override {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        if (!failures.empty()) {
            // The pointer is copied out first, since erasing the entry would otherwise destroy the
            // one about to be thrown.
            auto failure = failures.front();
            failures.erase(failures.begin());
            std::rethrow_exception(failure);
        }
        return HttpResponseStream::fromResponse(reply);
    }
    std::mutex mutex;
    std::vector<HttpRequest> requests;
    std::vector<std::exception_ptr> failures;
    HttpResponse reply;
};

// Joins the provider to a loopback functions backend, fake tokens and a fake outbox. A durable
// upload takes its outbox from the request context, not from the provider, so the handle that is
// current when durableContext() runs is the one that records the call. The begin record is made in
// the background, so a test that checks events waits for the handle first, unless the call itself
// is what must have waited.
class BackendProviderTest : public ::testing::Test {
protected:
    // A durable request's begin record holds the handle, so the handle can outlive the fixture:
    // wait for the records here, or they could still be running when the process exits.
    ~BackendProviderTest() override { handle->waitForPendingCheckpoints(); }

    // An empty base means the test backend. Each call builds a new provider, and everything that
    // must last from one to the next, such as token counts and outbox records, sits in the
    // members.
    BackendProvider provider(std::string base = {}) {
        return BackendProvider({base.empty() ? functions.baseURL() : base, "anon-key"}, tokens, client, clock);
    }

    // The day is deliberately not the clock's, so a test can tell whether a request took its local
    // day from the context or from the clock.
    ASRTakeRequestContext durableContext() {
        ASRTakeRequestContext::Options options;
        options.durabilityEnabled = true;
        options.outbox = handle;
        return ASRTakeRequestContext("3F2504E0-4F89-41D3-9A0C-0305E82C3301", "2026-12-12", options);
    }

    // Every field that enters the request identity has a value here, so a test can recompute the
    // identity from the same inputs.
    TranscriptionOptions durableOptions(std::string kind = "short/biased") {
        TranscriptionOptions options;
        options.engine = TranscriptionEngine::parakeet;
        options.language = "en";
        options.prompt = "Kubernetes, Zoë";
        options.temperature = 0.2;
        options.requestContext = durableContext();
        options.operationKind = std::move(kind);
        // A slash, a non-ASCII letter and quotes each need care when the terms are written as
        // JSON.
        options.promptTerms = {"K8s/Helm", "Zoë", "say \"hi\""};
        return options;
    }

    test::TestBackend backend;
    test::TestFunctionsBackend functions{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
    // This is midnight UTC on 1 January 2026, the base for the Retry-After date used further down.
    ManualClock clock{Date{} + std::chrono::seconds(1767225600)};
    std::shared_ptr<test::FakeOutboxStore> store = std::make_shared<test::FakeOutboxStore>();
    std::shared_ptr<test::FakeOutboxHandle> handle = std::make_shared<test::FakeOutboxHandle>(store);
    // 32,000 bytes are 16,000 samples of two bytes, one second at 16 kHz, hence the duration of
    // 1000 ms in the expected forms.
    const std::string wav = canonicalWAV(32000);
};

// --- The frame ---------------------------------------------------------------------------------------

TEST_F(BackendProviderTest, FunctionURLsAddExactlyOneSeparator) {
    // None, one and two trailing slashes must all lead to the same URL.
    for (std::string base : {"https://x.example/base", "https://x.example/base/", "https://x.example/base//"})
        EXPECT_EQ(provider(base).functionURL("transcribe"), "https://x.example/base/functions/v1/transcribe") << base;
    // The path goes into the base's path, never after its query or fragment.
    EXPECT_EQ(provider("https://x.example/base/?tenant=a#top").functionURL("transcribe"),
              "https://x.example/base/functions/v1/transcribe?tenant=a#top");
    // One base lacks a scheme, one has a space in its host and one has an unclosed bracket. Each
    // must give an error instead of a request to some other address.
    for (std::string base : {"backend.example/base", "https://bad host/", "https://[::1/"})
        EXPECT_EQ(errorOf<ScrivetError>([&] { provider(base).functionURL("transcribe"); }),
                  ScrivetError::network("could not build backend function URL"))
            << base;
}

TEST_F(BackendProviderTest, ConsentIsSentWhenGivenAndSafe) {
    auto p = provider();
    EXPECT_FALSE(findHeader(p.functionRequest("POST", "enhance", "t", 1s).headers, "x-ai-consent"));
    std::optional<std::string> consent;
    // The callback is asked again for every request, so the later changes to the variable take
    // effect without setting it anew. An empty answer means no header.
    p.setAIConsentHeaderValue([&] { return consent; });
    EXPECT_FALSE(findHeader(p.functionRequest("POST", "enhance", "t", 1s).headers, "x-ai-consent"));
    consent = "granted";
    const auto headers = p.functionRequest("POST", "enhance", "t", 1s).headers;
    EXPECT_EQ(findHeader(headers, "x-ai-consent"), "granted");
    EXPECT_EQ(findHeader(headers, "apikey"), "anon-key");
    EXPECT_EQ(findHeader(headers, "Authorization"), "Bearer t");
    EXPECT_EQ(findHeader(headers, "User-Agent"), "Scrivet/0.1");
    // The line break would start a second header. The whole consent header is left out rather than
    // cut at the break, and the request is still built.
    consent = "granted\r\nX-Injected: 1";
    EXPECT_FALSE(findHeader(p.functionRequest("POST", "enhance", "t", 1s).headers, "x-ai-consent"));

    // On the wire, for an upload and for an operation action alike.
    consent = "granted";
    p.transcribe(wav, {});
    p.deleteTake(takeID);
    ASSERT_EQ(functions.transcribeCalls().size(), 1u);
    ASSERT_EQ(functions.actionCalls().size(), 1u);
    EXPECT_EQ(functions.transcribeCalls()[0].request.header("x-ai-consent"), "granted");
    EXPECT_EQ(functions.actionCalls()[0].header("x-ai-consent"), "granted");
}

// --- Plain uploads -------------------------------------------------------------------------------------

TEST_F(BackendProviderTest, PlainUploadSendsTheFormAndReadsTheTranscript) {
    functions.scriptTranscribe({FunctionReply::transcript("hello world")});
    TranscriptionOptions options;
    options.engine = TranscriptionEngine::parakeet;
    // Empty values are not treated alike: an empty language is still sent as an empty field, while
    // an empty prompt leaves its field out.
    options.language = "";
    options.prompt = "";
    const Transcription t = provider().transcribe(wav, options);
    EXPECT_EQ(t.text, "hello world");
    ASSERT_EQ(t.segments.size(), 1u);
    EXPECT_EQ(t.segments[0].avgLogprob, -0.25);

    const auto calls = functions.transcribeCalls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    ASSERT_TRUE(call.parsed);
    // The boundary is a fixed prefix followed by an upper-case UUID.
    EXPECT_THAT(call.boundary, ::testing::MatchesRegex("scrivet-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
    EXPECT_EQ(call.request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(call.request.header("apikey"), "anon-key");
    EXPECT_EQ(call.request.header("User-Agent"), "Scrivet/0.1");
    // Without a durable context the upload must not claim an identity, since nothing would record
    // or recover it.
    for (auto name : {"X-Take-Id", "X-Operation-Id", "X-Input-Digest", "X-Operation-Kind"})
        EXPECT_FALSE(call.request.header(name)) << name;
    // The local day comes from the provider's clock, as there is no request context to supply one.
    const std::vector<MultipartPart> expected = {
        {"provider", std::nullopt, std::nullopt, "parakeet"},
        {"language", std::nullopt, std::nullopt, ""},
        {"duration_ms", std::nullopt, std::nullopt, "1000"},
        {"local_day", std::nullopt, std::nullopt, ASRTakeRequestContext::currentLocalDay(clock.now())},
        {"file", "audio.wav", "audio/wav", wav},
    };
    // The comparison covers the order of the parts as well as their content, so the file has to
    // come last.
    EXPECT_EQ(call.parts, expected);
}

TEST_F(BackendProviderTest, PlainUploadNamesTheTakeOnlyWithLatencyMarks) {
    TranscriptionOptions options;
    options.engine = TranscriptionEngine::parakeet;
    // A context alone is not enough to name the take on a plain upload; the latency marks added
    // below are what bring the header in.
    options.requestContext = ASRTakeRequestContext(takeID, "2026-12-12");
    provider().transcribe(wav, options);
    ASRTakeRequestContext::Options marked;
    marked.latencyMarks = std::make_shared<TakeLatencyMarks>(takeID, 1, 0);
    options.requestContext = ASRTakeRequestContext(takeID, "2026-12-12", marked);
    provider().transcribe(wav, options);
    const auto calls = functions.transcribeCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].request.header("X-Take-Id"));
    EXPECT_EQ(calls[1].request.header("X-Take-Id"), takeID);
    EXPECT_FALSE(calls[1].field("prompt_terms"));
    // Although the context has a day of its own, a plain upload uses the clock's day. The durable
    // test below expects the context's day instead.
    EXPECT_EQ(calls[1].field("local_day"), ASRTakeRequestContext::currentLocalDay(clock.now()));
}

TEST_F(BackendProviderTest, LatencyMarksAndNotificationsFollowTheKind) {
    ::setenv("VELMORA_LATENCY_TRACE", "1", 1);
    struct Case {
        std::optional<std::string> kind;
        bool durable;
        std::vector<std::string> marks;
        int stopReady;
    };
    // Chunk kinds use marks of their own that carry the chunk's number, so chunk/3/biased yields a
    // mark ending in 3. The armed stop callback is expected just for the short durable upload, not
    // for chunks nor for an upload without a kind.
    const std::vector<Case> cases = {
        {"short/biased", true, {"asrTaskStarted", "firstUploadByte"}, 1},
        {"chunk/3/biased", true, {"chunkASRTaskStarted 3", "chunkUploadStarted 3"}, 0},
        {"chunk/4/unbiased", false, {"chunkASRTaskStarted 4", "chunkUploadStarted 4"}, 0},
        {std::nullopt, false, {"asrTaskStarted", "firstUploadByte"}, 0},
    };
    for (const auto& c : cases) {
        // A fresh clock per case keeps one upload's marks out of the next one's list.
        auto latency = test::begunLatencyClock();
        int started = 0;
        int stopReady = 0;
        ASRTakeRequestContext::Options contextOptions;
        contextOptions.latencyClock = latency;
        contextOptions.durabilityEnabled = c.durable;
        contextOptions.onASRTaskStarted = [&] { ++started; };
        contextOptions.stopReadinessEnabled = true;
        TranscriptionOptions options;
        options.engine = TranscriptionEngine::parakeet;
        options.operationKind = c.kind;
        options.requestContext = ASRTakeRequestContext(takeID, "2026-12-12", contextOptions);
        // Armed in every case, so a count of zero means that the upload did not trigger it, not
        // that it was missing.
        options.requestContext->armStopASRReady([&] { ++stopReady; });
        provider().transcribe(wav, options);
        EXPECT_EQ(test::uploadMarks(*latency), c.marks) << c.kind.value_or("none");
        // The task-started notice fires once whatever the kind and whether or not the upload is
        // durable.
        EXPECT_EQ(started, 1);
        EXPECT_EQ(stopReady, c.stopReady) << c.kind.value_or("none");
    }
    ::unsetenv("VELMORA_LATENCY_TRACE");
    // The environment variable belongs to the whole process, so it has been removed again before
    // this part. The same kind of upload now leaves the task mark but no upload mark.
    auto latency = test::begunLatencyClock();
    ASRTakeRequestContext::Options contextOptions;
    contextOptions.latencyClock = latency;
    TranscriptionOptions options;
    options.requestContext = ASRTakeRequestContext(takeID, "2026-12-12", contextOptions);
    provider().transcribe(wav, options);
    EXPECT_EQ(test::uploadMarks(*latency), std::vector<std::string>{"asrTaskStarted"}) << "no upload hook without tracing";
}

TEST_F(BackendProviderTest, A401IsRefreshedOnceAndResentWithANewBoundary) {
    for (bool durable : {false, true}) {
        SCOPED_TRACE(durable ? "durable" : "plain");
        backend.clearRequests();
        // The token source outlives each round, so its counts are reset for the check of exactly
        // one refresh.
        tokens->refreshCount = 0;
        tokens->accessCount = 0;
        // The 401 carries no operation echo, and in the durable round that must not stop the
        // refresh.
        functions.scriptTranscribe({FunctionReply::status(401, "{}", FunctionReply::Echo::omit), FunctionReply::transcript("ok")});
        TranscriptionOptions options = durable ? durableOptions() : TranscriptionOptions{};
        options.engine = TranscriptionEngine::parakeet;
        EXPECT_EQ(provider().transcribe(wav, options).text, "ok");
        EXPECT_EQ(tokens->refreshCount, 1);
        const auto calls = functions.transcribeCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].request.header("Authorization"), "Bearer token-1");
        EXPECT_EQ(calls[1].request.header("Authorization"), "Bearer refreshed-1");
        // The form is built anew for the resend: another boundary around the same parts.
        EXPECT_NE(calls[0].boundary, calls[1].boundary);
        EXPECT_EQ(calls[0].parts, calls[1].parts);
        // A durable resend keeps its operation ID, so the server can recognise it as the same
        // operation. In the plain round both values are absent and thus equal.
        EXPECT_EQ(calls[0].request.header("X-Operation-Id"), calls[1].request.header("X-Operation-Id"));
    }
}

TEST_F(BackendProviderTest, ASecond401IsTheCallsFailure) {
    // This one reply answers all four requests of the test.
    functions.scriptTranscribe({FunctionReply::status(401, "denied", FunctionReply::Echo::omit)});
    TranscriptionOptions plain;
    // The same refusal has two types: a plain upload throws the general HTTP error, a durable one
    // the type that can also carry a retry delay.
    EXPECT_EQ(errorOf<ScrivetError>([&] { provider().transcribe(wav, plain); }), ScrivetError::http(401, "denied"));
    EXPECT_EQ(errorOf<ASRHTTPFailure>([&] { provider().transcribe(wav, durableOptions()); }),
              ASRHTTPFailure(401, "denied"));
    // One refresh for each of the two calls, and so two requests for each: four in all.
    EXPECT_EQ(tokens->refreshCount, 2);
    EXPECT_EQ(functions.transcribeCalls().size(), 4u);
}

TEST_F(BackendProviderTest, TokenFailuresEndTheCallWithTheirOwnError) {
    tokens->accessError = std::make_exception_ptr(ScrivetError::missingAPIKey());
    EXPECT_EQ(errorOf<ScrivetError>([&] { provider().transcribe(wav, {}); }), ScrivetError::missingAPIKey());
    EXPECT_EQ(errorOf<ScrivetError>([&] { provider().transcribe(wav, durableOptions()); }), ScrivetError::missingAPIKey());
    EXPECT_TRUE(functions.transcribeCalls().empty());
    // The durable call returned with the token error without waiting for its record, so the test
    // has to wait before it reads the events.
    handle->waitForPendingCheckpoints();
    EXPECT_EQ(store->events(), std::vector<std::string>{"begin short/biased"}) << "the begin record stays";

    // Now the access token works and the refresh fails, so the first request does go out and is
    // answered with a 401.
    tokens->accessError = nullptr;
    tokens->refreshError = std::make_exception_ptr(ScrivetError::cancelled());
    functions.scriptTranscribe({FunctionReply::status(401, "{}", FunctionReply::Echo::omit)});
    EXPECT_EQ(errorOf<ScrivetError>([&] { provider().transcribe(wav, {}); }), ScrivetError::cancelled());
    // One request shows that a failed refresh ends the call without a resend.
    EXPECT_EQ(functions.transcribeCalls().size(), 1u);
}

// --- Durable uploads ------------------------------------------------------------------------------------

TEST_F(BackendProviderTest, DurableUploadCarriesItsIdentityAndIsRecordedThenCheckpointed) {
    functions.scriptTranscribe({FunctionReply::transcript("durable")});
    // Kept in a variable so that the identity below is computed from the same context and fields
    // as the upload's.
    const auto options = durableOptions();
    EXPECT_EQ(provider().transcribe(wav, options).text, "durable");
    handle->waitForPendingCheckpoints();

    const auto calls = functions.transcribeCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The identity covers the take, the kind, the audio and the recognition settings, so a change
    // to any argument here has to be matched by what the upload really sent.
    const auto identity = ASRRequestIdentity::headers(*options.requestContext, "short/biased", wav, "audio/wav",
                                                      "parakeet", "en", options.prompt, 0.2, 1000);
    ASSERT_TRUE(identity);
    // The context holds the ID in upper case; on the wire it is lower-cased.
    EXPECT_EQ(calls[0].request.header("X-Take-Id"), takeID);
    EXPECT_EQ(calls[0].request.header("X-Operation-Id"), identity->operationID);
    EXPECT_EQ(calls[0].request.header("X-Input-Digest"), identity->inputDigest);
    EXPECT_EQ(calls[0].request.header("X-Operation-Kind"), "short/biased");
    // The day is the context's, and the prompt terms travel as one JSON array with its slash
    // escaped.
    const std::vector<MultipartPart> expected = {
        {"provider", std::nullopt, std::nullopt, "parakeet"},
        {"language", std::nullopt, std::nullopt, "en"},
        {"prompt", std::nullopt, std::nullopt, "Kubernetes, Zoë"},
        {"duration_ms", std::nullopt, std::nullopt, "1000"},
        {"local_day", std::nullopt, std::nullopt, "2026-12-12"},
        {"prompt_terms", std::nullopt, std::nullopt, R"(["K8s\/Helm","Zoë","say \"hi\""])"},
        {"file", "audio.wav", "audio/wav", wav},
    };
    EXPECT_EQ(calls[0].parts, expected);

    // The order matters for recovery: a response or result must not be stored for an operation
    // whose begin record does not exist yet.
    EXPECT_EQ(store->events(),
              (std::vector<std::string>{"begin short/biased", "response short/biased", "result short/biased"}));
    ASSERT_EQ(store->requests.size(), 1u);
    const auto& snapshot = store->requests[0];
    EXPECT_EQ(snapshot.takeID, takeID);
    EXPECT_EQ(snapshot.operationID, identity->operationID);
    EXPECT_EQ(snapshot.inputDigest, identity->inputDigest);
    // The stored audio is named after the hash of its content, so the snapshot's path can be
    // derived from the hash alone.
    EXPECT_EQ(snapshot.uploadSHA256, DurableTakeOutboxStore::contentHash(wav));
    EXPECT_EQ(snapshot.uploadRelativePath, "requests/" + snapshot.uploadSHA256 + ".upload");
    EXPECT_EQ(snapshot.promptTerms, options.promptTerms);
    EXPECT_EQ(snapshot.durationMs, 1000u);
    EXPECT_EQ(store->uploads, std::vector<std::string>{wav});
    // Two checkpoints are kept: the response as the raw reply body, which is parsed here like any
    // other, and the result in its own encoded form. Both must give back the same text.
    EXPECT_EQ(GroqClient::parseTranscription(store->responses.at(0)).text, "durable");
    EXPECT_EQ(DurableASRResultSnapshot::decode(store->results.at(0)).text, "durable");
}

TEST_F(BackendProviderTest, CheckpointsFollowTheBeginRecordEvenWhenItFinishesAfterTheReply) {
    // Holding the begin record makes it finish after the reply, the order that would break the
    // checkpoints if they did not queue behind it.
    handle->holdBegin();
    std::optional<Transcription> result;
    auto options = durableOptions();
    options.promptTerms = {};
    // The call returns its transcript while the record is still held, so success does not wait for
    // the outbox either.
    result = provider().transcribe(wav, options);
    EXPECT_TRUE(handle->waitForBeginStarted());
    // Neither checkpoint may overtake the held record.
    EXPECT_TRUE(store->events().empty());
    handle->releaseBegin();
    handle->waitForPendingCheckpoints();
    EXPECT_EQ(store->events(),
              (std::vector<std::string>{"begin short/biased", "response short/biased", "result short/biased"}));
    // An empty term list is stored as absent, while the form still sends it as an empty array.
    EXPECT_EQ(store->requests.at(0).promptTerms, std::nullopt);
    EXPECT_EQ(functions.transcribeCalls().at(0).field("prompt_terms"), "[]");
}

TEST_F(BackendProviderTest, DurableRequestsThatCannotBeIdentifiedAreNeitherSentNorRecorded) {
    struct Case {
        std::string what;
        // Each change spoils one field of otherwise valid options, so the expected error can come
        // from that field alone.
        std::function<void(TranscriptionOptions&)> change;
        ScrivetError expected;
    };
    // Two groups of refusals: terms beyond their limits on count and length, or empty, and
    // anything that leaves the request without a valid identity.
    const auto bounds = ScrivetError::invalidAudio("durable prompt terms exceed recovery bounds");
    const auto identity = ScrivetError::network("invalid durable ASR request identity");
    // 30 February has the right shape but is no date, so the day is checked as a calendar day and
    // not just by its pattern.
    const std::vector<Case> cases = {
        {"17 terms", [](auto& o) { o.promptTerms = std::vector<std::string>(17, "a"); }, bounds},
        {"an empty term", [](auto& o) { o.promptTerms = {"a", ""}; }, bounds},
        {"a 257-byte term", [](auto& o) { o.promptTerms = {std::string(257, 'a')}; }, bounds},
        {"no kind", [](auto& o) { o.operationKind.reset(); }, identity},
        {"a bad kind", [](auto& o) { o.operationKind = "_short"; }, identity},
        {"a NaN temperature", [](auto& o) { o.temperature = std::nan(""); }, identity},
        {"a bad local day", [](auto& o) { o.requestContext->localDay = "2026-02-30"; }, identity},
        {"a take that is no UUID", [](auto& o) { o.requestContext->takeID = "take-1"; }, identity},
    };
    for (const auto& c : cases) {
        auto options = durableOptions();
        c.change(options);
        EXPECT_EQ(errorOf<ScrivetError>([&] { provider().transcribe(wav, options); }), c.expected) << c.what;
    }
    // The checks come before both the upload and the begin record, so no record is left for a
    // request that could not be sent.
    EXPECT_TRUE(functions.transcribeCalls().empty());
    EXPECT_TRUE(store->events().empty());
}

TEST_F(BackendProviderTest, DurableRepliesMustEchoTheOperationID) {
    struct Case {
        std::string what;
        FunctionReply reply;
        std::string expected;
    };
    FunctionReply wrong = FunctionReply::transcript("x");
    // Sends a fixed echo instead of the request's own ID, which stands for an answer to some other
    // operation.
    wrong.echo = FunctionReply::Echo::value;
    wrong.echoValue = "0000";
    FunctionReply missing = FunctionReply::transcript("x");
    missing.echo = FunctionReply::Echo::omit;
    // The right echo first, then another: the reply names two operations.
    const auto options = durableOptions();
    FunctionReply twice = FunctionReply::transcript("x");
    twice.response.headers.push_back(
        {"X-Operation-Id", ASRRequestIdentity::headers(*options.requestContext, "short/biased", wav, "audio/wav",
                                                       "parakeet", "en", options.prompt, 0.2, 1000)
                               ->operationID});
    twice.echo = FunctionReply::Echo::value;
    twice.echoValue = std::string(64, '0');
    const std::string busy = R"({"error":"busy"})";
    // A missing echo is final for 200 and 404, but a 503 or 500 without one stays an HTTP failure
    // with its status, since such an answer may come from something in front of the function. The
    // date in the 429 lies two minutes after the manual clock, hence 120 seconds. A body that is
    // not UTF-8 is reported as empty.
    const std::vector<Case> cases = {
        {"200 without echo", missing, "permanent: durable response operation identity missing"},
        {"200 with another ID", wrong, "permanent: durable response operation identity conflict"},
        {"200 with the ID and another", twice, "permanent: durable response operation identity conflict"},
        {"404 without echo", FunctionReply::status(404, "", FunctionReply::Echo::omit),
         "permanent: durable response operation identity missing"},
        {"503 without echo", FunctionReply::retryAfter(503, "7"), "http 503 " + busy + " after 7.000000"},
        {"429 with an HTTP date", FunctionReply::retryAfter(429, "Thu, 01 Jan 2026 00:02:00 GMT"),
         "http 429 " + busy + " after 120.000000"},
        {"409 with echo", FunctionReply::status(409, R"({"error":"operation_in_progress"})"),
         R"(http 409 {"error":"operation_in_progress"})"},
        {"500 with a body that is not UTF-8", FunctionReply::status(500, "\xff\xfe", FunctionReply::Echo::omit),
         "http 500 "},
    };
    for (const auto& c : cases) {
        functions.scriptTranscribe({c.reply});
        EXPECT_EQ(outcomeOf([&] { provider().transcribe(wav, durableOptions()); }), c.expected) << c.what;
    }
    handle->waitForPendingCheckpoints();
    // The begin records remain, but no response or result may be stored from a reply that failed.
    for (const auto& event : store->events()) EXPECT_THAT(event, ::testing::StartsWith("begin")) << "no checkpoint";
}

TEST_F(BackendProviderTest, AnExpiredResultIsMarkedOnlyWhenTheReplyIsEchoed) {
    const std::string expired = R"({"error":"operation_result_expired"})";
    functions.scriptTranscribe({FunctionReply::status(410, expired)});
    EXPECT_EQ(errorOf<ASRHTTPFailure>([&] { provider().transcribe(wav, durableOptions()); }), ASRHTTPFailure(410, expired));
    // Read without waiting: for an echoed expiry the call itself must have finished both the begin
    // record and the mark before it threw.
    EXPECT_EQ(store->events(), (std::vector<std::string>{"begin short/biased", "expired short/biased"}));

    functions.scriptTranscribe({FunctionReply::status(410, expired, FunctionReply::Echo::omit)});
    EXPECT_EQ(errorOf<ASRPermanentTransportFailure>([&] { provider().transcribe(wav, durableOptions()); }),
              ASRPermanentTransportFailure("durable response operation identity missing"));
    // The failed call does not wait for its begin record; the handle finishes it.
    handle->waitForPendingCheckpoints();
    // The three events are the begin and expiry of the first call and the begin of this one.
    // Without the echo the reply might concern another operation, so nothing is marked.
    EXPECT_EQ(store->events().size(), 3u) << "only a second begin";

    // When the mark cannot be stored, that error replaces the 410, so the caller does not take the
    // expiry as recorded.
    store->expiryError = std::make_exception_ptr(ScrivetError::invalidAudio("disk full"));
    functions.scriptTranscribe({FunctionReply::status(410, expired)});
    EXPECT_EQ(errorOf<ScrivetError>([&] { provider().transcribe(wav, durableOptions()); }),
              ScrivetError::invalidAudio("disk full"));
}

TEST_F(BackendProviderTest, AFailedDurableCallNeverWaitsForItsBeginRecord) {
    struct Case {
        std::string what;
        std::function<void()> stage;
        std::string expected;
    };
    // Three failures at different stages: an HTTP error, a reply refused for its identity, and a
    // token error before anything is sent.
    FunctionReply unechoed = FunctionReply::transcript("x");
    unechoed.echo = FunctionReply::Echo::omit;
    const std::vector<Case> cases = {
        {"a 503", [&] { functions.scriptTranscribe({FunctionReply::retryAfter(503, "7")}); },
         R"(http 503 {"error":"busy"} after 7.000000)"},
        {"a reply without echo", [&] { functions.scriptTranscribe({unechoed}); },
         "permanent: durable response operation identity missing"},
        {"a token failure", [&] { tokens->accessError = std::make_exception_ptr(ScrivetError::missingAPIKey()); },
         ScrivetError::missingAPIKey().text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store and handle per round start with no events. durableOptions() picks up the new
        // handle because it reads the member when it is called.
        store = std::make_shared<test::FakeOutboxStore>();
        handle = std::make_shared<test::FakeOutboxHandle>(store);
        // The record has to be held before the call starts, or it could finish first and the check
        // for no events would prove nothing.
        handle->holdBegin();
        c.stage();
        EXPECT_EQ(outcomeOf([&] { provider().transcribe(wav, durableOptions()); }), c.expected);
        EXPECT_TRUE(store->events().empty()) << "the call ended while its begin record was held";
        // The record must be released before the wait below, which would otherwise have nothing to
        // end it.
        handle->releaseBegin();
        handle->waitForPendingCheckpoints();
        EXPECT_EQ(store->events(), std::vector<std::string>{"begin short/biased"}) << "the record is still made";
        // Cleared so that the token failure does not carry over into another round.
        tokens->accessError = nullptr;
    }
}

TEST_F(BackendProviderTest, TranscriptionRepliesPastTheirLimitAreRefusedNotEmptied) {
    std::string atLimit = R"({"text":"at the limit"})";
    // Trailing spaces are valid JSON whitespace, so the reply reaches the limit to the byte and
    // still parses.
    atLimit += std::string(BackendProvider::maximumTranscriptionBytes - atLimit.size(), ' ');
    const std::string over = atLimit + " ";
    const std::string tooLarge = ScrivetError::decoding("transcription response is too large").text();
    auto plain = [&] { provider().transcribe(wav, {}); };
    auto durable = [&] { provider().transcribe(wav, durableOptions()); };

    // This reply answers both the plain and the durable call.
    functions.scriptTranscribe({FunctionReply::status(200, atLimit)});
    EXPECT_EQ(provider().transcribe(wav, {}).text, "at the limit");
    EXPECT_EQ(provider().transcribe(wav, durableOptions()).text, "at the limit");
    // One byte more must give an error. An empty transcript in its place would look like a
    // recording without speech.
    functions.scriptTranscribe({FunctionReply::status(200, over)});
    EXPECT_EQ(outcomeOf(plain), tooLarge);
    EXPECT_EQ(outcomeOf(durable), tooLarge);

    // An error reply past the limit keeps its status and delay; its body is dropped.
    FunctionReply busy = FunctionReply::retryAfter(503, "7");
    busy.response.body = over;
    functions.scriptTranscribe({busy});
    // The two spaces show the empty body between the status and the delay.
    EXPECT_EQ(outcomeOf(durable), "http 503  after 7.000000");
    EXPECT_EQ(outcomeOf(plain), ScrivetError::http(503, "").text());
    handle->waitForPendingCheckpoints();
    EXPECT_EQ(store->responses.size(), 1u) << "only the reply at the limit is checkpointed";
}

TEST(BackendTranscriptionReplyTest, DenseRepliesAreRefusedBeforeTheyAreParsed) {
    // {"text":"x","words":[0,0,…]} with n zeros holds at most n + 3 values by the bound.
    const auto body = [](std::size_t zeros) {
        // n zeros need n - 1 commas between them, so the filler has 2n - 1 characters: for three
        // zeros it is 0,0,0.
        std::string filler(2 * zeros - 1, ',');
        for (std::size_t i = 0; i < filler.size(); i += 2) filler[i] = '0';
        return R"({"text":"x","words":[)" + filler + "]}";
    };
    // The three values taken off are the bound's share for the object around the zeros, so this
    // count meets the limit exactly and one more zero passes it.
    const std::size_t fits = BackendProvider::maximumTranscriptionValues - 3;
    EXPECT_EQ(BackendProvider::readTranscriptionReply(body(fits)).text, "x");
    EXPECT_EQ(errorOf<ScrivetError>([&] { BackendProvider::readTranscriptionReply(body(fits + 1)); }),
              ScrivetError::decoding("transcription response is too large"));
    // The text alone is as long as the byte limit, so the JSON around it takes the reply over. It
    // holds few values, which means the length check has to catch it.
    const std::string longText = R"({"text":")" + std::string(BackendProvider::maximumTranscriptionBytes, 'a') + "\"}";
    EXPECT_EQ(errorOf<ScrivetError>([&] { BackendProvider::readTranscriptionReply(longText); }),
              ScrivetError::decoding("transcription response is too large"));
    // An array is valid JSON but not the object a transcription needs, and it gets the same error
    // as text that does not parse.
    EXPECT_EQ(errorOf<ScrivetError>([&] { BackendProvider::readTranscriptionReply("[]"); }),
              ScrivetError::decoding("transcription response was not JSON"));
}

TEST_F(BackendProviderTest, AMissingReplyIsNoResponse) {
    // A null head stands for a request that ended without any response, which must give an error
    // rather than be read.
    EXPECT_EQ(errorOf<ScrivetError>([&] { BackendProvider::validateDurableTranscriptionResponse(nullptr, "", clock.now()); }),
              ScrivetError::network("no response"));
}

// --- Transport failures --------------------------------------------------------------------------------

TEST_F(BackendProviderTest, TransportFailuresMapByColumn) {
    // Nothing is sent over a network here: the fake throws the given transport errors directly,
    // including some a loopback server could not produce quickly.
    auto fake = std::make_shared<FakeHttpClient>();
    BackendProvider p({"https://x.example", "anon"}, tokens, fake, clock);
    struct Case {
        std::exception_ptr transport;
        // Durable and plain calls translate the same transport failure differently, so every case
        // has one check for each.
        std::function<void(const std::exception_ptr&)> checkDurable, checkPlain;
    };
    // Returns a check that keeps its own copy of the expected error, since it runs later than this
    // call. An exception of any other type is reported as a failure.
    auto expectScrivet = [](ScrivetError expected) {
        return [expected](const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const ScrivetError& error) {
                EXPECT_EQ(error, expected);
            } catch (...) {
                ADD_FAILURE() << "expected " << expected.text();
            }
        };
    };
    auto expectPermanent = [](const std::exception_ptr& e) { EXPECT_THROW(std::rethrow_exception(e), ASRPermanentTransportFailure); };
    auto expectCancellation = [](const std::exception_ptr& e) { EXPECT_THROW(std::rethrow_exception(e), CancellationError); };
    // The columns differ in two rows. An untrusted certificate is permanent for a durable call but
    // a network error for a plain one, and a cancellation becomes the application's error for a
    // durable call while the plain one passes it on unchanged.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(TransportError::timedOut()), expectScrivet(ScrivetError::timeout()),
         expectScrivet(ScrivetError::timeout())},
        {std::make_exception_ptr(TransportError(TransportErrorKind::certificate, "untrusted")), expectPermanent,
         expectScrivet(ScrivetError::network("untrusted"))},
        {std::make_exception_ptr(TransportError::other("reset")), expectScrivet(ScrivetError::network("reset")),
         expectScrivet(ScrivetError::network("reset"))},
        {std::make_exception_ptr(CancellationError{}), expectScrivet(ScrivetError::cancelled()), expectCancellation},
    };
    for (const auto& c : cases) {
        // One failure for each of the three calls below.
        fake->failures = {c.transport, c.transport, c.transport};
        auto capture = [](auto&& call) {
            try {
                call();
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        };
        // The durable upload, the plain upload and the discovery run in this order, which the
        // request indexes after the loop rely on. Discovery is held to the durable column.
        c.checkDurable(capture([&] { p.transcribe(wav, durableOptions()); }));
        c.checkPlain(capture([&] { p.transcribe(wav, {}); }));
        c.checkDurable(capture([&] { p.discoverDurableOperations(takeID); }));
    }
    // Four cases of three calls make twelve requests; a retry would add to that number.
    EXPECT_EQ(fake->requests.size(), 12u) << "no transport failure is retried";
    // At 8 s per million bytes each byte adds 8 µs, so the 32,000 PCM bytes add 256 ms to the 20
    // s, and the header adds less than one more.
    EXPECT_EQ(fake->requests[0].idleTimeout, std::chrono::milliseconds(20'256)) << "20 s + 8 s per million WAV bytes";
    // The third request is the first case's discovery, whose timeout is fixed and not tied to any
    // audio.
    EXPECT_EQ(fake->requests[2].idleTimeout, 30s);
}

TEST_F(BackendProviderTest, TheTimeoutGrowsWithTheRecordingUpTo90Seconds) {
    namespace Form = BackendTranscriptionForm;
    // 20 s plus 2 × 8 s. At 8,750,000 bytes the sum is 20 + 70 and reaches the cap exactly;
    // 50,000,000 bytes would give 420 s and are held at 90.
    EXPECT_EQ(Form::timeoutFor(2'000'000), 36s);
    EXPECT_EQ(Form::timeoutFor(8'750'000), 90s);
    EXPECT_EQ(Form::timeoutFor(50'000'000), 90s);
    EXPECT_EQ(Form::timeoutFor(0), 20s);
}

TEST_F(BackendProviderTest, PromptTermsAreACompactJsonArrayWithEscapedSlashes) {
    namespace Form = BackendTranscriptionForm;
    EXPECT_EQ(Form::promptTermsJSON({}), "[]");
    // Non-ASCII letters stay as they are, while slashes, quotes, backslashes and control
    // characters are escaped.
    EXPECT_EQ(Form::promptTermsJSON({"K8s/Helm", "Zoë", "say \"hi\"", "a\\b", "tab\t"}),
              R"(["K8s\/Helm","Zoë","say \"hi\"","a\\b","tab\t"])");
    // Bytes that are no UTF-8 cannot be a JSON string: they are written as U+FFFD instead of failing.
    EXPECT_EQ(Form::promptTermsJSON({"a\xff"}), "[\"a\xef\xbf\xbd\"]");
}

TEST_F(BackendProviderTest, ACancelledTransferIsNeitherRetriedNorRefreshed) {
    test::Gate gate;
    FunctionReply held = FunctionReply::transcript("late");
    // The body moves into a piece that waits for the gate, so the request arrives but its answer
    // does not.
    held.response.pieces = {{held.response.body, 0ms, gate}};
    // Otherwise the body would be in the reply twice, once outside the gate.
    held.response.body.clear();
    functions.scriptTranscribe({held});
    for (bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "durable" : "plain");
        backend.clearRequests();
        CancelSource source;
        std::exception_ptr failure;
        // The call blocks until it is cancelled, so it needs its own thread. An exception must not
        // leave that thread, so it is kept and read after the join.
        std::thread caller([&] {
            try {
                provider().transcribe(wav, durable ? durableOptions() : TranscriptionOptions{}, source.get_token());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        // Cancelling only after the request has arrived makes sure that a running transfer is
        // stopped and not a call that has yet to start.
        ASSERT_TRUE(backend.waitForRequests(1, 10s));
        source.request_stop();
        caller.join();
        ASSERT_TRUE(failure);
        // Plain and durable calls may throw different types for a cancel, but the classifier has
        // to see both as cancelled, or a caller might retry.
        EXPECT_EQ(ASRRetryClassifier::classify(failure, 0.5), ASRRetryDisposition::cancelled());
        EXPECT_EQ(functions.transcribeCalls().size(), 1u);
    }
    EXPECT_EQ(tokens->refreshCount, 0);
    gate.open();

    // A cancel during the forced refresh: the request is not sent again.
    CancelSource source;
    // Stops the call during the refresh yet still returns a usable token, so only a check of the
    // cancel token after the refresh can prevent the resend.
    struct CancellingTokens final : TokenProvider {
        CancelSource* source = nullptr;
        std::string accessToken(const CancelToken& = {}) override { return "token"; }
        std::string refreshedToken(const CancelToken& = {}) override {
            source->request_stop();
            return "refreshed";
        }
    };
    auto cancelling = std::make_shared<CancellingTokens>();
    cancelling->source = &source;
    backend.clearRequests();
    functions.scriptTranscribe({FunctionReply::status(401, "{}", FunctionReply::Echo::omit)});
    BackendProvider p({functions.baseURL(), "anon"}, cancelling, client, clock);
    EXPECT_EQ(errorOf<ScrivetError>([&] { p.transcribe(wav, durableOptions(), source.get_token()); }),
              ScrivetError::cancelled());
    // The one request is the one that got the 401.
    EXPECT_EQ(functions.transcribeCalls().size(), 1u);
}

// --- Operation actions ------------------------------------------------------------------------------------

class BackendActionsTest : public BackendProviderTest {
protected:
    // Built from fixed inputs, so repeated calls give the same headers and tests can compare
    // against a fresh one.
    ASRRequestIdentityHeaders identity() {
        return *ASRRequestIdentity::headers(durableContext(), "short/biased", "a", "audio/wav", "groq", std::nullopt,
                                            std::nullopt, 0, 1);
    }
};

TEST_F(BackendActionsTest, AcknowledgeSendsAnEmptyPostWithTheIdentityAndNeeds204WithEcho) {
    provider().acknowledgeOperation(identity());
    auto calls = functions.actionCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, "");
    EXPECT_EQ(calls[0].header("X-Operation-Action"), "acknowledge");
    EXPECT_EQ(calls[0].header("X-Take-Id"), takeID);
    EXPECT_EQ(calls[0].header("X-Operation-Id"), identity().operationID);
    EXPECT_EQ(calls[0].header("X-Input-Digest"), identity().inputDigest);
    EXPECT_EQ(calls[0].header("X-Operation-Kind"), "short/biased");
    EXPECT_FALSE(calls[0].header("Content-Type"));

    struct Case {
        std::string what;
        FunctionReply reply;
        std::string expected; // the failure's description
    };
    FunctionReply upper = FunctionReply::status(204);
    upper.echo = FunctionReply::Echo::value;
    // The echo is compared exactly: the same ID in upper case is a conflict.
    upper.echoValue = Text::uppercased(identity().operationID);
    // An acknowledgement succeeds with a 204 and nothing else, so even an echoed 200 is a failure.
    // The echo is judged before the status, which is why a 404 without one reports the missing
    // identity, while a 503 keeps its status and delay.
    const std::vector<Case> cases = {
        {"204 without echo", FunctionReply::status(204, "", FunctionReply::Echo::omit),
         "durable response operation identity missing"},
        {"204 with an upper-case echo", upper, "durable response operation identity conflict"},
        {"200 with echo", FunctionReply::status(200, "ok"), "HTTP 200"},
        {"404 without echo", FunctionReply::status(404, "", FunctionReply::Echo::omit),
         "durable response operation identity missing"},
        {"503 without echo", FunctionReply::retryAfter(503, "9"), "HTTP 503 after 9"},
    };
    for (const auto& c : cases) {
        functions.scriptActions({c.reply});
        // Either failure type may be right, so both are caught and brought to one text form. A
        // call that returns normally is reported inside the try block.
        try {
            provider().acknowledgeOperation(identity());
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const ASRPermanentTransportFailure& failure) {
            EXPECT_EQ(failure.message, c.expected) << c.what;
        } catch (const ASRHTTPFailure& failure) {
            EXPECT_EQ("HTTP " + std::to_string(failure.status) +
                          (failure.retryAfter ? " after " + std::to_string(static_cast<int>(*failure.retryAfter)) : ""),
                      c.expected)
                << c.what;
        }
    }
}

TEST_F(BackendActionsTest, ANonCanonicalIdentityIsSentThenRefusedButUnsafeBytesAreNeverSent) {
    auto mismatched = identity();
    // This ID has harmless characters but does not belong to the take and kind beside it. The
    // request still goes out, and the call fails after it, so the count below is 1.
    mismatched.operationID = std::string(64, 'a');
    EXPECT_EQ(errorOf<ASRPermanentTransportFailure>([&] { provider().acknowledgeOperation(mismatched); }),
              ASRPermanentTransportFailure("non-canonical durable operation identity"));
    EXPECT_EQ(functions.actionCalls().size(), 1u);

    auto unsafe = identity();
    // A line break in a value would split the header, so this request is refused before it is sent
    // and the count stays at 1.
    unsafe.inputDigest = "abc\r\nX-Injected: 1";
    EXPECT_EQ(errorOf<ASRPermanentTransportFailure>([&] { provider().acknowledgeOperation(unsafe); }),
              ASRPermanentTransportFailure("non-canonical durable operation identity"));
    EXPECT_EQ(functions.actionCalls().size(), 1u);
}

TEST_F(BackendActionsTest, DeleteTakeNeedsAUUIDAndKeepsItsSpelling) {
    EXPECT_EQ(errorOf<ScrivetError>([&] { provider().deleteTake("not-a-uuid"); }),
              ScrivetError::invalidAudio("takeID must be a UUID"));
    // The ID is checked before a token is asked for, so a bad one costs no token request.
    EXPECT_EQ(tokens->accessCount, 0);
    provider().deleteTake("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    auto calls = functions.actionCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("X-Operation-Action"), "delete-take");
    // Unlike a durable upload, which lower-cases the take, the deletion sends the ID as it was
    // given.
    EXPECT_EQ(calls[0].header("X-Take-Id"), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_FALSE(calls[0].header("X-Operation-Id"));
    // Deletion too needs a 204; a 200 does not confirm it.
    functions.scriptActions({FunctionReply::status(200, "")});
    EXPECT_EQ(errorOf<ASRHTTPFailure>([&] { provider().deleteTake(takeID); }), ASRHTTPFailure(200, ""));
    functions.scriptActions({FunctionReply::status(401, "", FunctionReply::Echo::omit)});
    EXPECT_EQ(errorOf<ASRHTTPFailure>([&] { provider().deleteTake(takeID); }), ASRHTTPFailure(401, ""));
    // The 401 is refreshed once and sent again; the second one then ends the call as an HTTP
    // failure.
    EXPECT_EQ(tokens->refreshCount, 1);
}

TEST_F(BackendActionsTest, EveryEchoHeaderCountsAndOnlyOneMatchingEchoPasses) {
    const auto id = identity();
    const std::string other(64, '0');
    const std::string conflict = "permanent: durable response operation identity conflict";
    struct Case {
        std::string what;
        int status;
        HttpHeaders headers;
        std::string expected;
    };
    // Header names match in any case, and the number of echoes counts as well as their value, so
    // even the right ID given twice is a conflict. A retryable status excuses a missing echo, but
    // not a contradictory one.
    const std::vector<Case> cases = {
        {"one matching echo", 204, {{"X-Operation-Id", id.operationID}}, "success"},
        {"the matching echo, then another", 204, {{"X-Operation-Id", id.operationID}, {"x-operation-id", other}}, conflict},
        {"another, then the matching echo", 204, {{"X-Operation-Id", other}, {"X-Operation-Id", id.operationID}}, conflict},
        {"the matching echo twice", 204, {{"X-Operation-Id", id.operationID}, {"X-OPERATION-ID", id.operationID}}, conflict},
        {"two echoes on a retryable status", 503, {{"X-Operation-Id", id.operationID}, {"X-Operation-Id", other}}, conflict},
        {"no echo on a retryable status", 503, {}, "success"},
    };
    for (const auto& c : cases) {
        HttpResponseHead head;
        head.status = c.status;
        head.headers = c.headers;
        EXPECT_EQ(outcomeOf([&] { BackendProvider::validateOperationEcho(&head, id); }), c.expected) << c.what;
    }
}

TEST_F(BackendActionsTest, ASecond401IsRefreshedNoMoreAndPassesTheEchoCheck) {
    functions.scriptActions({FunctionReply::status(401, "denied", FunctionReply::Echo::omit)});
    // The replies have no echo, yet the error is the 401 and not a missing identity, so callers
    // can tell a refused sign-in from a mixed-up operation.
    EXPECT_EQ(errorOf<ASRHTTPFailure>([&] { provider().acknowledgeOperation(identity()); }), ASRHTTPFailure(401, "denied"));
    EXPECT_EQ(tokens->refreshCount, 1);
    const auto calls = functions.actionCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer refreshed-1");
}

TEST_F(BackendActionsTest, ATokenSourceWithoutItsOwnRefreshIsAskedForAnAccessTokenAgain) {
    // Leaves refreshedToken() to the base class, whose default asks accessToken() again; the
    // counter makes the two answers distinct.
    struct AccessOnly final : TokenProvider {
        std::atomic<int> count{0};
        std::string accessToken(const CancelToken& = {}) override { return "access-" + std::to_string(++count); }
    };
    auto accessOnly = std::make_shared<AccessOnly>();
    functions.scriptActions({FunctionReply::status(401, "", FunctionReply::Echo::omit), FunctionReply::status(204)});
    BackendProvider({functions.baseURL(), "anon"}, accessOnly, client, clock).deleteTake(takeID);
    const auto calls = functions.actionCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer access-2");
}

TEST_F(BackendActionsTest, ActionsTimeOutAfter30Seconds) {
    auto fake = std::make_shared<FakeHttpClient>();
    fake->reply.status = 204;
    // The acknowledgement is checked against this echo and would throw without it, before the
    // deletion could be sent.
    fake->reply.headers = {{"X-Operation-Id", identity().operationID}};
    BackendProvider p({"https://x.example", "anon"}, tokens, fake, clock);
    p.acknowledgeOperation(identity());
    p.deleteTake(takeID);
    ASSERT_EQ(fake->requests.size(), 2u);
    for (const auto& request : fake->requests) {
        EXPECT_EQ(request.idleTimeout, 30s) << findHeader(request.headers, "X-Operation-Action").value_or("");
        // Only silence on the connection is limited; no cap is set on the whole request.
        EXPECT_EQ(request.totalTimeout, std::nullopt);
    }
}

TEST_F(BackendActionsTest, RequestsKeepTheBaseQueryWhichDiscoveryReplaces) {
    // The base has both a query and a fragment, which the two kinds of request treat differently.
    auto p = provider(functions.baseURL() + "?tenant=a#top");
    EXPECT_TRUE(p.discoverDurableOperations(takeID).operations.empty());
    p.acknowledgeOperation(identity());
    const auto discovery = functions.discoveryCalls();
    ASSERT_EQ(discovery.size(), 1u);
    EXPECT_EQ(discovery[0].path, "/functions/v1/transcribe");
    // Discovery puts its own query in place of the base's, so the tenant value is gone here,
    // whereas the action below keeps it.
    EXPECT_EQ(discovery[0].query, "take_id=" + takeID);
    const auto actions = functions.actionCalls();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].path, "/functions/v1/transcribe");
    EXPECT_EQ(actions[0].query, "tenant=a");

    for (std::string base : {"backend.example/base", "https://bad host/", "https://[::1/"})
        EXPECT_EQ(errorOf<ScrivetError>([&] { provider(base).discoverDurableOperations(takeID); }),
                  ScrivetError::network("could not build operation discovery URL"))
            << base;
    // The count is still the one from the start of the test, so a base that cannot be parsed fails
    // before sending.
    EXPECT_EQ(functions.discoveryCalls().size(), 1u) << "nothing more was sent";
}

// --- Discovery ----------------------------------------------------------------------------------------------

nlohmann::json operationsOf(const std::string& take, const std::vector<std::string>& kinds) {
    // Builds entries that pass the checks: each operation ID is derived from the take and its
    // kind. The refusal cases start from these and spoil one thing. A kind that yields no ID
    // cannot be used here, as the result is dereferenced unchecked.
    auto operations = nlohmann::json::array();
    for (const auto& kind : kinds)
        operations.push_back({{"operation_kind", kind},
                              {"operation_id", *ASRRequestIdentity::operationID(take, kind)},
                              {"input_digest", std::string(64, 'a')},
                              {"state", "completed"}});
    return operations;
}

TEST_F(BackendActionsTest, DiscoveryAsksForTheLowerCasedTakeAndChecksEveryOperation) {
    const auto operations = operationsOf(takeID, {"short/biased", "chunk/1/unbiased"});
    // The reply spells the take in upper case, which must still count as the same take.
    nlohmann::json reply = {{"take_id", Text::uppercased(takeID)}, {"operations", operations}};
    functions.scriptDiscovery({FunctionReply::status(200, reply.dump(), FunctionReply::Echo::omit)});
    const auto discovery = provider().discoverDurableOperations("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    // The result keeps the reply's spelling, while the query below shows that the request used
    // lower case.
    EXPECT_EQ(discovery.takeID, Text::uppercased(takeID));
    ASSERT_EQ(discovery.operations.size(), 2u);
    EXPECT_EQ(discovery.operations[1].operationKind, "chunk/1/unbiased");
    EXPECT_EQ(discovery.operations[0].state, DurableDiscoveredOperationState::completed);
    EXPECT_EQ(discovery.operations[0].inputDigest, std::string(64, 'a'));
    auto calls = functions.discoveryCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].query, "take_id=" + takeID);
    // Discovery asks about a whole take, so it sends no identity headers and accepts a reply
    // without an echo.
    EXPECT_FALSE(calls[0].header("X-Operation-Id"));
    EXPECT_FALSE(calls[0].header("X-Take-Id"));

    EXPECT_EQ(errorOf<ScrivetError>([&] { provider().discoverDurableOperations("take"); }),
              ScrivetError::invalidAudio("takeID must be a UUID"));
}

TEST_F(BackendActionsTest, DiscoveryRefusesAnswersThatDoNotFitTheTake) {
    const std::string conflict = "operation discovery identity conflict";
    const std::string takeConflict = "operation discovery take identity conflict";
    std::vector<std::string> many;
    // 1,025 operations are one more than an answer may list. The index in each kind keeps the
    // kinds and their IDs distinct, so the count is the only thing wrong.
    for (int i = 0; i < 1025; ++i) many.push_back("chunk/" + std::to_string(i) + "/biased");
    auto upperID = operationsOf(takeID, {"short/biased"});
    // Only the letters' case changes, so this shows that operation IDs are compared exactly,
    // unlike the take ID.
    upperID[0]["operation_id"] = Text::uppercased(upperID[0]["operation_id"].get<std::string>());
    auto duplicateKind = operationsOf(takeID, {"short/biased", "short/biased"});
    auto duplicateID = operationsOf(takeID, {"short/biased"});
    // The second kind is written differently but repeats the first entry's ID, so comparing the
    // kinds as plain text would not find the repetition.
    duplicateID.push_back({{"operation_kind", " Short/Biased"}, {"operation_id", duplicateID[0]["operation_id"]},
                           {"input_digest", std::string(64, 'a')}, {"state", "retryable"}});
    // No operation ID can be derived from a kind with a space in it, so the entry has nothing to
    // be checked against and is refused.
    auto badKind = nlohmann::json::array(
        {{{"operation_kind", "bad kind"}, {"operation_id", "x"}, {"input_digest", "y"}, {"state", "in_progress"}}});
    struct Case {
        std::string what;
        nlohmann::json operations;
        std::string takeInReply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"another take", operationsOf(takeID, {}), "00000000-0000-0000-0000-000000000000", takeConflict},
        {"1,025 operations", operationsOf(takeID, many), takeID, takeConflict},
        {"an upper-case ID", upperID, takeID, conflict},
        {"a repeated kind", duplicateKind, takeID, conflict},
        {"a repeated ID", duplicateID, takeID, conflict},
        {"a kind without an ID", badKind, takeID, conflict},
    };
    for (const auto& c : cases) {
        nlohmann::json reply = {{"take_id", c.takeInReply}, {"operations", c.operations}};
        functions.scriptDiscovery({FunctionReply::status(200, reply.dump(), FunctionReply::Echo::omit)});
        EXPECT_EQ(errorOf<ASRPermanentTransportFailure>([&] { provider().discoverDurableOperations(takeID); }).message,
                  c.expected)
            << c.what;
    }
    // Dropping one entry leaves 1,024, which must still be accepted.
    many.pop_back();
    nlohmann::json full = {{"take_id", takeID}, {"operations", operationsOf(takeID, many)}};
    functions.scriptDiscovery({FunctionReply::status(200, full.dump(), FunctionReply::Echo::omit)});
    EXPECT_EQ(provider().discoverDurableOperations(takeID).operations.size(), 1024u);

    // These bodies are unreadable or lack a field of the right type. They give the general error,
    // not the permanent identity failure used for answers that can be read but do not fit.
    for (std::string body : {"", "not json", R"({"take_id":"x"})", R"({"operations":[]})", R"({"take_id":1,"operations":[]})"}) {
        functions.scriptDiscovery({FunctionReply::status(200, body, FunctionReply::Echo::omit)});
        EXPECT_THROW(provider().discoverDurableOperations(takeID), ScrivetError) << body;
    }
    // An error status is reported before any reading of the body as operations, and its delay of 3
    // seconds is kept.
    functions.scriptDiscovery({FunctionReply::retryAfter(503, "3")});
    EXPECT_EQ(errorOf<ASRHTTPFailure>([&] { provider().discoverDurableOperations(takeID); }),
              ASRHTTPFailure(503, R"({"error":"busy"})", 3));
}

TEST_F(BackendActionsTest, DiscoveryStopsReadingABodyPastItsLimit) {
    // 33,554,432 bytes pass the limit; one more does not, whatever follows.
    std::string exactly = R"({"take_id":")" + takeID + R"(","operations":[]})";
    // Padding with spaces brings the body to the limit exactly without changing what it says.
    exactly += std::string(BackendProvider::maximumDiscoveryBytes - exactly.size(), ' ');
    functions.scriptDiscovery({FunctionReply::status(200, exactly, FunctionReply::Echo::omit)});
    EXPECT_TRUE(provider().discoverDurableOperations(takeID).operations.empty());

    FunctionReply endless = FunctionReply::status(200, "", FunctionReply::Echo::omit);
    test::Gate never;
    // The first piece already exceeds the limit, and the second waits at a gate that stays shut.
    // The call can only end if the client gives up at the limit instead of reading to the end.
    endless.response.pieces = {{std::string(BackendProvider::maximumDiscoveryBytes + 1, ' '), 0ms, std::nullopt},
                               {"never sent", 0ms, never}};
    functions.scriptDiscovery({endless});
    EXPECT_EQ(errorOf<ASRPermanentTransportFailure>([&] { provider().discoverDurableOperations(takeID); }),
              ASRPermanentTransportFailure("operation discovery response is too large"));
}

TEST_F(BackendActionsTest, DiscoveryRefusesBodiesWhoseParsedFormWouldBeHuge) {
    // Well under the byte limit, but more values than 1,024 operations of 256 values could hold.
    const auto valid = operationsOf(takeID, {"short/biased"});
    // The record around the filler holds 10 of the bound's 262,144 (1 + its commas and openings).
    std::string filler(2 * (262'144 - 9), ',');
    // Puts a zero at every even position, leaving the commas between them.
    for (std::size_t i = 0; i < filler.size(); i += 2) filler[i] = '0';
    // Removes the comma after the last zero. That leaves 262,135 zeros and 262,134 commas, which
    // with the 10 of the record make exactly 262,144.
    filler.pop_back();
    const std::string body = R"({"take_id":")" + takeID + R"(","operations":)" + valid.dump() + R"(,"x":[)" + filler + "]}";
    EXPECT_EQ(BackendProvider::readDiscoveryReply(body, takeID).operations.size(), 1u) << "at the bound";
    // One more comma and zero take the count to 262,145, a single value past the bound.
    const std::string over = R"({"take_id":")" + takeID + R"(","operations":)" + valid.dump() + R"(,"x":[)" + filler + ",0]}";
    EXPECT_EQ(errorOf<ASRPermanentTransportFailure>([&] { BackendProvider::readDiscoveryReply(over, takeID); }),
              ASRPermanentTransportFailure("operation discovery response is too large"));
    // Commas inside strings count for nothing.
    const std::string quoted = R"({"take_id":")" + takeID + R"(","operations":[],"note":")" + std::string(600'000, ',') + R"("})";
    // 600,000 commas would be far past the bound if the count did not skip over strings.
    EXPECT_TRUE(BackendProvider::readDiscoveryReply(quoted, takeID).operations.empty());
}

} // namespace
} // namespace scrivet
