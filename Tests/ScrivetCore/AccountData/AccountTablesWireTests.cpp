// Each synced table against the stateful test backend, between two signed-in clients of one
// account: a push pulled by the other client gives equal records, a second push sends nothing,
// tombstones reach the other client, and a failing second batch leaves the first written.

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Runs two signed-in data clients of one account against a single stateful backend and checks what
// one pushes against what the other pulls. A push takes the fingerprint map of the previous push
// and returns a new one; an empty map sends everything, an unchanged one sends nothing. A pull
// without a watermark fetches all rows, and one with the earlier watermark fetches what came
// later, deletions included. The tests also read the stored rows and recorded requests directly,
// so they see both what was sent and what was kept.
class AccountTablesWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        auth.addUser("ada@x", "pw", "user-1");
        for (auto* client : {&first, &second}) {
            auto session = SupabaseAuth({auth.baseURL(), "anon"}, http, clock).signInWithPassword("ada@x", "pw");
            auto manager = std::make_shared<SessionManager>(nullptr, session, nullptr, clock, nullptr, nullptr);
            managers.push_back(manager);
            *client = std::make_unique<SupabaseSync>(SupabaseConfig{auth.baseURL(), "anon"}, manager, http, clock);
        }
    }
    // Counts the recorded POST requests whose path is exactly this table's. Clearing the backend's
    // requests resets the count.
    std::size_t writes(std::string_view table) const {
        std::size_t n = 0;
        for (const auto& request : backend.requests())
            n += request.method == "POST" && request.path == "/rest/v1/" + std::string(table);
        return n;
    }

    // The auth and table parts are built from the backend, so it must be declared before them.
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend,
                               auth,
                               {{"dictionary_entries", "entry_key"},
                                {"dictation_history", "id"},
                                {"user_settings", "user_id"},
                                {"user_dictation_language", "user_id"}}};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    ManualClock clock;
    std::vector<std::shared_ptr<SessionManager>> managers;
    std::unique_ptr<SupabaseSync> first, second;
};

// The two low bits of shape choose the optional fields: 0 sets neither, 1 the policy, 2 the
// events, 3 both. Entries of different shape therefore have different key sets on the wire.
DictionaryEntry entry(std::string canonical, int shape) {
    DictionaryEntry::Fields fields;
    fields.canonical = std::move(canonical);
    fields.variants = {"zo ee"};
    // The creation time ends in 89 ms, so a conversion that drops milliseconds would break the
    // equality check after a pull.
    fields.createdAt = Date{} + 1'741'064'767'089ms;
    fields.lastSeenAt = Date{} + 1'741'064'768'000ms;
    if (shape & 1) fields.learningPolicy = "contextual";
    if (shape & 2) fields.authorityEvents = std::vector<std::string>{"confirmed:1"};
    fields.score = 0.9;
    return DictionaryEntry(std::move(fields));
}

TEST_F(AccountTablesWireTest, DictionaryEntriesTravelBetweenClients) {
    std::vector<DictionaryEntry> entries;
    // 520 entries over four shapes give 130 of each, well below the 500 rows that fit in one
    // batch, so no key set is split.
    for (int i = 0; i < 520; ++i) entries.push_back(entry("Zoë " + std::to_string(i), i % 4));
    const UserDictionary dictionary(entries);
    const auto map = first->pushDictionaryDelta(dictionary, {});
    EXPECT_EQ(writes("dictionary_entries"), 4u); // one request per key set

    const auto pulled = second->pullDictionaryDelta(std::nullopt);
    EXPECT_EQ(pulled.entries.size(), 520u);
    EXPECT_EQ(UserDictionary(pulled.entries).all(), dictionary.all());
    // The pulling client can work out the same map from the rows it received as the pushing client
    // got back, so it need not send those entries again.
    EXPECT_EQ(SupabaseSync::seededFingerprints(pulled.entries, pulled.entries), map);

    backend.clearRequests();
    EXPECT_EQ(first->pushDictionaryDelta(dictionary, map), map);
    EXPECT_EQ(backend.requests().size(), 0u);

    first->deleteEntry(entries[7].id());
    // Starting from the earlier watermark, the pull brings only the deletion: no entries and one
    // deleted key.
    const auto after = second->pullDictionaryDelta(pulled.watermark);
    EXPECT_TRUE(after.entries.empty());
    EXPECT_EQ(after.deletedKeys, std::vector<std::string>{entries[7].id().raw});
    const auto stored = rest.rows("dictionary_entries", "user-1");
    const auto tomb = std::find_if(stored.begin(), stored.end(), [&](const auto& r) { return r["entry_key"] == entries[7].id().raw; });
    ASSERT_NE(tomb, stored.end());
    // A deletion keeps the row as a tombstone and blanks its text.
    EXPECT_EQ((*tomb)["canonical"], "");
    EXPECT_EQ((*tomb)["score"], 0.9); // merged: the columns not sent stay
}

TEST_F(AccountTablesWireTest, FailingSecondDictionaryBatchLeavesTheFirstWrittenAndNoMap) {
    std::vector<DictionaryEntry> entries;
    // All entries have shape 0 and thus one key set, so the 700 are split by size alone, into
    // batches of 500 and 200.
    for (int i = 0; i < 700; ++i) entries.push_back(entry("term" + std::to_string(i), 0));
    // The index counts from zero, so the first write passes and the second gets this response.
    rest.failWrite("dictionary_entries", 1,
                   test::ScriptedResponse::json(400, R"({"code":"23505","message":"duplicate key"})"));
    try {
        first->pushDictionaryDelta(UserDictionary(entries), {});
        ADD_FAILURE() << "no error";
    } catch (const SupabaseSync::DictionaryPushShapeError& error) {
        // The error describes the batch that failed, with its 200 rows, the HTTP status and the
        // code taken from the response body.
        EXPECT_NE(error.description().find("rows=200 status=400 code=23505"), std::string::npos) << error.description();
    }
    EXPECT_EQ(rest.rows("dictionary_entries", "user-1").size(), 500u);
    // The next push sends every entry again (the caller still holds the old map).
    first->pushDictionaryDelta(UserDictionary(entries), {});
    // The first 500 are sent a second time and matched by key, so the total is 700 and not 1200.
    // The scripted failure was used up by the first push.
    EXPECT_EQ(rest.rows("dictionary_entries", "user-1").size(), 700u);
}

TEST_F(AccountTablesWireTest, BulkUpsertOfMixedKeySetsIsRefusedWithACode) {
    try {
        // The second row lacks the canonical key. One such row gets the whole request refused, the
        // valid row included, so a push has to group its rows by key set.
        first->upsert("rest/v1/dictionary_entries?on_conflict=user_id,entry_key",
                      nlohmann::json::parse(R"([{"entry_key":"a","canonical":"a"},{"entry_key":"b"}])"), true);
        ADD_FAILURE() << "no error";
    } catch (const ScrivetError& error) {
        const auto* http = error.as<ScrivetError::Http>();
        ASSERT_TRUE(http);
        EXPECT_EQ(http->status, 400);
        EXPECT_EQ(nlohmann::json::parse(http->body)["code"], "PGRST102");
    }
    EXPECT_TRUE(rest.rows("dictionary_entries", "user-1").empty());
}

// The index decides the optional fields: odd ones get an app name, multiples of 3 a platform. Thus
// 1 has only the app, 3 has both and 2 has neither, and all four key sets occur within any six
// records in a row.
HistoryRecord history(std::string id, int i) {
    HistoryRecord r;
    r.id = std::move(id);
    r.raw = "raw " + std::to_string(i);
    r.cleaned = "Cleaned " + std::to_string(i) + " — ünïcode";
    r.createdAt = Date{} + std::chrono::seconds(1'741'064'767 + i);
    r.modifiedAt = r.createdAt + 5s;
    r.durationSec = 0.5 * i;
    r.promptTerms = {"Zoë"};
    if (i % 2) r.appName = "Mail";
    if (i % 3 == 0) r.originPlatform = "linux";
    return r;
}

TEST_F(AccountTablesWireTest, HistoryRecordsTravelBetweenClients) {
    std::vector<HistoryRecord> records;
    for (int i = 0; i < 30; ++i) records.push_back(history("rec-" + std::to_string(i), i));
    const auto map = first->pushHistoryDelta(records, {});
    const auto pulled = second->pullHistoryDelta(std::nullopt);
    // Takes the list by value, so the caller's order is untouched. Sorting by id makes the
    // comparison independent of the order in which rows are pulled.
    auto sorted = [](std::vector<HistoryRecord> list) {
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        return list;
    };
    EXPECT_EQ(sorted(pulled.records), sorted(records));
    EXPECT_EQ(SupabaseSync::seededHistoryFingerprints(pulled.records, pulled.records), map);

    backend.clearRequests();
    EXPECT_EQ(first->pushHistoryDelta(records, map), map);
    EXPECT_TRUE(backend.requests().empty());

    // The id is given in upper case but reaches the other client as "rec-3", so a deletion matches
    // whatever the case.
    first->deleteHistory("REC-3");
    const auto after = second->pullHistoryDelta(pulled.watermark);
    EXPECT_EQ(after.deletedIDs, std::vector<std::string>{"rec-3"});
    const auto merged = HistoryMerge::merge(pulled.records, after.records, after.deletedIDs, {});
    // The merge drops the deleted record from the 30 pulled earlier, and the second pull adds
    // none.
    EXPECT_EQ(merged.size(), 29u);

    // A failing second batch: the first key set stays written, the push throws.
    std::vector<HistoryRecord> more;
    for (int i = 100; i < 106; ++i) more.push_back(history("new-" + std::to_string(i), i));
    // The index counts from this call, not from the first write to the table, so the earlier
    // pushes don't use it up.
    rest.failWrite("dictation_history", 1, test::ScriptedResponse::json(503, R"({"message":"busy"})"));
    EXPECT_THROW(first->pushHistoryDelta(more, map), ScrivetError);
    // The 30 include the tombstone of rec-3, which is still a stored row. Of the new ones only 105
    // is both odd and a multiple of 3.
    EXPECT_EQ(rest.rows("dictation_history", "user-1").size(), 31u); // 30 and the one row with both optional keys
}

TEST_F(AccountTablesWireTest, SettingsAndLanguagesAreOneRowPerAccount) {
    // Before the first push there is no row, which is reported as no value rather than as an empty
    // one.
    EXPECT_EQ(second->pullSettings(), std::nullopt);
    EXPECT_EQ(second->pullDictationLanguages(), std::nullopt);
    first->pushSettings(R"({"mode":"clean"})");
    first->pushSettings(R"({"mode":"polished","sound":true})");
    first->pushDictationLanguages({"de", "en"});
    first->pushDictationLanguages({});
    EXPECT_EQ(rest.rows("user_settings", "user-1").size(), 1u);
    // Comparing parsed JSON ignores spacing and key order. The second push has replaced the first.
    EXPECT_EQ(nlohmann::json::parse(*second->pullSettings()), nlohmann::json::parse(R"({"mode":"polished","sound":true})"));
    // An empty list that was pushed comes back as an empty list, distinct from the missing value
    // seen before any push.
    EXPECT_EQ(second->pullDictationLanguages(), std::vector<std::string>{});
}

} // namespace
} // namespace scrivet
