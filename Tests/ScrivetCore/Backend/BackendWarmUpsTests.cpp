// Warm-ups on the wire (against the test backend): what each one sends and what it never sends,
// the deadline of the clean-up warm-up on a manual clock, and the keep-warm gate.

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Backend/EnhanceWarmGate.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendWarmUps.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/KitTesting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Tokens that take virtual time to arrive: each call advances the manual clock first.
class SlowTokens final : public TokenProvider {
public:
    SlowTokens(ManualClock& clock, Duration access, Duration refresh)
        : clock_(clock), access_(access), refresh_(refresh) {}
    // The cancel token goes unread, so a token comes back even when the delay has used up the
    // deadline; the warm-up itself has to look at the time left before it sends.
    std::string accessToken(const CancelToken& = {}) override {
        clock_.advance(access_);
        return "slow-token";
    }
    std::string refreshedToken(const CancelToken& = {}) override {
        ++refreshes;
        clock_.advance(refresh_);
        return "slow-refreshed";
    }
    std::atomic<int> refreshes{0};

private:
    ManualClock& clock_;
    Duration access_;
    Duration refresh_;
};

// Tokens stuck on a refresh that never answers: a stalled call ends only when its cancel token stops.
class StalledTokens final : public TokenProvider {
public:
    // True stalls the first token, so nothing can be sent; false hands that token out at once and
    // leaves only the refresh to stall.
    explicit StalledTokens(bool accessStalls) : accessStalls_(accessStalls) {}
    std::string accessToken(const CancelToken& token = {}) override {
        if (accessStalls_) stall(token);
        return "token";
    }
    std::string refreshedToken(const CancelToken& token = {}) override {
        stall(token);
        return "refreshed";
    }
    // stalled rises before the wait and cut after it, so 1 and 0 mean that a call is waiting right
    // now. They are atomic because the warm-up raises them while the test thread polls.
    std::atomic<int> stalled{0}, cut{0};

private:
    // The predicate stays false and nothing notifies the condition, so a stop request is the only
    // way out of the wait. A default token can never be stopped and would block here for good.
    void stall(const CancelToken& token) {
        ++stalled;
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, token, [] { return false; });
        ++cut;
        throw CancellationError{};
    }
    bool accessStalls_;
};

// functions is built from backend and has to stay declared after it. Providers are locals of the
// test bodies, so they end before the members they use.
class BackendWarmUpsTest : public ::testing::Test {
protected:
    // Without a source the provider shares the fixture's tokens, whose counters the tests read.
    // The manual clock goes into each provider, so deadlines move only when a test or a token
    // source advances it.
    BackendProvider provider(std::shared_ptr<TokenProvider> source = nullptr) {
        BackendProvider made({functions.baseURL(), "anon-key"}, source ? source : tokens, client, clock);
        made.setEdgeCleanupEndpoint(backend.httpUrl("/api/enhance"));
        made.setAIConsentHeaderValue([] { return std::optional<std::string>("granted"); });
        return made;
    }
    std::vector<test::RecordedRequest> requestsTo(std::string_view path) const {
        std::vector<test::RecordedRequest> found;
        for (auto& request : backend.requests())
            if (request.path == path) found.push_back(request);
        return found;
    }

    test::TestBackend backend;
    test::TestFunctionsBackend functions{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
    ManualClock clock;
};

TEST_F(BackendWarmUpsTest, TheConnectionWarmUpIsATokenlessHead) {
    auto client = provider();
    client.prewarmConnection();
    // The warm-up runs in the background; without this wait the request list could be read before
    // the HEAD arrives.
    client.waitForWarmUps();
    const auto requests = requestsTo("/functions/v1/transcribe");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].header("apikey"), "anon-key");
    EXPECT_EQ(requests[0].header("User-Agent"), "Scrivet/0.1");
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_FALSE(requests[0].header("x-ai-consent"));
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(tokens->accessCount.load(), 0);
}

TEST_F(BackendWarmUpsTest, TheTokenWarmUpAsksTheTokenSourceOnlyAndSwallowsItsError) {
    tokens->accessError = std::make_exception_ptr(ScrivetError::network("offline"));
    auto client = provider();
    client.prewarmAuth();
    client.waitForWarmUps();
    EXPECT_EQ(tokens->accessCount.load(), 1);
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(BackendWarmUpsTest, TheEngineWarmUpSendsSilenceOnlyForTheRealtimeEngine) {
    auto client = provider();
    client.warmUp(TranscriptionEngine::groq);
    // Read straight after the call, with no waitForWarmUps: warmUp is expected to have finished
    // its work, and any request, by the time it returns. The same holds for the parakeet call
    // below.
    EXPECT_TRUE(backend.requests().empty());
    functions.scriptTranscribe({test::FunctionReply::status(500, "{}")});
    client.warmUp(TranscriptionEngine::parakeet); // the failure is dropped
    const auto calls = functions.transcribeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].field("provider"), "parakeet");
    EXPECT_EQ(calls[0].field("duration_ms"), "250") << "0.25 s of silence";
    EXPECT_EQ(calls[0].field("language"), "en");
    ASSERT_NE(calls[0].file(), nullptr);
    EXPECT_FALSE(calls[0].request.header("X-Take-Id")) << "the plain request form";
}

TEST_F(BackendWarmUpsTest, TheEdgeWarmUpPostsTheWarmBodyUnlessCancelledOrWithoutAToken) {
    // The redirect points back at the same backend, so a client that followed it would leave a
    // recorded request for /elsewhere.
    backend.route("POST", "/api/enhance", test::ScriptedResponse::redirect(307, backend.httpUrl("/elsewhere")));
    auto client = provider();
    client.warmEdgeCleanupOnce(tokens);
    const auto sent = requestsTo("/api/enhance");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"action":"warm"})");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent[0].header("x-ai-consent"), "granted");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(requestsTo("/elsewhere").empty()) << "the redirect is not followed";

    CancelSource cancelled;
    cancelled.request_stop();
    client.warmEdgeCleanupOnce(tokens, cancelled.get_token());
    EXPECT_EQ(tokens->accessCount.load(), 1) << "a cancelled warm-up does not even ask for a token";

    auto failing = std::make_shared<test::FakeTokens>();
    failing->accessError = std::make_exception_ptr(ScrivetError::cancelled());
    client.warmEdgeCleanupOnce(failing);
    // Still the one request from the first call: neither the cancelled warm-up nor the one whose
    // token failed sent anything, and the token's error did not reach the caller.
    EXPECT_EQ(requestsTo("/api/enhance").size(), 1u);
}

TEST_F(BackendWarmUpsTest, TheTestBackendCountsEachWarmUpAsItsKindAndNothingElse) {
    auto client = provider();
    client.prewarmConnection();
    client.waitForWarmUps();
    EXPECT_EQ(test::countWarmUps(backend), (test::WarmUpCounts{1, 0, 0}));
    client.warmUp(TranscriptionEngine::parakeet);
    EXPECT_EQ(test::countWarmUps(backend), (test::WarmUpCounts{1, 1, 0}));
    client.warmEdgeCleanupOnce(tokens);
    EXPECT_EQ(test::countWarmUps(backend), (test::WarmUpCounts{1, 1, 1}));

    // Real work on the same paths is no warm-up: a recognition of sound, the warm body on the
    // hosted backend's clean-up, an action on the transcribe function.
    TranscriptionOptions options;
    options.engine = TranscriptionEngine::parakeet;
    // 4,000 samples at 16,000 Hz last 0.25 s, as long as the engine warm-up's silence. A counter
    // that looked only at length and provider would take this for a warm-up; the sample raised to
    // 0.5 makes it sound.
    std::vector<float> tone(4'000, 0.0f);
    tone[2'000] = 0.5f;
    (void)client.transcribe(WAVEncoder::encode(tone, 16'000, 1.0f), options);
    client.warmEnhance(CleanupHost::supabase);
    client.waitForWarmUps();
    // Shows that the hosted warm-up did reach the backend; otherwise the unchanged counts below
    // would prove nothing.
    EXPECT_EQ(requestsTo("/functions/v1/enhance").size(), 1u);
    EXPECT_EQ(test::countWarmUps(backend), (test::WarmUpCounts{1, 1, 1}));
}

TEST(TestBackendWarmUps, SilenceIsAWaveOfZeroSixteenBitSamplesOnly) {
    const std::string silent = WAVEncoder::encode(std::vector<float>(400, 0.0f), 16'000, 1.0f);
    std::string withList = silent;
    // Offset 36 is where the data chunk starts: 12 bytes of RIFF header, then 24 of format chunk.
    // The explicit length of 12 keeps the zero bytes: 4 for the name, 4 for the size 3, 3 of
    // content and 1 of padding that the size leaves out.
    withList.insert(36, std::string("LIST\x03\0\0\0abc\0", 12)); // an odd-sized chunk, padded, before the data
    std::string eightBit = silent;
    eightBit[34] = 8;
    std::string oneSample = silent;
    // Byte 100 is 56 bytes into the data, after a 44-byte header. With two bytes a sample that is
    // the low byte of sample 28, which becomes 1, the smallest step away from silence.
    oneSample[100] = 1;
    // The cut at 60 bytes keeps the header and 16 bytes of zeros while the header still announces
    // the full data length, so that case fails on length, not on content.
    const struct {
        const char* name;
        std::string audio;
        bool silent;
    } cases[] = {
        {"zeros", silent, true},
        {"a chunk before the data", withList, true},
        {"one sample not zero", oneSample, false},
        {"8-bit samples", eightBit, false},
        {"no samples", WAVEncoder::encode(std::vector<float>{}, 16'000, 1.0f), false},
        {"data longer than the file", silent.substr(0, 60), false},
        {"not RIFF", "RIFX" + silent.substr(4), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(test::isSilentWAV(c.audio), c.silent) << c.name;
}

// The cases work from a deadline 10 s after the warm-up starts: a token after 9.6 s comes too late
// to send, one after 9.5 s is in time. The refresh draws on the same budget: 1 s + 7 s leaves 2 s
// for the repeat, while 1 s + 8.6 s leaves 0.4 s and the repeat is dropped.
TEST_F(BackendWarmUpsTest, TheCleanUpWarmUpKeepsItsDeadline) {
    struct Case {
        const char* name;
        CleanupHost host;
        Duration tokenDelay;
        Duration refreshDelay;
        int status;
        std::size_t sent;
    };
    const std::vector<Case> cases = {
        {"token with 0.4 s left", CleanupHost::supabase, 9600ms, 0ms, 200, 0},
        {"token with 0.5 s left", CleanupHost::supabase, 9500ms, 0ms, 200, 1},
        {"401, refreshed with 2 s left", CleanupHost::edge, 1s, 7s, 401, 2},
        {"401, refreshed with 0.4 s left", CleanupHost::edge, 1s, 8600ms, 401, 1},
        {"403 is not refreshed", CleanupHost::edge, 1s, 0ms, 403, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the backend and the clock. Old requests must go, or they would count for
        // the next case; the clock just runs on, since each deadline is measured from its own
        // start.
        backend.clearRequests();
        const char* path = c.host == CleanupHost::edge ? "/api/enhance" : "/functions/v1/enhance";
        // The route gives the same status each time, so in the refreshed case the repeat gets a
        // 401 as well. Exactly 2 requests then also means that a second 401 brings no third
        // request.
        backend.route("POST", path, test::ScriptedResponse::json(c.status, "{}"));
        auto slow = std::make_shared<SlowTokens>(clock, c.tokenDelay, c.refreshDelay);
        auto client = provider(slow);
        client.warmEnhance(c.host);
        client.waitForWarmUps();
        const auto sent = requestsTo(path);
        EXPECT_EQ(sent.size(), c.sent);
        if (c.sent == 2) {
            EXPECT_EQ(sent[1].header("Authorization"), "Bearer slow-refreshed");
        }
        for (const auto& request : sent) EXPECT_EQ(request.body, R"({"action":"warm"})");
    }
}

TEST_F(BackendWarmUpsTest, ACleanUpWarmUpStuckOnItsTokenEndsAtItsDeadline) {
    struct Case {
        const char* name;
        bool accessStalls;
        int status; // of the first request, when one is sent
        std::size_t sent;
    };
    const std::vector<Case> cases = {
        {"the token never comes", true, 200, 0},
        {"the refresh after a 401 never comes", false, 401, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearRequests();
        backend.route("POST", "/api/enhance", test::ScriptedResponse::json(c.status, "{}"));
        auto stalled = std::make_shared<StalledTokens>(c.accessStalls);
        auto client = provider(stalled);
        client.warmEnhance(CleanupHost::edge);
        // The deadline has to be waiting on the clock before time moves. If the clock advanced
        // first, the deadline would be counted from a later moment and the 10 s below would not
        // reach it.
        ASSERT_TRUE(clock.waitForSleepers(1)); // the warm-up's deadline
        ASSERT_TRUE(test::eventually([&] { return stalled->stalled.load() == 1; }));
        // 9,999 ms + 1 ms = 10,000 ms: the call must still be waiting one step short of the
        // deadline and be cut on it.
        clock.advance(9999ms);
        EXPECT_EQ(stalled->cut.load(), 0);
        clock.advance(1ms);
        ASSERT_TRUE(test::eventually([&] { return stalled->cut.load() == 1; })) << "the warm-up outlived its deadline";
        client.waitForWarmUps();
        EXPECT_EQ(stalled->stalled.load(), 1);
        EXPECT_EQ(stalled->cut.load(), 1);
        EXPECT_EQ(requestsTo("/api/enhance").size(), c.sent);
    }
}

// A warm-up reads its provider's clock until it ends, and the clock need only outlive the provider:
// the end of the provider's last copy cancels its warm-ups and waits for them.
TEST_F(BackendWarmUpsTest, TheLastCopyOfTheProviderEndsItsWarmUpsBeforeItGoes) {
    // The clock never moves in this test, so the deadline cannot end the stalled token; only the
    // cancellation at the provider's end can.
    auto stalled = std::make_shared<StalledTokens>(true);
    {
        auto client = provider(stalled);
        client.warmEnhance(CleanupHost::edge);
        ASSERT_TRUE(clock.waitForSleepers(1)); // the warm-up's deadline
        ASSERT_TRUE(test::eventually([&] { return stalled->stalled.load() == 1; }));
        { const BackendProvider copy = client; }
        EXPECT_EQ(stalled->cut.load(), 0) << "a copy's end leaves the shared warm-ups running";
    }
    // Checked without eventually: the provider's destructor has to wait for the warm-up, not
    // merely ask it to stop.
    EXPECT_EQ(stalled->cut.load(), 1) << "the warm-up outlived its provider";
    EXPECT_EQ(clock.pendingSleepers(), 0u) << "the warm-up still waits on the clock";
}

TEST(EnhanceWarmGate, TheEdgeIsKeptWarmOnlyForAHoldingEligibleEdgeHint) {
    const Date now = Date{} + 1000h;
    auto hint = [&](Date expires, bool eligible, std::optional<CleanupHost> host, std::string account = "acct") {
        return std::optional<SonioxRoutingHint>(SonioxRoutingHint{expires, std::move(account), eligible, host});
    };
    const auto edge = hint(now + 1min, true, CleanupHost::edge);
    auto keep = [&](const std::optional<SonioxRoutingHint>& h, std::string account = "acct",
                    DurableTakePurpose purpose = DurableTakePurpose::normal) {
        return EnhanceWarmGate::shouldKeepWarm(h, account, purpose, true, true, true, true, now);
    };
    EXPECT_TRUE(keep(edge));
    EXPECT_TRUE(keep(edge, "acct", DurableTakePurpose::slate));
    EXPECT_FALSE(keep(hint(now + 1min, true, CleanupHost::supabase)));
    EXPECT_FALSE(keep(hint(now + 1min, true, std::nullopt)));
    EXPECT_FALSE(keep(edge, "acct", DurableTakePurpose::command));
    EXPECT_FALSE(keep(edge, "other"));
    EXPECT_FALSE(keep(hint(now + 1min, true, CleanupHost::edge, ""), "")) << "an empty account never matches";
    EXPECT_FALSE(keep(hint(now + 1min, false, CleanupHost::edge)));
    // The hint must expire strictly after now; one that expires at this very instant no longer
    // holds.
    EXPECT_FALSE(keep(hint(now, true, CleanupHost::edge)));
    // Turns off one of the four flags in each round, which shows that each is needed by itself.
    // The message tells which one was off.
    for (int off = 0; off < 4; ++off) {
        bool flags[4] = {true, true, true, true};
        flags[off] = false;
        EXPECT_FALSE(EnhanceWarmGate::shouldKeepWarm(edge, "acct", DurableTakePurpose::normal, flags[0], flags[1],
                                                     flags[2], flags[3], now))
            << off;
    }
    EXPECT_TRUE(EnhanceWarmGate::shouldWarm(edge, "acct", DurableTakePurpose::normal, true, now));
    EXPECT_FALSE(EnhanceWarmGate::shouldWarm(hint(now, true, CleanupHost::edge), "acct", DurableTakePurpose::normal,
                                             true, now))
        << "a hint expiring now";
    EXPECT_FALSE(EnhanceWarmGate::shouldWarm(edge, "acct", DurableTakePurpose::onboarding, true, now));
    EXPECT_FALSE(EnhanceWarmGate::shouldWarm(edge, "acct", DurableTakePurpose::normal, false, now));
    EXPECT_TRUE(EnhanceWarmGate::shouldWarm(hint(now + 1min, true, std::nullopt), "acct", DurableTakePurpose::normal,
                                            true, now))
        << "warming asks only for eligibility";
}

} // namespace
} // namespace scrivet
