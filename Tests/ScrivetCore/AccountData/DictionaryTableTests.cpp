// The dictionary entries table: the key sets of written rows, the lenient reader's defaults, the
// push in batches of one key set and its failure text, seeding, and fingerprints that Python
// recomputes from our own rows.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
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

// 2025-03-04T05:06:07.089Z, with a fraction so that lost milliseconds show.
const Date t0 = Date{} + std::chrono::milliseconds(1'741'064'767'089);

// The defaults give an entry with neither optional column. A policy or a list of events adds its
// own column to the row, which is how the tests choose a key set.
DictionaryEntry makeEntry(std::string canonical, EntryProvenance provenance = EntryProvenance::manual,
                          std::optional<std::string> policy = std::nullopt,
                          std::optional<std::vector<std::string>> events = std::nullopt) {
    DictionaryEntry::Fields fields;
    fields.canonical = std::move(canonical);
    fields.provenance = provenance;
    fields.createdAt = t0;
    fields.lastSeenAt = t0 + 1250ms;
    fields.learningPolicy = std::move(policy);
    fields.authorityEvents = std::move(events);
    return DictionaryEntry(std::move(fields));
}

// The JSON object iterates in sorted key order, so the result can be compared directly with a
// sorted list.
std::vector<std::string> keysOf(const nlohmann::json& row) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items()) keys.push_back(key);
    return keys;
}

// Must stay sorted: it is compared with keysOf and also with the signature carried by a failed
// push.
const std::vector<std::string> twelveKeys = {"canonical",  "confirmations", "confusions", "created_at",
                                             "deleted",    "entry_key",     "last_seen_at", "pinned_replacement",
                                             "provenance", "reverts",       "score",      "variants"};

struct SyncFixture {
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
    std::function<HttpResponse(const HttpRequest&)> answer = [](const HttpRequest&) { return reply(201, ""); };
    std::shared_ptr<test::ScriptedHttpClient> http =
        std::make_shared<test::ScriptedHttpClient>([this](const HttpRequest& r) { return answer(r); });
    ManualClock clock;
    SupabaseSync sync{{"https://backend.test", "anon"}, tokens, http, clock};

    // A request without a body becomes JSON null instead of being skipped, so positions here match
    // those in the request list.
    std::vector<nlohmann::json> bodies() const {
        std::vector<nlohmann::json> out;
        for (const auto& request : http->requests()) out.push_back(nlohmann::json::parse(request.body.value_or("null")));
        return out;
    }
};

// PostgREST expects all objects of a bulk insert to have the same keys, so the key set of a row
// decides which batch it can join.
TEST(DictionaryTable, RowsCarryOneOfFourKeySetsAndTombstonesThree) {
    auto plain = SupabaseSync::row(makeEntry("Zoë"));
    EXPECT_EQ(keysOf(plain), twelveKeys);
    // An entry without confusions still writes the column, as an empty array, and so keeps the
    // twelve keys.
    EXPECT_EQ(plain["confusions"], nlohmann::json::array());
    EXPECT_EQ(plain["created_at"], "2025-03-04T05:06:07.089Z");
    // An empty event list is treated like none: the column is left out and no new key set arises.
    EXPECT_EQ(keysOf(SupabaseSync::row(makeEntry("a", EntryProvenance::manual, std::nullopt, std::vector<std::string>{}))),
              twelveKeys);
    auto withPolicy = keysOf(SupabaseSync::row(makeEntry("a", EntryProvenance::learned, "contextual")));
    EXPECT_EQ(withPolicy.size(), 13u);
    EXPECT_NE(std::find(withPolicy.begin(), withPolicy.end(), "learning_policy"), withPolicy.end());
    auto both = SupabaseSync::row(makeEntry("a", EntryProvenance::learned, "contextual", std::vector<std::string>{"e1"}));
    EXPECT_EQ(both.size(), 14u);
    EXPECT_EQ(both["authority_events"], nlohmann::json::array({"e1"}));

    SyncFixture f;
    // A tombstone carries just three keys, with an empty canonical. It is an upsert on user and
    // entry key, so it marks an existing row as deleted without touching the other columns.
    f.sync.deleteEntry(EntryID("k-1"));
    const auto requests = f.http->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "https://backend.test/rest/v1/dictionary_entries?on_conflict=user_id,entry_key");
    EXPECT_EQ(findHeader(requests[0].headers, "Prefer"), "resolution=merge-duplicates,return=minimal");
    EXPECT_EQ(nlohmann::json::parse(*requests[0].body),
              nlohmann::json::parse(R"([{"entry_key":"k-1","canonical":"","deleted":true}])"));
}

TEST(DictionaryTable, ReaderFillsDefaultsAndRejectsRowsWithoutKeyOrCanonical) {
    // A fallback date that none of the rows contain, so a defaulted date can be told from one that
    // was read.
    const Date now = Date{} + 5000s;
    const auto read = [&](const char* text) { return SupabaseSync::entry(nlohmann::json::parse(text), now); };
    // The key and the canonical text have no fallback: a missing key or a canonical that is a
    // number gives no entry.
    EXPECT_FALSE(read(R"({"canonical":"x"})"));
    EXPECT_FALSE(read(R"({"entry_key":"k","canonical":3})"));

    // An unknown provenance becomes manual and a score that is a string becomes 0.35. Optional
    // parts that are missing stay absent and do not turn into empty lists.
    auto bare = read(R"({"entry_key":"k","canonical":"Ada","provenance":"wizard","score":"high"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->id().raw, "k");
    EXPECT_EQ(bare->provenance, EntryProvenance::manual);
    EXPECT_DOUBLE_EQ(bare->score, 0.35);
    EXPECT_EQ(bare->confirmations, 0);
    EXPECT_EQ(bare->createdAt, now);
    EXPECT_EQ(bare->lastSeenAt, now);
    EXPECT_FALSE(bare->confusions);
    EXPECT_FALSE(bare->learningPolicy);
    EXPECT_FALSE(bare->authorityEvents);

    // Mixes good and bad values in one row. The reverts string is not converted and becomes 0, the
    // unreadable last_seen_at becomes now, an empty policy counts as none, and the repeated event
    // is dropped with the order kept.
    auto learned = read(R"({"entry_key":"k","canonical":"Kubernetes","provenance":"learned",
        "variants":["cooper netties","unbacked"],"pinned_replacement":true,"confirmations":3,"reverts":"1",
        "created_at":"2025-03-04T05:06:07Z","last_seen_at":"soon","learning_policy":"",
        "authority_events":["a","a","b"],
        "confusions":[{"heard":"Cooper Netties"},{"heard":""},{"count":4},7,
                      {"heard":"q","count":2,"last_seen_at":"2025-03-04T05:06:07.5Z"}]})");
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->provenance, EntryProvenance::learned);
    EXPECT_DOUBLE_EQ(learned->score, 0.35);
    EXPECT_EQ(learned->confirmations, 3);
    EXPECT_EQ(learned->reverts, 0);
    EXPECT_EQ(learned->createdAt, Date{} + 1'741'064'767s);
    EXPECT_EQ(learned->lastSeenAt, now);
    EXPECT_FALSE(learned->learningPolicy);
    EXPECT_EQ(learned->authorityEvents, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(learned->confusions);
    // Of five elements, two survive: the one with an empty heard text, the one without heard and
    // the bare number are dropped.
    ASSERT_EQ(learned->confusions->size(), 2u);
    // A confusion with only a heard text counts as heard once, just now.
    EXPECT_EQ((*learned->confusions)[0].count, 1);
    EXPECT_EQ((*learned->confusions)[0].lastSeenAt, now);
    EXPECT_EQ((*learned->confusions)[1].lastSeenAt, Date{} + 1'741'064'767'500ms);
    // A learned entry keeps only variants that a confusion backs, and never a pin.
    EXPECT_EQ(learned->variants, std::vector<std::string>{"cooper netties"});
    // The row says true, but the pin is dropped because the entry is learned.
    EXPECT_FALSE(learned->pinnedReplacement);

    // Empty lists read as absent, which matches the writer: an entry without confusions writes an
    // empty array and must come back equal.
    auto empty = read(R"({"entry_key":"k","canonical":"c","confusions":[],"authority_events":[]})");
    EXPECT_FALSE(empty->confusions);
    EXPECT_FALSE(empty->authorityEvents);

    // What we write reads back as the same entry.
    const auto entry = makeEntry("Zoë Ñúñez", EntryProvenance::imported, "strict", std::vector<std::string>{"e"});
    EXPECT_EQ(SupabaseSync::entry(SupabaseSync::row(entry), now), entry);
}

// Rows are grouped by key set, the groups are sent in the order of their sorted key lists, and
// each group is cut into batches of 500.
TEST(DictionaryTable, DirtyEntriesGoOutInBatchesOfOneKeySetInSignatureOrder) {
    std::vector<DictionaryEntry> entries;
    // Starting at 10000 keeps the numbers equally long, so the text order and the input order
    // agree.
    for (int i = 0; i < 1200; ++i) entries.push_back(makeEntry("term " + std::to_string(10000 + i)));
    // The three odd entries come last in the input but go out first, which shows that the group
    // order does not follow the input.
    entries.push_back(makeEntry("p", EntryProvenance::learned, "contextual"));
    entries.push_back(makeEntry("e", EntryProvenance::manual, std::nullopt, std::vector<std::string>{"x"}));
    entries.push_back(makeEntry("b", EntryProvenance::learned, "contextual", std::vector<std::string>{"x"}));
    UserDictionary dictionary(entries);

    SyncFixture f;
    const auto map = f.sync.pushDictionaryDelta(dictionary, {});
    EXPECT_EQ(map.size(), 1203u);
    const auto bodies = f.bodies();
    std::vector<std::size_t> sizes;
    for (const auto& body : bodies) sizes.push_back(body.size());
    // 1200 plain rows split into 500, 500 and 200. The groups compare key by key: authority_events
    // sorts before canonical, so b and e lead; b precedes e, and p the plain rows, because
    // learning_policy sorts before pinned_replacement.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 1, 1, 500, 500, 200}));
    EXPECT_EQ(bodies[0][0]["canonical"], "b"); // both optional keys sort first
    EXPECT_EQ(bodies[1][0]["canonical"], "e");
    EXPECT_EQ(bodies[2][0]["canonical"], "p");
    EXPECT_EQ(bodies[3][0]["canonical"], "term 10000"); // input order within a group
    // The last of the 200 rows in the final batch is input number 1199, hence 10000 + 1199.
    EXPECT_EQ(bodies[5][199]["canonical"], "term 11199");

    // Nothing changed: no request, and the map of every current entry.
    f.http->requests();
    const auto before = f.http->requests().size();
    EXPECT_EQ(f.sync.pushDictionaryDelta(dictionary, map), map);
    EXPECT_EQ(f.http->requests().size(), before);

    // A removed entry leaves the map; a changed one alone is sent.
    auto changed = dictionary.all();
    changed.erase(changed.begin());
    // Changes the entry that is now first, after the erase, so one entry is gone and another
    // differs from its known fingerprint.
    changed.front().confirmations = 9;
    const auto next = f.sync.pushDictionaryDelta(UserDictionary(changed), map);
    EXPECT_EQ(next.size(), 1202u);
    // The single new request is for the changed entry. The push sends no tombstone for the removed
    // one; that is the work of deleteEntry.
    EXPECT_EQ(f.http->requests().size(), before + 1);
    EXPECT_EQ(f.bodies().back().size(), 1u);
}

// Fails the second of two batches in several ways and checks that the error names the key set, the
// size of the failed batch, the status and the code.
TEST(DictionaryTable, FailedBatchEndsThePushWithItsShapeStatusAndCode) {
    struct Case {
        HttpResponse failure;
        bool transport;
        std::string text;
    };
    // The code is quoted only when the body is JSON with a non-empty string under code; an empty
    // string, a number or an HTML page gives n/a. A connection failure has no status either.
    const std::vector<Case> cases = {
        {reply(400, R"({"code":"PGRST102","message":"All object keys must match"})"), false,
         "status=400 code=PGRST102"},
        {reply(409, R"({"code":""})"), false, "status=409 code=n/a"},
        {reply(500, "<html>"), false, "status=500 code=n/a"},
        {reply(400, R"({"code":7})"), false, "status=400 code=n/a"},
        {reply(0, ""), true, "status=n/a code=n/a"},
    };
    std::vector<DictionaryEntry> entries;
    // 600 rows of one key set make batches of 500 and 100, so the failing second batch reports 100
    // rows.
    for (int i = 0; i < 600; ++i) entries.push_back(makeEntry("w" + std::to_string(i)));
    const UserDictionary dictionary(entries);
    for (const auto& c : cases) {
        SyncFixture f;
        int calls = 0;
        f.answer = [&](const HttpRequest&) {
            if (++calls == 2) {
                // Thrown from inside the HTTP client, so the push has to wrap an exception as well
                // as a bad status.
                if (c.transport) throw ScrivetError::network("connection reset");
                return c.failure;
            }
            return reply(201, "");
        };
        try {
            f.sync.pushDictionaryDelta(dictionary, {});
            ADD_FAILURE() << "no error";
        } catch (const SupabaseSync::DictionaryPushShapeError& error) {
            EXPECT_EQ(error.description(),
                      "dictionary push failed: shape=[canonical,confirmations,confusions,created_at,deleted,entry_key,"
                      "last_seen_at,pinned_replacement,provenance,reverts,score,variants] rows=100 " +
                          c.text);
            EXPECT_EQ(error.rowCount, 100u);
            EXPECT_EQ(error.signature, twelveKeys);
            // The original error travels along, so a caller can still tell what kind of failure it
            // was.
            EXPECT_THROW(std::rethrow_exception(error.underlying), ScrivetError);
        }
        // The failed batch is not sent again.
        EXPECT_EQ(calls, 2);
    }

    // Cancellation stays a cancellation.
    SyncFixture f;
    std::stop_source stop;
    f.answer = [&](const HttpRequest&) {
        // The stop is requested while the first batch is being answered with success, so the push
        // has to notice it before the second batch.
        stop.request_stop();
        return reply(201, "");
    };
    // The cancellation arrives as its own type, not wrapped in the push error, so callers can tell
    // it from a failure.
    EXPECT_THROW(f.sync.pushDictionaryDelta(dictionary, {}, stop.get_token()), CancellationError);
    EXPECT_EQ(f.http->requests().size(), 1u);
}

// A fingerprint is seeded only when the same entry, unchanged, is in both lists. An entry left out
// counts as changed and will be pushed.
TEST(DictionaryTable, SeededFingerprintsKeepOnlyPulledEntriesTheMergeLeftAlone) {
    const auto a = makeEntry("a"), b = makeEntry("b"), c = makeEntry("c");
    auto bChanged = b;
    bChanged.confirmations = 4;
    EXPECT_TRUE(SupabaseSync::seededFingerprints({}, {a, b, c}).empty());
    // c is missing from the second list and gets no fingerprint. The repeated a gives one key, and
    // b is kept because its unchanged form is there too, next to the changed one.
    const auto seeded = SupabaseSync::seededFingerprints({a, b, c}, {bChanged, a, b, a});
    EXPECT_EQ(seeded, (SupabaseSync::Fingerprints{{a.id().raw, SupabaseSync::rowFingerprint(a)},
                                                  {b.id().raw, SupabaseSync::rowFingerprint(b)}}));
    // a is gone and b differs in its confirmations, so nothing remains.
    EXPECT_TRUE(SupabaseSync::seededFingerprints({a, b}, {bChanged}).empty());
}

// The script builds the hash from the written rows alone, so the rows must hold everything that
// the fingerprint covers, in a form that loses nothing.
TEST(DictionaryTable, PythonRecomputesFingerprintsFromOurRows) {
    auto learned = makeEntry("Kubernetes", EntryProvenance::learned, "contextual", std::vector<std::string>{"e1", "e2"});
    // Gives the variant below the confusion that backs it, as the reader demands of a learned
    // entry.
    learned.recordConfusion("cooper netties", t0 + 3s);
    learned.variants = {"cooper netties"};
    learned.score = 1.0 / 3.0;
    learned.confirmations = 12;
    auto manual = makeEntry("rock-n-roll@example.com");
    manual.variants = {"rock and roll at example dot com", "Ünïcode"};
    manual.pinnedReplacement = true;
    manual.score = 1.0;
    auto tiny = makeEntry("v2.1.0", EntryProvenance::imported);
    // Python prints this as 1e-05, so the exponent form has to match as well as the digits.
    tiny.score = 1e-5;
    nlohmann::json input = nlohmann::json::array();
    std::string ours;
    for (const auto& entry : {learned, manual, tiny}) {
        input.push_back(SupabaseSync::row(entry));
        ours += SupabaseSync::rowFingerprint(entry) + "\n";
    }
    // Lists are flattened into one sequence of fields. A missing policy still adds an empty field,
    // while missing events add none, and each confusion adds three.
    const auto python = test::runRowChecker(R"(
for row in data:
    fields = [row['canonical']] + row['variants'] + ['1' if row['pinned_replacement'] else '0', row['provenance'],
              repr(float(row['score'])), str(row['confirmations']), str(row['reverts']),
              seconds(row['created_at']), seconds(row['last_seen_at'])]
    for c in row['confusions']:
        fields += [c['heard'], str(c['count']), seconds(c['last_seen_at'])]
    fields.append(row.get('learning_policy', ''))
    fields += row.get('authority_events', [])
    print(fnv(fields))
)",
                                            input.dump());
    EXPECT_EQ(ours, python);
}

TEST(DictionaryTable, PythonFindsOneKeySetPerBodyAmongTheFourAllowed) {
    std::vector<DictionaryEntry> entries;
    // The remainders reach all four key sets: 0 has neither optional column, 1 has both, 3 only
    // events and 5 only a policy.
    for (int i = 0; i < 40; ++i)
        entries.push_back(makeEntry("t" + std::to_string(i), i % 2 ? EntryProvenance::learned : EntryProvenance::manual,
                                    i % 3 ? std::optional<std::string>("contextual") : std::nullopt,
                                    i % 5 ? std::optional<std::vector<std::string>>({"e"}) : std::nullopt));
    SyncFixture f;
    f.sync.pushDictionaryDelta(UserDictionary(entries), {});
    f.sync.deleteEntry(EntryID("gone"));
    nlohmann::json bodies = nlohmann::json::array();
    for (const auto& request : f.http->requests()) bodies.push_back(nlohmann::json::parse(*request.body));
    // Each body must have a single key set, and it must be one of the four or the tombstone's. The
    // script also makes sure that no row names its user or its update time.
    const auto python = test::runRowChecker(R"(
base = {'entry_key', 'canonical', 'variants', 'pinned_replacement', 'provenance', 'score', 'confirmations',
        'reverts', 'confusions', 'created_at', 'last_seen_at', 'deleted'}
allowed = [base, base | {'learning_policy'}, base | {'authority_events'}, base | {'learning_policy', 'authority_events'},
           {'entry_key', 'canonical', 'deleted'}]
rows = 0
for body in data:
    shapes = {frozenset(row) for row in body}
    assert len(shapes) == 1, shapes
    assert set(next(iter(shapes))) in allowed, shapes
    assert 'user_id' not in body[0] and 'updated_at' not in body[0]
    rows += len(body)
print(rows)
)",
                                            bodies.dump());
    // The 40 entries plus the one tombstone, with the line break that print adds.
    EXPECT_EQ(python, "41\n");
}

} // namespace
} // namespace scrivet
