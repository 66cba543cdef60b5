// The authentication client on the wire (a scripted HTTP client), the configuration override, and
// the session file: its form as Python reads it, its modes, and what a damaged file reads as.

#include "ScrivetCore/Account/SessionStore.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Net/NetworkTypes.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/SecretStore.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "Support/AccountFakes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::reply;
using test::ScriptedHttpClient;
using testsupport::TemporaryDirectory;

// Checks the authentication client without a network, then the file that keeps a session between
// runs. In the client tests a scripted HTTP client records each request and returns a prepared
// reply, so a test sets the reply, makes the call, and compares the result, the error text or the
// recorded request. The file tests write through a `FileSessionStore` in a temporary folder and
// look at the result with `stat`, with Python and by loading it again. The last test kills a
// writing child process to show that a save is never seen half done.
const SupabaseConfig config{"https://backend.test", "anon-key"};

// Turns the outcome of a call into text that can be compared: "success", the bare text of a
// ScrivetError, or any other standard exception marked "other: ", so that an unexpected kind of
// failure cannot pass for an expected one.
template <class F>
std::string failureOf(F&& call) {
    try {
        call();
    } catch (const ScrivetError& error) {
        return error.text();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "success";
}

// The scripted client reads `answer` through `this` at the time of each request, so a test may
// change the reply between calls, but the fixture must stay where it was built. `clock`, `answer`
// and `http` come before `auth` because members are initialised in order of declaration.
struct AuthFixture {
    ManualClock clock;
    HttpResponse answer = reply(200, "{}");
    std::shared_ptr<ScriptedHttpClient> http =
        std::make_shared<ScriptedHttpClient>([this](const HttpRequest&) { return answer; });
    SupabaseAuth auth{config, http, clock};
};

TEST(SupabaseAuth, SessionAnswersAreReadLeniently) {
    struct Case {
        std::string body;
        std::string outcome;      // "ok" or the error text
        std::string userId, email;
        // Stays 0 in the rows that expect an error, where it is not compared.
        std::int64_t lifetimeSeconds = 0;
    };
    // Only the two tokens are required, and both must be strings. A lifetime that is absent or not
    // a number becomes 3600 seconds, 1.5 is cut to 1, and 1e300 is held at 1000000000. A user id
    // or e-mail of the wrong type reads as empty. When a token is missing, the error quotes the
    // server's message, even a numeric one such as 42.
    const std::vector<Case> cases = {
        {R"({"access_token":"a","refresh_token":"r","expires_in":120,"user":{"id":"u1","email":"e@x"}})", "ok", "u1",
         "e@x", 120},
        {R"({"access_token":"a","refresh_token":"r"})", "ok", "", "", 3600},
        {R"({"access_token":"a","refresh_token":"r","expires_in":"120"})", "ok", "", "", 3600},
        {R"({"access_token":"a","refresh_token":"r","expires_in":1.5,"user":{"id":7,"email":null}})", "ok", "", "", 1},
        {R"({"access_token":"a","refresh_token":"r","user":"u"})", "ok", "", "", 3600},
        {R"({"access_token":"a","refresh_token":"r","expires_in":1e300})", "ok", "", "", 1000000000},
        {R"({"error_description":"Token has expired or is invalid"})", "decoding(\"missing tokens: Token has expired or is invalid\")"},
        {R"({"msg":42,"access_token":"a"})", "decoding(\"missing tokens: 42\")"},
        {R"({"access_token":"a","refresh_token":7})", "decoding(\"missing tokens: \")"},
        {"", "decoding(\"auth response not JSON\")"},
        {"[1]", "decoding(\"auth response not JSON\")"},
    };
    for (const auto& c : cases) {
        AuthFixture f;
        f.answer = reply(200, c.body);
        try {
            const auto session = f.auth.verifyCode("e@x", "123456");
            // Reached only if the call returned, so a row that expects an error fails here when
            // the answer is accepted.
            EXPECT_EQ("ok", c.outcome) << c.body;
            EXPECT_EQ(session.userId, c.userId) << c.body;
            EXPECT_EQ(session.email, c.email) << c.body;
            // The manual clock does not move between the call and this line, so the difference is
            // exactly the lifetime the client chose.
            const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(session.expiresAt - f.clock.now());
            EXPECT_EQ(lifetime.count(), c.lifetimeSeconds) << c.body;
        } catch (const ScrivetError& error) {
            EXPECT_EQ(error.text(), c.outcome) << c.body;
            EXPECT_TRUE(error.is<ScrivetError::Decoding>());
        }
    }
}

TEST(SupabaseAuth, RequestsCarryTheDefinedPathsHeadersAndBodies) {
    AuthFixture f;
    // Both tokens are present so that the verify, password and refresh calls, which read a session
    // from the reply, do not throw.
    f.answer = reply(200, R"({"access_token":"a","refresh_token":"r"})");
    const AuthSession session{"acc", "ref", "u", "e", {}};
    // The spaces and capitals must reach the server unchanged: the client neither trims nor
    // lowercases an address, and the same goes for the code in the next call.
    f.auth.requestCode(" Ada@X ");
    f.auth.verifyCode("e@x", " 123 ");
    f.auth.signInWithPassword("e@x", "pw");
    f.auth.refresh(session);
    f.auth.signOut(session);
    f.auth.deleteAccount(session);
    const auto requests = f.http->requests();
    // Fatal, because the loop below uses the request index to read `expected`.
    ASSERT_EQ(requests.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"https://backend.test/auth/v1/otp", R"({"create_user":true,"email":" Ada@X "})"},
        {"https://backend.test/auth/v1/verify", R"({"email":"e@x","token":" 123 ","type":"email"})"},
        {"https://backend.test/auth/v1/token?grant_type=password", R"({"email":"e@x","password":"pw"})"},
        {"https://backend.test/auth/v1/token?grant_type=refresh_token", R"({"refresh_token":"ref"})"},
        {"https://backend.test/auth/v1/logout?scope=local", ""},
        {"https://backend.test/functions/v1/delete-account", ""},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url, expected[i].first);
        // A request without a body and one with an empty body count as the same here.
        EXPECT_EQ(request.body.value_or(""), expected[i].second) << request.url;
        ASSERT_GE(request.headers.size(), 3u);
        EXPECT_EQ(request.headers[0], (HttpHeader{"apikey", "anon-key"}));
        EXPECT_EQ(request.headers[1], (HttpHeader{"Content-Type", "application/json"}));
        EXPECT_EQ(request.headers[2], (HttpHeader{"User-Agent", "Scrivet/0.1"}));
        // Requests 4 and 5, logout and account deletion, act for a signed-in user and carry the
        // access token. The first four must have no Authorization header at all, including the
        // refresh, which sends its token in the body.
        const bool bearer = i >= 4;
        EXPECT_EQ(findHeader(request.headers, "Authorization"),
                  bearer ? std::optional<std::string>("Bearer acc") : std::nullopt);
    }
}

TEST(SupabaseAuth, StatusFailuresAndTheirExceptions) {
    const AuthSession session{"acc", "ref", "u", "e", {}};
    struct Case {
        int status;
        std::string body;
        std::string verify, remove;
    };
    // An empty `remove` skips the deletion check for that row. The 401 row is the exception the
    // test is named for: verification fails with it, but deletion treats it as done. The 400 row
    // holds bytes that are not valid UTF-8, which the error reports as an empty body.
    const std::vector<Case> cases = {
        {403, R"({"error_description":"x"})", R"(http(status: 403, body: "{"error_description":"x"}"))", ""},
        {401, "gone", R"(http(status: 401, body: "gone"))", "success"},
        {500, "boom", R"(http(status: 500, body: "boom"))", R"(http(status: 500, body: "boom"))"},
        {400, std::string("\xff\xfe"), R"(http(status: 400, body: ""))", ""},
    };
    for (const auto& c : cases) {
        AuthFixture f;
        f.answer = reply(c.status, c.body);
        const auto verify = failureOf([&] { f.auth.verifyCode("e", "1"); });
        ScrivetError expected = ScrivetError::http(c.status, c.status == 400 ? "" : c.body);
        EXPECT_EQ(verify, expected.text()) << c.status;
        if (!c.remove.empty()) {
            const auto removal = failureOf([&] { f.auth.deleteAccount(session); });
            // The column only decides between success and failure; the failure text is the same
            // one that verification gave.
            EXPECT_EQ(removal, c.remove == "success" ? "success" : expected.text());
        }
        // Sign-out must return normally whatever the server answers, so that a refusal cannot keep
        // a user signed in locally.
        EXPECT_NO_THROW(f.auth.signOut(session));
    }
    // Without a network, sign-out still returns normally; other calls pass the transport error on.
    auto offline = std::make_shared<ScriptedHttpClient>(
        [](const HttpRequest&) -> HttpResponse { throw TransportError(TransportErrorKind::other, "no route"); });
    ManualClock clock;
    SupabaseAuth auth(config, offline, clock);
    EXPECT_NO_THROW(auth.signOut(session));
    // The exception keeps its own type instead of being wrapped in a ScrivetError, so callers can
    // tell a missing connection from a refusal.
    EXPECT_THROW(auth.requestCode("e"), TransportError);
}

TEST(SupabaseAuth, BaseUrlIsJoinedTextuallyAndAnUnreadableBaseIsNeverSent) {
    auto http = std::make_shared<ScriptedHttpClient>([](const HttpRequest&) { return reply(200, ""); });
    ManualClock clock;
    SupabaseAuth slash({"https://backend.test/", "k"}, http, clock);
    slash.requestCode("e");
    // The path is appended as text with its own leading slash, so a base that ends in a slash
    // gives two of them.
    EXPECT_EQ(http->requests().at(0).url, "https://backend.test//auth/v1/otp");
    SupabaseAuth broken({"not a url", "k"}, http, clock);
    EXPECT_THROW(broken.requestCode("e"), ScrivetError);
    // Both clients share `http`, so a count still at 1 shows that the call with the unreadable
    // base failed before anything was sent.
    EXPECT_EQ(http->requests().size(), 1u);
}

TEST(SupabaseAuth, ErrorsNeverCarryTheSecretsSent) {
    // The server's refusal text is reported, but nothing the client sent is added to it.
    AuthFixture f;
    // Status 200 without tokens takes the "missing tokens" path, the one that copies server text
    // into the error.
    f.answer = reply(200, R"({"msg":"bad"})");
    const auto text = failureOf([&] { f.auth.signInWithPassword("e@x", "hunter2-password"); });
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    // Both tokens contain the word "secret", so a single search covers the pair.
    const auto refreshText = failureOf([&] { f.auth.refresh({"secret-access", "secret-refresh", "u", "e", {}}); });
    EXPECT_EQ(refreshText.find("secret"), std::string::npos);
}

TEST(BackendConfig, OverrideNeedsBothValuesAndAReadableUrl) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool overrides;
    };
    // Only the first row gives a complete, readable pair. Half a pair is ignored as a whole, which
    // keeps a URL from one backend from being combined with a key from another.
    const std::vector<Case> cases = {
        {{{"SUPABASE_URL", "http://127.0.0.1:5"}, {"SUPABASE_ANON_KEY", "k"}}, true},
        {{{"SUPABASE_URL", "http://127.0.0.1:5"}}, false},
        {{{"SUPABASE_URL", "http://127.0.0.1:5"}, {"SUPABASE_ANON_KEY", ""}}, false},
        {{{"SUPABASE_ANON_KEY", "k"}}, false},
        {{{"SUPABASE_URL", "::nonsense"}, {"SUPABASE_ANON_KEY", "k"}}, false},
    };
    for (const auto& c : cases) {
        SecretStore store;
        // Replaces the whole environment map, so variables set on the machine running the test do
        // not decide the result.
        store.environment = c.environment;
        const auto config = SupabaseConfigs::fromSecrets(store);
        EXPECT_EQ(config.has_value(), c.overrides);
        if (config) {
            EXPECT_EQ(*config, (SupabaseConfig{"http://127.0.0.1:5", "k"}));
        }
    }
    EXPECT_FALSE(SupabaseConfigs::builtIn().url.empty());
}

TEST(AuthSession, ExpiresExactlySixtySecondsEarly) {
    const Date expiry = Date{} + 100000s;
    const AuthSession session{"a", "r", "u", "e", expiry};
    // The offsets are seconds before expiry: at 61 the session is still good, and from 60 on it
    // counts as expired, as it does after the expiry itself (-5).
    const std::vector<std::pair<std::chrono::seconds, bool>> cases = {
        {61s, false}, {60s, true}, {59s, true}, {0s, true}, {-5s, true}};
    for (const auto& [before, expired] : cases) EXPECT_EQ(session.isExpired(expiry - before), expired) << before.count();
    // One nanosecond before the limit is still valid, so the comparison does not round to whole
    // seconds.
    EXPECT_FALSE(session.isExpired(expiry - 60s - 1ns));
}

class SessionFileTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    // The `data` folder is not created here, so the first save has to make it, and its mode can
    // then be checked as well.
    std::filesystem::path file = folder.path() / "data" / "session.json";
    FileSessionStore store{file};
    // 1'800'000'000 seconds is 2027-01-15T08:00:00Z. The extra 250 ms exist to show what the file
    // does with fractions.
    AuthSession session{"acc.tok", "ref", "user-1", "ada@example.com",
                        Date{} + std::chrono::seconds(1'800'000'000) + 250ms};
};

TEST_F(SessionFileTest, StoredSessionIsPrivateAndPythonReadsTheFiveKeys) {
    store.save(session);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // An independent parser proves the file is ordinary JSON. The keys are sorted before printing,
    // so their order in the file does not matter, and the date must come out as text in UTC
    // without a fraction.
    const auto python = testsupport::runPythonSource(
        "import json,sys; d=json.load(open(sys.argv[1])); print(sorted(d.keys())); print(d['expiresAt'], d['userId'])",
        {file.string()});
    ASSERT_EQ(python.status, 0) << python.out << python.err;
    EXPECT_EQ(python.out, "['accessToken', 'email', 'expiresAt', 'refreshToken', 'userId']\n"
                             "2027-01-15T08:00:00Z user-1\n");
    auto loaded = store.load();
    ASSERT_TRUE(loaded);
    auto expected = session;
    expected.expiresAt = Date{} + std::chrono::seconds(1'800'000'000); // whole seconds are kept
    EXPECT_EQ(*loaded, expected);
    store.remove();
    EXPECT_FALSE(std::filesystem::exists(file));
    // Removing a session that is already gone is not an error.
    EXPECT_NO_THROW(store.remove());
}

TEST_F(SessionFileTest, DamagedFilesReadAsNoSessionAndStayInPlace) {
    // In turn: no user id, a date given as a number, a date that cannot be read, an array, cut-off
    // JSON, an empty file, and a file one byte over the size limit. The number is the same moment
    // as the valid text form and is still refused.
    const std::vector<std::string> damaged = {
        R"({"accessToken":"a","refreshToken":"r","email":"e","expiresAt":"2027-01-15T08:00:00Z"})",
        R"({"accessToken":"a","refreshToken":"r","userId":"u","email":"e","expiresAt":1800000000})",
        R"({"accessToken":"a","refreshToken":"r","userId":"u","email":"e","expiresAt":"yesterday"})",
        "[]",
        "{\"accessToken\":",
        "",
        std::string(FileSessionStore::maximumFileBytes + 1, ' '),
    };
    for (const auto& bytes : damaged) {
        folder.write("data/session.json", bytes);
        // The message is cut to 80 bytes, since the oversized entry would otherwise fill the log.
        EXPECT_FALSE(store.load().has_value()) << bytes.substr(0, 80);
        // Loading reports no session but leaves the file alone, so its contents are not lost.
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    // The counterpart to the damaged files: an empty e-mail and an unknown key do not make a
    // session unreadable.
    folder.write("data/session.json",
                 R"({"accessToken":"a","refreshToken":"r","userId":"u","email":"","expiresAt":"2027-01-15T08:00:00Z","x":1})");
    EXPECT_TRUE(store.load().has_value());
}

} // namespace
} // namespace scrivet

namespace scrivet {
namespace {

// A child process saves two sessions in turn and is killed at a different point of its writes each
// round: the file then always reads as one of the two, and loading removes the temporaries left.
TEST_F(SessionFileTest, KilledWritesLeaveTheOldOrTheNewSession) {
    AuthSession other = session;
    other.accessToken = "other-access";
    other.expiresAt = Date{} + std::chrono::seconds(1'800'000'000);
    // Both sessions need whole seconds, because the fixture's 250 ms would be dropped in the file
    // and the loaded session would equal neither.
    session.expiresAt = other.expiresAt;
    store.save(session);
    for (int round = 1; round <= 12; ++round) {
        // The child writes one byte for each finished save, which lets the parent count them.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must never leave this block, or it would carry on running the parent's tests.
        // The loop has no end, and a failed write leaves through `_exit`, which skips exit
        // handlers and the flushing of inherited output buffers.
        if (child == 0) {
            ::close(ready[0]);
            FileSessionStore writer(file);
            for (int i = 0;; ++i) {
                // Even rounds of the loop write `other` and odd ones `session`, so each save
                // replaces a different content.
                writer.save(i % 2 ? session : other);
                const char byte = 1;
                if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            }
        }
        ::close(ready[1]);
        // Let the child finish `round` saves, then kill it somewhere inside a later one.
        char byte = 0;
        // Blocks until enough saves are finished: in round 3, three bytes mean at least three. The
        // child does not wait for the parent, so it may be further on by then. As the parent has
        // closed its own write end, a child that died early makes `read` return 0 instead of
        // hanging.
        for (int i = 0; i < round; ++i) ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);
        // The child has been waited for, so nothing writes any more. Loading comes before the
        // directory listing because it is the load that clears leftover temporaries.
        const auto loaded = store.load();
        ASSERT_TRUE(loaded) << "round " << round;
        // Either one is right, since the moment of the kill is not controlled; a mixture or an
        // unreadable file is what must not occur.
        EXPECT_TRUE(*loaded == session || *loaded == other) << "round " << round;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            EXPECT_EQ(entry.path().filename(), "session.json") << "round " << round;
    }
}

} // namespace
} // namespace scrivet
