// The REST client core: request shapes, lenient replies, a refused token replaced once and nothing else
// retried (against the test backend: a session it does not know ends once), the keyset delta pull
// against the stateful test backend (a row rewritten between pages is still pulled), and the
// watermark encoding, fingerprints and number texts checked against Python.

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

#include "Support/AccountFakes.hpp"
#include "RowChecker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <set>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::reply;
using test::ScriptedHttpClient;

// Member order matters here: sync is built from tokens, http and clock, so those three have to be
// declared before it. The scripted client's lambda captures this and reads answer when a request
// arrives, so a test can assign f.answer after construction and the next request gets it. That
// captured pointer also means a fixture must stay where it was built and not be copied or moved.
struct SyncFixture {
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
    HttpResponse answer = reply(200, "[]");
    std::shared_ptr<ScriptedHttpClient> http =
        std::make_shared<ScriptedHttpClient>([this](const HttpRequest&) { return answer; });
    ManualClock clock;
    SupabaseSync sync{{"https://backend.test", "anon"}, tokens, http, clock};
};

TEST(SupabaseSync, RequestsCarryKeyTokenAndPreferHeaders) {
    SyncFixture f;
    f.sync.rows("rest/v1/user_settings?select=data&limit=1");
    f.sync.upsert("rest/v1/dictionary_entries?on_conflict=entry_key", nlohmann::json::array({{{"a", 1}}}), true);
    // An empty array still goes out, with the body "[]". The last argument chooses the Prefer
    // header: true above adds resolution=merge-duplicates, false here leaves just return=minimal.
    f.sync.upsert("rest/v1/t", nlohmann::json::array(), false);
    f.sync.mutate("PATCH", "rest/v1/t?id=eq.x", {{"deleted", true}});
    f.sync.rpcRows("due_reviews", {{"p_limit", 5}});
    const auto requests = f.http->requests();
    // An assertion that stops the test, because the loop below indexes expected by the position in
    // requests.
    ASSERT_EQ(requests.size(), 5u);
    struct Expected {
        std::string method, url, prefer, body;
    };
    // One entry for each call above, in the same order. The bodies are compared as text, so they
    // are written in the compact form that the JSON library dumps.
    const std::vector<Expected> expected = {
        {"GET", "https://backend.test/rest/v1/user_settings?select=data&limit=1", "", ""},
        {"POST", "https://backend.test/rest/v1/dictionary_entries?on_conflict=entry_key",
         "resolution=merge-duplicates,return=minimal", R"([{"a":1}])"},
        {"POST", "https://backend.test/rest/v1/t", "return=minimal", "[]"},
        {"PATCH", "https://backend.test/rest/v1/t?id=eq.x", "return=minimal", R"({"deleted":true})"},
        {"POST", "https://backend.test/rest/v1/rpc/due_reviews", "", R"({"p_limit":5})"},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        EXPECT_EQ(r.method, expected[i].method);
        EXPECT_EQ(r.url, expected[i].url);
        // The first two headers are pinned by position as well as by value; Prefer and
        // Content-Type are looked up by name, so their place is free.
        EXPECT_EQ(r.headers.at(0), (HttpHeader{"apikey", "anon"}));
        // The fake hands out numbered tokens, so the fifth request has to carry token-5. This
        // shows that a token is asked for once per request and not kept from an earlier one.
        EXPECT_EQ(r.headers.at(1), (HttpHeader{"Authorization", "Bearer token-" + std::to_string(i + 1)}));
        EXPECT_EQ(findHeader(r.headers, "Prefer").value_or(""), expected[i].prefer);
        // Index 0 is the GET, the one request here without a body, and it must not announce a
        // content type.
        EXPECT_EQ(findHeader(r.headers, "Content-Type").has_value(), i > 0);
        EXPECT_EQ(r.body.value_or(""), expected[i].body);
    }
}

TEST(SupabaseSync, RepliesAreReadLeniently) {
    // A reply counts as rows only if it is an array whose elements are all objects. One stray
    // value drops the whole reply: [{"a":1},3] gives 0 rows, not 1. A truncated body gives 0 as
    // well and does not throw.
    const std::vector<std::pair<std::string, std::size_t>> rowCases = {
        {R"([{"a":1},{"b":2}])", 2}, {"{}", 0}, {"null", 0}, {"", 0}, {R"([{"a":1},3])", 0}, {"[", 0}};
    for (const auto& [body, count] : rowCases) {
        SyncFixture f;
        f.answer = reply(200, body);
        EXPECT_EQ(f.sync.rows("rest/v1/t").size(), count) << body;
        EXPECT_EQ(f.sync.rpcRows("f", nlohmann::json::object()).size(), count) << body;
    }
    // The pair holds what rpcBool must return. Only the JSON literal true counts; the string
    // "true", the number 1 and the array [true] all read as false.
    const std::vector<std::pair<std::string, bool>> boolCases = {
        {"true", true}, {"false", false}, {R"("true")", false}, {"", false}, {"1", false}, {"[true]", false}};
    for (const auto& [body, value] : boolCases) {
        SyncFixture f;
        f.answer = reply(200, body);
        EXPECT_EQ(f.sync.rpcBool("f", nlohmann::json::object()), value) << body;
        // Unlike rpcBool, rpcJSON separates a reply of false from no reply: each non-empty body
        // here yields a value, the empty body yields none.
        EXPECT_EQ(f.sync.rpcJSON("f", nlohmann::json::object()).has_value(), !body.empty()) << body;
    }
}

// A session's token source: the same token until a refresh (or another caller's refresh) replaces it.
class SessionTokens final : public TokenProvider {
public:
    std::string accessToken(const CancelToken& = {}) override {
        std::lock_guard guard(mutex);
        // Once a refresh has been refused, asking for a token throws cancelled, which is a
        // different error from the HTTP refusal that ended the session.
        if (gone) throw ScrivetError::cancelled();
        return current;
    }
    std::string refreshedToken(const CancelToken& = {}) override {
        std::lock_guard guard(mutex);
        // Counted before the refusal is looked at, so a refused refresh counts as an attempt too:
        // the case "the refresh refused" expects 1, not 0.
        ++refreshes;
        if (refusal) {
            gone = true; // a refused refresh ends the session
            std::rethrow_exception(refusal);
        }
        current = "refreshed-" + std::to_string(refreshes);
        return current;
    }
    // Another caller's refresh replaced the token.
    void replace(std::string token) {
        // Leaves refreshes alone, which is how the case "a token replaced meanwhile" can expect a
        // new bearer together with 0 refreshes.
        std::lock_guard guard(mutex);
        current = std::move(token);
    }
    std::mutex mutex;
    std::string current = "first";
    std::exception_ptr refusal;
    bool gone = false;
    int refreshes = 0;
};

// Only a refused token is answered, once, by the token that replaces it: a refresh when the refused token
// is still the session's, none when another refresh replaced it meanwhile. Every other failure is the
// caller's, unretried; a refresh refused leaves the 401 as the failure.
TEST(SupabaseSync, ARefusedTokenIsReplacedOnceAndNothingElseIsRetried) {
    const auto refused = reply(401, R"({"code":"PGRST301","message":"JWT expired"})");
    struct Case {
        const char* name;
        std::vector<HttpResponse> replies; // in turn, the last repeating
        bool refreshRefused = false;
        bool replacedMeanwhile = false;
        std::vector<std::string> bearers; // of the requests sent
        int refreshes;
        std::optional<int> failure; // the status the call fails with
    };
    // The fields run: name, replies, refresh refused, replaced meanwhile, bearers, refreshes,
    // failure. In "the refreshed token refused too" the single 401 repeats: the first request
    // carries "first", the refresh gives "refreshed-1", the second request is refused as well, and
    // the call ends with 401 without a third attempt or a second refresh.
    const std::vector<Case> cases = {
        {"a success", {reply(200, "[]")}, false, false, {"first"}, 0, std::nullopt},
        {"a server error", {reply(500, "boom")}, false, false, {"first"}, 0, 500},
        {"a conflict", {reply(409, "{}")}, false, false, {"first"}, 0, 409},
        {"a refused token, refreshed", {refused, reply(200, "[]")}, false, false, {"first", "refreshed-1"}, 1,
         std::nullopt},
        {"the refreshed token refused too", {refused}, false, false, {"first", "refreshed-1"}, 1, 401},
        {"the refresh refused", {refused}, true, false, {"first"}, 1, 401},
        {"a token replaced meanwhile", {refused, reply(200, "[]")}, false, true, {"first", "other"}, 0, std::nullopt},
    };
    // Every request operation goes through the same exchange; the object store's delete too.
    const std::vector<std::pair<const char*, std::function<void(SupabaseSync&)>>> operations = {
        {"rows", [](SupabaseSync& sync) { sync.rows("rest/v1/t"); }},
        {"upsert", [](SupabaseSync& sync) { sync.upsert("rest/v1/t", nlohmann::json::array({{{"id", "a"}}}), true); }},
        {"rpc", [](SupabaseSync& sync) { sync.rpcJSON("f", nlohmann::json::object()); }},
        {"object delete", [](SupabaseSync& sync) { sync.deleteStorageObject("clips/a.m4a"); }},
    };
    // Every case runs with every operation, each time with a new token source, client and reply
    // counter, so no refresh or replacement carries over from one combination to the next.
    for (const auto& c : cases) {
        for (const auto& [operationName, operation] : operations) {
            SCOPED_TRACE(std::string(c.name) + ", " + operationName);
            auto tokens = std::make_shared<SessionTokens>();
            // The refresh fails with status 400 while the case expects 401, so the check on
            // failure can tell which of the two errors reached the caller.
            if (c.refreshRefused)
                tokens->refusal = std::make_exception_ptr(ScrivetError::http(400, "Invalid Refresh Token"));
            std::size_t sent = 0;
            // The token is replaced inside the handler, after the request left with "first" and
            // before its 401 is returned. That is the moment at which another caller's refresh
            // would go unnoticed by this one. The second request replaces it again with the same
            // value, which changes nothing.
            auto http = std::make_shared<ScriptedHttpClient>([&](const HttpRequest&) {
                if (c.replacedMeanwhile) tokens->replace("other");
                // Clamping the index makes the last reply repeat. With one reply the index is 0,
                // 0, and so on; with two it is 0, then 1 from there on.
                return c.replies[std::min(sent++, c.replies.size() - 1)];
            });
            ManualClock clock;
            SupabaseSync sync({"https://backend.test", "anon"}, tokens, http, clock);
            // Stays empty when the call succeeds, so one comparison with c.failure covers both
            // success and the expected status.
            std::optional<int> failure;
            try {
                operation(sync);
            } catch (const ScrivetError& error) {
                const auto* refusal = error.as<ScrivetError::Http>();
                // Any error other than an HTTP one, such as the cancelled thrown by an ended
                // session, stops the test here with its text.
                ASSERT_NE(refusal, nullptr) << error.text();
                failure = refusal->status;
            }
            EXPECT_EQ(failure, c.failure);
            const auto requests = http->requests();
            std::vector<std::string> bearers;
            // Drops the 7 characters of "Bearer " so that the bare tokens can be compared with the
            // case's list.
            for (const auto& request : requests) bearers.push_back(findHeader(request.headers, "Authorization").value_or("").substr(7));
            EXPECT_EQ(bearers, c.bearers);
            EXPECT_EQ(tokens->refreshes, c.refreshes);
            // Two requests mean the call was sent again; apart from the token it has to be the
            // same request, body included.
            if (requests.size() == 2) {
                EXPECT_EQ(requests[0].method, requests[1].method);
                EXPECT_EQ(requests[0].url, requests[1].url);
                EXPECT_EQ(requests[0].body, requests[1].body);
            }
        }
    }
}

TEST(SupabaseSync, NothingIsSentWithoutAToken) {
    SyncFixture f;
    // Makes the fake throw when a token is asked for. The error has to reach the caller, and the
    // empty request list below shows that the token is obtained before anything is sent.
    f.tokens->accessError = std::make_exception_ptr(ScrivetError::cancelled());
    EXPECT_THROW(f.sync.upsert("rest/v1/t", nlohmann::json::array(), true), ScrivetError);
    EXPECT_TRUE(f.http->requests().empty());
}

// Against the test backend, eight requests at once: a session it no longer knows (it restarted) ends at
// the first refusal, with one refresh request and one expiry notice however many requests met the
// refusal, and none is sent again (a call that begins once the session has ended sends nothing); a session whose access token it no longer takes is refreshed once
// and every request then succeeds.
TEST(SupabaseSyncSession, ARejectedSessionEndsOnceAndARevokedTokenIsRefreshedOnce) {
    // The auth and REST fakes are built on this backend, so it is declared first and destroyed
    // last.
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend, auth, {{"dictation_history", "id"}}};
    auth.addUser("ada@x", "pw", "user-1");
    const SupabaseConfig config{auth.baseURL(), "anon"};
    const auto http = makeCurlHttpClient();
    ManualClock clock;
    const auto client = std::make_shared<SupabaseAuth>(config, http, clock);
    // Both rounds share the backend and the client, but each signs in anew and has its own
    // manager, queue and records.
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known ? "expired access token" : "unknown session");
        AuthSession session = client->signInWithPassword("ada@x", "pw");
        if (known) {
            // Only the access tokens are expired; the refresh token from the sign-in still works,
            // so one refresh can rescue the session.
            auth.expireAccessTokens();
        } else {
            // Neither token was ever issued by this backend, so the request and the refresh that
            // follows it are both refused.
            session.accessToken = "issued-before-the-restart";
            session.refreshToken = "refresh-before-the-restart";
        }
        RunLoop mainQueue;
        std::vector<std::string> expired;
        std::vector<bool> persisted; // whether each write stored a session
        const auto manager = std::make_shared<SessionManager>(
            client, session, [&](const std::optional<AuthSession>& stored) { persisted.push_back(stored.has_value()); },
            clock, &mainQueue, [&](const std::string& userId) { expired.push_back(userId); });
        SupabaseSync sync(config, manager->ownerBoundTokenProvider("user-1"), http, clock);
        // The sign-in above and the earlier round have left traffic and refreshes behind. The log
        // is emptied and the refresh count noted here, so that the checks below see only the eight
        // calls.
        backend.clearRequests();
        const int refreshesBefore = auth.refreshCount();

        // Each call's outcome: nothing (it succeeded), the status of a refusal, or 0 for a call that
        // began after the session had ended and sent nothing.
        std::vector<std::future<std::optional<int>>> calls;
        // The async policy gives each call a thread of its own. Under the default policy a call
        // could be deferred until get() and the eight would run one after another, never meeting
        // the refusal together.
        for (int i = 0; i < 8; ++i)
            calls.push_back(std::async(std::launch::async, [&]() -> std::optional<int> {
                try {
                    sync.rows("rest/v1/dictation_history?select=*");
                    return std::nullopt;
                } catch (const ScrivetError& error) {
                    // Checked before the HTTP case because a cancelled call has no status. An
                    // error of any other kind becomes -1, which neither round accepts.
                    if (error == ScrivetError::cancelled()) return 0;
                    const auto* refusal = error.as<ScrivetError::Http>();
                    return refusal ? refusal->status : -1;
                }
            }));
        std::size_t refused = 0;
        for (auto& call : calls) {
            const auto outcome = call.get();
            if (known) {
                EXPECT_EQ(outcome, std::nullopt);
            } else {
                EXPECT_TRUE(outcome == 401 || outcome == 0) << outcome.value_or(200);
                // Adds 1 for each call that ended in a 401; the total is compared below with the
                // number of requests the backend received.
                refused += outcome == 401;
            }
        }
        // The manager was given this queue, so it is drained on this thread before the expiry
        // notices and the session state are checked.
        mainQueue.runUntilIdle();

        std::size_t restRequests = 0;
        // The auth fake sits on the same backend, so only requests to the table's path are
        // counted.
        for (const auto& request : backend.requests()) restRequests += request.path == "/rest/v1/dictation_history";
        EXPECT_EQ(auth.refreshCount() - refreshesBefore, 1);
        if (known) {
            EXPECT_TRUE(manager->isSignedIn());
            EXPECT_TRUE(expired.empty());
            EXPECT_EQ(persisted, std::vector<bool>{true}); // the refreshed session
            // Each call sends its request once, or twice if it met the refusal, so eight calls
            // make at least 8 requests and at most 16.
            EXPECT_GE(restRequests, 8u);
            EXPECT_LE(restRequests, 16u);
        } else {
            EXPECT_FALSE(manager->isSignedIn());
            EXPECT_EQ(expired, std::vector<std::string>{"user-1"});
            EXPECT_EQ(persisted, std::vector<bool>{false}); // the stored session deleted
            // At least one call must have reached the backend to learn of the refusal; how many
            // others did depends on timing. With 3 calls refused and 5 that began too late, the
            // backend must have seen exactly 3 requests.
            EXPECT_GE(refused, 1u);
            EXPECT_EQ(restRequests, refused) << "a refused request was sent again";
        }
    }
}

TEST(SupabaseSync, PullThatFailsOnALaterPageReturnsNothing) {
    SyncFixture f;
    int calls = 0;
    f.http = std::make_shared<ScriptedHttpClient>([&](const HttpRequest&) {
        // The first page succeeds and the second fails, so by then the pull already holds 500
        // rows. It must throw and not hand back that part, since a caller would take it for a
        // complete pull.
        if (++calls == 2) return reply(500, "boom");
        nlohmann::json page = nlohmann::json::array();
        // 500 rows make a full page, which is what causes a second request. The ids run from
        // "1000" to "1499", all of one width, so their text order is their numeric order and the
        // page is correctly sorted.
        for (int i = 0; i < 500; ++i) page.push_back({{"id", std::to_string(1000 + i)}, {"updated_at", "t"}});
        return reply(200, page.dump());
    });
    ManualClock clock;
    // The fixture's own sync was built with the fixture's first client, so the replaced client
    // needs a new sync.
    SupabaseSync sync({"https://backend.test", "anon"}, f.tokens, f.http, clock);
    EXPECT_THROW(sync.deltaPull("rest/v1/t", "id", std::string("w"), [](const nlohmann::json&) { return true; }),
                 ScrivetError);
    // Two calls also show that the 500 status was not tried again.
    EXPECT_EQ(calls, 2);
}

TEST(SupabaseSync, ServerIgnoringTheKeysetIsStoppedNotLoopedForever) {
    SyncFixture f;
    nlohmann::json page = nlohmann::json::array();
    // The page is full, so the pull asks for another, but every row has the same time and key. The
    // second page therefore ends at the position where the first one did, and the pull must throw
    // on seeing no progress. Without that stop a server that ignores the filter would be asked for
    // ever.
    for (int i = 0; i < 500; ++i) page.push_back({{"id", "same"}, {"updated_at", "t"}});
    f.answer = reply(200, page.dump());
    EXPECT_THROW(f.sync.deltaPull("rest/v1/t", "id", std::nullopt, [](const nlohmann::json&) { return true; }),
                 ScrivetError);
    EXPECT_EQ(f.http->requests().size(), 2u);
}

TEST(SupabaseSync, WatermarksAreEncodedAsPythonQuotesThem) {
    // The list mixes characters that have to be escaped with some that must stay, such as "~._-".
    // "%41" has to come out as "%2541": a percent sign in the input is data, not an escape already
    // made.
    const std::vector<std::string> watermarks = {"2025-03-04T05:06:07.089+00:00", "2025-03-04T05:06:07Z", "a b/c?d&e=f",
                                                 "ümlaut~._-", "%41", "x\"y\\z"};
    nlohmann::json input = watermarks;
    const auto python = testsupport::runPythonChecker(R"(
import json, sys, urllib.parse
for w in json.load(open(sys.argv[1], encoding='utf-8')):
    print(urllib.parse.quote(w, safe=""))
)",
                                  input.dump());
    std::string ours;
    for (const auto& w : watermarks) {
        const auto path = SupabaseSync::pagePath("rest/v1/t", "id", w, std::nullopt, 0);
        // 15 is the length of "&updated_at=gt.". Everything after it is taken as the encoded
        // watermark, so this filter has to be the last parameter of the path.
        ours += path.substr(path.find("&updated_at=gt.") + 15) + "\n";
    }
    EXPECT_EQ(ours, python);
    // Rows are ordered by updated_at and then by the table's key, which gives rows with equal
    // times a fixed order. The pull needs this to continue from the last row of a page.
    EXPECT_EQ(SupabaseSync::pagePath("rest/v1/dictionary_entries", "entry_key", std::string(""), std::nullopt, 0),
              "rest/v1/dictionary_entries?select=*&order=updated_at.asc,entry_key.asc&limit=500&offset=0");
    EXPECT_TRUE(SupabaseSync::pagePath("rest/v1/t", "id", std::string("2025-03-04T05:06:07.089+00:00"), std::nullopt, 0)
                    .ends_with("&offset=0&updated_at=gt.2025-03-04T05%3A06%3A07.089%2B00%3A00"));
}

TEST(RowFingerprint, MatchesTheDefinedAndPythonComputedVectors) {
    EXPECT_EQ(RowFingerprint().mix("abc").hex(), "fc17c483ee0763bc");
    EXPECT_EQ(RowFingerprint().mix("a").mix("b").hex(), "e8bcb18230513c4a");
    EXPECT_EQ(RowFingerprint().mix("").hex(), "af63d24c8601db8e");
    // Both sides join to "ab", yet they must differ: the end of each field is part of the hash, so
    // text cannot move from one field to the next unnoticed.
    EXPECT_NE(RowFingerprint().mix("ab").mix("").hex(), RowFingerprint().mix("a").mix("b").hex());

    // Python checks its FNV-1a against the published vectors, then hashes the same field lists.
    const std::vector<std::vector<std::string>> lists = {
        {}, {"Zoë Ñúñez"}, {"a", "", "c"}, {"rock-n-roll@example.com", "1", "0", "0.35", "1733836800.25"}};
    const auto python = test::runRowChecker(R"(
for fields in data:
    print(fnv(fields))
)",
                                            nlohmann::json(lists).dump());
    std::string ours;
    for (const auto& fields : lists) {
        RowFingerprint fingerprint;
        // mix changes the fingerprint in place, so the fields add up in order, just as in the
        // chained calls above.
        for (const auto& field : fields) fingerprint.mix(field);
        ours += fingerprint.hex() + "\n";
    }
    EXPECT_EQ(ours, python);
}

TEST(RowFingerprint, NumberAndDateTextsAreThoseOfPythonRepr) {
    // The values lie around the points where Python's repr changes form: 1e15 is written out in
    // full but 1e16 becomes "1e+16", and 0.0001 stays as it is while 0.00001 becomes "1e-05". The
    // smallest and largest doubles and 1.0 / 3.0 test the shortest digits that read back to the
    // same number.
    const std::vector<double> numbers = {1.0, 0.35, 0.0, -0.0, 100.0, 1e15, 1e16, 1.5e16, 123456789012345680.0,
                                         0.0001, 0.00001, 1.0 / 3.0, -2.5e-7, 5e-324, 1.7976931348623157e308,
                                         1733836800.25, 12345.678};
    const auto python = testsupport::runPythonChecker(R"(
import json, sys
for x in json.load(open(sys.argv[1])):
    print(repr(float(x)))
)",
                                  nlohmann::json(numbers).dump());
    std::string ours;
    for (double x : numbers) ours += RowFingerprint::numberText(x) + "\n";
    // JSON cannot carry -0.0's sign through every reader; compare it on its own.
    EXPECT_EQ(RowFingerprint::numberText(-0.0), "-0.0");
    auto withoutNegativeZero = ours;
    // The 5 characters are "-0.0" and its newline; with the newline included, only a whole line
    // can match. Our text is known to hold that line, while the Python side is searched first
    // because the sign may already be gone there.
    withoutNegativeZero.replace(withoutNegativeZero.find("-0.0\n"), 5, "0.0\n");
    auto pythonNormalized = python;
    if (auto at = pythonNormalized.find("-0.0\n"); at != std::string::npos) pythonNormalized.replace(at, 5, "0.0\n");
    EXPECT_EQ(withoutNegativeZero, pythonNormalized);
    // Kept out of the list above because JSON has no way to write infinity.
    EXPECT_EQ(RowFingerprint::numberText(std::numeric_limits<double>::infinity()), "inf");
    // A date's text is its seconds since the epoch, written as a number: 1'733'836'800'250 ms
    // gives "1733836800.25". A whole number of seconds keeps its ".0".
    EXPECT_EQ(RowFingerprint::dateText(Date{} + std::chrono::milliseconds(1'733'836'800'250)), "1733836800.25");
    EXPECT_EQ(RowFingerprint::dateText(Date{} + std::chrono::seconds(1'733'836'800)), "1733836800.0");
}

TEST(SupabaseSync, WireDatesAndFingerprintMapUpdates) {
    // The fallback handed to readWireDate. It lies 1000 seconds after the epoch, far from the 2025
    // dates below, so a result that fell back cannot be mistaken for one that was read.
    const Date now = Date{} + 1000s;
    EXPECT_EQ(SupabaseSync::wireDate(Date{} + std::chrono::milliseconds(1'741'064'767'089)), "2025-03-04T05:06:07.089Z");
    // The fraction of a second is optional. Text that is not a date, a number and null all give
    // the fallback and do not throw.
    const std::vector<std::pair<nlohmann::json, Date>> reads = {
        {"2025-03-04T05:06:07.089Z", Date{} + std::chrono::milliseconds(1'741'064'767'089)},
        {"2025-03-04T05:06:07Z", Date{} + std::chrono::seconds(1'741'064'767)},
        {"yesterday", now},
        {12, now},
        {nullptr, now}};
    for (const auto& [value, expected] : reads) EXPECT_EQ(SupabaseSync::readWireDate(value, now), expected) << value;

    // "a" is known only, "c" is pulled only and "b" is in both with different values, so each way
    // of combining the maps gives a different result.
    const std::map<std::string, std::string> existing = {{"a", "1"}, {"b", "2"}};
    const std::map<std::string, std::string> seeded = {{"b", "3"}, {"c", "4"}};
    const auto kept = [&](const std::map<std::string, std::string>& pulled, bool fullPull) {
        auto known = existing;
        SupabaseSync::keepSeededFingerprints(known, pulled, fullPull);
        return known;
    };
    // A partial pull merges: "a" stays, "b" takes the pulled value and "c" is added. A full pull
    // replaces the map, so "a" is forgotten, and an empty full pull leaves nothing. An empty
    // partial pull changes nothing.
    EXPECT_EQ(kept(seeded, false), (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
    EXPECT_EQ(kept(seeded, true), seeded);
    EXPECT_TRUE(kept({}, true).empty());
    EXPECT_EQ(kept({}, false), existing);
}

// The stateful test backend: a signed-in user, a table keyed by "id".
class DeltaPullTest : public ::testing::Test {
protected:
    // Signs in over HTTP against the backend, then passes the session to a manager that serves
    // directly as the sync's token source.
    void SetUp() override {
        auth.addUser("ada@x", "pw", "user-1");
        auto session = SupabaseAuth({auth.baseURL(), "anon"}, http, clock).signInWithPassword("ada@x", "pw");
        manager = std::make_shared<SessionManager>(nullptr, session, nullptr, clock, nullptr, nullptr);
        sync = std::make_unique<SupabaseSync>(SupabaseConfig{auth.baseURL(), "anon"}, manager, http, clock);
    }
    // A set, so a row delivered twice counts once: its size tells how many different rows arrived,
    // not how many were delivered.
    std::set<std::string> ids(const RestDelta& delta) const {
        std::set<std::string> out;
        for (const auto& row : delta.rows) out.insert(row["id"].get<std::string>());
        return out;
    }
    // The last argument is the reader that accepts or refuses a row; here a row counts as readable
    // if it has a "text" field.
    RestDelta pull(std::optional<std::string> watermark) {
        return sync->deltaPull("rest/v1/dictation_history", "id", watermark,
                               [](const nlohmann::json& row) { return row.contains("text"); });
    }

    // The order is needed: auth and rest are built on backend, and the manager and sync made in
    // SetUp use http and clock. Destruction runs the other way, so the sync goes first and the
    // backend last.
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend, auth, {{"dictation_history", "id"}}};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    ManualClock clock;
    std::shared_ptr<SessionManager> manager;
    std::unique_ptr<SupabaseSync> sync;
};

TEST_F(DeltaPullTest, RowRewrittenBetweenPagesIsStillPulled) {
    // 1200 rows fill two pages of 500 and part of a third. The zero-padded number keeps the ids in
    // the same order as text and as numbers.
    for (int i = 0; i < 1200; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "row-%04d", i);
        rest.write("dictation_history", "user-1", {{"id", id}, {"text", "t"}});
    }
    rest.onRead([&](int reads) {
        // Rewriting row-0005, a row of the first page, gives it the newest time and moves it to
        // the end. With offsets, the 499 rows left in front would shift row-0500 into the part
        // already read, and offset=500 would skip it. Continuing after the last row seen reaches
        // all of them and meets row-0005 again.
        if (reads == 1) rest.write("dictation_history", "user-1", {{"id", "row-0005"}, {"text", "edited"}});
    });
    const auto delta = pull(std::nullopt);
    EXPECT_EQ(ids(delta).size(), 1200u); // with offset paging one row would slip behind the watermark
    const auto last = rest.rows("dictation_history", "user-1");
    std::string newest;
    // Comparing the times as text finds the newest, because the backend writes them all in one
    // fixed-width form with the same UTC offset.
    for (const auto& row : last) newest = std::max(newest, row["updated_at"].get<std::string>());
    EXPECT_EQ(delta.watermark, newest);
    EXPECT_EQ(delta.rows.back()["text"], "edited");
}

TEST_F(DeltaPullTest, WatermarkTombstonesAndExactPages) {
    for (int i = 0; i < 500; ++i) rest.write("dictation_history", "user-1", {{"id", "r" + std::to_string(i)}, {"text", "t"}});
    backend.clearRequests();
    auto full = pull(std::nullopt);
    EXPECT_EQ(full.rows.size(), 500u);
    EXPECT_EQ(backend.requests().size(), 2u); // exactly 500 rows: a second, empty page
    const auto watermark = full.watermark;

    // The filter is strictly greater than the watermark, so the newest row is not delivered again.
    // A pull that finds nothing must return the watermark it was given; losing it would turn the
    // next pull into a full one.
    auto none = pull(watermark);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.watermark, watermark);

    // Three writes that must not appear among the rows: a deletion, which arrives as a key in
    // deletedKeys, a row the reader refuses, which is skipped without failing the pull, and a row
    // of another user.
    rest.write("dictation_history", "user-1", {{"id", "r1"}, {"deleted", true}});
    rest.write("dictation_history", "user-1", {{"id", "bare"}});              // refused by the reader
    rest.write("dictation_history", "user-2", {{"id", "other"}, {"text", "t"}}); // another account's row
    auto delta = pull(watermark);
    EXPECT_EQ(delta.deletedKeys, std::vector<std::string>{"r1"});
    EXPECT_TRUE(delta.rows.empty());
    // The watermark moves on although no row was accepted; otherwise the same deletion would be
    // pulled each time.
    EXPECT_NE(delta.watermark, watermark);
    // The watermark must be sent percent-encoded: it contains "+00:00", and a bare plus sign in a
    // query is commonly read as a space.
    const auto query = backend.requests().back().query;
    EXPECT_NE(query.find("&updated_at=gt." + percentEncoded(*watermark)), std::string::npos) << query;
}

TEST_F(DeltaPullTest, UpsertMergesSentColumnsAndStampsMicroseconds) {
    sync->upsert("rest/v1/dictation_history?on_conflict=id", nlohmann::json::array({{{"id", "a"}, {"text", "one"}, {"n", 1}}}),
                 true);
    // The second upsert leaves out "n". With merging, the stored row keeps n = 1 and only "text"
    // changes, and the conflict on id keeps it a single row.
    sync->upsert("rest/v1/dictation_history?on_conflict=id", nlohmann::json::array({{{"id", "a"}, {"text", "two"}}}), true);
    const auto rows = rest.rows("dictation_history", "user-1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["text"], "two");
    EXPECT_EQ(rows[0]["n"], 1);
    const auto stamp = rows[0]["updated_at"].get<std::string>();
    EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
    // Compares lengths only, against a sample with six digits after the second. A fixed width is
    // what lets these times be ordered as plain text.
    EXPECT_EQ(stamp.size(), std::string("2026-03-04T00:00:00.002000+00:00").size());
    EXPECT_TRUE(Iso8601::parse(stamp).has_value());
}

} // namespace
} // namespace scrivet
