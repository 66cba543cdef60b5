/*
 * Checks a single clean-up attempt in two layers. The body tests build a request and compare the
 * JSON made from it, with no network involved. The attempt tests script replies on a local
 * backend, send one attempt through a freshly built provider, drain the event stream and then look
 * at the events, the final error and the recorded requests. Replies have to be scripted before the
 * attempt starts, and a script's last reply also answers any further requests. Tokens and recorded
 * calls live in the fixture, so their counts grow over several attempts within one test.
 */
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Model/EnhanceServerTiming.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "Support/StreamDraining.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/AccountFakes.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
namespace CleanupReply = test::CleanupReply;
using test::ScriptedResponse;
using Events = std::vector<EnhancementEvent>;

// Parsing the body lets the tests compare values instead of exact text, and makes a body that is
// not JSON fail at once.
Json bodyOf(const EnhancementRequest& request) { return Json::parse(BackendProvider::enhanceBody(request)); }

TEST(BackendEnhanceBodyTest, KeysAppearOnlyWhenTheRequestCarriesThem) {
    EnhancementRequest plain;
    plain.rawTranscript = "um hello";
    // This is the smallest body: an empty hint list and the default mode are still written, while
    // every optional key is left out.
    EXPECT_EQ(bodyOf(plain), Json({{"rawTranscript", "um hello"}, {"hints", Json::array()}, {"mode", "clean"}}));

    // English is sent as no language at all. Case, region suffix, the full word, outer spaces and
    // an empty string must all be recognised, or the key would appear for some spellings.
    for (std::string english : {"en", "EN_us", "english", " en-GB ", ""}) {
        EnhancementRequest r;
        r.language = english;
        EXPECT_FALSE(bodyOf(r).contains("language")) << english;
    }
    EnhancementRequest full;
    full.mode = FormattingMode::polished;
    full.language = "de";
    full.systemOverride = "sys";
    full.userOverride = "user";
    full.scriptMode = "romanize";
    // The values are positional: index 2, starting but not ending mid-thought, the text on both
    // sides, and a retry.
    full.chunk = ChunkInfo{2, true, false, "before", "after", true};
    full.boundaryRepair = BoundaryInfo{"left side", "right side"};
    full.context = DestinationContext{DestinationContext::Kind::shortField, "Mail", "Subject", "Re: hi"};
    // The third member is unset, and the expected object below has no key for it, not even a null.
    full.sonioxSession = std::make_shared<SonioxSessionRef>(SonioxSessionRef{"take-1", 4200, std::nullopt, "email"});
    const Json body = bodyOf(full);
    EXPECT_EQ(body["mode"], "polished");
    EXPECT_EQ(body["language"], "de");
    EXPECT_EQ(body["system"], "sys");
    EXPECT_EQ(body["userOverride"], "user");
    EXPECT_EQ(body["scriptMode"], "romanize");
    EXPECT_EQ(body["chunk"], Json({{"index", 2}, {"startsMidThought", true}, {"endsMidThought", false},
                                   {"previousContext", "before"}, {"nextContext", "after"}, {"retry", true}}));
    EXPECT_EQ(body["boundaryRepair"], Json({{"left", "left side"}, {"right", "right side"}}));
    EXPECT_EQ(body["context"], Json({{"kind", "shortField"}, {"app", "Mail"}, {"field", "Subject"}, {"sample", "Re: hi"}}));
    EXPECT_EQ(body["sonioxSession"], Json({{"take_id", "take-1"}, {"duration_ms", 4200}, {"context_classification", "email"}}));
    EXPECT_FALSE(body.contains("preview"));

    // The app, field and sample are still filled in, so this shows that an unknown kind alone
    // drops the whole context object.
    full.context->kind = DestinationContext::Kind::unknown;
    // Everything else in the request stays as it was, including the session, so the changes in the
    // body come from these two edits.
    full.preview = true;
    const Json preview = bodyOf(full);
    EXPECT_FALSE(preview.contains("context"));
    EXPECT_EQ(preview["preview"], true);
    EXPECT_FALSE(preview.contains("sonioxSession")) << "a preview never rides a realtime completion";
}

TEST(BackendEnhanceBodyTest, HintsCarryOnlyTheirPresentFields) {
    CleanupHint high{"Kubernetes"};
    // High trust is the unmarked case: the payload has no trust key for it, while the provisional
    // hint below has one.
    high.trust = HintTrust::high;
    high.soundsLike = {"cube or net ease"};
    EXPECT_EQ(BackendProvider::hintPayload(high), Json({{"canonical", "Kubernetes"}, {"soundsLike", {"cube or net ease"}}}));

    CleanupHint provisional = high;
    provisional.trust = HintTrust::provisional;
    // A list that is set but empty is treated like an unset one, so no alternates key is expected.
    provisional.alternates = std::vector<std::string>{};
    EXPECT_EQ(BackendProvider::hintPayload(provisional),
              Json({{"canonical", "Kubernetes"}, {"soundsLike", {"cube or net ease"}}, {"trust", "provisional"}}));

    // Every optional text and list is filled except the sounds-like list, which is still written,
    // as an empty array. That key is thus unconditional, unlike the alternates.
    CleanupHint full{"Zoë", "zoey said", {}, HintTrust::high, {"Zoey"}, std::vector<std::string>{"Chloe"}, "Zoe", "never"};
    EXPECT_EQ(BackendProvider::hintPayload(full),
              Json({{"canonical", "Zoë"}, {"soundsLike", Json::array()}, {"heardNear", "zoey said"},
                    {"knownConfusions", {"Zoey"}}, {"alternates", {"Chloe"}}, {"nearExact", "Zoe"}, {"learningPolicy", "never"}}));
}

// Holds what has to outlive a single provider: the clock, the backend with its clean-up endpoints,
// the HTTP client and the token source. Each call to provider() builds a new client on top of
// these, so settings such as the consent callback last only as long as that one object.
class BackendEnhanceTest : public testing::Test {
protected:
    BackendProvider provider() { return BackendProvider({cleanup.baseURL(), "anon-key"}, tokens, client, clock); }

    SystemClock clock;
    // Reads the stream to its end, so the result holds all events together with the error that
    // ended it, if there was one. Without an endpoint the request goes to the backend function;
    // with one, to that URL.
    test::Drained<EnhancementEvent> run(const EnhancementRequest& request, std::optional<std::string> prevLatency = {},
                                        std::optional<std::string> endpoint = {}) {
        return test::drain(provider().enhanceOnce(request, prevLatency, endpoint));
    }

    static std::optional<ScrivetError> scrivetError(const test::Drained<EnhancementEvent>& result) {
        return result.errorAs<ScrivetError>();
    }

    test::TestBackend backend;
    test::TestCleanupBackend cleanup{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
};

TEST_F(BackendEnhanceTest, AnAttemptSendsItsHeadersInOrderAndStreamsTheAnswer) {
    cleanup.scriptEnhance({CleanupReply::stream({"Hello", " there."}, test::TokenCounts{120, 40, 25})});
    auto p = provider();
    // Set on a named provider because run() would build another one without this callback.
    p.setAIConsentHeaderValue([] { return std::optional<std::string>("granted"); });
    EnhancementRequest request;
    request.rawTranscript = "hello there";
    request.takeId = "take-7";
    const auto result = test::drain(p.enhanceOnce(request, "prev=812ms", std::nullopt));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.items, (Events{EnhancementEvent::content("Hello"), EnhancementEvent::content(" there."),
                                    EnhancementEvent::done({120, 40, 25})}));

    auto calls = cleanup.enhanceCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    // Headers are kept as a list in the order received, since a map would lose the order under
    // test.
    std::vector<std::string> names;
    for (const auto& [name, value] : calls[0].headers) names.push_back(name);
    const std::vector<std::string> ordered = {"apikey", "Authorization", "User-Agent", "x-ai-consent", "Content-Type",
                                              "Accept", "X-Take-Id", "X-Prev-Latency"};
    // The HTTP client adds headers of its own, such as Host, so only the listed names are kept. A
    // listed header that was sent twice would appear twice here and fail the comparison.
    std::vector<std::string> ours;
    for (const auto& name : names)
        if (std::find(ordered.begin(), ordered.end(), name) != ordered.end()) ours.push_back(name);
    EXPECT_EQ(ours, ordered);
    EXPECT_EQ(calls[0].header("apikey"), "anon-key");
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(calls[0].header("User-Agent"), "Scrivet/0.1");
    EXPECT_EQ(calls[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(calls[0].header("X-Take-Id"), "take-7");
    EXPECT_EQ(calls[0].header("X-Prev-Latency"), "prev=812ms");
    EXPECT_EQ(Json::parse(calls[0].body)["rawTranscript"], "hello there");

    // Without a take or a latency report those headers are left out; the edge URL is used whole.
    backend.clearRequests();
    // An empty request with no latency report goes to the edge endpoint, so the backend function
    // must see nothing.
    EXPECT_FALSE(run({}, std::nullopt, cleanup.edgeURL()).error);
    EXPECT_TRUE(cleanup.enhanceCalls().empty());
    ASSERT_EQ(cleanup.edgeCalls().size(), 1u);
    EXPECT_FALSE(cleanup.edgeCalls()[0].header("X-Take-Id"));
    EXPECT_FALSE(cleanup.edgeCalls()[0].header("X-Prev-Latency"));
}

TEST_F(BackendEnhanceTest, AnswersEndAsTheirStatusAndBodySay) {
    std::string longBody;
    // One hundred lines of 49 letters plus CR and LF make 5,100 characters, well past what an
    // error keeps.
    for (int line = 0; line < 100; ++line) longBody += std::string(49, static_cast<char>('a' + line % 26)) + "\r\n";
    std::string joined;
    // This mirrors the expected cut: lines are joined without their breaks until the text exceeds
    // 2,000 characters. Forty lines give 1,960, so a 41st is added whole and the result is 2,009
    // characters, not exactly 2,000.
    for (int line = 0; joined.size() <= 2000; ++line) joined += std::string(49, static_cast<char>('a' + line % 26));

    // A case with neither an error nor the dropped flag must end normally.
    struct Case {
        std::string name;
        ScriptedResponse reply;
        bool preview = false;
        Events events;
        std::optional<ScrivetError> error; // else a normal end, or a transport error when `dropped`
        bool dropped = false;
    };
    ScriptedResponse created = CleanupReply::stream({"ok"}, std::nullopt);
    // The same reply serves two cases: an ordinary request accepts a 201, a preview does not and
    // reports the stream's text, its lines joined, as the error body.
    created.status = 201;
    // Content that came before an in-band error or a dropped connection stays delivered; the
    // failure only follows it. A stream with no data lines still ends with a done event, whose
    // counts are empty.
    const std::vector<Case> cases = {
        {"no data lines", ScriptedResponse::eventStream({{": keep-alive\n\n"}}), false, {EnhancementEvent::done({})}, {}},
        {"201 for an ordinary request", created, false, {EnhancementEvent::content("ok"), EnhancementEvent::done({})}, {}},
        {"201 for a preview", created, true, {}, ScrivetError::http(201, "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"},\"index\":0}]}data: [DONE]")},
        {"429 with Retry-After", CleanupReply::status(429, "slow down", "3"), false, {}, ScrivetError::http(429, "slow down")},
        {"500 with a long body", CleanupReply::status(500, longBody), false, {}, ScrivetError::http(500, joined)},
        {"307 is not followed", ScriptedResponse::redirect(307, "/functions/v1/enhance"), false, {}, ScrivetError::http(307, "")},
        {"in-band error", CleanupReply::inBandError({"Half"}, "upstream failed"), false, {EnhancementEvent::content("Half")},
         ScrivetError::network("the clean-up stream reported an error: upstream failed")},
        {"dropped mid-answer", CleanupReply::dropAfter({"Half"}), false, {EnhancementEvent::content("Half")}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases run against the edge endpoint because the redirect case points at the backend
        // function. Following it would leave a call there, which the check after the loop would
        // find.
        cleanup.scriptEdge({c.reply});
        EnhancementRequest request;
        request.preview = c.preview;
        const auto result = run(request, std::nullopt, cleanup.edgeURL());
        EXPECT_EQ(result.items, c.events);
        if (c.error) {
            auto error = scrivetError(result);
            ASSERT_TRUE(error) << "expected " << c.error->text();
            EXPECT_EQ(*error, *c.error) << error->text();
        } else if (c.dropped) {
            // A broken connection surfaces as the transport's own error at this level and is not
            // turned into an application error.
            EXPECT_TRUE(result.errorAs<TransportError>());
        } else {
            EXPECT_FALSE(result.error);
        }
    }
    EXPECT_TRUE(cleanup.enhanceCalls().empty()) << "the redirect was followed";
}

TEST_F(BackendEnhanceTest, AFirst401IsRefreshedOnceAndResent) {
    // The first reply answers the original attempt, the second the resend with the refreshed
    // token.
    cleanup.scriptEnhance({CleanupReply::status(401, "expired"), CleanupReply::stream({"fresh"})});
    auto result = run({});
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.items.front(), EnhancementEvent::content("fresh"));
    auto calls = cleanup.enhanceCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer refreshed-1");

    backend.clearRequests();
    // The single scripted 401 answers both the attempt and its resend, so the second refusal
    // becomes the stream's error.
    cleanup.scriptEnhance({CleanupReply::status(401, "expired")});
    result = run({});
    EXPECT_EQ(scrivetError(result), ScrivetError::http(401, "expired"));
    EXPECT_EQ(cleanup.enhanceCalls().size(), 2u) << "there is no second refresh";
    // The token source is shared by both runs: one refresh for the first and one for the second.
    EXPECT_EQ(tokens->refreshCount, 2);

    // The token source's failures end the stream unchanged.
    tokens->refreshError = std::make_exception_ptr(ScrivetError::cancelled());
    EXPECT_EQ(scrivetError(run({})), ScrivetError::cancelled());
    // This fails before anything is sent, and the stream ends with that very exception type
    // instead of a wrapped one.
    tokens->accessError = std::make_exception_ptr(std::runtime_error("keychain locked"));
    const auto failed = run({});
    EXPECT_TRUE(failed.errorAs<std::runtime_error>());
}

TEST_F(BackendEnhanceTest, HeaderCallbacksReportTheRealtimeCompletionAndServerTiming) {
    // The callbacks share this record through a shared pointer, so it lives as long as any copy of
    // them, and the mutex lets them run on another thread than the test's.
    struct Calls {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::optional<std::string>>> completions;
        std::vector<EnhanceServerTiming> timings;
    };
    auto calls = std::make_shared<Calls>();
    EnhancementRequest request;
    request.onSonioxComplete = [calls](const std::string& complete, const std::optional<std::string>& winner) {
        std::lock_guard lock(calls->mutex);
        calls->completions.emplace_back(complete, winner);
    };
    request.onServerTiming = [calls](const EnhanceServerTiming& timing) {
        std::lock_guard lock(calls->mutex);
        calls->timings.push_back(timing);
    };
    // Works on its own copy of the reply and adds headers behind those already there.
    auto with = [](ScriptedResponse reply, HttpHeaders headers) {
        for (auto& header : headers) reply.headers.push_back(std::move(header));
        return reply;
    };
    // One reply per run, in order. The first completion header holds only a space, a tab and a
    // no-break space, which trim to nothing and so report nothing. The second checks trimming and
    // a lower-case header name. The third is an error that still reports its completion.
    cleanup.scriptEnhance({
        with(CleanupReply::stream({"a"}), {{"X-Soniox-Complete", " \t\u00a0"}}),
        with(CleanupReply::stream({"a"}), {{"x-soniox-complete", " completed "}, {"Server-Timing", "db;dur=2, total;dur=812.6"},
                                           {"X-Cleanup-Effort", " Medium"}, {"X-Isolate-Boot", "31"}}),
        with(CleanupReply::status(500, "boom"), {{"X-Soniox-Complete", "completed"}, {"X-Soniox-Winner", " realtime "},
                                                 {"Server-Timing", "total;dur=5"}}),
    });
    EXPECT_FALSE(run(request).error);
    EXPECT_FALSE(run(request).error);
    EXPECT_EQ(scrivetError(run(request)), ScrivetError::http(500, "boom"));

    std::lock_guard lock(calls->mutex);
    using Completion = std::pair<std::string, std::optional<std::string>>;
    // The 500 appears here with its trimmed winner although the attempt failed; a completion is
    // thus reported whatever the status.
    EXPECT_EQ(calls->completions, (std::vector<Completion>{{"completed", std::nullopt}, {"completed", "realtime"}}));
    // Only the accepted answer with timing headers reports them; the first had none.
    EXPECT_EQ(calls->timings, (std::vector<EnhanceServerTiming>{{813, "medium", 31}}));
}

TEST_F(BackendEnhanceTest, StoppingTheConsumerCancelsTheTransfer) {
    // The gate stays shut, so the answer cannot finish by itself and only the cancel can close the
    // connection.
    test::Gate never;
    cleanup.scriptEnhance({CleanupReply::heldAfter({"First"}, never)});
    auto stream = provider().enhanceOnce({}, std::nullopt, std::nullopt);
    EXPECT_EQ(stream.next(), EnhancementEvent::content("First"));
    // Taken before the cancel, so that exactly one further closed connection is what the wait
    // looks for.
    const std::size_t closedBefore = backend.closedConnectionCount();
    stream.cancel();
    EXPECT_TRUE(backend.waitForClosedConnections(closedBefore + 1, 5s)) << "the transfer was not stopped";
    // A cancelled stream ends quietly: the consumer gets an end, not an error.
    EXPECT_EQ(stream.next(), std::nullopt);
}

} // namespace
} // namespace scrivet
