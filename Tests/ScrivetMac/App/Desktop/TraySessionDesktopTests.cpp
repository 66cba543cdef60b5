// The account's session in the tray application end to end (Scripts/desktop-session, with trayer for the
// tray): a stored session that the backend no longer knows (as after a restart of the stand-in) ends at
// its first refused request, with the sign-in window in front and no stream of refusals after it; and a
// sign-out from the tray menu followed by a sign-in as another account types its address and code into
// empty fields and signs it in at the first attempt. Skipped without the pieces of the session it needs.

#include "TrayAppFixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace scrivet {
namespace {

using namespace traytest;

class TraySessionDesktopTest : public TrayAppDesktopTest {
protected:
    // The account's tables, which refuse a request without a valid access token as the backend does.
    test::TestRestBackend rest{backend, auth, test::accountTableKeys()};

    bool signInShown() { return tool("xdotool", {"search", "--onlyvisible", "--name", "^Velmora$"}).output.size() > 1; }
    // The requests the backend received on `path`.
    std::vector<test::RecordedRequest> requestsTo(std::string_view path) const {
        std::vector<test::RecordedRequest> found;
        for (auto& request : backend.requests())
            if (request.path == path) found.push_back(std::move(request));
        return found;
    }
    // The account's table requests sent with `token`, or with any other token.
    std::size_t tableRequests(std::string_view token, bool with = true) const {
        std::size_t found = 0;
        for (const auto& request : backend.requests())
            if (request.path.starts_with("/rest/v1/") &&
                (request.header("Authorization") == "Bearer " + std::string(token)) == with)
                ++found;
        return found;
    }
    // The sign-in window is in front on the address step: the address, then `code` once it was sent.
    void signInThroughTheWindow(const std::string& code, int codeRequests, const char* address = email) {
        tool("xdotool", {"search", "--onlyvisible", "--name", "^Velmora$", "windowactivate", "--sync"});
        tool("xdotool", {"type", "--delay", "20", address});
        tool("xdotool", {"key", "Return"});
        ASSERT_TRUE(pump([&] { return auth.codeRequestCount() == codeRequests; })) << "no code was asked for\n" << log();
        ASSERT_TRUE(pump([&] { return occurrences(log(), "category=signin code sent") == std::size_t(codeRequests); }))
            << "the code step never came\n" << log();
        tool("xdotool", {"type", "--delay", "40", QString::fromStdString(code)});
        tool("xdotool", {"key", "Return"});
        ASSERT_TRUE(pump([&] { return std::filesystem::exists(dataFolder() / "session.json"); }))
            << "the sign-in never ended\n" << log();
    }
};

// A second run against a backend that restarted: the stored session's tokens mean nothing to it. The
// first refused request asks for a refresh, which the backend refuses too: the session ends as an
// expiry does, the sign-in window comes forward, and the refusals stop. A sign-in then works as usual.
TEST_F(TraySessionDesktopTest, ASessionTheBackendRejectsEndsInTheSignInWindowWithoutARefusalLoop) {
    std::filesystem::create_directories(dataFolder());
    std::ofstream(dataFolder() / "session.json")
        << R"({"accessToken":"issued-before-the-restart","refreshToken":"spent-before-the-restart",)"
        << R"("userId":"user-1","email":"zoe@example.com","expiresAt":"2099-01-01T00:00:00Z"})";
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitForLog("account teardown reason=session-expired", 30s)) << log();
    ASSERT_TRUE(pump([&] { return signInShown(); })) << "the sign-in window did not come forward\n" << log();
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "session.json"));
    EXPECT_EQ(auth.refreshCount(), 1);

    // The requests that went out with the old session were refused once each, and none was sent
    // again with it: the new session's requests are the next ones.
    constexpr std::string_view old = "issued-before-the-restart";
    const std::size_t refused = tableRequests(old);
    const std::size_t refusals = occurrences(log(), "status: 401");
    EXPECT_GE(refused, 1u);
    EXPECT_LE(refused, 10u) << "more than the launch's requests in flight together\n" << log();
    EXPECT_LE(refusals, refused) << log();
    EXPECT_EQ(occurrences(log(), "account teardown reason="), 1u) << log();

    ASSERT_NO_FATAL_FAILURE(signInThroughTheWindow("123456", 1));
    EXPECT_TRUE(pump([&] { return !signInShown(); })) << "the sign-in window stayed\n" << log();
    ASSERT_TRUE(pump([&] { return tableRequests(old, false) > 0; })) << "the new session never synced\n" << log();
    EXPECT_EQ(tableRequests(old), refused) << log();
    EXPECT_EQ(occurrences(log(), "status: 401"), refusals) << log();
}

// After "Sign out" the form starts empty: another account's address and code, typed as the user
// would, are the whole address and code, and sign that account in at the first attempt.
TEST_F(TraySessionDesktopTest, ASecondSignInAfterASignOutSucceedsAtTheFirstAttempt) {
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());
    ASSERT_TRUE(pump([&] { return !signInShown(); })) << "the sign-in window stayed";
    ASSERT_NO_FATAL_FAILURE(signOutFromTheTrayMenu());
    ASSERT_TRUE(pump([&] { return signInShown(); })) << "the sign-in window did not open again\n" << log();
    ASSERT_TRUE(pump([&] { return !std::filesystem::exists(dataFolder() / "session.json"); }));

    auth.scriptCode("ada@example.com", "654321");
    ASSERT_NO_FATAL_FAILURE(signInThroughTheWindow("654321", 2, "ada@example.com"));
    const auto verifications = requestsTo("/auth/v1/verify");
    ASSERT_EQ(verifications.size(), 2u) << "one verification per sign-in\n" << log();
    EXPECT_EQ(nlohmann::json::parse(verifications.back().body).value("token", ""), "654321");
    EXPECT_EQ(nlohmann::json::parse(verifications.back().body).value("email", ""), "ada@example.com");
    std::ifstream session(dataFolder() / "session.json");
    const std::string stored((std::istreambuf_iterator<char>(session)), std::istreambuf_iterator<char>());
    EXPECT_NE(stored.find("ada@example.com"), std::string::npos) << stored;
    EXPECT_EQ(occurrences(log(), "code verification failed"), 0u) << log();
    EXPECT_TRUE(pump([&] { return !signInShown(); })) << "the sign-in window stayed\n" << log();
}

} // namespace
} // namespace scrivet
