/*
 * Runs the provider's Soniox calls over real HTTP against a scripted test server, with every
 * deadline on a manual clock. A typical test scripts replies for one kind of call, makes the call,
 * and compares the parsed outcome and the requests the server recorded. A call that ends without a
 * reply comes back as Malformed, not as an exception. Deadline tests hold the reply behind a gate,
 * run the call on a second thread, and advance the clock only once the call sleeps on it. Two
 * tests drive SonioxWallCall directly, and the last two let the server track takes and answer from
 * their state.
 */
#include "ScrivetCore/Backend/BackendProvider.hpp"

#include "Support/KitTesting.hpp"
#include "Support/LogLines.hpp"
#include "Support/StreamDraining.hpp"
#include "Support/TestBackend/TestBackendSoniox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace scrivet {
namespace {

using test::SonioxCallKind;
using test::SonioxScriptedReply;
using namespace std::chrono_literals;

// Tokens that count their calls, may fail a refresh, and may let virtual time pass while fetching.
struct ScriptedTokens final : TokenProvider {
    // Has to be set before accessDelay is, because a delayed fetch advances the clock through this
    // pointer. The fixture sets it when it makes the tokens.
    ManualClock* clock = nullptr;
    // Atomic because a call, and with it the token fetch, may run on another thread than the test
    // that reads the counts.
    std::atomic<int> accessCalls{0}, refreshCalls{0};
    Duration accessDelay{0};
    bool refreshFails = false;
    std::string accessToken(const CancelToken& = {}) override {
        ++accessCalls;
        // Moving the clock makes the fetch cost virtual time out of the call's deadline, with no
        // real waiting.
        if (accessDelay.count() > 0) clock->advance(accessDelay);
        return "token-1";
    }
    std::string refreshedToken(const CancelToken& = {}) override {
        ++refreshCalls;
        if (refreshFails) throw ScrivetError::network("refresh failed");
        return "token-2";
    }
};

class SonioxBackendCallTest : public ::testing::Test {
protected:
    // The order of the members matters: soniox is built on server, the tokens take the address of
    // clock, and the provider uses all of them and so comes last.
    test::TestBackend server;
    test::TestSonioxBackend soniox{server};
    ManualClock clock;
    std::shared_ptr<ScriptedTokens> tokens = [this] {
        auto t = std::make_shared<ScriptedTokens>();
        t->clock = &clock;
        return t;
    }();
    // Held by pointer so that a test can destroy the provider while the server still holds a
    // reply.
    std::unique_ptr<BackendProvider> provider = std::make_unique<BackendProvider>(
        SupabaseConfig{soniox.baseURL(), "anon-key"}, tokens, makeCurlHttpClient(), clock);

    // Runs `call` on its own thread, waits until it sleeps on the clock with the request on the
    // server, and returns its future.
    template <class F> auto startHeld(F call) {
        // The async policy forces a thread of its own. A deferred call would start only at get(),
        // after both waits below had run out.
        auto future = std::async(std::launch::async, std::move(call));
        // Counts the requests recorded so far, so a test that has already made some must clear
        // them first, or this returns before the new one has arrived. EXPECT is used because
        // ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(server.waitForRequests(1, 10s));
        EXPECT_TRUE(clock.waitForSleepers(1));
        return future;
    }
};

TEST_F(SonioxBackendCallTest, RequestsCarryTheirHeadersInOrderAndExactBodies) {
    // The replies to the calls below are thrown away, as only the requests matter here. Calls with
    // optional arguments are made both with and without them.
    provider->setAIConsentHeaderValue([] { return std::optional<std::string>("granted"); });
    (void)provider->sonioxAdmission("take-1", "linux", 42, {});
    (void)provider->sonioxClaimFallback("take-1", "streamError", std::nullopt);
    (void)provider->sonioxClaimFallback("take-1", "streamError", SonioxProviderErrorType::organizationBalanceExhausted);
    (void)provider->sonioxTranscriptionComplete("take-1", "Hallo", 1500, "2026-12-12", "email", 5);
    (void)provider->sonioxTranscriptionComplete("take-1", "Hallo", std::nullopt, std::nullopt, std::nullopt, 5);
    (void)provider->sonioxBackfillIssuance("take-1", "a3514b0002107f61");
    (void)provider->sonioxBackfillIssuance("take-1", std::nullopt);
    (void)provider->sonioxCancelRelease("take-1", 3);
    (void)provider->sonioxConfirmCancelClose("take-1", 3);
    (void)provider->sonioxRoutingHint("linux", 42);

    struct Expected {
        SonioxCallKind kind;
        const char* path;
        nlohmann::json body;
    };
    const char* session = "/functions/v1/transcription-session";
    // An optional argument that is absent is left out of the body and not sent as null, while an
    // empty list of hints is still sent as an empty array. Confirming a close is a cancel release
    // with close_confirmed added. Timeouts such as 5 and 3 appear in no body.
    const std::vector<Expected> expected = {
        {SonioxCallKind::admission, session, {{"take_id", "take-1"}, {"platform", "linux"}, {"app_build", 42}, {"language_hints", nlohmann::json::array()}}},
        {SonioxCallKind::claimFallback, session, {{"action", "claim_fallback"}, {"take_id", "take-1"}, {"reason", "streamError"}}},
        {SonioxCallKind::claimFallback, session,
         {{"action", "claim_fallback"}, {"take_id", "take-1"}, {"reason", "streamError"}, {"provider_error_type", "organization_balance_exhausted"}}},
        {SonioxCallKind::complete, "/functions/v1/transcription-complete",
         {{"take_id", "take-1"}, {"raw_text", "Hallo"}, {"duration_ms", 1500}, {"local_day", "2026-12-12"}, {"context_classification", "email"}}},
        {SonioxCallKind::complete, "/functions/v1/transcription-complete", {{"take_id", "take-1"}, {"raw_text", "Hallo"}}},
        {SonioxCallKind::backfillIssuance, session, {{"action", "backfill_issuance"}, {"take_id", "take-1"}, {"plan_fingerprint", "a3514b0002107f61"}}},
        {SonioxCallKind::backfillIssuance, session, {{"action", "backfill_issuance"}, {"take_id", "take-1"}}},
        {SonioxCallKind::cancelRelease, session, {{"action", "cancel_release"}, {"take_id", "take-1"}}},
        {SonioxCallKind::cancelRelease, session, {{"action", "cancel_release"}, {"take_id", "take-1"}, {"close_confirmed", true}}},
        {SonioxCallKind::hint, session, {{"action", "hint"}, {"platform", "linux"}, {"app_build", 42}}},
    };
    const auto calls = soniox.calls();
    // Must stop the test on a mismatch, since the loop indexes expected by the position in calls.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, expected[i].kind) << i;
        EXPECT_EQ(calls[i].request.method, "POST");
        EXPECT_EQ(calls[i].request.path, expected[i].path);
        EXPECT_EQ(nlohmann::json::parse(calls[i].request.body), expected[i].body) << i;
        // Keeps the headers the provider is answerable for and passes over those the HTTP client
        // adds. As a list of pairs it also catches a wrong order or a header sent twice.
        std::vector<std::pair<std::string, std::string>> ours;
        for (const auto& [name, value] : calls[i].request.headers) {
            if (name == "apikey" || name == "Authorization" || name == "User-Agent" || name == "x-ai-consent" ||
                name == "Content-Type") {
                ours.emplace_back(name, value);
            }
        }
        EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{{"apikey", "anon-key"},
                                                                         {"Authorization", "Bearer token-1"},
                                                                         {"User-Agent", "Scrivet/0.1"},
                                                                         {"x-ai-consent", "granted"},
                                                                         {"Content-Type", "application/json"}}))
            << i;
    }
}

TEST_F(SonioxBackendCallTest, RepliesAreReadWithTheTimeOfTheReply) {
    // The second reply's wait is written " 12 " with blanks around it and must still be read as 12
    // seconds.
    soniox.script(SonioxCallKind::admission,
                  {SonioxScriptedReply::json(200, R"({"route":"soniox_realtime","temp_api_key":"tk","session":{"reference_id":"r","config_version":3,"max_session_duration_seconds":3600}})"),
                   {503, R"({"error":"admission_unavailable"})", " 12 ", std::nullopt}});
    const auto admitted = provider->sonioxAdmission("t", "linux", 1, {"en"});
    // The reply carries no such time, so it is worked out from the clock as now plus 60 s. It
    // compares exactly because nothing moves the clock in this test.
    const auto snapshot = ASRRouteSnapshot::sonioxRealtime(3, "r", clock.now() + 60s, 3600, SonioxFirstStreamContextMode::none);
    EXPECT_EQ(admitted, SonioxWire::AdmissionParse(SonioxWire::AdmissionOutcome{SonioxAdmission::Soniox{snapshot}, "tk"}));
    EXPECT_EQ(provider->sonioxAdmission("t", "linux", 1, {}),
              SonioxWire::AdmissionParse(SonioxWire::AdmissionOutcome{SonioxAdmission::Unavailable{12}, std::nullopt}));
    // The hint's status and body are handed back as they came, so even a 500 with a body that is
    // not JSON is a reply and not a failure.
    soniox.script(SonioxCallKind::hint, {SonioxScriptedReply::json(500, "oops")});
    EXPECT_EQ(provider->sonioxRoutingHint("linux", 1), (BackendProvider::SonioxHintReply{500, "oops"}));
    soniox.script(SonioxCallKind::complete,
                  {SonioxScriptedReply::json(200, R"({"ok":true,"state":"completed","raw_fingerprint":"85944171f73967e8"})")});
    EXPECT_EQ(provider->sonioxTranscriptionComplete("t", "foobar", std::nullopt, std::nullopt, std::nullopt, 3),
              (SonioxWire::CompletionEcho{SonioxWire::State{"completed"}, std::nullopt, "85944171f73967e8"}));
}

TEST_F(SonioxBackendCallTest, UnauthorizedTwiceReturnsTheSecondReply) {
    // The one scripted reply answers both requests, so the resend with the new token is refused as
    // well.
    soniox.script(SonioxCallKind::claimFallback, {SonioxScriptedReply::json(401, R"({"error":"unauthenticated"})")});
    // The second 401 is parsed like any other reply, which gives Unauthenticated; it starts
    // neither another refresh nor a third request.
    EXPECT_EQ(provider->sonioxClaimFallback("t", "aborted", std::nullopt), SonioxWire::StateResolve(SonioxWire::Unauthenticated{}));
    const auto calls = soniox.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(calls[1].request.header("Authorization"), "Bearer token-2");
    EXPECT_EQ(tokens->refreshCalls, 1);
}

TEST_F(SonioxBackendCallTest, UnauthorizedThenFailedRefreshIsNoReply) {
    tokens->refreshFails = true;
    soniox.script(SonioxCallKind::claimFallback, {SonioxScriptedReply::json(401, R"({"error":"unauthenticated"})")});
    // The refresh's exception stays inside the call. The first 401 is not handed back in its
    // place: the outcome is Malformed, as for any call without a reply.
    EXPECT_EQ(provider->sonioxClaimFallback("t", "aborted", std::nullopt), SonioxWire::StateResolve(SonioxWire::Malformed{}));
    EXPECT_EQ(soniox.calls().size(), 1u);
}

TEST_F(SonioxBackendCallTest, ATokenWithLessThanHalfASecondLeftSendsNothing) {
    tokens->accessDelay = std::chrono::milliseconds(4600); // the admission's 5 s leave 0.4 s
    EXPECT_EQ(provider->sonioxAdmission("t", "linux", 1, {}), SonioxWire::AdmissionParse(SonioxWire::Malformed{}));
    // One fetch shows that the call gave up after it had the token, when it looked at the time
    // left, and not at the start.
    EXPECT_EQ(tokens->accessCalls, 1);
    EXPECT_TRUE(soniox.calls().empty());
    // A cancel release clamped up to 0.25 s never has the half second a request needs.
    tokens->accessDelay = Duration{0};
    EXPECT_EQ(provider->sonioxCancelRelease("t", 0.1), SonioxWire::StateResolve(SonioxWire::Malformed{}));
    EXPECT_TRUE(soniox.calls().empty());
}

TEST(SonioxWallCallTest, APastDeadlineFetchesNoTokenAndSendsNothing) {
    ManualClock clock;
    std::atomic<int> used{0};
    // The two token steps and the send step share one counter, so a zero proves that none of them
    // ran.
    const auto reply = SonioxWallCall::run(
        clock, clock.now() - 1s, [&](const CancelToken&) { ++used; return std::string("t"); },
        [&](const CancelToken&) { ++used; return std::string("t"); },
        [&](const std::string&, double) { ++used; return SonioxWallCall::Response{200, std::nullopt, "{}"}; });
    EXPECT_EQ(reply, std::nullopt);
    EXPECT_EQ(used, 0);
    // A deadline equal to now already counts as past, so the work is not started.
    EXPECT_EQ(SonioxWallCall::awaitWithin<int>(clock, clock.now(), [&] { ++used; return 1; }), std::nullopt);
    EXPECT_EQ(used, 0);
    // The lower limit is inclusive: 500 ms left is a budget of 0.5 s, and 499 ms is none at all.
    EXPECT_EQ(SonioxWallClock::retryBudget(clock.now() + 500ms, clock.now()), 0.5);
    EXPECT_EQ(SonioxWallClock::retryBudget(clock.now() + 499ms, clock.now()), std::nullopt);
}

TEST(SonioxWallCallTest, ATokenFetchStillWaitingAtTheDeadlineIsCutThere) {
    ManualClock clock;
    std::atomic<bool> waiting{false};
    std::atomic<bool> cut{false};
    std::atomic<int> sends{0};
    // A token source stuck on a refresh that never answers: only its cancel token ends the wait.
    const SonioxWallCall::TokenStep stalled = [&](const CancelToken& cancel) -> std::string {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        waiting = true;
        // The predicate is always false, so neither a notification nor a spurious wake-up ends
        // this wait; only a stop request on the token does.
        never.wait(lock, cancel, [] { return false; });
        cut = true;
        throw CancellationError{};
    };
    // Runs on its own thread because the call blocks until the test thread moves the clock.
    auto call = std::async(std::launch::async, [&] {
        return SonioxWallCall::run(clock, clock.now() + 2s, stalled, stalled, [&](const std::string&, double) {
            ++sends;
            return SonioxWallCall::Response{200, std::nullopt, "{}"};
        });
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    // The deadline must find the fetch waiting: one that no worker has started yet never starts.
    ASSERT_TRUE(test::eventually([&] { return waiting.load(); }));
    // Lands exactly on the deadline, which is enough to end the fetch.
    clock.advance(2s);
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(call.get(), std::nullopt);
    // Read right after the result, so the fetch must have been woken by the time the call returns.
    // The deadline does not merely abandon it.
    EXPECT_TRUE(cut.load());
    EXPECT_EQ(sends.load(), 0);
}

// A call that ends without a reply is read as malformed, and leaves one line that says why: the
// transport's error with its kind, the deadline, or too little time left to send.
TEST_F(SonioxBackendCallTest, ACallWithoutAReplyLogsWhyWithTheErrorKind) {
    struct Case {
        const char* name;
        std::function<SonioxWire::AdmissionParse()> call;
        std::vector<std::string> fragments;
    };
    test::Gate gate;
    // The cases run in order on the same server and tokens, so each has to undo what it changes
    // before the next one starts.
    const std::vector<Case> cases = {
        {"the backend is unreachable",
         [&] {
             // With the server down the connection itself fails, so this case ends with a
             // transport error without the clock moving. The restart is for the cases that follow.
             server.goDown();
             auto parse = provider->sonioxAdmission("t", "linux", 1, {});
             server.restart();
             return parse;
         },
         {"call step failed", "other: "}},
        {"the reply is held past the deadline",
         [&] {
             soniox.script(SonioxCallKind::admission, {{200, "{}", std::nullopt, gate}});
             // Drops earlier requests, since startHeld waits for the first one recorded and must
             // not take an old one for its own.
             server.clearRequests();
             auto pending = startHeld([this] { return provider->sonioxAdmission("t", "linux", 1, {}); });
             clock.advance(5s);
             return pending.get();
         },
         {"call ended without a reply", "cut at the deadline"}},
        {"too little time left to send",
         [&] {
             // The fetch uses 4.6 s of the admission's 5 s, which leaves 0.4 s, less than the half
             // second a request needs.
             tokens->accessDelay = 4600ms;
             auto parse = provider->sonioxAdmission("t", "linux", 1, {});
             tokens->accessDelay = 0s;
             return parse;
         },
         {"call ended without a reply", "less than the minimum request time left"}},
    };
    for (const auto& c : cases) {
        // A new log for each case, so the count of one line below cannot include a line from the
        // case before.
        ScopedMemoryLog log;
        EXPECT_EQ(c.call(), SonioxWire::AdmissionParse(SonioxWire::Malformed{})) << c.name;
        EXPECT_EQ(test::linesWithAll(log.sink(), c.fragments), 1u)
            << c.name << ": " << ::testing::PrintToString(log.sink().messages());
    }
    // Lets the server finish the reply it has held since the second case, whose call ended long
    // before.
    gate.open();
}

TEST_F(SonioxBackendCallTest, AReplyAfterTheDeadlineIsDroppedEvenWhenTheClientIsGone) {
    // Copies of a gate share one state, so opening this one releases the reply that was scripted
    // with a copy.
    test::Gate gate;
    soniox.script(SonioxCallKind::claimFallback, {{200, R"({"ok":true,"state":"missing"})", std::nullopt, gate}});
    auto pending = startHeld([this] { return provider->sonioxClaimFallback("t", "eosTimeout", std::nullopt); });
    // The whole time a fallback claim has, so the call ends here while its reply is still held.
    clock.advance(10s);
    EXPECT_EQ(pending.get(), SonioxWire::StateResolve(SonioxWire::Malformed{}));
    provider.reset();
    gate.open(); // the late reply reaches a call that owns its client; nothing is resumed twice
    EXPECT_TRUE(server.waitForClosedConnections(1, 10s));
}

TEST_F(SonioxBackendCallTest, TimeoutsAreClampedBeforeTheDeadlineIsFixed) {
    // The two durations bracket the clamped timeout: after justBefore the call must still be
    // waiting, and after both it must have ended.
    struct Case {
        std::function<bool(BackendProvider&)> call; // true when it came back with no reply
        SonioxCallKind kind;
        Duration justBefore, after;
    };
    // Traced through the rows, a completion's 0 is raised to 0.5 s and ends between 490 and 510
    // ms, and its 20 is lowered to 15 s and ends between 14,990 and 15,010 ms. The cancel calls'
    // 60 and 1e9 are both lowered to 10 s.
    const std::vector<Case> cases = {
        {[](BackendProvider& p) {
             // Raised to exactly half a second, the least a request needs, so the request is still
             // sent. This holds only because the token fetch takes no virtual time here.
             return p.sonioxTranscriptionComplete("t", "x", std::nullopt, std::nullopt, std::nullopt, 0).resolve ==
                    SonioxWire::StateResolve(SonioxWire::Malformed{});
         },
         SonioxCallKind::complete, 490ms, 20ms},
        {[](BackendProvider& p) {
             return p.sonioxTranscriptionComplete("t", "x", std::nullopt, std::nullopt, std::nullopt, 20).resolve ==
                    SonioxWire::StateResolve(SonioxWire::Malformed{});
         },
         SonioxCallKind::complete, 14990ms, 20ms},
        {[](BackendProvider& p) { return p.sonioxCancelRelease("t", 60) == SonioxWire::StateResolve(SonioxWire::Malformed{}); },
         SonioxCallKind::cancelRelease, 9990ms, 20ms},
        {[](BackendProvider& p) { return p.sonioxConfirmCancelClose("t", 1e9) == SonioxWire::StateResolve(SonioxWire::Malformed{}); },
         SonioxCallKind::cancelRelease, 9990ms, 20ms},
    };
    // Keeps the gates until the loop is done, so no late reply is let through while a later case
    // is being timed.
    std::vector<test::Gate> gates;
    for (const auto& c : cases) {
        server.clearRequests();
        test::Gate gate;
        gates.push_back(gate);
        soniox.script(c.kind, {{200, R"({"ok":true,"state":"completed"})", std::nullopt, gate}});
        // The call refers to this row and to the provider, which is sound because its result is
        // collected before the iteration ends.
        auto pending = startHeld([&] { return c.call(*provider); });
        clock.advance(c.justBefore);
        // The sleeper is the call's own deadline; if the timeout had been clamped too low, it
        // would be gone by now.
        EXPECT_EQ(clock.pendingSleepers(), 1u); // still waiting for the held reply
        clock.advance(c.after);
        EXPECT_TRUE(pending.get());
    }
    for (auto& gate : gates) gate.open();
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

// The test backend's take states, as the realtime route's clients meet them: the first of completion,
// claim and release settles a take; later calls answer that state, a completion echoing the first
// winner; a clean-up request that carries the take settles it too and reports it in its headers.
TEST_F(SonioxBackendCallTest, TrackedTakesSettleOnceAndAnswerTheSettledState) {
    test::TestCleanupBackend cleanup{server};
    // From here completions, claims and releases are answered from the state of each take, while
    // admissions still use the script. It comes before the admissions so that the server knows the
    // takes they name.
    soniox.trackTakes(&cleanup);
    soniox.script(SonioxCallKind::admission,
                  {SonioxScriptedReply::json(200, R"({"route":"soniox_realtime","temp_api_key":"tk","session":{"reference_id":"r","config_version":3,"max_session_duration_seconds":3600}})")});
    // One scripted reply serves all four admissions. Each take then follows its own path, named
    // after how it ends.
    for (const char* take : {"won", "lost", "cancelled", "riding"}) (void)provider->sonioxAdmission(take, "linux", 1, {});
    const auto state = [](const char* text) { return SonioxWire::StateResolve(SonioxWire::State{text}); };
    const std::string text = "Zoë wrote to Łukasz";
    const std::string winner = "e6195379a301716a"; // FNV-1a 64 of the text's UTF-8 bytes

    // No classification is sent, and the server records the winner as context_free.
    EXPECT_EQ(provider->sonioxTranscriptionComplete("won", text, 1500, std::nullopt, std::nullopt, 5),
              (SonioxWire::CompletionEcho{state("completed"), "context_free", winner}));
    // Neither the new text nor the classification replaces the first winner, so a repeated
    // completion is harmless and gets the same echo.
    EXPECT_EQ(provider->sonioxTranscriptionComplete("won", "another text", 1500, std::nullopt, "contextual", 5),
              (SonioxWire::CompletionEcho{state("completed"), "context_free", winner}));
    EXPECT_EQ(provider->sonioxClaimFallback("won", "streamError", std::nullopt), state("completed"));

    // The same two calls in the other order: the claim settles the take, and the late completion
    // gets that state with no winner to echo.
    EXPECT_EQ(provider->sonioxClaimFallback("lost", "streamError", std::nullopt), state("groq_fallback_claimed"));
    EXPECT_EQ(provider->sonioxTranscriptionComplete("lost", text, 1500, std::nullopt, std::nullopt, 5),
              (SonioxWire::CompletionEcho{state("groq_fallback_claimed"), std::nullopt, std::nullopt}));

    // The release settles the take, but the confirmed close is kept apart and becomes true only
    // with the second call, which leaves the state as it was.
    EXPECT_EQ(provider->sonioxCancelRelease("cancelled", 3), state("cancelled"));
    EXPECT_FALSE(soniox.closeConfirmed("cancelled"));
    EXPECT_EQ(provider->sonioxConfirmCancelClose("cancelled", 3), state("cancelled"));
    EXPECT_TRUE(soniox.closeConfirmed("cancelled"));
    EXPECT_EQ(provider->sonioxClaimFallback("cancelled", "streamError", std::nullopt), state("cancelled"));

    EXPECT_EQ(provider->sonioxClaimFallback("never-admitted", "streamError", std::nullopt), state("missing"));
    // Asking about an unknown take must not create a record of it.
    EXPECT_EQ(soniox.takeState("never-admitted"), std::nullopt);

    // Clean-up requests: the first settles its take, the lost take reports the batch route's win.
    const auto cleanUp = [&](const std::string& take) {
        // Sent without the provider, so that the reply's headers can be read directly.
        HttpRequest request;
        request.method = "POST";
        request.url = cleanup.baseURL() + "functions/v1/enhance";
        request.body = nlohmann::json{{"rawTranscript", text}, {"mode", "smart"}, {"sonioxSession", {{"take_id", take}}}}.dump();
        return makeCurlHttpClient()->send(std::move(request));
    };
    // This take was admitted but never completed by a call of its own, so the session named in the
    // clean-up body is what settles it.
    const auto riding = cleanUp("riding");
    EXPECT_EQ(riding.header("X-Soniox-Complete"), "completed");
    EXPECT_EQ(riding.header("X-Soniox-Winner"), winner) << "the winner is named by its fingerprint";
    EXPECT_EQ(soniox.winner("riding"), (test::TestSonioxBackend::Winner{winner, "context_free"}));
    const auto lost = cleanUp("lost");
    EXPECT_EQ(lost.header("X-Soniox-Complete"), "groq_fallback_claimed");
    EXPECT_EQ(lost.header("X-Soniox-Winner"), std::nullopt) << "the batch route's claim has no realtime winner";
}

// The client's side of a completion that rides on a clean-up request: the winner it is handed is the
// fingerprint of the text it sent, so the realtime text it holds verifies against it.
TEST_F(SonioxBackendCallTest, APiggyBackedCompletionHandsTheClientTheWinnersFingerprint) {
    test::TestCleanupBackend cleanup{server};
    soniox.trackTakes(&cleanup);
    soniox.script(SonioxCallKind::admission,
                  {SonioxScriptedReply::json(200, R"({"route":"soniox_realtime","temp_api_key":"tk","session":{"reference_id":"r","config_version":3,"max_session_duration_seconds":3600}})")});
    (void)provider->sonioxAdmission("riding", "linux", 1, {});
    (void)provider->sonioxAdmission("lost", "linux", 1, {});
    // The claim has to come before the clean-up request, or that request would settle the take as
    // completed.
    EXPECT_EQ(provider->sonioxClaimFallback("lost", "streamError", std::nullopt),
              SonioxWire::StateResolve(SonioxWire::State{"groq_fallback_claimed"}));
    const std::string text = "Zoë wrote to Łukasz";
    const std::string fingerprint = "e6195379a301716a"; // FNV-1a 64 of the text's UTF-8 bytes
    struct Case {
        std::string take;
        std::string state;
        std::optional<std::string> winner;
    };
    for (const Case& c : {Case{"riding", "completed", fingerprint},
                          Case{"lost", "groq_fallback_claimed", std::nullopt}}) {
        // Declared inside the loop, so the reports of one take cannot be counted for the other.
        // The mutex is there because the callback may run on another thread.
        std::vector<std::pair<std::string, std::optional<std::string>>> reports;
        std::mutex mutex;
        EnhancementRequest request;
        request.rawTranscript = text;
        request.sonioxSession = std::make_shared<const SonioxSessionRef>(SonioxSessionRef{c.take, 2400, "2026-12-13", {}});
        // Captures locals by reference, so the stream has to be drained before they go out of
        // scope.
        request.onSonioxComplete = [&](const std::string& state, const std::optional<std::string>& winner) {
            std::lock_guard guard(mutex);
            reports.emplace_back(state, winner);
        };
        // Reads the stream to its end, after which no more reports are expected and the checks
        // below can do without the lock.
        const auto drained = test::drain(provider->enhance(request));
        // Losing the take to the batch route does not fail the clean-up: its stream ends without
        // an error for both takes.
        EXPECT_FALSE(drained.error) << c.take;
        // Exactly one report for each request, and an assertion because the next lines index the
        // first.
        ASSERT_EQ(reports.size(), 1u) << c.take;
        EXPECT_EQ(reports[0].first, c.state) << c.take;
        EXPECT_EQ(reports[0].second, c.winner) << c.take;
    }
    // The server's own record names the same winner that the client was handed.
    EXPECT_EQ(soniox.winner("riding"), (test::TestSonioxBackend::Winner{fingerprint, "context_free"}));
}

} // namespace
} // namespace scrivet
