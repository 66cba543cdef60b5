// The custom transform store against the test backend's "user_transforms": the requests on the wire,
// the list it keeps through refreshes, creates, updates and deletions, refusals with the server's
// message, a 2xx reply that is no list keeping the cached one, blank names refused, row ids that
// can only ever name one row, and a clear at sign-out that no reply still on its way undoes.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/TestBackend/TestBackendTransforms.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <utility>

namespace scrivet {
namespace {

using Json = nlohmann::json;
using test::ScriptedResponse;
using ::testing::ElementsAre;

// Reduces a list to its names, so one comparison covers both which rows are present and their
// order.
std::vector<std::string> namesOf(const std::vector<CustomTransform>& transforms) {
    std::vector<std::string> names;
    for (const auto& transform : transforms) names.push_back(transform.name);
    return names;
}

// The order is taken as Json so that a test can give a value of the wrong type, such as "first". A
// null leaves the sort_order key out altogether.
Json row(const std::string& name, Json order) {
    Json row = {{"id", Uuid::random().lowercaseString()}, {"name", name}, {"prompt", "Rewrite as " + name}};
    if (!order.is_null()) row["sort_order"] = std::move(order);
    return row;
}

// What a call threw: the WriteError's message, or "no error".
template <class F> std::string writeErrorOf(F&& call) {
    // Other exception types are not caught here, so they escape and fail the test instead of
    // passing for a refusal.
    try {
        call();
    } catch (const TransformStore::WriteError& error) {
        return error.message;
    }
    return "no error";
}

// The backend is declared before the table and the store because both are built from it; members
// are initialised in declaration order, so moving it below them would break their construction.
// The observer records the names in each published list, which lets tests check how often the
// store published as well as what.
class TransformStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.addObserver([this](const std::vector<CustomTransform>& list) { published.push_back(namesOf(list)); });
    }
    // Seeds the table and loads it.
    void loaded(std::vector<Json> rows) {
        // The requests and publications of this first load are cleared, so a test counts just what
        // it causes itself. The assertion returns from this helper alone, not from the test that
        // called it.
        table.seed(std::move(rows));
        ASSERT_TRUE(store.refresh());
        backend.clearRequests();
        published.clear();
    }

    test::TestBackend backend;
    test::TestTransformsBackend table{backend};
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
    ManualClock clock;
    // The base URL without its trailing '/', as the configuration holds it.
    TransformStore store{{backend.httpUrl("/").substr(0, backend.httpUrl("/").size() - 1), "anon-key"}, tokens,
                         makeCurlHttpClient(), clock};
    std::vector<std::vector<std::string>> published;
};

TEST_F(TransformStoreTest, RefreshAsksForTheRowsInOrderAndKeepsThoseThatRead) {
    Json noPrompt = row("No prompt", 1);
    noPrompt.erase("prompt");
    Json textOrder = row("Text order", "first");
    textOrder["user_id"] = "ignored";
    // Five entries are seeded and three survive: the row without a prompt and the bare string are
    // skipped without failing the rest of the list.
    table.seed({row("Formal", 2), noPrompt, row("Bullets", 0), textOrder, Json("not a row")});
    EXPECT_TRUE(store.refresh());
    const auto list = store.transforms();
    // The server orders "Text order" as 0 too, after "Bullets" (stable).
    EXPECT_THAT(namesOf(list), ElementsAre("Bullets", "Text order", "Formal"));
    // The sort_order "first" is not a number, so it reads as 0. The row still counts, since a bad
    // order is no reason to lose a transform.
    EXPECT_EQ(list[1].sortOrder, 0);
    EXPECT_EQ(list[2].sortOrder, 2);
    EXPECT_EQ(store.transform(list[2].id), list[2]);
    EXPECT_EQ(store.transform("absent"), std::nullopt);
    // One refresh publishes once, with the finished list.
    EXPECT_THAT(published, ElementsAre(ElementsAre("Bullets", "Text order", "Formal")));

    const auto calls = table.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "GET");
    EXPECT_EQ(calls[0].query, "select=id,name,prompt,sort_order&order=sort_order.asc");
    EXPECT_EQ(calls[0].header("apikey"), "anon-key");
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer token-1");
    // A read sends no Prefer header; the writes below use it to say whether they want the row
    // back.
    EXPECT_EQ(calls[0].header("Prefer"), std::nullopt);
}

TEST_F(TransformStoreTest, ARefreshThatFailsOrIsAnsweredWithNoListKeepsTheCachedTransforms) {
    loaded({row("Formal", 0), row("Bullets", 1)});
    ScriptedResponse cut; // the connection closes inside the announced body
    // The header announces 64 bytes but 7 follow, so the transfer itself fails despite the 200
    // status.
    cut.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n[{\"id\":";
    const struct {
        const char* name;
        ScriptedResponse reply;
    } cases[] = {
        {"500", ScriptedResponse::json(500, R"({"message":"down"})")},
        {"an object", ScriptedResponse::json(200, R"({"rows":[]})")},
        {"not JSON", ScriptedResponse::text(200, "[{\"id\":")},
        {"a number", ScriptedResponse::json(200, "8")},
        {"a body cut short", cut},
    };
    for (const auto& c : cases) {
        // The scripted reply stands in for the table's own answer to the next request, so the
        // seeded rows stay as they were and the cache is what is tested.
        table.scriptNext({c.reply});
        EXPECT_FALSE(store.refresh()) << c.name;
        EXPECT_THAT(namesOf(store.transforms()), ElementsAre("Formal", "Bullets")) << c.name;
    }
    // A failed refresh must not notify observers, as nothing changed for them.
    EXPECT_TRUE(published.empty());
    // An empty list is a list: it empties the cache.
    table.scriptNext({ScriptedResponse::json(200, "[]")});
    EXPECT_TRUE(store.refresh());
    EXPECT_TRUE(store.transforms().empty());
}

TEST_F(TransformStoreTest, CreateSendsTheTrimmedTextsCutToTheirLimitsAfterTheHighestOrder) {
    // Trimming has to come before cutting. The name starts with three blanks, so cutting to 80
    // first and trimming afterwards would leave 77 characters.
    std::string longName = "  \n";
    for (int i = 0; i < 100; ++i) longName += "é";
    std::string longPrompt;
    // The limit counts characters, not code points: 600 of these are 1200 code points, and 500
    // characters must remain.
    for (int i = 0; i < 600; ++i) longPrompt += "a\u0308"; // ä as two code points: one character
    longPrompt += "\n\t";
    store.create(longName, longPrompt);
    auto list = store.transforms();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Text::graphemeCount(list[0].name), 80u);
    EXPECT_EQ(Text::graphemeCount(list[0].prompt), 500u);
    // With nothing cached, the first transform gets order 0.
    EXPECT_EQ(list[0].sortOrder, 0);
    // The request body below holds no id and no second request is made, so this id must come from
    // the row in the reply.
    EXPECT_TRUE(Uuid::parse(list[0].id));

    const auto calls = table.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].query, "");
    // Asks the server to return the inserted row, which is where the store learns the id.
    EXPECT_EQ(calls[0].header("Prefer"), "return=representation");
    EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
    // The body is an array of one object, and it holds the same trimmed and cut texts that end up
    // in the cache.
    EXPECT_EQ(Json::parse(calls[0].body),
              Json::array({{{"name", list[0].name}, {"prompt", list[0].prompt}, {"sort_order", 0}}}));

    // After the highest order, whatever the list's order; a lower new row is sorted into place.
    loaded({row("Low", 1), row("High", 5)});
    // The highest cached order is 5, so the new row is sent with 5 + 1 = 6. Counting the rows
    // instead would give 2 and place it before "High".
    store.create(" Formal ", "Make it formal");
    EXPECT_EQ(Json::parse(table.calls().back().body)[0]["sort_order"], 6);
    EXPECT_THAT(namesOf(store.transforms()), ElementsAre("Low", "High", "Formal"));
    // Deleting from the end keeps index 1 pointing at "High". Once orders 6 and 5 are gone the
    // highest left is 1, so the next create gets 2: the order is worked out from the present list,
    // not from a running counter.
    store.deleteTransform(store.transforms()[2]);
    store.deleteTransform(store.transforms()[1]);
    store.create("Again", "Once more");
    EXPECT_EQ(store.transforms().back().sortOrder, 2);
}

TEST_F(TransformStoreTest, TheEighthTransformIsTheLastAndABlankNameOrPromptIsRefusedWithoutARequest) {
    std::vector<Json> seven;
    // Seven rows are loaded so that the create below is the one that reaches the limit of eight.
    for (int i = 0; i < 7; ++i) seven.push_back(row("T" + std::to_string(i), i));
    loaded(seven);
    store.create("Eighth", "The last one");
    EXPECT_EQ(store.transforms().size(), 8u);
    backend.clearRequests();
    // The requests were cleared just before, so the empty call list at the end also proves that
    // the ninth create was refused locally.
    EXPECT_EQ(writeErrorOf([&] { store.create("Ninth", "One too many"); }), TransformStore::limitMessage);

    const auto first = store.transforms().front();
    // The blank prompt of a no-break space and a line separator shows that trimming goes beyond
    // ASCII whitespace.
    for (const auto& blank : std::vector<std::pair<std::string, std::string>>{
             {"", "prompt"}, {" \n\t", "prompt"}, {"Name", "\u00a0\u2028"}, {"Name", ""}}) {
        EXPECT_EQ(writeErrorOf([&] { store.update(first, blank.first, blank.second); }), TransformStore::blankMessage)
            << Json(blank.first).dump() << Json(blank.second).dump();
        // The list is still full here, yet the message is the one for blank text: create checks
        // the texts before it checks the limit.
        EXPECT_EQ(writeErrorOf([&] { store.create(blank.first, blank.second); }), TransformStore::blankMessage);
    }
    EXPECT_TRUE(table.calls().empty());
    EXPECT_EQ(store.transforms().front(), first);
}

TEST_F(TransformStoreTest, ACreateAnsweredWithoutARowThatReadsLoadsTheWholeList) {
    loaded({row("Formal", 0)});
    // Three ways for a successful create to bring no usable row: an empty body, an empty list, and
    // a row whose id is a number instead of a string.
    for (const auto& reply : {ScriptedResponse::text(201, ""), ScriptedResponse::json(201, "[]"),
                              ScriptedResponse::json(201, R"([{"id":7,"name":"x","prompt":"y"}])")}) {
        // "Made elsewhere" is put in the table without the store being told, so in the first round
        // it can reach the cache only through the follow-up GET.
        table.seed({row("Formal", 0), row("Made elsewhere", 1)});
        table.scriptNext({reply});
        backend.clearRequests();
        store.create("Bullets", "As bullets");
        const auto calls = table.calls();
        // The POST is followed by one full load. The scripted reply took the place of the insert,
        // so "Bullets" never entered the table and is missing from the reloaded list.
        ASSERT_EQ(calls.size(), 2u) << reply.body;
        EXPECT_EQ(calls[1].method, "GET");
        EXPECT_THAT(namesOf(store.transforms()), ElementsAre("Formal", "Made elsewhere")) << reply.body;
    }
}

TEST_F(TransformStoreTest, UpdateAndDeleteReachOnlyTheRowOfTheirIdAndChangeTheCache) {
    loaded({row("Formal", 0), row("Bullets", 1), row("Shorter", 2)});
    const auto list = store.transforms();
    // The update is given the old copy of the transform plus new texts; the copy supplies the id,
    // and the texts are trimmed before they are sent.
    store.update(list[1], "  Bullet points ", "As a list\n");
    auto calls = table.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "PATCH");
    // This filter is what confines the write to one row.
    EXPECT_EQ(calls[0].query, "id=eq." + list[1].id);
    // No row is asked for, so the cached entry has to be changed from the texts that were sent.
    EXPECT_EQ(calls[0].header("Prefer"), "return=minimal");
    EXPECT_EQ(Json::parse(calls[0].body), (Json{{"name", "Bullet points"}, {"prompt", "As a list"}}));
    // The id and the order survive an update, so the entry keeps its place in the list.
    EXPECT_EQ(store.transforms()[1], (CustomTransform{list[1].id, "Bullet points", "As a list", 1}));
    EXPECT_EQ(table.rows()[1]["name"], "Bullet points");
    EXPECT_EQ(table.rows()[0]["name"], "Formal");

    store.deleteTransform(list[0]);
    calls = table.calls();
    EXPECT_EQ(calls.back().method, "DELETE");
    EXPECT_EQ(calls.back().query, "id=eq." + list[0].id);
    // A deletion is described by its query alone.
    EXPECT_TRUE(calls.back().body.empty());
    EXPECT_THAT(namesOf(store.transforms()), ElementsAre("Bullet points", "Shorter"));
    EXPECT_EQ(table.rows().size(), 2u);

    // A transform no longer cached: the request goes, the cache stays.
    const CustomTransform gone{Uuid::random().lowercaseString(), "Gone", "x", 9};
    published.clear();
    // The id has the form of a UUID, so the request is sent, but no cached entry matches it and
    // none may be added.
    store.update(gone, "Renamed", "y");
    EXPECT_EQ(table.calls().back().method, "PATCH");
    EXPECT_THAT(namesOf(store.transforms()), ElementsAre("Bullet points", "Shorter"));
}

TEST_F(TransformStoreTest, AnIdWithoutTheFormOfAUuidIsNeverSentSoItCannotWidenAWrite) {
    loaded({row("Formal", 0), row("Bullets", 1)});
    // The id is placed in the query after "id=eq.", so extra text could add conditions of its own.
    // One of these begins with a complete UUID and another has a single digit too many, so
    // matching a prefix is not enough: the whole string must have the form.
    for (const std::string id : {"", "*", "x,id.neq.0", "00000000-0000-0000-0000-000000000000&or=(id.neq.0)",
                                 "1 OR 1=1", "0f9c1d3e-2b4a-4c5d-8e6f-7a8b9c0d1e2f0"}) {
        const CustomTransform hostile{id, "Formal", "Make it formal", 0};
        // The refusal arrives as the same WriteError that a server failure gives, so callers need
        // no separate path for it.
        EXPECT_EQ(writeErrorOf([&] { store.deleteTransform(hostile); }), TransformStore::fallbackMessage) << id;
        EXPECT_EQ(writeErrorOf([&] { store.update(hostile, "Name", "Prompt"); }), TransformStore::fallbackMessage)
            << id;
    }
    EXPECT_TRUE(table.calls().empty());
    EXPECT_EQ(table.rows().size(), 2u);
}

TEST_F(TransformStoreTest, ARefusalCarriesTheServersMessageOrTheFallbackAndA401IsRetriedOnce) {
    loaded({row("Formal", 0)});
    const auto formal = store.transforms().front();
    // The server's message is used when it is a non-empty string; an empty one, another type or a
    // body that is not JSON gives the fallback. A 401 leads to one more request, and if that fails
    // too, the second reply's message is reported.
    const struct {
        const char* name;
        std::vector<ScriptedResponse> replies;
        std::string expected;
        std::size_t requests;
    } cases[] = {
        {"401 then 204", {ScriptedResponse::json(401, R"({"message":"JWT expired"})")}, "no error", 2},
        {"401 twice",
         {ScriptedResponse::json(401, R"({"message":"JWT expired"})"),
          ScriptedResponse::json(401, R"({"message":"JWT still expired"})")},
         "JWT still expired", 2},
        {"500 with a message", {ScriptedResponse::json(500, R"({"message":"duplicate key value"})")},
         "duplicate key value", 1},
        {"an empty message", {ScriptedResponse::json(409, R"({"message":""})")},
         std::string(TransformStore::fallbackMessage), 1},
        {"a message of another type", {ScriptedResponse::json(400, R"({"message":["a"]})")},
         std::string(TransformStore::fallbackMessage), 1},
        {"not JSON", {ScriptedResponse::text(502, "Bad gateway")}, std::string(TransformStore::fallbackMessage), 1},
    };
    for (const auto& c : cases) {
        backend.clearRequests();
        // The fake numbers its refreshed tokens from this count, so resetting it makes the retry's
        // token "refreshed-1" in either 401 case.
        tokens->refreshCount = 0;
        // "401 then 204" scripts just the first reply; the retry is answered by the table itself.
        table.scriptNext(c.replies);
        EXPECT_EQ(writeErrorOf([&] { store.update(formal, "Formal", "Make it formal, please"); }), c.expected)
            << c.name;
        const auto calls = table.calls();
        ASSERT_EQ(calls.size(), c.requests) << c.name;
        if (c.requests == 2) {
            // The retry has to carry the new token, since repeating the old one would earn the
            // same 401.
            EXPECT_EQ(calls[1].header("Authorization"), "Bearer refreshed-1") << c.name;
        }
    }
    // Only the update that went through changed the cache.
    EXPECT_EQ(store.transforms().front().prompt, "Make it formal, please");
}

// The account signs out while each operation's request is on its way: its reply, meant for the
// account that went, changes nothing, and only the clear is published.
TEST(TransformStoreClear, AReplyThatArrivesAfterAClearLeavesTheListEmpty) {
    // The rows below reuse this id, so the update and the deletion aim at a row that was cached
    // until the clear.
    const CustomTransform formal{Uuid::random().lowercaseString(), "Formal", "Make it formal", 0};
    // The second row has no sort_order, which reads as 0. Both rows then tie, and the stable order
    // keeps "Formal" first.
    const Json rows = Json::array({{{"id", formal.id}, {"name", formal.name}, {"prompt", formal.prompt}, {"sort_order", 0}},
                                   {{"id", Uuid::random().lowercaseString()}, {"name", "Bullets"}, {"prompt", "As bullets"}}});
    std::function<void()> whileSent; // runs once, while the next request is on its way
    auto http = std::make_shared<test::ScriptedHttpClient>([&](const HttpRequest& request) {
        // The exchange empties the hook before calling it, so it fires for one request and the
        // refresh that opens the next round is left alone. The clear runs before the reply is
        // returned, so a lock that clear needs must not be held by the store across a request.
        if (whileSent) std::exchange(whileSent, {})();
        // A create is answered with rows like a refresh, so its reply would refill the list if it
        // were still applied. Updates and deletions get an empty 204.
        const bool answersRows = request.method == "GET" || request.method == "POST";
        return test::reply(answersRows ? 200 : 204, answersRows ? rows.dump() : "");
    });
    ManualClock clock;
    TransformStore store{{"https://backend.test", "anon-key"}, std::make_shared<test::FakeTokens>(), http, clock};
    std::vector<std::vector<std::string>> published;
    store.addObserver([&](const std::vector<CustomTransform>& list) { published.push_back(namesOf(list)); });

    const struct {
        const char* name;
        std::function<void()> run;
    } operations[] = {
        {"refresh", [&] { EXPECT_FALSE(store.refresh()); }},
        {"create", [&] { store.create("Shorter", "Make it shorter"); }},
        {"update", [&] { store.update(formal, "Formal", "Make it stiffer"); }},
        {"delete", [&] { store.deleteTransform(formal); }},
    };
    for (const auto& operation : operations) {
        ASSERT_TRUE(store.refresh()) << operation.name; // a clear leaves the store usable
        ASSERT_THAT(namesOf(store.transforms()), ElementsAre("Formal", "Bullets"));
        published.clear();
        // The hook is set after the opening refresh, so it interrupts the operation under test and
        // not the load before it.
        whileSent = [&] { store.clear(); };
        operation.run();
        EXPECT_TRUE(store.transforms().empty()) << operation.name;
        EXPECT_EQ(store.transform(formal.id), std::nullopt) << operation.name;
        // Exactly one publication, and that one empty: the clear's own. A second entry would mean
        // that the late reply had reached the observers.
        EXPECT_THAT(published, ElementsAre(::testing::IsEmpty())) << operation.name;
    }
}

TEST(TransformStoreReplies, HostileBodiesReadAsNoListOrSkippedRows) {
    // The brackets balance, so this is well-formed JSON; it is refused for its 2000 levels of
    // nesting.
    std::string deep = std::string(2000, '[') + std::string(2000, ']');
    // The two brackets bring the body to maximumReplyBytes + 2. Without the size limit it would
    // read as an empty list and wipe the cache.
    std::string large = "[" + std::string(TransformStore::maximumReplyBytes, ' ') + "]";
    // "{}" and "null" parse but are not lists. In the last body 0xC3 opens a two-byte UTF-8
    // sequence that the quote cuts short, and this spoils the whole reply, not just its row.
    for (const std::string& body : {std::string(), std::string("{}"), std::string("null"), deep, large,
                                    std::string("[{\"id\":\"a\",\"name\":\"caf\xC3\",\"prompt\":\"p\"}]")})
        EXPECT_EQ(TransformStore::readRows(body), std::nullopt) << body.substr(0, 40);

    // The number 7 is skipped and the three objects are kept. An order that is too large or has a
    // fraction reads as 0, while -3 is a valid order.
    const auto rows = TransformStore::readRows(
        R"([7,{"id":"a","name":"A","prompt":"p","sort_order":18446744073709551615},)"
        R"({"id":"b","name":"B","prompt":"p","sort_order":-3},{"id":"c","name":"C","prompt":"p","sort_order":1.5}])");
    ASSERT_TRUE(rows);
    // This tells whether the first element of the reply was readable, not whether some row was:
    // here the first element is 7, so it is false although three rows follow.
    EXPECT_FALSE(rows->firstRowRead);
    ASSERT_EQ(rows->transforms.size(), 3u);
    // The orders come out as 0, -3, 0, which is the order of the reply: readRows does not sort.
    EXPECT_EQ(rows->transforms[0].sortOrder, 0);
    EXPECT_EQ(rows->transforms[1].sortOrder, -3);
    EXPECT_EQ(rows->transforms[2].sortOrder, 0);
    EXPECT_EQ(TransformStore::refusalMessage(R"({"message":"no"})"), "no");
    // The nested body is refused here as well, so an unreadable refusal still leaves a message to
    // show.
    EXPECT_EQ(TransformStore::refusalMessage(deep), TransformStore::fallbackMessage);
}

} // namespace
} // namespace scrivet
