// The session manager: refresh at exactly 60 seconds, one refresh per lease for any number of
// callers, late answers after a change dropped, refused refreshes ending the session once,
// owner-bound providers that never serve another lease, and a refresh whose callers hold every worker.

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/KitTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <latch>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::reply;
using test::ScriptedHttpClient;

// The "token " prefix keeps a token from being mistaken for an error text. Only ScrivetError is
// turned into text; any other exception passes through, which cancellableOutcome relies on.
std::string outcomeOf(const std::function<std::string()>& call) {
    try {
        return "token " + call();
    } catch (const ScrivetError& error) {
        return error.text();
    }
}

// A refresh endpoint that can be held on the wire and answers with a scripted status.
class RefreshFixture : public ::testing::Test {
protected:
    // Some tests call this again to get a new client, and with it request counts from 0, plus a
    // new manager. It does not reset `entered`, `hold`, `status`, `persisted` or `expired`; a test
    // that loops has to see to those itself.
    void SetUp() override {
        http = std::make_shared<ScriptedHttpClient>([this](const HttpRequest& request) {
            std::unique_lock guard(mutex);
            ++entered;
            changed.notify_all();
            // The wait gives up the lock, so a held request blocks neither waitEntered nor
            // release().
            changed.wait(guard, [&] { return !hold; });
            const auto sent = nlohmann::json::parse(*request.body);
            // The body "refused" comes back in the error text, so tests can compare against
            // ScrivetError::http(status, "refused").
            if (status != 200) return reply(status, "refused");
            // Tokens are numbered by the requests seen so far, failed ones included: the first
            // answer gives access-1, and a success after one failure gives access-2.
            const std::string next = "access-" + std::to_string(entered);
            return reply(200, nlohmann::json{{"access_token", next},
                                             {"refresh_token", "refresh-" + std::to_string(entered)},
                                             {"expires_in", 3600},
                                             {"user", {{"id", answerUser}, {"email", "ada@x"}}},
                                             {"spent", sent["refresh_token"]}}
                                  .dump());
        });
        auth = std::make_shared<SupabaseAuth>(SupabaseConfig{"https://backend.test", "k"}, http, clock);
        // The manager starts with a session that has 0 seconds left, so a test that wants a usable
        // token sets its own first. Each store or removal of a session is appended to `persisted`,
        // a removal as an empty optional.
        manager = std::make_shared<SessionManager>(
            auth, initial(0s), [this](const std::optional<AuthSession>& s) { persisted.push_back(s); }, clock,
            &mainQueue, [this](const std::string& userId) { expired.push_back(userId); });
    }

    // The expiry is counted from the manual clock, so the time left is exact, and two calls with
    // the same argument compare equal as long as the clock stands still.
    AuthSession initial(std::chrono::seconds remaining) const {
        return AuthSession{"access-0", "refresh-0", "user-1", "ada@x", clock.now() + remaining};
    }
    // Counts from the last time `entered` was set to 0, not from the call, and returns at once if
    // that many requests have already come in.
    void waitEntered(int count) {
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return entered >= count; });
    }
    void release() {
        std::lock_guard guard(mutex);
        hold = false;
        changed.notify_all();
    }

    ManualClock clock;
    RunLoop mainQueue;
    std::shared_ptr<ScriptedHttpClient> http;
    std::shared_ptr<SupabaseAuth> auth;
    std::shared_ptr<SessionManager> manager;
    std::mutex mutex;
    std::condition_variable changed;
    // Tests with several rounds set this back to 0 so that each round's first answer is access-1
    // again.
    int entered = 0;
    bool hold = false;
    int status = 200;
    std::string answerUser = "user-1";
    std::vector<std::optional<AuthSession>> persisted; // written under the persistence lock
    std::vector<std::string> expired;                 // main queue only
};

TEST_F(RefreshFixture, RefreshStartsExactlySixtySecondsBeforeExpiry) {
    // With 61 seconds left the held token is served without a request; at exactly 60 it is already
    // replaced. A session that ran out 10 seconds ago is refreshed in the same way.
    const std::vector<std::pair<std::chrono::seconds, std::string>> cases = {
        {61s, "token access-0"}, {60s, "token access-1"}, {30s, "token access-1"}, {-10s, "token access-1"}};
    for (const auto& [remaining, expected] : cases) {
        entered = 0;
        manager->set(initial(remaining));
        EXPECT_EQ(outcomeOf([&] { return manager->accessToken(); }), expected) << remaining.count();
        EXPECT_EQ(http->count("refresh_token"), expected == "token access-0" ? 0u : 1u);
        if (expected != "token access-0") {
            // `persisted` grows across the rounds, so only its last entry belongs to this one.
            ASSERT_TRUE(persisted.back());
            EXPECT_EQ(persisted.back()->accessToken, "access-1");
        }
        SetUp();
    }
}

// A token with 30 seconds left is due for a refresh, so each of the ten callers has reason to
// start one.
TEST_F(RefreshFixture, TenCallersNearExpiryShareOneRefresh) {
    manager->set(initial(30s));
    hold = true;
    std::atomic<int> started{0};
    std::vector<std::string> results(10);
    std::vector<std::thread> callers;
    for (int i = 0; i < 10; ++i)
        callers.emplace_back([&, i] {
            // Counted before the call, so ten started does not mean ten waiting. A caller that
            // arrives after the answer finds access-1 already held, and the result is the same.
            ++started;
            // Each thread writes only its own element of a vector that does not grow, so no lock
            // is needed.
            results[static_cast<std::size_t>(i)] = outcomeOf([&] { return manager->accessToken(); });
        });
    waitEntered(1);
    while (started.load() < 10) std::this_thread::yield();
    release();
    for (auto& caller : callers) caller.join();
    for (const auto& result : results) EXPECT_EQ(result, "token access-1");
    EXPECT_EQ(http->count("refresh_token"), 1u);
    EXPECT_EQ(persisted.size(), 2u); // the set, then the refreshed session
}

// Setting a session starts a new lease. An answer that belongs to the old lease must neither
// replace the new session nor be stored.
TEST_F(RefreshFixture, SetDuringAHeldRefreshDropsTheLateAnswer) {
    const auto before = manager->latencyOwnerKey();
    manager->set(initial(10s));
    hold = true;
    std::string waiter;
    std::thread caller([&] { waiter = outcomeOf([&] { return manager->accessToken(); }); });
    // The refresh must be on the wire before the new session is set; otherwise the caller could
    // simply find the fresh token.
    waitEntered(1);
    const AuthSession fresh{"new-access", "new-refresh", "user-1", "ada@x", clock.now() + 3600s};
    manager->set(fresh);
    release();
    caller.join();
    // The waiter asked under the old lease, so it is told that the call was cancelled and is not
    // handed the new session's token.
    EXPECT_EQ(waiter, ScrivetError::cancelled().text());
    EXPECT_EQ(manager->current(), fresh);
    // Two entries, one for each set(): the late answer left no trace.
    ASSERT_EQ(persisted.size(), 2u);
    EXPECT_EQ(persisted.back(), fresh);
    EXPECT_EQ(manager->accessToken(), "new-access");
    EXPECT_NE(manager->latencyOwnerKey(), before);
}

TEST_F(RefreshFixture, RefusedRefreshEndsTheSessionOnce) {
    for (int refusal : {400, 401, 403}) {
        manager->set(initial(10s));
        // Cleared after set(), so that what is counted below comes from the refusal alone.
        persisted.clear();
        expired.clear();
        status = refusal;
        hold = true;
        // Taken while the lease is still alive. Callers with odd numbers go through this provider
        // and those with even numbers through the manager, and both kinds have to share one
        // refresh.
        auto provider = manager->ownerBoundTokenProvider("user-1");
        ASSERT_TRUE(provider);
        std::vector<std::string> results(10);
        std::vector<std::thread> callers;
        for (int i = 0; i < 10; ++i)
            callers.emplace_back([&, i] {
                results[static_cast<std::size_t>(i)] =
                    outcomeOf([&] { return i % 2 ? provider->accessToken() : manager->accessToken(); });
            });
        waitEntered(1);
        release();
        for (auto& caller : callers) caller.join();
        // Joiners share the refusal; callers that came after the end find no session, and a
        // caller that read the session just before the end finds its lease gone (cancelled).
        const auto refused = ScrivetError::http(refusal, "refused").text();
        const auto gone = ScrivetError::cancelled().text();
        int sawRefusal = 0;
        for (std::size_t i = 0; i < results.size(); ++i) {
            // Only the manager's callers may see missingAPIKey, because they look for whatever
            // session there is now. A provider is tied to its lease and reports cancelled once
            // that has ended.
            const bool late = results[i] == gone || (i % 2 == 0 && results[i] == ScrivetError::missingAPIKey().text());
            EXPECT_TRUE(results[i] == refused || late) << results[i];
            sawRefusal += results[i] == refused;
        }
        // However the threads are scheduled, the caller that started the refresh gets the refusal
        // itself.
        EXPECT_GE(sawRefusal, 1);
        EXPECT_EQ(http->count("refresh_token"), 1u);
        // One entry, and an empty one: the stored session is removed once, however many callers
        // were told.
        ASSERT_EQ(persisted.size(), 1u);
        EXPECT_FALSE(persisted[0].has_value());
        EXPECT_TRUE(expired.empty()); // posted, not yet run
        mainQueue.runUntilIdle();
        EXPECT_EQ(expired, std::vector<std::string>{"user-1"});
        EXPECT_FALSE(manager->isSignedIn());
        EXPECT_FALSE(provider->isCurrent());
        SetUp();
    }
}

// A status of 500 says nothing about the session itself, so the caller gets the error while the
// session stays held and nothing is written or announced.
TEST_F(RefreshFixture, TransientFailuresKeepTheSessionAndRetryNextTime) {
    manager->set(initial(10s));
    persisted.clear();
    status = 500;
    EXPECT_EQ(outcomeOf([&] { return manager->accessToken(); }), ScrivetError::http(500, "refused").text());
    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_TRUE(persisted.empty());
    status = 200;
    // The next call tries again by itself. It was the second request, hence access-2.
    EXPECT_EQ(outcomeOf([&] { return manager->accessToken(); }), "token access-2");
    mainQueue.runUntilIdle();
    EXPECT_TRUE(expired.empty());
}

// A refresh may only renew the session of the user it was asked for; an answer naming somebody
// else is treated as undecodable and changes nothing.
TEST_F(RefreshFixture, AnswerForAnotherUserIsRefused) {
    manager->set(initial(10s));
    const auto key = manager->latencyOwnerKey();
    answerUser = "user-2";
    EXPECT_EQ(outcomeOf([&] { return manager->refresh(); }),
              ScrivetError::decoding("refresh response owner mismatch").text());
    // Equal to the session set above because the clock has not moved.
    EXPECT_EQ(manager->current(), initial(10s));
    answerUser = "user-1";
    EXPECT_EQ(outcomeOf([&] { return manager->refreshedToken(); }), "token access-2");
    EXPECT_EQ(manager->latencyOwnerKey(), key); // an accepted refresh keeps the lease
}

// A token the backend refused is replaced by a refresh only while the session still holds it: the
// refusals of requests that went out together cause one refresh, from the manager or a provider.
TEST_F(RefreshFixture, ARefusedTokenIsReplacedByOneRefresh) {
    // Both sources must follow the same rule, so the round is run once against the manager and
    // once against a provider through their common interface.
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "provider" : "manager");
        // With an hour left, expiry gives no reason to refresh: each request counted below was
        // caused by a refused token.
        manager->set(initial(3600s));
        auto provider = manager->ownerBoundTokenProvider("user-1");
        TokenProvider& source = bound ? static_cast<TokenProvider&>(*provider) : *manager;
        EXPECT_EQ(outcomeOf([&] { return source.replacing("access-0"); }), "token access-1");
        // A second refusal of the same token, after the refresh: the new token, no second refresh.
        EXPECT_EQ(outcomeOf([&] { return source.replacing("access-0"); }), "token access-1");
        EXPECT_EQ(http->count("refresh_token"), 1u);
        // The new token refused in its turn: refreshed again.
        EXPECT_EQ(outcomeOf([&] { return source.replacing("access-1"); }), "token access-2");
        EXPECT_EQ(http->count("refresh_token"), 2u);
        EXPECT_EQ(provider->sessionGenerationID(), manager->ownerBoundTokenProvider("user-1")->sessionGenerationID())
            << "an accepted refresh keeps the lease";
        entered = 0;
        SetUp();
    }
}

TEST_F(RefreshFixture, ProvidersServeOneOwnerAndOneLease) {
    manager->set(initial(3600s));
    // A provider is handed out only for the signed-in user; an empty id or another user's id
    // yields none.
    EXPECT_FALSE(manager->ownerBoundTokenProvider(""));
    EXPECT_FALSE(manager->ownerBoundTokenProvider("user-2"));
    auto provider = manager->ownerBoundTokenProvider("user-1");
    ASSERT_TRUE(provider);
    EXPECT_TRUE(provider->isCurrent());
    EXPECT_EQ(provider->accessToken(), "access-0");
    EXPECT_EQ(provider->heldAccessToken(), std::optional<std::string>("access-0"));
    // The callback's result comes back in an optional, which leaves an empty one free to say that
    // the lease was gone and nothing ran.
    EXPECT_EQ(provider->withCurrentSession([] { return 7; }), std::optional<int>(7));
    manager->set(std::nullopt);
    EXPECT_EQ(provider->heldAccessToken(), std::nullopt);
    EXPECT_FALSE(manager->ownerBoundTokenProvider("user-1"));
    manager->set(initial(3600s)); // the same user again: a new lease
    EXPECT_FALSE(provider->isCurrent());
    bool ran = false;
    // EXPECT_FALSE tests whether the optional is empty, not the bool inside. `ran` confirms
    // separately that the callback was not called.
    EXPECT_FALSE(provider->withCurrentSession([&] { return ran = true; }));
    EXPECT_FALSE(ran);
    // The manager holds a valid token for the same user at this point, but the old provider must
    // refuse it, since its lease ended with the sign-out.
    EXPECT_EQ(outcomeOf([&] { return provider->accessToken(); }), ScrivetError::cancelled().text());
    EXPECT_EQ(outcomeOf([&] { return provider->refreshedToken(); }), ScrivetError::cancelled().text());
    EXPECT_EQ(http->count("refresh_token"), 0u);
}

// Being signed in and having tokens are separate questions: without a user id there is no owner to
// bind a token to, so token calls fail as if there were no session.
TEST_F(RefreshFixture, SessionWithoutUserIdIsSignedInButYieldsNoTokens) {
    AuthSession anonymous = initial(3600s);
    anonymous.userId.clear();
    manager->set(anonymous);
    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_EQ(outcomeOf([&] { return manager->accessToken(); }), ScrivetError::missingAPIKey().text());
    EXPECT_EQ(outcomeOf([&] { return manager->refresh(); }), ScrivetError::missingAPIKey().text());
    // The empty id equals the session's own empty user id, and still no provider may be handed
    // out.
    EXPECT_FALSE(manager->ownerBoundTokenProvider(""));
    manager->set(std::nullopt);
    EXPECT_EQ(manager->latencyOwnerKey(), std::nullopt);
    EXPECT_EQ(outcomeOf([&] { return manager->accessToken(); }), ScrivetError::missingAPIKey().text());
}

// The outcome of a token call that may be cancelled by its caller.
std::string cancellableOutcome(const std::function<std::string()>& call) {
    // CancellationError means that the caller's own stop token ended the wait.
    // ScrivetError::cancelled, which outcomeOf has already turned into text, means that the lease
    // was lost.
    try {
        return outcomeOf(call);
    } catch (const CancellationError&) {
        return "CancellationError";
    }
}

TEST_F(RefreshFixture, WaitersThatGiveUpLeaveTheSharedRefreshToTheOthers) {
    manager->set(initial(30s));
    hold = true;
    // The first caller has no token of its own: it waits for the flight to end.
    auto patient = std::async(std::launch::async, [&] { return cancellableOutcome([&] { return manager->accessToken(); }); });
    // With the refresh on the wire and held there, the two callers below can end only through
    // their stop tokens.
    waitEntered(1);
    // Declared before the futures that use them: a future from std::async waits for its thread
    // when destroyed, so the sources outlive the calls.
    CancelSource first, second;
    auto leaving = std::async(std::launch::async, [&] {
        return cancellableOutcome([&] { return manager->accessToken(first.get_token()); });
    });
    auto forced = std::async(std::launch::async, [&] {
        return cancellableOutcome([&] { return manager->refreshedToken(second.get_token()); });
    });
    first.request_stop();
    ASSERT_EQ(leaving.wait_for(10s), std::future_status::ready) << "a waiter did not leave with its token";
    EXPECT_EQ(leaving.get(), "CancellationError");
    second.request_stop();
    ASSERT_EQ(forced.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(forced.get(), "CancellationError");
    // Waiting 0 seconds is a plain poll. The two cancellations must not have ended the shared
    // refresh for the caller that remains.
    EXPECT_EQ(patient.wait_for(0s), std::future_status::timeout); // still waiting for the refresh

    release();
    EXPECT_EQ(patient.get(), "token access-1");
    EXPECT_EQ(http->count("refresh_token"), 1u);
    EXPECT_EQ(manager->current()->accessToken, "access-1");
    // A token stopped before the call: nothing is asked.
    CancelSource stopped;
    stopped.request_stop();
    // A session with 30 seconds left would need a refresh, so the unchanged request count shows
    // that the stop is noticed before anything is sent.
    manager->set(initial(30s));
    EXPECT_EQ(cancellableOutcome([&] { return manager->accessToken(stopped.get_token()); }), "CancellationError");
    EXPECT_EQ(http->count("refresh_token"), 1u);
}

TEST_F(RefreshFixture, CallersHoldingEveryWorkerStillGetTheirRefresh) {
    // Both workers of a small pool are callers without tokens of their own (prewarm tasks, takes)
    // waiting on one refresh: the refresh and its request must still get threads.
    constexpr std::size_t workers = 2;
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::vector<std::string> results;
    // Neither task may ask for a token until both are running; otherwise a free worker could carry
    // the refresh and the test would prove nothing.
    std::latch allIn(static_cast<std::ptrdiff_t>(workers));
    Executor pool(Executor::Options{.maxThreads = workers, .threadName = "session-test"});
    // A second manager on the same client, with this small pool as its last argument and without
    // callbacks for storing or expiry.
    auto busy = std::make_shared<SessionManager>(auth, initial(30s), nullptr, clock, &mainQueue, nullptr, pool);
    for (std::size_t i = 0; i < workers; ++i)
        pool.submit([&, caller = busy.get()] {
            allIn.arrive_and_wait(); // every worker is a caller before the refresh is asked for
            auto result = cancellableOutcome([&] { return caller->accessToken(); });
            std::lock_guard guard(doneMutex);
            results.push_back(std::move(result));
            doneChanged.notify_all();
        });
    std::unique_lock guard(doneMutex);
    if (!doneChanged.wait_for(guard, test::waitBound, [&] { return results.size() == workers; })) {
        // Callers let go by the reset need this mutex to deliver their results, so it has to be
        // free before the manager is taken down.
        guard.unlock();
        busy.reset(); // its shutdown ends the refresh, which lets the callers go
        FAIL() << "the refresh never ran: every worker of the pool waits for it";
    }
    EXPECT_EQ(results, std::vector<std::string>(workers, "token access-1"));
    EXPECT_EQ(http->count("refresh_token"), 1u);
    EXPECT_EQ(busy->current()->accessToken, "access-1");
}

TEST_F(RefreshFixture, LatencyOwnerKeyIsUserAndUpperCaseLease) {
    manager->set(initial(3600s));
    const auto key = manager->latencyOwnerKey();
    ASSERT_TRUE(key);
    // The prefix "user-1:" has 7 characters and a UUID in text form 36, so the key is 43 long and
    // the lease begins at index 7.
    ASSERT_EQ(key->size(), std::string("user-1:").size() + 36);
    EXPECT_TRUE(key->starts_with("user-1:"));
    const auto lease = key->substr(7);
    // Parsing the lease and printing it in upper case must give back the same text, which shows
    // both that it is a UUID and that it was in upper case already.
    EXPECT_EQ(Uuid::parse(lease)->uppercaseString(), lease);
}

} // namespace
} // namespace scrivet
