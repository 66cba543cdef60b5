// The history table: rows in whole seconds with up to eight key sets, the lenient reader, the
// fingerprint (recomputed by Python), the push by key set under lower-case ids, tombstones and
// seeding; and the one-row settings and dictation-language tables.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include "Support/AccountFakes.hpp"
#include "RowChecker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::reply;

// Builds history records from one sample and checks them in two ways: as pure conversions to rows,
// records and fingerprints, and as the requests a SupabaseSync hands to a scripted HTTP client.
// The fingerprint map that one push returns is passed to the next, which is how unchanged records
// are recognised. Rows hold whole seconds while fingerprints take the full modifiedAt, so tests
// that go from row back to record or fingerprint first give the record whole-second dates. The
// settings and language tests compare bodies and replies with literal JSON.
HistoryRecord record(std::string id) {
    HistoryRecord r;
    r.id = std::move(id);
    r.raw = "um hello wörld";
    r.cleaned = "Hello, wörld.";
    r.usedLLM = true;
    r.createdAt = Date{} + 1'741'064'767s;
    r.modifiedAt = Date{} + 1'741'064'767'750ms;
    r.mode = "polished";
    r.durationSec = 3.25;
    r.promptTerms = {"Kubernetes", "Zoë"};
    r.hintTerms = {"kubectl"};
    return r;
}

struct SyncFixture {
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
    // Read again at each request, so a test can replace it between calls without building a new
    // client.
    std::function<HttpResponse(const HttpRequest&)> answer = [](const HttpRequest&) { return reply(201, ""); };
    // The lambda holds this fixture's address, so a fixture must stay where it was built and not
    // be copied.
    std::shared_ptr<test::ScriptedHttpClient> http =
        std::make_shared<test::ScriptedHttpClient>([this](const HttpRequest& r) { return answer(r); });
    ManualClock clock;
    SupabaseSync sync{{"https://backend.test", "anon"}, tokens, http, clock};

    std::vector<nlohmann::json> bodies() const {
        std::vector<nlohmann::json> out;
        // A request without a body becomes a JSON null, which keeps the indexes here equal to
        // those of requests().
        for (const auto& request : http->requests()) out.push_back(nlohmann::json::parse(request.body.value_or("null")));
        return out;
    }
};

TEST(HistoryTable, RowsAreWrittenInWholeSecondsWithOptionalKeysOnlyWhenSet) {
    const auto row = SupabaseSync::historyRow(record("ID-1"));
    // Thirteen keys are there for each record; the app name and the two origin fields add one key
    // each when set, which makes the 16 below.
    EXPECT_EQ(row.size(), 13u);
    EXPECT_EQ(row["id"], "ID-1");
    EXPECT_EQ(row["modified_at"], "2025-03-04T05:06:07Z"); // the fraction is dropped, not rounded
    EXPECT_EQ(row["audio_clip_id"], "");
    EXPECT_EQ(row["deleted"], false);
    auto full = record("x");
    full.appName = "Mail";
    full.originPlatform = "linux";
    full.originDeviceName = "desk";
    EXPECT_EQ(SupabaseSync::historyRow(full).size(), 16u);
    // The fingerprint uses the full modifiedAt.
    auto shifted = record("ID-1");
    // Without the 750 ms the date is exactly the second the row already showed, so the row stays
    // equal while the fingerprint changes.
    shifted.modifiedAt -= 750ms;
    EXPECT_EQ(SupabaseSync::historyRow(shifted), row);
    EXPECT_NE(SupabaseSync::historyRowFingerprint(shifted), SupabaseSync::historyRowFingerprint(record("ID-1")));
}

TEST(HistoryTable, ReaderReadsEachColumnOnItsOwn) {
    const Date now = Date{} + 77s;
    // A row without an id gives no record at all; the other columns have a fallback.
    EXPECT_FALSE(SupabaseSync::historyRecord(nlohmann::json::parse(R"({"raw":"x"})"), now));
    // A column of the wrong type falls back alone: "yes" is not a boolean and gives false, the
    // number 17 is no date and gives now, and the single 1 among the prompt terms empties that
    // whole list. The missing mode becomes "clean", and an integer duration is accepted.
    const auto read = SupabaseSync::historyRecord(
        nlohmann::json::parse(R"({"id":"A","duration":3,"prompt_terms":["a",1],"hint_terms":["h"],"used_llm":"yes",
                                  "created_at":"2025-03-04T05:06:07.5+00:00","modified_at":17})"),
        now);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, "A");
    EXPECT_EQ(read->mode, "clean");
    EXPECT_DOUBLE_EQ(read->durationSec, 3.0);
    EXPECT_TRUE(read->promptTerms.empty());
    EXPECT_EQ(read->hintTerms, std::vector<std::string>{"h"});
    EXPECT_FALSE(read->usedLLM);
    EXPECT_EQ(read->createdAt, Date{} + 1'741'064'767'500ms);
    EXPECT_EQ(read->modifiedAt, now);
    // Whole-second records survive the row form unchanged.
    auto whole = record("b");
    // The sample's 750 ms would be lost in the row and break the equality, so they are removed
    // first.
    whole.modifiedAt = whole.createdAt;
    whole.appName = "Slack";
    whole.originDeviceName = "desk";
    EXPECT_EQ(SupabaseSync::historyRecord(SupabaseSync::historyRow(whole), now), whole);
}

TEST(HistoryTable, PushSendsChangedRecordsByKeySetOnceUnderLowerCaseIDs) {
    SyncFixture f;
    auto withApp = record("B");
    withApp.appName = "Mail";
    auto twin = record("a");
    // "A" and "a" are one id after lower-casing. The twin's 07.750 s plus one second is 08.750,
    // written as 08.
    twin.modifiedAt += 1s;
    const std::vector<HistoryRecord> records = {record("A"), withApp, twin};
    const auto map = f.sync.pushHistoryDelta(records, {});
    EXPECT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.contains("a") && map.contains("b"));
    const auto bodies = f.bodies();
    ASSERT_EQ(bodies.size(), 2u); // two key sets, two requests
    EXPECT_EQ(bodies[0][0]["id"], "b"); // "app_name" sorts first
    EXPECT_EQ(bodies[1][0]["id"], "a");
    EXPECT_EQ(bodies[1][0]["modified_at"], "2025-03-04T05:06:08Z"); // the newer twin
    EXPECT_EQ(f.http->requests()[0].url, "https://backend.test/rest/v1/dictation_history?on_conflict=id");

    // With the map from the first push nothing differs, so no request goes out and the same map
    // comes back.
    EXPECT_EQ(f.sync.pushHistoryDelta(records, map), map);
    EXPECT_EQ(f.http->requests().size(), 2u);

    f.sync.deleteHistory("ABC-DEF");
    EXPECT_EQ(f.bodies().back(), nlohmann::json::parse(R"([{"id":"abc-def","deleted":true}])"));

    // A failed batch is thrown as it came, and no map is returned.
    SyncFixture failing;
    failing.answer = [](const HttpRequest&) { return reply(400, R"({"code":"PGRST102"})"); };
    EXPECT_THROW(failing.sync.pushHistoryDelta(records, {}), ScrivetError);
    // Two key sets would need two requests; the count of one shows that the second is not tried
    // after the first fails.
    EXPECT_EQ(failing.http->requests().size(), 1u);
}

TEST(HistoryTable, OriginBlockAndSeeding) {
    auto plain = record("a");
    auto device = record("a");
    device.originDeviceName = "desk";
    RowFingerprint expected;
    // The order of the fields is part of the fingerprint. Empty texts are mixed too, so each field
    // keeps its place, and "\x1e" marks where prompt terms end and hint terms begin.
    expected.mix(plain.raw).mix(plain.cleaned).mixBool(true).mixDate(plain.createdAt).mixDate(plain.modifiedAt)
        .mix("polished").mix("").mixBool(false).mixNumber(3.25).mix("").mix("Kubernetes").mix("Zoë").mix("\x1e")
        .mix("kubectl");
    EXPECT_EQ(SupabaseSync::historyRowFingerprint(plain), expected.hex());
    // The origin block is added only when a platform or device name is set, with an empty text for
    // the missing one. Records without an origin therefore keep the shorter fingerprint.
    expected.mix("\x1eorigin").mix("").mix("desk");
    EXPECT_EQ(SupabaseSync::historyRowFingerprint(device), expected.hex());

    EXPECT_TRUE(SupabaseSync::seededHistoryFingerprints({}, {plain}).empty());
    auto newer = record("B");
    newer.cleaned = "local edit";
    // Only records that agree on both sides are seeded. "B" differs in its cleaned text and gets
    // no entry, so a push given this map still sends it.
    const auto seeded = SupabaseSync::seededHistoryFingerprints({record("A"), record("B")}, {plain, newer});
    EXPECT_EQ(seeded, (SupabaseSync::Fingerprints{{"a", SupabaseSync::historyRowFingerprint(plain)}}));
}

TEST(HistoryTable, PythonRecomputesFingerprintsAndChecksKeySets) {
    std::vector<HistoryRecord> records;
    // The three bits of i switch the three optional keys, so each of the eight combinations occurs
    // once; i = 5 has an app name and a device name but no platform.
    for (int i = 0; i < 8; ++i) {
        auto r = record("id-" + std::to_string(i));
        // Python sees only the row, so the dates must have no fraction that the row would drop.
        r.modifiedAt = r.createdAt + std::chrono::seconds(i);
        // Thirds and sevenths need many digits and 1e-5 needs an exponent; the fingerprint must
        // spell them as Python's repr() does, here "1e-05".
        r.durationSec = i == 3 ? 1e-5 : 1.0 / (i + 1);
        if (i & 1) r.appName = "Mail";
        if (i & 2) r.originPlatform = "linux";
        if (i & 4) r.originDeviceName = "Ödön's desk";
        records.push_back(r);
    }
    SyncFixture f;
    const auto map = f.sync.pushHistoryDelta(records, {});
    nlohmann::json input = {{"bodies", f.bodies()}, {"map", map}};
    const auto python = test::runRowChecker(R"(
base = {'id', 'raw', 'cleaned', 'used_llm', 'created_at', 'modified_at', 'mode', 'taught', 'duration',
        'audio_clip_id', 'prompt_terms', 'hint_terms', 'deleted'}
shapes = set()
for body in data['bodies']:
    keys = {frozenset(row) for row in body}
    assert len(keys) == 1
    assert base <= set(next(iter(keys))) <= base | {'app_name', 'origin_platform', 'origin_device_name'}
    shapes |= keys
    for row in body:
        fields = [row['raw'], row['cleaned'], '1' if row['used_llm'] else '0', seconds(row['created_at'], 0),
                  seconds(row['modified_at'], 0), row['mode'], row.get('app_name', ''), '1' if row['taught'] else '0',
                  repr(float(row['duration'])), row['audio_clip_id']] + row['prompt_terms'] + ['\x1e'] + row['hint_terms']
        if row.get('origin_platform') or row.get('origin_device_name'):
            fields += ['\x1eorigin', row.get('origin_platform', ''), row.get('origin_device_name', '')]
        assert data['map'][row['id']] == fnv(fields), row['id']
print(len(shapes), sum(len(b) for b in data['bodies']))
)",
                                            input.dump());
    // Eight key sets over eight rows: nothing was merged or sent twice.
    EXPECT_EQ(python, "8 8\n");
}

TEST(SettingsTables, PushAndPullTheOneRowTables) {
    SyncFixture f;
    f.sync.pushSettings(R"({"language":"de","hotkey":{"code":49}})");
    f.sync.pushDictationLanguages({});
    auto bodies = f.bodies();
    EXPECT_EQ(bodies[0], nlohmann::json::parse(R"([{"data":{"language":"de","hotkey":{"code":49}}}])"));
    EXPECT_EQ(bodies[1], nlohmann::json::parse(R"([{"language_ids":[]}])"));
    EXPECT_EQ(f.http->requests()[0].url, "https://backend.test/rest/v1/user_settings?on_conflict=user_id");
    EXPECT_EQ(f.http->requests()[1].url, "https://backend.test/rest/v1/user_dictation_language?on_conflict=user_id");

    // Bytes that are no document are refused, and nothing is sent that would reset other devices.
    for (const char* bad : {"", "{", "\"text\"", "42"}) {
        // The last two inputs parse as JSON but are not objects, and are refused like the broken
        // ones.
        EXPECT_THROW(f.sync.pushSettings(bad), ScrivetError) << bad;
    }
    EXPECT_EQ(f.http->requests().size(), 2u);

    // Whatever holds no object under "data" reads as no settings instead of throwing. The last
    // case comes back as compact text with sorted keys, so the bytes may differ from those pushed.
    const std::vector<std::pair<std::string, std::optional<std::string>>> settings = {
        {"[]", std::nullopt},
        {R"([{"data":null}])", std::nullopt},
        {R"([{"data":"text"}])", std::nullopt},
        {R"([{"other":1}])", std::nullopt},
        {"not json", std::nullopt},
        {R"([{"data":{"b":1,"a":[true]}}])", R"({"a":[true],"b":1})"},
    };
    for (const auto& c : settings) {
        f.answer = [&](const HttpRequest&) { return reply(200, c.first); };
        EXPECT_EQ(f.sync.pullSettings(), c.second) << c.first;
    }
    EXPECT_EQ(f.http->requests().back().url, "https://backend.test/rest/v1/user_settings?select=data&limit=1");

    // No row and an empty list are different answers: the first gives nullopt, the second an empty
    // vector. One entry that is not a string voids the whole list; "en" is not kept alone.
    const std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> languages = {
        {"[]", std::nullopt},
        {R"([{"language_ids":[]}])", std::vector<std::string>{}},
        {R"([{"language_ids":["en",1]}])", std::nullopt},
        {R"([{"language_ids":"en"}])", std::nullopt},
        {R"([{"language_ids":["de","en"]}])", std::vector<std::string>{"de", "en"}},
    };
    for (const auto& c : languages) {
        f.answer = [&](const HttpRequest&) { return reply(200, c.first); };
        EXPECT_EQ(f.sync.pullDictationLanguages(), c.second) << c.first;
    }
}

} // namespace
} // namespace scrivet
