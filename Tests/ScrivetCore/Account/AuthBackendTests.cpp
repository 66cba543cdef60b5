// The auth client and the session manager over curl against the stateful test backend: the code
// sign-in, single-use refresh tokens, a held refresh shared by ten callers, a refused refresh, and
// revocation and deletion.

#include "ScrivetCore/Net/Jwt.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

class AuthBackendTest : public ::testing::Test {
protected:
    test::TestBackend backend;
    test::TestAuthBackend server{backend};
    ManualClock clock;
    std::shared_ptr<SupabaseAuth> auth =
        std::make_shared<SupabaseAuth>(SupabaseConfig{server.baseURL(), "anon"}, makeCurlHttpClient(), clock);
};

TEST_F(AuthBackendTest, CodeSignInRefreshOnceRevokeAndDelete) {
    auth->requestCode("ada@x");
    EXPECT_EQ(server.codeRequestCount(), 1);
    server.scriptCode("ada@x", "654321");
    EXPECT_THROW(auth->verifyCode("ada@x", "000000"), ScrivetError);
    const AuthSession session = auth->verifyCode("ada@x", "654321");
    EXPECT_EQ(session.email, "ada@x");
    EXPECT_EQ(Jwt::sub(session.accessToken), session.userId);
    EXPECT_EQ(session.expiresAt, clock.now() + 3600s);

    const AuthSession next = auth->refresh(session);
    EXPECT_NE(next.accessToken, session.accessToken);
    try {
        auth->refresh(session); // the refresh token was spent
        ADD_FAILURE() << "a spent refresh token was accepted";
    } catch (const ScrivetError& error) {
        ASSERT_TRUE(error.is<ScrivetError::Http>());
        EXPECT_EQ(error.as<ScrivetError::Http>()->status, 400);
    }
    auth->signOut(next);
    EXPECT_FALSE(server.userForAccessToken(next.accessToken));
    auth->signOut(next); // refused now, still quiet
    auth->deleteAccount(next); // the revoked token gets 401, which counts as done
    EXPECT_TRUE(server.accountExists(session.userId));
    auth->deleteAccount(session);
    EXPECT_FALSE(server.accountExists(session.userId));
}

TEST_F(AuthBackendTest, TenCallersShareOneHeldRefreshAndARefusalEndsTheSession) {
    server.addUser("ada@x", "pw", "user-1");
    server.setExpiresIn(30); // inside the 60-second margin: the first token request refreshes
    const AuthSession session = auth->signInWithPassword("ada@x", "pw");
    server.setExpiresIn(3600);
    std::vector<std::optional<AuthSession>> persisted;
    RunLoop main;
    std::vector<std::string> expired;
    auto manager = std::make_shared<SessionManager>(
        auth, session, [&](const std::optional<AuthSession>& s) { persisted.push_back(s); }, clock, &main,
        [&](const std::string& user) { expired.push_back(user); });
    test::Gate gate;
    server.holdRefreshes(gate);
    std::vector<std::string> tokens(10);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        callers.emplace_back([&, i] { tokens[i] = manager->accessToken(); });
    ASSERT_TRUE(backend.waitForRequests(2, 10s)); // the sign-in and the one refresh
    gate.open();
    for (auto& caller : callers) caller.join();
    // One refresh on the wire (a second with the same, single-use refresh token would have been
    // refused and ended the session); every caller holds its token.
    EXPECT_EQ(server.refreshCount(), 1);
    ASSERT_EQ(persisted.size(), 1u);
    for (const auto& token : tokens) EXPECT_EQ(token, persisted[0]->accessToken);
    EXPECT_EQ(server.userForAccessToken(tokens[0]), std::optional<std::string>("user-1"));

    server.holdRefreshes(std::nullopt);
    server.scriptRefreshes({401});
    persisted.clear();
    EXPECT_THROW(manager->refreshedToken(), ScrivetError); // the forced refresh after a 401 reply
    ASSERT_EQ(persisted.size(), 1u);
    EXPECT_FALSE(persisted[0]);
    main.runUntilIdle();
    EXPECT_EQ(expired, std::vector<std::string>{"user-1"});
    EXPECT_FALSE(manager->isSignedIn());
}

// The answer of a token call on another thread, or the text of its error.
std::future<std::string> tokenCall(std::function<std::string()> call) {
    return std::async(std::launch::async, [call = std::move(call)]() -> std::string {
        try {
            return "token " + call();
        } catch (const CancellationError&) {
            return "CancellationError";
        } catch (const std::exception& error) {
            return error.what();
        }
    });
}

class HeldRefreshTest : public AuthBackendTest {
protected:
    void SetUp() override {
        server.addUser("ada@x", "pw", "user-1");
        server.setExpiresIn(30); // inside the 60-second margin: the first token request refreshes
        session = auth->signInWithPassword("ada@x", "pw");
        server.setExpiresIn(3600);
        manager = std::make_shared<SessionManager>(auth, session, nullptr, clock, nullptr, nullptr);
    }
    AuthSession session;
    std::shared_ptr<SessionManager> manager;
};

TEST_F(HeldRefreshTest, ATricklingRefreshEndsAtItsTotalTimeOutWithAClearError) {
    server.trickleRefreshes(50ms); // some 25 s for the whole answer, each byte well inside the idle time-out
    const auto closed = backend.closedConnectionCount();
    auto call = tokenCall([&] { return manager->accessToken(); });
    ASSERT_TRUE(backend.waitForRequests(2, 10s)); // the sign-in and the refresh
    ASSERT_TRUE(clock.waitForSleepers(1));      // the refresh's total time-out
    clock.advance(SessionManager::refreshTimeout - 1ms);
    EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(call.get(), "timedOut: the token refresh took longer than 30 s");
    EXPECT_TRUE(backend.waitForClosedConnections(closed + 1, 10s)); // the transfer was stopped
    EXPECT_EQ(manager->current(), session); // a time-out is no refusal: the session stays as it was
}

TEST_F(HeldRefreshTest, WhenEveryWaiterHasGivenUpTheRefreshOnTheWireIsAbandoned) {
    test::Gate gate;
    server.holdRefreshes(gate);
    const auto closed = backend.closedConnectionCount();
    CancelSource first, second;
    auto a = tokenCall([&] { return manager->accessToken(first.get_token()); });
    ASSERT_TRUE(backend.waitForRequests(2, 10s));
    auto b = tokenCall([&] { return manager->accessToken(second.get_token()); });
    first.request_stop();
    EXPECT_EQ(a.get(), "CancellationError");
    EXPECT_TRUE(server.userForAccessToken(session.accessToken)); // nothing changed yet
    second.request_stop();
    EXPECT_EQ(b.get(), "CancellationError");
    // The last waiter left: the refresh on the wire is abandoned.
    EXPECT_TRUE(backend.waitForClosedConnections(closed + 1, 10s));
    EXPECT_EQ(manager->current(), session);
}

} // namespace
} // namespace scrivet
