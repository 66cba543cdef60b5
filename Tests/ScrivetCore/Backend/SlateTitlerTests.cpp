// Note titles against the test backend: the wire form of the request, the trimmed title, the one
// refresh after a 401 (shared by titles refused together), the errors of a failed refresh or resend,
// refusals, and hostile replies, which all end as "no title".

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Backend/SlateTitler.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/TestBackend/TestBackendTitle.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/ThrownErrors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace scrivet {
namespace {

using Json = nlohmann::json;
using test::ScriptedResponse;
using test::TestTitleBackend;

// Each test gets its own backend, tokens and curl client, so its requests go over a real HTTP
// connection and can be read back from the backend. The order of the members matters: titles is
// built on backend, so it must stand after it.
class SlateTitlerTest : public ::testing::Test {
protected:
    // Builds a new titler for every call over the same tokens, client and clock, so nothing a
    // titler itself holds can carry over from one call to the next.
    SlateTitler titler() { return SlateTitler({backend.httpUrl("/"), "anon-key"}, tokens, client, clock); }

    SystemClock clock;

    test::TestBackend backend;
    TestTitleBackend titles{backend};
    std::shared_ptr<HttpClient> client = makeCurlHttpClient();
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
};

TEST_F(SlateTitlerTest, TheTextGoesAsOneAuthorisedJsonPostAndTheTitleComesBackTrimmed) {
    // No reply is scripted for this first call, so the title is the test backend's own answer,
    // which for this note is its first line. The accents and the line break show that the text
    // survives the JSON encoding.
    const std::string note = "Einkaufsliste für Zoë: Äpfel, Brot\n- [ ] Milch";
    EXPECT_EQ(titler().title(note), "Einkaufsliste für Zoë: Äpfel, Brot");
    const auto calls = titles.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, "/functions/v1/title-note");
    EXPECT_EQ(calls[0].header("apikey"), "anon-key");
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
    EXPECT_EQ(calls[0].header("User-Agent"), "Scrivet/0.1");
    // Comparing parsed JSON leaves key order and escaping free, but the whole object must match,
    // so an extra field in the request would fail here.
    EXPECT_EQ(Json::parse(calls[0].body), (Json{{"text", note}}));

    // White space stands at both ends, with a U+2028 line separator among the trailing blanks, so
    // trimming only ASCII would leave part of it. The spaces between the words must stay.
    titles.script({TestTitleBackend::titled(" \n\tRéunion à Genève\u2028 \n")});
    EXPECT_EQ(titler().title("notes"), "Réunion à Genève");
}

TEST_F(SlateTitlerTest, OneRefreshAfterA401AndEveryRefusalIsNoTitle) {
    // The replies are used in order: the first request meets the 401 and the resend gets the
    // title.
    titles.script({ScriptedResponse::json(401, "{}"), TestTitleBackend::titled("Groceries")});
    EXPECT_EQ(titler().title("milk, eggs"), "Groceries");
    auto calls = titles.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer refreshed-1");

    // Each row gives the replies and the exact number of requests they may cost. Two of the error
    // bodies hold a title, so a titler that read the body without looking at the status would
    // return "x" or "Partial" instead of throwing.
    const struct {
        const char* name;
        std::vector<ScriptedResponse> replies;
        std::size_t requests;
    } cases[] = {
        {"401 twice", {ScriptedResponse::json(401, "{}"), ScriptedResponse::json(401, R"({"title":"x"})")}, 2},
        {"500 is not retried", {ScriptedResponse::json(500, R"({"title":"Partial"})")}, 1},
        {"429", {ScriptedResponse::json(429, "{}")}, 1},
        {"a redirect is not followed", {ScriptedResponse::redirect(302, "/functions/v1/elsewhere")}, 1},
    };
    for (const auto& c : cases) {
        // The counts below are per case. Without the clearing, the two requests made above would
        // still be there and the first case would see 2 + 2 = 4.
        backend.clearRequests();
        titles.script(c.replies);
        EXPECT_THROW(titler().title("milk"), SlateTitler::TitleFailed) << c.name;
        EXPECT_EQ(titles.calls().size(), c.requests) << c.name;
    }
}

TEST_F(SlateTitlerTest, TokenErrorsEndTheCallBeforeAnythingIsSent) {
    // This 401 comes from the token source, not from a reply, so it must not be taken for a
    // refused request: it reaches the caller unchanged.
    tokens->accessError = std::make_exception_ptr(ScrivetError::http(401, "signed out"));
    EXPECT_EQ(test::scrivetErrorOf([&] { titler().title("a note"); }), ScrivetError::http(401, "signed out"));
    EXPECT_TRUE(titles.calls().empty());
}

// After a 401 the refresh's error, or the resent request's transport error, is what the caller gets:
// never TitleFailed and never a third request.
TEST_F(SlateTitlerTest, AFailedRefreshOrAFailedResendAfterA401ReachesTheCallerAsItIs) {
    ScriptedResponse cut; // the connection closes inside the announced body
    // The header announces 64 bytes and only 9 follow, so despite the status 200 this is a
    // transport error and not a reply with broken JSON.
    cut.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n{\"title\":";
    const struct {
        const char* name;
        bool refreshFails;
        std::vector<ScriptedResponse> replies;
        std::size_t requests;
        ScrivetError expected;
    } cases[] = {
        {"the refresh fails", true, {ScriptedResponse::json(401, "{}")}, 1, ScrivetError::missingAPIKey()},
        {"the resend is cut short", false, {ScriptedResponse::json(401, "{}"), cut}, 2,
         ScrivetError::network("")},
    };
    for (const auto& c : cases) {
        backend.clearRequests();
        // Setting nullptr clears the error left by the case before; otherwise the second case
        // would stop at the refresh and never resend.
        tokens->refreshError = c.refreshFails ? std::make_exception_ptr(c.expected) : nullptr;
        titles.script(c.replies);
        const ScrivetError error = test::scrivetErrorOf([&] { titler().title("milk"); });
        // The refresh's error is made here and can be compared whole. The text of a cut connection
        // comes from the transport, so only its kind is checked.
        if (c.refreshFails) {
            EXPECT_EQ(error, c.expected) << c.name;
        } else {
            EXPECT_TRUE(error.is<ScrivetError::Network>()) << c.name << ": " << error.text();
        }
        EXPECT_EQ(titles.calls().size(), c.requests) << c.name;
    }
}

// The scripted client keeps the HttpRequest itself, which makes the idle timeout visible; it is a
// setting of the client and never appears in what a server receives.
TEST(SlateTitlerRequest, AnEmptyTextIsSentWithAThirtySecondWaitForData) {
    auto http = std::make_shared<test::ScriptedHttpClient>(
        [](const HttpRequest&) { return test::reply(200, R"({"title":"Untitled thoughts"})"); });
    SystemClock clock;
    const SlateTitler titler({"https://backend.test/", "anon"}, std::make_shared<test::FakeTokens>(), http, clock);
    EXPECT_EQ(titler.title(""), "Untitled thoughts");
    const auto requests = http->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "https://backend.test/functions/v1/title-note");
    EXPECT_EQ(requests[0].idleTimeout, std::chrono::milliseconds(30'000));
    // An assertion rather than an expectation, because the next line dereferences the body.
    ASSERT_TRUE(requests[0].body);
    EXPECT_EQ(*requests[0].body, R"({"text":""})");
}

// Two titles sent with the same token and both refused: the first refusal refreshes the session, the
// second takes the token that refresh left instead of refreshing again.
TEST(SlateTitlerRefresh, TitlesRefusedTogetherShareOneRefreshOfTheSession) {
    // Guards the two flags and the refresh count, which the test thread and the second title's
    // thread both reach through the handler.
    std::mutex mutex;
    std::condition_variable changed;
    bool secondHeld = false;
    bool firstDone = false;
    int refreshes = 0;
    // The handler has to serve both titles at once, since the second one blocks inside it while
    // the first runs to its end.
    auto http = std::make_shared<test::ScriptedHttpClient>([&](const HttpRequest& request) {
        if (request.url.find("/auth/v1/token") != std::string::npos) {
            std::lock_guard lock(mutex);
            ++refreshes;
            // Tokens are numbered by refresh, so the first refresh hands out access-1 and a
            // needless second one would hand out access-2.
            return test::reply(200, Json{{"access_token", "access-" + std::to_string(refreshes)},
                                         {"refresh_token", "refresh-" + std::to_string(refreshes)},
                                         {"expires_in", 3600},
                                         {"user", {{"id", "user-1"}, {"email", "ada@x"}}}}
                                        .dump());
        }
        const std::string bearer = *findHeader(request.headers, "Authorization");
        // Only the starting token is refused. A title sent with any later token succeeds, so a
        // surplus refresh shows in the count at the end and not in the title.
        if (bearer != "Bearer access-0") return test::reply(200, R"({"title":"Fresh"})");
        if (Json::parse(*request.body)["text"] == "second") {
            // Held on the wire until the first title has been refused, refreshed and answered.
            std::unique_lock lock(mutex);
            // The wait below gives up the mutex while it sleeps, which lets the first title's
            // refresh take it to count itself.
            secondHeld = true;
            changed.notify_all();
            changed.wait(lock, [&] { return firstDone; });
        }
        return test::reply(401, "{}");
    });
    // The clock stands still and the session has an hour left, so the 401 is what causes the
    // refresh, not the expiry.
    ManualClock clock;
    auto auth = std::make_shared<SupabaseAuth>(SupabaseConfig{"https://backend.test", "k"}, http, clock);
    RunLoop mainQueue; // never drained: outlives the manager
    auto manager = std::make_shared<SessionManager>(
        auth, AuthSession{"access-0", "refresh-0", "user-1", "ada@x", clock.now() + std::chrono::hours(1)},
        [](const std::optional<AuthSession>&) {}, clock, &mainQueue, [](const std::string&) {});
    const SlateTitler titler({"https://backend.test/", "anon"}, manager, http, clock);

    std::string second;
    std::thread secondCall([&] { second = titler.title("second"); });
    {
        // The second title must be on the wire with access-0 before the first starts. If it
        // started later it could pick up access-1 and would never be refused.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return secondHeld; });
    }
    EXPECT_EQ(titler.title("first"), "Fresh");
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so the change cannot fall between the waiting thread's check of the
        // flag and its going to sleep.
        firstDone = true;
    }
    changed.notify_all();
    // The other thread writes the string without a lock, so it may be read only after the join.
    secondCall.join();
    EXPECT_EQ(second, "Fresh");
    EXPECT_EQ(refreshes, 1);
    // Two refused requests and two resends make four.
    EXPECT_EQ(http->count("title-note"), 4u);
}

TEST_F(SlateTitlerTest, ABlankTitleIsNoTitleAndAnUnreadableReplyADecodingError) {
    // The last value holds only Unicode blanks: a no-break space, a line separator and an
    // ideographic space. These replies are well formed, so the failure is TitleFailed and not a
    // decoding error.
    for (const std::string blank : {"", " \n\t\r\n ", "\u00a0\u2028\u3000"}) {
        titles.script({TestTitleBackend::titled(blank)});
        EXPECT_THROW(titler().title("a note of mine"), SlateTitler::TitleFailed) << Json(blank).dump();
    }
    ScriptedResponse huge = ScriptedResponse::json(200, R"({"title":")");
    // The two parts together form valid JSON that is 10 + 2 = 12 bytes longer than
    // maximumReplyBytes, so size is the only ground for refusing it.
    huge.sharedBody = std::make_shared<const std::string>(std::string(SlateTitler::maximumReplyBytes, 'a') + "\"}");
    for (const auto& reply : {ScriptedResponse::text(200, "Groceries"), ScriptedResponse::json(200, R"({"title":42})"),
                              ScriptedResponse::json(200, R"({"name":"Groceries"})"), huge}) {
        titles.script({reply});
        const auto error = test::scrivetErrorOf([&] { titler().title("a note of mine"); });
        EXPECT_TRUE(error.is<ScrivetError::Decoding>()) << error.text();
    }
}

TEST(SlateTitlerReply, HostileBodiesAreRefusedWithADecodingError) {
    // Valid JSON with a usable title, refused for the 1 + 2,000 numbers beside it.
    std::string manyValues = R"({"title":"a","n":[0)";
    for (int i = 0; i < 2'000; ++i) manyValues += ",0";
    manyValues += "]}";
    // Among these are a UTF-8 lead byte with no byte after it, a high surrogate without its
    // partner, text after the end of the object, and arrays nested 600 deep.
    const std::vector<std::string> bodies = {
        "",
        "null",
        R"(["title"])",
        R"({"title":null})",
        R"({"title":["Groceries"]})",
        "{\"title\":\"caf\xC3\"}",
        R"({"title":"\ud800"})",
        R"({"title":"a"} trailing)",
        std::string(600, '[') + std::string(600, ']'),
        manyValues,
    };
    for (const auto& body : bodies) {
        // Caught by hand so that a body that is read after all is reported with its title.
        // Messages show only the first 60 bytes, as some bodies are over a thousand long.
        try {
            const auto title = SlateTitler::readReply(body);
            ADD_FAILURE() << "read " << Json(title).dump() << " from " << body.substr(0, 60);
        } catch (const ScrivetError& error) {
            EXPECT_TRUE(error.is<ScrivetError::Decoding>()) << body.substr(0, 60) << ": " << error.text();
        }
    }
    // The counterpart to the refusals: an unknown field is ignored, and the title is trimmed here
    // too.
    EXPECT_EQ(SlateTitler::readReply(R"({"title":"\tZoë und Łukasz\u2028","model":"x"})"), "Zoë und Łukasz");
}

} // namespace
} // namespace scrivet
