// The clip table, its merge and the object storage: rows with millisecond dates and one key set,
// batches of 500, tombstones with and without a storage path, the tombstone procedure, the rule
// that a storage delete of a missing object succeeds, and the wire against the test backend.

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/SupabaseStorageDeleteResponse.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"
#include "Support/TestBackend/TestBackendStorage.hpp"
#include "Support/TestBackend/TestBackendTables.hpp"

#include "Support/AccountFakes.hpp"
#include "RowChecker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::reply;

// The index drives every field except the id, so two clips built with the same index differ in
// their id alone. With index 2 the record has hist-2, clips/user-1/2.m4a, 4098 bytes, 3.5 seconds
// and a creation date two seconds after that of index 0. The id is kept in the case the caller
// gives.
DictationClipRecord clip(std::string id, int i = 0) {
    DictationClipRecord r;
    r.id = std::move(id);
    r.historyID = "hist-" + std::to_string(i);
    r.storagePath = "clips/user-1/" + std::to_string(i) + ".m4a";
    r.codec = "aac";
    r.bitrate = 32000;
    r.bytes = 4096 + i;
    r.durationSec = 1.5 + i;
    // The 89 milliseconds matter: a writer or reader that cut dates to whole seconds would fail
    // the comparisons below.
    r.createdAt = Date{} + 1'741'064'767'089ms + std::chrono::seconds(i);
    // A later modification date, .339 against .089, keeps the two date columns from being swapped
    // unnoticed.
    r.modifiedAt = r.createdAt + 250ms;
    return r;
}

// Runs the sync client against a scripted HTTP client, with no network. The client's handler
// captures this and looks up the answer at each call, so a test may replace the answer after the
// sync object is built, but a fixture must not be copied or moved.
struct SyncFixture {
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
    std::function<HttpResponse(const HttpRequest&)> answer = [](const HttpRequest&) { return reply(201, ""); };
    std::shared_ptr<test::ScriptedHttpClient> http =
        std::make_shared<test::ScriptedHttpClient>([this](const HttpRequest& r) { return answer(r); });
    ManualClock clock;
    // Declared last because its initializer uses the tokens, the HTTP client and the clock, and
    // members are built in declaration order.
    SupabaseSync sync{{"https://backend.test", "anon"}, tokens, http, clock};
};

TEST(ClipTable, RowsReaderAndFingerprint) {
    const auto row = SupabaseSync::clipRow(clip("C-1"));
    EXPECT_EQ(row.size(), 10u);
    EXPECT_EQ(row["created_at"], "2025-03-04T05:06:07.089Z");
    EXPECT_EQ(row["modified_at"], "2025-03-04T05:06:07.339Z");
    // A fallback date far from the clip's own dates, so a date that was defaulted instead of read
    // cannot pass as correct.
    const Date now = Date{} + 9s;
    EXPECT_EQ(SupabaseSync::clipRecord(row, now), clip("C-1"));
    // A row without an id gives no record at all, while the other columns have fallbacks.
    EXPECT_FALSE(SupabaseSync::clipRecord(nlohmann::json::parse(R"({"codec":"aac"})"), now));
    // Values of the wrong type are not converted: the string bitrate and the fractional byte count
    // become 0, and the null date becomes the given now. A whole number is accepted as a duration,
    // so 3 reads as 3.0.
    const auto odd = SupabaseSync::clipRecord(
        nlohmann::json::parse(R"({"id":"x","bitrate":"32000","bytes":12.5,"duration_sec":3,"created_at":null})"), now);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->bitrate, 0);
    EXPECT_EQ(odd->bytes, 0);
    EXPECT_DOUBLE_EQ(odd->durationSec, 3.0);
    EXPECT_EQ(odd->createdAt, now);

    const auto c = clip("a", 2);
    // Spells out the mixing order and the text form of each number. For index 2 the byte count is
    // 4096 + 2 and the creation date 1741064767.089 + 2 seconds. The id is not mixed in, since it
    // is the key under which the fingerprint is stored.
    EXPECT_EQ(SupabaseSync::clipRowFingerprint(c), RowFingerprint()
                                                       .mix("hist-2")
                                                       .mix("clips/user-1/2.m4a")
                                                       .mix("aac")
                                                       .mix("32000")
                                                       .mix("4098")
                                                       .mix("3.5")
                                                       .mix("1741064769.089")
                                                       .mix("1741064769.339")
                                                       .hex());
    // The map key is the lower-case id, so AB is found under ab.
    EXPECT_EQ(SupabaseSync::seededClipFingerprints({clip("AB")}, {clip("AB")}),
              (SupabaseSync::Fingerprints{{"ab", SupabaseSync::clipRowFingerprint(clip("AB"))}}));
    // A clip that is in the second list only is not seeded, which leaves it to be pushed.
    EXPECT_TRUE(SupabaseSync::seededClipFingerprints({}, {clip("a")}).empty());
}

// Follows the requests by position: 0 and 1 are the two batches, 2 to 4 the three tombstones, and
// the procedure calls are read from the back of the list.
TEST(ClipTable, PushInBatchesTombstonesAndTheProcedure) {
    SyncFixture f;
    std::vector<DictationClipRecord> records;
    // One record more than a batch of 500 holds, so the push has to split into 500 and 1.
    for (int i = 0; i < 501; ++i) records.push_back(clip("clip-" + std::to_string(i), i));
    // An empty map of known fingerprints makes every record count as changed. The returned map is
    // what the next push compares with.
    const auto map = f.sync.pushClipsDelta(records, {});
    EXPECT_EQ(map.size(), 501u);
    auto requests = f.http->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(*requests[0].body).size(), 500u);
    EXPECT_EQ(nlohmann::json::parse(*requests[1].body).size(), 1u);
    EXPECT_EQ(requests[0].url, "https://backend.test/rest/v1/dictation_clips?on_conflict=user_id,id");
    // With the returned map passed back no fingerprint differs, so the request count stays at 2
    // and the same map comes out.
    EXPECT_EQ(f.sync.pushClipsDelta(records, map), map);
    EXPECT_EQ(f.http->requests().size(), 2u);

    f.sync.deleteClip("ABC", std::nullopt);
    f.sync.deleteClip("ABC", std::string("Clips/U/X.m4a"));
    // An empty path is not the same as no path: it still writes the storage_path key, hence the
    // three keys checked below.
    f.sync.deleteClip("abc", std::string(""));
    // The list was copied earlier, so it has to be fetched again to see the tombstones.
    requests = f.http->requests();
    // The id is lower-cased, and without a path the key is left out instead of being sent as null.
    EXPECT_EQ(nlohmann::json::parse(*requests[2].body), nlohmann::json::parse(R"([{"id":"abc","deleted":true}])"));
    EXPECT_EQ(nlohmann::json::parse(*requests[3].body),
              nlohmann::json::parse(R"([{"id":"abc","deleted":true,"storage_path":"Clips/U/X.m4a"}])"));
    EXPECT_EQ(nlohmann::json::parse(*requests[4].body)[0].size(), 3u);

    f.answer = [](const HttpRequest&) { return reply(200, R"("Clips/User/A.M4A")"); };
    // Here the id, the fallback path and the path in the reply are all lower-cased, unlike
    // deleteClip, which sends its path in the case it was given.
    EXPECT_EQ(f.sync.tombstoneClipAndResolveStoragePath("ID-1", "Clips/Fallback.m4a"), "clips/user/a.m4a");
    EXPECT_EQ(nlohmann::json::parse(*f.http->requests().back().body),
              nlohmann::json::parse(R"({"p_id":"id-1","p_fallback_storage_path":"clips/fallback.m4a"})"));
    EXPECT_EQ(f.http->requests().back().url, "https://backend.test/rest/v1/rpc/tombstone_dictation_clip");
    // Each of these arrives with status 200, yet none is a non-empty JSON string, so the call
    // throws instead of returning a path that a later delete would use. The empty body covers a
    // reply that is not JSON at all.
    for (const char* body : {R"("")", "null", "42", "", R"(["a"])"}) {
        f.answer = [&](const HttpRequest&) { return reply(200, body); };
        try {
            f.sync.tombstoneClipAndResolveStoragePath("a", "clips/f");
            ADD_FAILURE() << body;
        } catch (const ScrivetError& error) {
            EXPECT_EQ(error, ScrivetError::invalidAudio("clip tombstone returned no storage path")) << body;
        }
    }
}

// A storage path from a reply is appended to the URL as it stands, so a dot segment, an empty one
// or an encoded dot would take the request to another route of the backend: such a path never
// becomes a request.
TEST(ClipTable, StoragePathsWithDotOrEmptySegmentsAreRefusedBeforeAnyRequest) {
    // Beyond plain dot and empty segments the list has encoded dots in both letter cases and half
    // encoded, encoded slashes and backslashes, raw backslashes, a query, a fragment and a line
    // break.
    const std::vector<std::string> hostile = {
        "",
        "clips/user-1/../user-2/x.m4a",
        "clips/user-1/x/../../../rest/v1/dictation_clips",
        "../rest/v1/dictation_clips",
        "clips/./user-1/x.m4a",
        "clips/user-1/x.m4a/.",
        "clips/user-1/..",
        ".",
        "clips//user-1/x.m4a",
        "/clips/user-1/x.m4a",
        "clips/user-1/x.m4a/",
        "clips/%2e%2e/user-2/x.m4a",
        "clips/%2E%2E/user-2/x.m4a",
        "clips/.%2e/user-2/x.m4a",
        "clips/%2e./user-2/x.m4a",
        "clips/%2e/x.m4a",
        "clips/user-1%2f..%2fuser-2/x.m4a",
        "clips/user-1%5c..%5cuser-2/x.m4a",
        "clips\\..\\user-2/x.m4a",
        "clips/user-1/x.m4a?select=*",
        "clips/user-1/x.m4a#part",
        "clips/user-1/x\n.m4a",
    };
    // The counterpart that keeps the check from being too strict. Dots are refused only when a
    // segment consists of one or two of them, so x..y.m4a, .x.m4a and a segment of three dots
    // pass, as does an encoded space.
    const std::vector<std::string> good = {
        "clips/user-1/x.m4a",
        "clips/user-1/0a0a0a0a-0000-4000-8000-00000000000a/9f9f9f9f-0000-4000-8000-000000000001.m4a",
        "clips/user-1/x..y.m4a",
        "clips/user-1/.x.m4a",
        "clips/user-1/x%20y.m4a",
        "clips/...",
    };
    using Operation = std::function<void(const SupabaseSync&, const std::string&)>;
    // Upload, download and delete go through the same lists, so an operation that skipped the path
    // check would fail here.
    const std::vector<std::pair<const char*, Operation>> operations = {
        {"upload", [](const SupabaseSync& s, const std::string& p) { s.uploadStorageObject(p, "a", "audio/mp4", false); }},
        {"download", [](const SupabaseSync& s, const std::string& p) { (void)s.downloadStorageObject(p); }},
        {"delete", [](const SupabaseSync& s, const std::string& p) { s.deleteStorageObject(p); }},
    };
    for (const auto& [name, operation] : operations) {
        for (const auto& path : hostile) {
            // A new fixture for each path keeps the request and token counts below from carrying
            // over.
            SyncFixture f;
            try {
                operation(f.sync, path);
                ADD_FAILURE() << name << " " << path << ": accepted";
            } catch (const ScrivetError& error) {
                EXPECT_EQ(error, ScrivetError::invalidAudio("unsafe storage path")) << name << " " << path;
            }
            EXPECT_TRUE(f.http->requests().empty()) << name << " " << path;
            // The refusal comes even before an access token is asked for.
            EXPECT_EQ(f.tokens->accessCount.load(), 0) << name << " " << path;
        }
        for (const auto& path : good) {
            SyncFixture f;
            // One reply serves all three operations: a success for upload and delete, and content
            // for download.
            f.answer = [](const HttpRequest&) { return reply(200, "bytes"); };
            EXPECT_NO_THROW(operation(f.sync, path)) << name << " " << path;
            // An assertion that ends the test, because the next line reads the first request.
            ASSERT_EQ(f.http->requests().size(), 1u) << name << " " << path;
            // The path goes into the URL unchanged; x%20y.m4a is not encoded a second time.
            EXPECT_EQ(f.http->requests()[0].url, "https://backend.test/storage/v1/object/" + path) << name;
        }
    }
}

TEST(ClipMerge, FollowsTheHistoryRules) {
    auto local = clip("A", 1);
    // The same clip under another letter case and with an equal modification date. The remote
    // record wins the tie, and the merged id is lower-case.
    auto remoteTie = clip("a", 1);
    remoteTie.codec = "remote";
    auto merged = ClipMerge::merge({local}, {remoteTie}, {}, {});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].codec, "remote");
    EXPECT_EQ(merged[0].id, "a");
    auto newer = clip("P", 1);
    newer.modifiedAt += 1h;
    EXPECT_EQ(ClipMerge::merge({local}, {newer}, {"A"}, {"p"}).size(), 0u);       // tombstone drops A, P shielded
    EXPECT_EQ(ClipMerge::merge({local}, {}, {"a"}, {"A"}).front().id, "a");       // pending tombstone ignored
    // The two ids differ only in case, so they count as one clip.
    EXPECT_EQ(ClipMerge::normalized({clip("X", 1), clip("x", 2)}).size(), 1u);
    // The two days differ in the last field alone, which shows that equality takes it into
    // account.
    EXPECT_NE((UsageDay{"2026-03-04", 10, 2, 3.5}), (UsageDay{"2026-03-04", 10, 2, 3.0}));
}

// A 404 counts as missing whatever its body says. A 400 counts only when the body itself reports
// status code 404, the error not_found and the message Object not found, with letter case ignored.
// Other statuses fail even with that same body.
TEST(StorageDeleteResponse, IsSuccessOrMissing) {
    struct Case {
        int status;
        std::string body;
        bool expected;
    };
    // The near misses matter most. A missing bucket is not a missing object; 404 may be an integer
    // or a string, even "+404", but not 404.0; and a body that is not valid UTF-8 gives false
    // instead of an exception.
    const std::vector<Case> cases = {
        {200, "", true},
        {204, "", true},
        {404, "whatever", true},
        {400, R"({"statusCode":"404","error":"not_found","message":"Object not found"})", true},
        {400, R"({"statusCode" :  404, "error":"NOT_FOUND","message":"OBJECT NOT FOUND"})", true},
        {400, R"({"statusCode":"+404","error":"not_found","message":"object not found"})", true},
        {400, R"({"statusCode":"404","error":"not_found","message":"Bucket not found"})", false},
        {400, R"({"statusCode":"404","error":"not_found","message":"Object not found","x":{"message":"Object not found"}})",
         false},
        {400, R"({"statusCode":"4o4","error":"not_found","message":"Object not found"})", false},
        {400, R"({"statusCode":404.0,"error":"not_found","message":"Object not found"})", false},
        {400, R"({"error":"not_found","message":"Object not found"})", false},
        {400, R"(["statusCode":404])", false},
        {400, "\xff\xfe", false},
        {403, R"({"statusCode":"404","error":"not_found","message":"Object not found"})", false},
        {500, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupabaseStorageDeleteResponse::isSuccessOrMissing(c.status, c.body), c.expected)
            << c.status << " " << c.body;
}

// Checks the fingerprint against a second implementation that sees only the written rows, so a
// value that lost precision on its way into a row would give a different hash.
TEST(ClipTable, PythonRecomputesFingerprintsFromOurRows) {
    nlohmann::json rows = nlohmann::json::array();
    std::string ours;
    for (int i = 0; i < 5; ++i) {
        auto c = clip("c" + std::to_string(i), i);
        // Durations such as 1/3 and 1/7 need the shortest text that reads back exactly, and 1e-5
        // brings in exponent form. Both must match what Python's repr prints.
        c.durationSec = i == 3 ? 1e-5 : 1.0 / (i + 3);
        rows.push_back(SupabaseSync::clipRow(c));
        ours += SupabaseSync::clipRowFingerprint(c) + "\n";
    }
    // The script also asserts that the rows share one key set, then prints one hash per line,
    // matching the line break added after each of ours.
    const auto python = test::runRowChecker(R"(
keys = None
for row in data:
    assert keys is None or set(row) == keys
    keys = set(row)
    print(fnv([row['history_id'], row['storage_path'], row['codec'], str(row['bitrate']), str(row['bytes']),
               repr(float(row['duration_sec'])), seconds(row['created_at'], 3), seconds(row['modified_at'], 3)]))
)",
                                            rows.dump());
    EXPECT_EQ(ours, python);
}

// Two sync clients, signed in separately as the same user, talk over real HTTP to one test
// backend, so what one writes the other can pull.
class ClipWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The user has to exist before the loop signs in.
        auth.addUser("ada@x", "pw", "user-1");
        test::routeClipTombstone(backend, auth, rest);
        for (auto* client : {&first, &second}) {
            auto session = SupabaseAuth({auth.baseURL(), "anon"}, http, clock).signInWithPassword("ada@x", "pw");
            auto manager = std::make_shared<SessionManager>(nullptr, session, nullptr, clock, nullptr, nullptr);
            managers.push_back(manager);
            *client = std::make_unique<SupabaseSync>(SupabaseConfig{auth.baseURL(), "anon"}, manager, http, clock);
        }
    }
    // Comes first because the auth, rest and storage parts below refer to it, and members are
    // destroyed in reverse order.
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend, auth, {{"dictation_clips", "id"}}};
    test::TestStorageBackend storage{backend, auth, {"clips"}};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    ManualClock clock;
    std::vector<std::shared_ptr<SessionManager>> managers;
    std::unique_ptr<SupabaseSync> first, second;
};

TEST_F(ClipWireTest, ClipsAndTheirAudioTravelBetweenClients) {
    std::vector<DictationClipRecord> records;
    for (int i = 0; i < 12; ++i) records.push_back(clip("clip-" + std::to_string(i), i));
    const auto map = first->pushClipsDelta(records, {});
    // No watermark asks for everything; the watermark returned here is used further down to fetch
    // only what changed since.
    const auto pulled = second->pullClipsDelta(std::nullopt);
    EXPECT_EQ(pulled.clips, records);
    // Fingerprints computed from the pulled clips equal those of the push, so a client that has
    // just pulled has nothing to send back.
    EXPECT_EQ(SupabaseSync::seededClipFingerprints(pulled.clips, pulled.clips), map);
    // Clears the log so that the empty check below concerns the repeated push alone.
    backend.clearRequests();
    EXPECT_EQ(first->pushClipsDelta(records, map), map);
    EXPECT_TRUE(backend.requests().empty());

    std::string audio(70'000, '\0');
    // The pattern runs through every byte value from 0 to 250, including zero bytes and line
    // breaks, so handling the audio as text would damage it visibly.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 31 % 251);
    first->uploadStorageObject("clips/user-1/0.m4a", audio, "audio/mp4", false);
    EXPECT_EQ(second->downloadStorageObject("clips/user-1/0.m4a"), audio);
    EXPECT_EQ(storage.contentType("user-1", "clips/user-1/0.m4a"), "audio/mp4");
    EXPECT_FALSE(backend.requests().back().header("x-upsert"));
    // An existing object is refused without upsert, replaced with it.
    EXPECT_THROW(first->uploadStorageObject("clips/user-1/0.m4a", "other", "audio/mp4", false), ScrivetError);
    first->uploadStorageObject("clips/user-1/0.m4a", "other", "audio/mp4", true);
    EXPECT_EQ(storage.object("user-1", "clips/user-1/0.m4a"), "other");

    // Retiring a clip: the procedure names the stored object, the delete removes it, a second delete
    // of the missing object still succeeds, and the other client learns of the tombstone.
    const auto path = first->tombstoneClipAndResolveStoragePath("CLIP-0", "clips/fallback.m4a");
    // The path stored in the clip's row wins over the fallback, and CLIP-0 finds the row clip-0.
    EXPECT_EQ(path, "clips/user-1/0.m4a");
    first->deleteStorageObject(path);
    first->deleteStorageObject(path);
    EXPECT_EQ(storage.objectCount("user-1"), 0u);
    try {
        second->downloadStorageObject(path);
        ADD_FAILURE() << "no error";
    } catch (const ScrivetError& error) {
        ASSERT_TRUE(error.as<ScrivetError::Http>());
        // The storage reports a missing object with status 400, which is why the delete has to
        // look into the body to tell it from a real failure.
        EXPECT_EQ(error.as<ScrivetError::Http>()->status, 400);
    }
    const auto after = second->pullClipsDelta(pulled.watermark);
    EXPECT_EQ(after.deletedIDs, std::vector<std::string>{"clip-0"});
    // Twelve pulled clips less the one tombstone.
    EXPECT_EQ(ClipMerge::merge(pulled.clips, after.clips, after.deletedIDs, {}).size(), 11u);

    // A failing second batch leaves the first written.
    std::vector<DictationClipRecord> many;
    // 600 new ids, none of them in the map, make a batch of 500 and one of 100.
    for (int i = 100; i < 700; ++i) many.push_back(clip("m-" + std::to_string(i), i));
    // Lets one write through and fails the next, which is the second batch.
    rest.failWrite("dictation_clips", 1, test::ScriptedResponse::json(500, R"({"message":"down"})"));
    EXPECT_THROW(first->pushClipsDelta(many, map), ScrivetError);
    // The 12 rows from the start plus the 500 of the first batch. Clip 0 is still counted, because
    // a tombstone marks its row and does not remove it.
    EXPECT_EQ(rest.rows("dictation_clips", "user-1").size(), 512u);
}

} // namespace
} // namespace scrivet
