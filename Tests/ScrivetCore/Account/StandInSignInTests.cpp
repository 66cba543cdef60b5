// The e-mail code sign-in of the stand-in backend through the real sign-in store and auth client: any
// address gets a fresh code on a printed line and signs in with it as a user of its own, a code signs
// in once, and an address that cannot be printed as one plain token is refused.

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

class StandInSignInTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the store shuts down while the clock,
    // queue, folder and server it was given still exist. Tests that use `auth` alone never set
    // `store`, hence the check.
    void TearDown() override {
        if (store) store->shutdown();
    }

    // The code of the last line printed for `email`, read back as a person would read it.
    std::optional<std::string> printedCode(const std::string& email) {
        std::lock_guard guard(mutex);
        const std::string prefix = "sign-in code for " + email + ": ";
        // Searches from the back, so after two requests for one address the newer code is
        // returned.
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            if (line->starts_with(prefix)) return line->substr(prefix.size());
        return std::nullopt;
    }
    std::size_t lineCount() {
        std::lock_guard guard(mutex);
        return lines.size();
    }
    std::shared_ptr<AuthStore> build() {
        // The store receives plain pointers to `clock` and `mainQueue`, so both members have to
        // outlive it.
        store = AuthStore::create({SupabaseConfig{standIn.baseURL(), "stand-in"}, http, &clock, &mainQueue,
                                   std::make_shared<NotificationCenter>(), nullptr, folder.path()});
        return store;
    }
    // Signs `email` in through the store with the printed code; the user id of the session.
    std::string signIn(const std::string& email) {
        store->sendCode(email);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
        // this one returns a string.
        EXPECT_TRUE(mainQueue.runUntil([&] { return store->phase.value() == AuthPhase(AuthPhaseCodeSent{email}); }, 10s));
        const auto code = printedCode(email);
        EXPECT_TRUE(code && code->size() == 6 && code->find_first_not_of("0123456789") == std::string::npos)
            << code.value_or("no line");
        // A missing code is sent as an empty one, so the test goes on to report the failed phase
        // instead of dereferencing an empty optional.
        store->verify(code.value_or(""));
        EXPECT_TRUE(mainQueue.runUntil([&] { return store->phase.value() == AuthPhase(AuthPhaseSignedIn{email}); }, 10s))
            << store->lastError.value().value_or("");
        const auto session = store->sessionManager()->current();
        return session ? session->userId : std::string();
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    test::TestBackend backend;
    // The line text must match the prefix built in `printedCode`. `mutex` and `lines` are declared
    // earlier, so they exist before the callback can run and are destroyed after the server.
    test::HostedStandIn standIn{backend, [this](const std::string& email, const std::string& code) {
                                    std::lock_guard guard(mutex);
                                    lines.push_back("sign-in code for " + email + ": " + code);
                                }};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    ManualClock clock;
    RunLoop mainQueue;
    testsupport::TemporaryDirectory folder;
    std::shared_ptr<AuthStore> store;
    SupabaseAuth auth{{standIn.baseURL(), "stand-in"}, http, clock};
};

TEST_F(StandInSignInTest, AnyAddressSignsInWithThePrintedCodeAsAUserOfItsOwn) {
    build();
    const std::string zoe = signIn("zoë.müller@example.org");
    ASSERT_FALSE(zoe.empty());
    store->signOut();
    ASSERT_TRUE(mainQueue.runUntil([&] { return store->phase.value() == AuthPhase(AuthPhaseSignedOut{}); }, 10s));

    EXPECT_EQ(signIn("zoë.müller@example.org"), zoe) << "the same address is the same user";
    store->signOut();
    ASSERT_TRUE(mainQueue.runUntil([&] { return store->phase.value() == AuthPhase(AuthPhaseSignedOut{}); }, 10s));
    const std::string other = signIn("o'brien+dictation@example.ie");
    EXPECT_FALSE(other.empty());
    EXPECT_NE(other, zoe);

    // The session is a real one: the stand-in refreshes it.
    const auto session = store->sessionManager()->current();
    ASSERT_TRUE(session);
    // Goes past the store straight to the server, so the refresh token itself is tested.
    EXPECT_EQ(auth.refresh(*session).userId, other);
}

TEST_F(StandInSignInTest, ACodeSignsInOnceAndOnlyTheLastOneCounts) {
    const std::string email = "ana@example.com";
    // True for an HTTP 403 alone: an accepted code or a different ScrivetError gives false.
    const auto refused = [&](const std::string& code) {
        try {
            auth.verifyCode(email, code);
        } catch (const ScrivetError& error) {
            return error.is<ScrivetError::Http>() && error.as<ScrivetError::Http>()->status == 403;
        }
        return false;
    };
    auth.requestCode(email);
    const auto first = printedCode(email);
    ASSERT_TRUE(first);
    auth.requestCode(email);
    const auto second = printedCode(email);
    ASSERT_TRUE(second);
    EXPECT_EQ(standIn.pendingCode(email), second);
    // Two independent codes may happen to be equal, and then trying the first would use up the
    // second.
    if (*first != *second) {
        EXPECT_TRUE(refused(*first)) << "a code asked for earlier is replaced";
    }
    // The guess is chosen to differ from the real code. The next line also shows that a wrong
    // guess does not use up the pending code.
    EXPECT_TRUE(refused(*second == "000000" ? "999999" : "000000"));
    EXPECT_EQ(auth.verifyCode(email, *second).email, email);
    EXPECT_TRUE(refused(*second)) << "a code signs in once";
    EXPECT_FALSE(standIn.pendingCode(email));
}

TEST_F(StandInSignInTest, AnAddressThatIsNoPlainTokenIsRefusedAndNothingIsPrinted) {
    // The newline entry would otherwise print a second line that reads as a code for another
    // address. The explicit length 10 keeps the bytes after the embedded NUL, and the last entry
    // is 250 + 6 = 256 bytes, two over the limit.
    const std::vector<std::string> addresses = {
        "", "no-at-sign", "@example.com", "ana@", "two@@example.com", "a@b@c", "ana smith@example.com",
        "ana@example.com\nsign-in code for eve@example.com: 123456", std::string("ana\0@x.org", 10), "ana\t@x.org",
        std::string(250, 'a') + "@x.org"};
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        try {
            auth.requestCode(address);
            ADD_FAILURE() << "accepted";
        } catch (const ScrivetError& error) {
            ASSERT_TRUE(error.is<ScrivetError::Http>()) << error.text();
            EXPECT_EQ(error.as<ScrivetError::Http>()->status, 400);
        }
    }
    EXPECT_EQ(lineCount(), 0u);
    // 64 + 1 + 185 + 4 = 254.
    auth.requestCode(std::string(64, 'a') + "@" + std::string(185, 'b') + ".org"); // 254 bytes: the longest
    EXPECT_EQ(lineCount(), 1u);
}

} // namespace
} // namespace scrivet
