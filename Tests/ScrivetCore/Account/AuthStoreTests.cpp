// The sign-in store on a hand-drained main queue: restoring the stored session, the code and
// verification steps with their phases and error lines, sign-out, a refused refresh, the benchmark
// sign-in, and that no secret reaches a log line or lastError.

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Net/NetworkTypes.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "Support/AccountFakes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::reply;
using test::ScriptedHttpClient;
using testsupport::TemporaryDirectory;

// The user object carries an id and no email, so an address that shows up in the signed-in phase
// must come from what the test typed. Both tokens begin with "secret-", the prefix TearDown looks
// for in the log.
const std::string sessionAnswer =
    R"({"access_token":"secret-access","refresh_token":"secret-refresh","expires_in":3600,"user":{"id":"user-1"}})";

// Ignores its arguments and returns the flag, so a test sets this one condition directly while the
// store still judges the environment and the debug flag it is given.
struct FixedBenchmark final : LatencyBenchmarkConfigurationSource {
    bool requested = true;
    bool isRequested(const std::map<std::string, std::string>&, bool) const override { return requested; }
};

// Requests run on other threads and meet the test at `mutex`, which guards `entered` and `hold`
// while a request is under way. Tests change `answers` and raise `hold` without the lock, so they
// must do it only while no request is running.
class AuthStoreTest : public ::testing::Test {
protected:
    void SetUp() override { Log::addSink(logs); }
    // The order matters: shutting the store down first lets its remaining work write its log
    // lines, and only then is the sink removed and read. A test that never built a store has none
    // to shut down.
    void TearDown() override {
        if (store) store->shutdown();
        Log::removeSink(logs);
        // Every line logged during the test is searched for the token prefix, the benchmark
        // password, the typed code and the word that starts an authorization header. A new test
        // should use these same values as its secrets, or a leak goes unnoticed.
        for (const auto& record : logs->records())
            for (const char* secret : {"secret-", "hunter2", "654321", "Bearer"})
                EXPECT_EQ(record.line().find(secret), std::string::npos) << record.line();
    }

    // Replaces both client and store, so request counts begin at 0 again. The folder, `answers`,
    // `notifications`, `entered` and `hold` carry over: a second store in one test reads whatever
    // session file the first one left.
    std::shared_ptr<AuthStore> build() {
        http = std::make_shared<ScriptedHttpClient>([this](const HttpRequest& request) {
            std::unique_lock guard(mutex);
            // Counted before the wait, so that waitEntered can return while the request is still
            // held. The wait gives up the lock, which is what lets release() get in.
            ++entered;
            changed.notify_all();
            changed.wait(guard, [&] { return !hold; });
            // The first path found in the address wins, in the map's key order, so no key may be
            // part of an address meant for another. There is no default entry for a token refresh:
            // one that a test did not script gets 404.
            for (const auto& [path, answer] : answers)
                if (request.url.find(path) != std::string::npos) {
                    // A negative status marks a request that gets no answer at all: reply(-1, "")
                    // becomes a thrown transport error.
                    if (answer.status < 0) throw TransportError(TransportErrorKind::other, "no route");
                    return answer;
                }
            return reply(404, "");
        });
        store = AuthStore::create({SupabaseConfig{"https://backend.test", "k"}, http, &clock, &mainQueue, center, nullptr,
                                   folder.path()});
        return store;
    }
    // A failed ASSERT_TRUE leaves only this helper. The test records the failure after 10 seconds
    // and goes on with its next line.
    void drainUntil(const std::function<bool()>& done) { ASSERT_TRUE(mainQueue.runUntil(done, 10s)); }
    // The count covers all requests since the fixture was made, not those since the last call.
    // After one finished code request, the verification is number 2.
    void waitEntered(int count) {
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return entered >= count; });
    }
    // `hold` stays down afterwards, so later requests pass straight through until a test raises it
    // again.
    void release() {
        std::lock_guard guard(mutex);
        hold = false;
        changed.notify_all();
    }
    // The bytes go to disk unchecked, so a test can plant a malformed session as easily as a good
    // one.
    void writeSession(const std::string& bytes) { folder.write("session.json", bytes); }
    std::filesystem::path sessionFile() const { return folder.path() / "session.json"; }
    int posted(std::string_view name) {
        return static_cast<int>(std::count(notifications.begin(), notifications.end(), std::string(name)));
    }

    TemporaryDirectory folder;
    ManualClock clock;
    RunLoop mainQueue;
    // The observers keep only `this`. `notifications` is declared further down and does not exist
    // yet while this initializer runs, so nothing may be posted from inside it.
    std::shared_ptr<NotificationCenter> center = [this] {
        auto c = std::make_shared<NotificationCenter>();
        for (auto name : {AppNotification::scrivetSignedIn, AppNotification::scrivetSessionExpired})
            c->addObserver(name, [this, name](const NotificationCenter::UserInfo& info) {
                notifications.emplace_back(name);
                // The user id goes in as an entry of its own right after the name, which lets a
                // test compare name, payload and order in one vector. posted() compares whole
                // entries and so does not count it.
                if (info.count("userId")) notifications.push_back("userId=" + info.at("userId"));
            });
        return c;
    }();
    std::vector<std::string> notifications;
    std::shared_ptr<MemoryLogSink> logs = std::make_shared<MemoryLogSink>();
    std::shared_ptr<ScriptedHttpClient> http;
    std::shared_ptr<AuthStore> store;
    // Each test gets a new fixture and therefore these defaults again; a change lasts to the end
    // of the test, across several build() calls.
    std::map<std::string, HttpResponse> answers = {{"auth/v1/otp", reply(200, "{}")},
                                                   {"auth/v1/verify", reply(200, sessionAnswer)},
                                                   {"grant_type=password", reply(200, sessionAnswer)},
                                                   {"auth/v1/logout", reply(204, "")}};
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool hold = false;
};

// The session file is read when the store is constructed, so each case writes its file first and
// then builds a new store.
TEST_F(AuthStoreTest, ConstructionRestoresOnlyAWellFormedSession) {
    struct Case {
        std::string file;
        AuthPhase phase;
    };
    // An empty email still counts as signed in, but a missing user id does not. The last case
    // gives the same instant as the others, 978307200 being 2001-01-01T00:00:00Z in Unix seconds,
    // and is refused because the expiry has to be text.
    const std::vector<Case> cases = {
        {R"({"accessToken":"a","refreshToken":"r","userId":"u","email":"e@x","expiresAt":"2001-01-01T00:00:00Z"})",
         AuthPhaseSignedIn{"e@x"}},
        {R"({"accessToken":"a","refreshToken":"r","userId":"u","email":"","expiresAt":"2001-01-01T00:00:00Z"})",
         AuthPhaseSignedIn{""}},
        {R"({"accessToken":"a","refreshToken":"r","email":"e","expiresAt":"2001-01-01T00:00:00Z"})",
         AuthPhaseSignedOut{}},
        {R"({"accessToken":"a","refreshToken":"r","userId":"u","email":"e","expiresAt":978307200})",
         AuthPhaseSignedOut{}},
    };
    for (const auto& c : cases) {
        writeSession(c.file);
        build();
        EXPECT_EQ(store->phase.value(), c.phase) << c.file;
        EXPECT_EQ(store->sessionManager()->isSignedIn(), std::holds_alternative<AuthPhaseSignedIn>(c.phase));
        // Holds for the refused files too: restoring ignores a malformed session but does not
        // delete it.
        EXPECT_TRUE(std::filesystem::exists(sessionFile()));
        EXPECT_EQ(store->sessionURL(), sessionFile());
        // TearDown shuts the last store down a second time, so shutdown() has to bear being called
        // twice.
        store->shutdown();
    }
}

TEST_F(AuthStoreTest, SendCodeOnceAtATimeAndItsErrorLines) {
    build();
    // With the answer held back, the first send is certain to be unfinished when the second one is
    // asked for.
    hold = true;
    std::vector<bool> sendingSeen;
    store->sendingCode.subscribe([&](const bool& current, const bool& next) {
        EXPECT_EQ(current, store->sendingCode.value()); // announced before the change
        sendingSeen.push_back(next);
    });
    store->sendCode("ada@x");
    store->sendCode("other@x");
    waitEntered(1);
    release();
    // This wait needs sendCode to have raised the flag before it returned; otherwise the condition
    // would be true at once and the checks below would come too early.
    drainUntil([&] { return !store->sendingCode.value(); });
    EXPECT_EQ(http->count("auth/v1/otp"), 1u);
    // The phase names the first address, and the flag went up and down once: the second call was
    // dropped, not queued.
    EXPECT_EQ(store->phase.value(), AuthPhase(AuthPhaseCodeSent{"ada@x"}));
    EXPECT_EQ(sendingSeen, (std::vector<bool>{true, false}));

    struct Case {
        HttpResponse answer;
        std::string line;
    };
    // The line is a fixed prefix plus the reason: the server's own message with a full stop added,
    // the status when the body is empty, or the transport error's text when no answer came.
    const std::vector<Case> cases = {
        {reply(400, R"({"code":400,"error_code":"validation_failed","msg":"Unable to validate email address: invalid format"})"),
         "Couldn't send code: Unable to validate email address: invalid format."},
        {reply(429, R"({"code":429,"msg":"slow down"})"), "Couldn't send code: slow down."},
        {reply(500, ""), "Couldn't send code: The server answered with status 500."},
        {reply(-1, ""), "Couldn't send code: transport error other: no route"},
    };
    for (const auto& c : cases) {
        answers["auth/v1/otp"] = c.answer;
        store->sendCode("new@x");
        // Checked before the queue is drained: a new send clears the previous round's error at
        // once, not when its answer arrives.
        EXPECT_EQ(store->lastError.value(), std::nullopt);
        drainUntil([&] { return !store->sendingCode.value(); });
        EXPECT_EQ(store->lastError.value(), c.line);
        // The failed sends were for new@x, yet the phase keeps ada@x, the address whose code did
        // go out.
        EXPECT_EQ(store->phase.value(), AuthPhase(AuthPhaseCodeSent{"ada@x"}));
    }
}

// The message of a refusal as the form shows it: one line of plain text ending in a full stop, whatever
// the server sent, in bounded time and memory.
TEST(AuthReplyMessage, ARefusalsMessageIsOneBoundedSentence) {
    // The brackets balance, 30,000 deep in 60,000 bytes, so the depth and not a syntax error is
    // what this body tests.
    const std::string nested = std::string(30000, '[') + std::string(30000, ']');
    const std::string longMessage = R"({"msg":")" + std::string(5000, 'x') + R"("})";
    const struct {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"the auth service's msg", R"({"code":400,"error_code":"validation_failed","msg":"Unable to validate email address: invalid format"})",
         "Unable to validate email address: invalid format."},
        {"the REST message", R"({"code":"PGRST301","message":"JWT expired"})", "JWT expired."},
        {"an OAuth description before its code", R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})",
         "Invalid Refresh Token."},
        {"an error text alone", R"({"error":"Invalid JWT"})", "Invalid JWT."},
        {"the first key that holds text", R"({"msg":42,"message":"  ","error_description":"Try later"})", "Try later."},
        {"a sentence already ended", R"({"msg":"Token has expired or is invalid!"})", "Token has expired or is invalid!"},
        {"line breaks, tabs and controls", "{\"msg\":\"Rate\\n\\tlimit\\u0007ed  \\r\\nnow \"}", "Rate limit ed now."},
        {"a direction override", "{\"msg\":\"abc\u202Edef\"}", "abcdef."},
        {"plain text", "Too many requests", "Too many requests."},
        {"plain text with blanks around", "  Bad Gateway \n", "Bad Gateway."},
        {"markup", "<html><body><h1>502 Bad Gateway</h1></body></html>", ""},
        {"several lines", "Bad\nGateway", ""},
        {"JSON without a message", R"({"code":400})", ""},
        {"JSON that is no object", R"(["msg","x"])", ""},
        {"JSON cut short", R"({"msg":"Unable to valid)", ""},
        {"nested too deep", nested, ""},
        {"empty", "", ""},
        {"no UTF-8", "Bad \xFF gateway", ""},
        {"a message of 5,000 characters", longMessage, std::string(maxErrorMessageCharacters, 'x') + "…"},
        {"a reply of a megabyte", std::string(1 << 20, 'x'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replyMessage(c.body), c.message);
        // The same body is sent through the error type as well, to show that the form's text is
        // the extracted message, and that the status line steps in only when there is none.
        const std::string shown = humanize(std::make_exception_ptr(ScrivetError::http(418, c.body)));
        EXPECT_EQ(shown, c.message.empty() ? "The server answered with status 418." : c.message);
    }
}

TEST_F(AuthStoreTest, ClearErrorTakesTheErrorLineAway) {
    build();
    store->lastError.set(std::string("Invalid or expired code."));
    int announced = 0;
    // Subscribed after the error was set, so the count covers the two clearError() calls alone:
    // the first announces a change, the second finds nothing to clear.
    store->lastError.subscribe([&](const auto&, const auto&) { ++announced; });
    store->clearError();
    EXPECT_EQ(store->lastError.value(), std::nullopt);
    store->clearError();
    EXPECT_EQ(announced, 1) << "nothing to clear: nothing announced";
}

// The folder is empty, so the store starts signed out and no code has been sent. An existing error
// line must survive the ignored call as well.
TEST_F(AuthStoreTest, VerifyOutsideTheCodeStepDoesNothing) {
    build();
    store->lastError.set(std::string("kept"));
    store->verify("123456");
    mainQueue.runUntilIdle();
    EXPECT_EQ(store->lastError.value(), std::optional<std::string>("kept"));
    EXPECT_EQ(http->requests().size(), 0u);
}

TEST_F(AuthStoreTest, VerifySignsInOnceWithTheTypedAddress) {
    build();
    store->sendCode("ada@x");
    drainUntil([&] { return !store->sendingCode.value(); });
    hold = true;
    store->verify("654321");
    store->verify("654321"); // ignored while the first runs
    // Request 1 was the code, request 2 is the verification, now held on the wire with the second
    // verify() already ignored.
    waitEntered(2);
    release();
    drainUntil([&] { return posted(AppNotification::scrivetSignedIn) > 0; });
    // The wait above stops at the first notification; draining the rest of the queue is what would
    // bring a second one to light.
    mainQueue.runUntilIdle();
    EXPECT_EQ(http->count("auth/v1/verify"), 1u);
    EXPECT_EQ(posted(AppNotification::scrivetSignedIn), 1);
    // The scripted answer has no email, so this address is the one remembered from sendCode.
    EXPECT_EQ(store->phase.value(), AuthPhase(AuthPhaseSignedIn{"ada@x"}));
    EXPECT_EQ(store->sessionManager()->accessToken(), "secret-access");
    EXPECT_TRUE(std::filesystem::exists(sessionFile()));
    EXPECT_EQ(store->lastError.value(), std::nullopt);
}

// Whatever goes wrong, be it an answer without a user id, a refusal, a body that is not JSON or no
// connection, the user sees the same line and can type the code again.
TEST_F(AuthStoreTest, FailedVerificationKeepsTheCodeStepAndStoresNothing) {
    const std::vector<HttpResponse> failures = {
        reply(200, R"({"access_token":"secret-a","refresh_token":"secret-r"})"), // no user id
        reply(403, R"({"msg":"Token has expired"})"),
        reply(200, "not json"),
        reply(-1, ""),
    };
    for (const auto& failure : failures) {
        // A new store each round starts signed out, because no earlier round may have written a
        // session file, and it starts without the previous round's error, which the wait on
        // lastError depends on.
        build();
        store->sendCode("ada@x");
        drainUntil([&] { return !store->sendingCode.value(); });
        answers["auth/v1/verify"] = failure;
        store->verify("654321");
        drainUntil([&] { return store->lastError.value().has_value(); });
        EXPECT_EQ(store->lastError.value(), std::optional<std::string>("Invalid or expired code."));
        EXPECT_EQ(store->phase.value(), AuthPhase(AuthPhaseCodeSent{"ada@x"}));
        EXPECT_FALSE(store->sessionManager()->isSignedIn());
        EXPECT_FALSE(std::filesystem::exists(sessionFile()));
        EXPECT_EQ(posted(AppNotification::scrivetSignedIn), 0);
        store->shutdown();
    }
}

TEST_F(AuthStoreTest, SignOutIsLocalAtOnceAndRevokesOnlyAHeldSession) {
    writeSession(R"({"accessToken":"secret-a","refreshToken":"r","userId":"u","email":"e","expiresAt":"2001-01-01T00:00:00Z"})");
    answers["auth/v1/logout"] = reply(-1, ""); // offline
    build();
    // The three checks that follow run without draining the queue, so signing out must finish its
    // local part before it returns, whatever becomes of the revocation.
    store->signOut();
    EXPECT_EQ(store->phase.value(), AuthPhase(AuthPhaseSignedOut{}));
    EXPECT_FALSE(std::filesystem::exists(sessionFile()));
    EXPECT_FALSE(store->sessionManager()->isSignedIn());
    store->shutdown(); // the revocation has run (and failed quietly)
    EXPECT_EQ(http->count("auth/v1/logout"), 1u);

    // The new client counts from 0, so the logout request of the first half does not disturb the
    // last check.
    build();
    store->sendCode("ada@x");
    drainUntil([&] { return !store->sendingCode.value(); });
    // Planted after construction, so the store holds no session although a file exists. Signing
    // out must still delete the file, but there is no token to revoke.
    writeSession("{}");
    store->signOut();
    store->shutdown();
    EXPECT_EQ(store->phase.value(), AuthPhase(AuthPhaseSignedOut{}));
    EXPECT_FALSE(std::filesystem::exists(sessionFile()));
    EXPECT_EQ(http->count("auth/v1/logout"), 0u);
}

TEST_F(AuthStoreTest, RefreshRewritesTheFileAndARefusalDeletesItAndPostsOnce) {
    writeSession(R"({"accessToken":"secret-old","refreshToken":"secret-r0","userId":"user-1","email":"e","expiresAt":"2001-01-01T00:00:00Z"})");
    answers["grant_type=refresh_token"] = reply(200, sessionAnswer);
    build();
    // The restored session has run out, so asking for a token refreshes it and the answer's token
    // comes back in place of "secret-old".
    EXPECT_EQ(store->sessionManager()->accessToken(), "secret-access");
    // Read through a separate store object, so the check is on what reached the disk and not on
    // what the manager holds in memory.
    auto stored = FileSessionStore(sessionFile()).load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken, "secret-refresh");

    answers["grant_type=refresh_token"] = reply(401, R"({"msg":"refresh token revoked"})");
    // The token has just been renewed, so only a forced refresh reaches the server here. The
    // caller gets the error, and the file is gone before the queue runs.
    EXPECT_THROW(store->sessionManager()->refresh(), ScrivetError);
    EXPECT_FALSE(std::filesystem::exists(sessionFile()));
    // The notification travels over the main queue and is seen only once that is drained.
    mainQueue.runUntilIdle();
    EXPECT_EQ(notifications, (std::vector<std::string>{"scrivetSessionExpired", "userId=user-1"}));
    EXPECT_EQ(store->phase.value(), AuthPhase(AuthPhaseSignedIn{"e"})); // until the shell signs out
}

TEST_F(AuthStoreTest, BenchmarkSignInNeedsADebugBuildAndBothVariables) {
    FixedBenchmark benchmark;
    build();
    const std::map<std::string, std::string> environment = {{"SCRIVET_TEST_EMAIL", "qa@x"},
                                                            {"SCRIVET_TEST_PASSWORD", "hunter2"}};
    // Three calls, each short of one condition: no debug build, no password, no request for the
    // benchmark. None may reach the network.
    store->autoSignInForLatencyBenchmarkIfRequested(environment, false, benchmark);
    store->autoSignInForLatencyBenchmarkIfRequested({{"SCRIVET_TEST_EMAIL", "qa@x"}}, true, benchmark);
    benchmark.requested = false;
    store->autoSignInForLatencyBenchmarkIfRequested(environment, true, benchmark);
    mainQueue.runUntilIdle();
    EXPECT_EQ(http->requests().size(), 0u);

    benchmark.requested = true;
    answers["grant_type=password"] = reply(400, "bad");
    store->autoSignInForLatencyBenchmarkIfRequested(environment, true, benchmark);
    drainUntil([&] { return store->lastError.value().has_value(); });
    // The server's text "bad" does not appear: this path shows a fixed line, unlike the code step.
    EXPECT_EQ(store->lastError.value(), std::optional<std::string>("Benchmark QA sign-in failed."));

    answers["grant_type=password"] = reply(200, sessionAnswer);
    store->autoSignInForLatencyBenchmarkIfRequested(environment, true, benchmark);
    drainUntil([&] { return store->sessionManager()->isSignedIn(); });
    // The manager may already hold the session before the phase has changed, so the rest of the
    // queue has to run first.
    mainQueue.runUntilIdle();
    EXPECT_EQ(store->phase.value(), AuthPhase(AuthPhaseSignedIn{"qa@x"}));
    // Unlike a verified code, the benchmark sign-in is not announced.
    EXPECT_EQ(posted(AppNotification::scrivetSignedIn), 0);
    // Comparing the whole object also rules out further fields. The password belongs in this body,
    // and TearDown checks that it stays out of the log.
    const auto body = nlohmann::json::parse(*http->requests().back().body);
    EXPECT_EQ(body, (nlohmann::json{{"email", "qa@x"}, {"password", "hunter2"}}));
}

} // namespace
} // namespace scrivet
