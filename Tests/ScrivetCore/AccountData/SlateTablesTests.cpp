// The Slate tables and merges: note, collection and metadata rows and fingerprints (recomputed by
// Python), the manual-title rule of the note merge, per-fact metadata stamps, and the three tables
// between two clients of the test backend.

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

#include "Support/AccountFakes.hpp"
#include "RowChecker.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::reply;
using Json = nlohmann::json;

// Tests the Slate records in three stages: merges on plain values, conversions to rows and
// fingerprints with the batches sent to a scripted client, and a full trip between two clients of
// one user. Pushes return fingerprint maps and pulls return watermarks; passing these back in is
// what limits the next call to changes. Ids are compared and sent in lower case, so many inputs
// mix spellings on purpose. The shared date has a fraction of 89 ms, which shows that these tables
// keep milliseconds where the history table drops them.
const Date t10 = Date{} + 1'741'064'767'089ms;

// The arguments follow the member order of the record. All notes share body, origin and creation
// date, so differences come from the id, the title, its source and the modified date.
SlateNoteRecord note(std::string id, Date modified, std::string title = "Title", std::string source = "manual") {
    return {std::move(id), std::move(title), std::move(source), "Body — ünïcode", "dictated", false, t10, modified};
}

// Shows only id, title, source and text; the dates, origin and pin of a merged note are not
// compared through it.
std::vector<std::string> summary(const std::vector<SlateNoteRecord>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.id + ":" + n.title + "/" + n.titleSource + "/" + n.text);
    return out;
}

TEST(SlateMerge, TitleRuleTiesPendingTombstonesAndOrder) {
    auto localManual = note("N", t10, "Budget plan");
    auto remoteAuto = note("n", t10 + 1s, "Untitled note", "auto");
    remoteAuto.text = "remote body";
    // The title is decided apart from the rest. The remote note is 1 s newer and gives the body,
    // but the typed local title beats an automatic one and keeps its "manual" source. The id comes
    // out in lower case.
    EXPECT_EQ(summary(SlateMerge::merge({localManual}, {remoteAuto}, {}, {})),
              std::vector<std::string>{"n:Budget plan/manual/remote body"});
    // A manual title of nothing but whitespace does not count as typed, so the newer remote title
    // is taken.
    auto blank = note("n", t10, " \n\t");
    EXPECT_EQ(summary(SlateMerge::merge({blank}, {remoteAuto}, {}, {})),
              std::vector<std::string>{"n:Untitled note/auto/remote body"});
    // The same rule the other way round: the local note is 5 s newer, yet the older remote title
    // wins because it is manual.
    auto localAuto = note("n", t10 + 5s, "Auto", "auto");
    EXPECT_EQ(summary(SlateMerge::merge({localAuto}, {note("N", t10, "Remote manual")}, {}, {})),
              std::vector<std::string>{"n:Remote manual/manual/Body — ünïcode"});
    EXPECT_EQ(summary(SlateMerge::merge({note("n", t10, "L")}, {note("n", t10, "R")}, {}, {})),
              std::vector<std::string>{"n:R/manual/Body — ünïcode"}); // a tie goes to the remote record
    EXPECT_EQ(summary(SlateMerge::merge({note("n", t10, "L", "Auto")}, {note("n", t10 + 1s, "R", "manual")}, {}, {})).front(),
              "n:R/manual/Body — ünïcode");
    // An id in the fourth argument keeps its local record, even against a remote one that is 9 s
    // newer. "A" matches "a", and "b" has no record on either side, so it adds nothing.
    EXPECT_EQ(summary(SlateMerge::merge({note("a", t10)}, {note("A", t10 + 9s, "new")}, {"b"}, {"A", "B"})),
              std::vector<std::string>{"a:Title/manual/Body — ünïcode"});
    // An id in the third argument is left out of the result, again whatever its case.
    EXPECT_TRUE(SlateMerge::merge({}, {note("x", t10)}, {"X"}, {}).empty());
    std::vector<std::string> ids;
    for (const auto& n : SlateMerge::merge({note("a", t10), note("b", t10)}, {note("c", t10), note("a", t10)}, {}, {}))
        ids.push_back(n.id);
    // Local notes come first in their own order, then the remote ones that were not known; "a"
    // exists on both sides and keeps its local place.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
    // Two spellings of one id fall together, and with equal dates the first entry stays.
    EXPECT_EQ(SlateMerge::normalized({note("ABC", t10, "first"), note("abc", t10, "second")}).front().title, "first");
}

TEST(SlateMerge, CollectionsAndPerFactMetadata) {
    const SlateCollectionRecord a{"X1", "A", t10};
    EXPECT_EQ(SlateCollectionMerge::merge({a}, {{"x1", "B", t10}}, {}, {}).front().name, "B");
    EXPECT_EQ(SlateCollectionMerge::merge({a}, {{"x1", "B", t10 - 1s}}, {}, {}).front().name, "A");
    // "p" is named in both id sets and does not appear, so only the local collection is left.
    EXPECT_EQ(SlateCollectionMerge::merge({a}, {{"p", "P", t10}}, {"P"}, {"p"}).size(), 1u);
    EXPECT_TRUE(SlateCollectionMerge::merge({a}, {}, {"X1"}, {}).empty());

    const Date ten = t10, nine = t10 - 1h, nineThirty = t10 - 30min;
    const SlateNoteMeta local{"N", std::nullopt, SlateNoteMeta::epoch, true, ten, false, SlateNoteMeta::epoch};
    const SlateNoteMeta remote{"n", std::string("C1"), nine, false, nine, true, nineThirty};
    // Each fact follows its own stamp. The collection comes from the remote side (an hour before
    // t10 against the epoch), the pin from the local side (t10 against an hour before), and the
    // archive flag from the remote side again. One stamp for the whole row would lose one side's
    // change.
    const auto merged = SlateMetaMerge::merge({local}, {remote});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0], (SlateNoteMeta{"n", std::string("c1"), nine, true, ten, true, nineThirty}));
    // Equal stamps: the remote value; an absent collection wins like any value.
    const SlateNoteMeta filed{"n", std::string("c"), ten, false, ten, false, ten};
    const SlateNoteMeta unfiled{"n", std::nullopt, ten, false, ten, false, ten};
    EXPECT_EQ(SlateMetaMerge::merge({filed}, {unfiled}).front().collectionID, std::nullopt);
    EXPECT_TRUE(SlateMetaMerge::merge({}, {}).empty());
}

TEST(SlateTables, RowsReadersFingerprintsAndBatches) {
    // One second after the epoch is far from the other dates, so a value filled in from now is
    // easy to tell.
    const Date now = Date{} + 1s;
    const auto read = SupabaseSync::slateNote(Json::parse(R"({"id":"N1","text":"t"})"), now);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->titleSource, "manual");
    EXPECT_EQ(read->origin, "manual");
    EXPECT_EQ(read->createdAt, now);
    EXPECT_EQ(SupabaseSync::slateRow(note("a", t10)).size(), 9u);
    // The fraction becomes 89 + 250 = 339 ms and must come back exactly.
    EXPECT_EQ(SupabaseSync::slateNote(SupabaseSync::slateRow(note("a", t10 + 250ms)), now), note("a", t10 + 250ms));
    EXPECT_FALSE(SupabaseSync::slateCollection(Json::parse(R"({"name":"x"})"), now));
    EXPECT_EQ(SupabaseSync::slateCollection(Json::parse(R"({"id":"c"})"), now), (SlateCollectionRecord{"c", "", now}));

    // Metadata has no tombstones: the deleted flag does not stop the row from being read. Missing
    // stamps become now.
    const auto meta = SupabaseSync::slateMeta(Json::parse(R"({"note_id":"N","deleted":true,"pinned":true})"), now);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->pinnedModifiedAt, now);
    EXPECT_EQ(meta->collectionID, std::nullopt);
    const SlateNoteMeta upper{"NOTE", std::string("COLL"), t10, true, t10, false, SlateNoteMeta::epoch};
    const auto metaRow = SupabaseSync::slateMetaRow(upper);
    EXPECT_EQ(metaRow.size(), 7u);
    EXPECT_EQ(metaRow["note_id"], "note");
    EXPECT_EQ(metaRow["collection_id"], "coll");
    // An epoch stamp is written out like any other date instead of being left out.
    EXPECT_EQ(metaRow["archived_modified_at"], "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(SupabaseSync::slateMetaRow({"n", std::nullopt, t10, false, t10, false, t10})["collection_id"], nullptr);
    // The fingerprint takes the collection as stored.
    auto lower = upper;
    lower.collectionID = "coll";
    // Both spellings give the same row, since the row lower-cases the collection, but not the same
    // fingerprint.
    EXPECT_NE(SupabaseSync::slateMetaFingerprint(upper), SupabaseSync::slateMetaFingerprint(lower));
    // "manual" adds no field; any other source does.
    EXPECT_EQ(SupabaseSync::slateRowFingerprint(note("a", t10)),
              RowFingerprint().mix("Title").mix("Body — ünïcode").mix("dictated").mixBool(false).mixDate(t10).mixDate(t10).hex());
    EXPECT_NE(SupabaseSync::slateRowFingerprint(note("a", t10, "Title", "auto")), SupabaseSync::slateRowFingerprint(note("a", t10)));

    auto tokens = std::make_shared<test::FakeTokens>();
    auto http = std::make_shared<test::ScriptedHttpClient>([](const HttpRequest&) { return reply(201, ""); });
    ManualClock clock;
    SupabaseSync sync({"https://backend.test", "anon"}, tokens, http, clock);
    std::vector<SlateNoteRecord> notes;
    // One note more than two full batches of 500, so the last request carries a single row.
    for (int i = 0; i < 1001; ++i) notes.push_back(note("id-" + std::to_string(i), t10));
    const auto map = sync.pushSlateNotes(notes, {});
    std::vector<std::size_t> sizes;
    for (const auto& request : http->requests()) sizes.push_back(Json::parse(*request.body).size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 1}));
    // The count below stays at 3, because the returned map already matches each note.
    EXPECT_EQ(sync.pushSlateNotes(notes, map), map);
    EXPECT_EQ(http->requests().size(), 3u);
    sync.deleteSlateNote("ABC");
    sync.deleteSlateCollection("DEF");
    // Requests 0 to 2 were the batches, so the two deletions are numbers 3 and 4.
    EXPECT_EQ(Json::parse(*http->requests()[3].body), Json::parse(R"([{"id":"abc","deleted":true}])"));
    // Collections are matched on user and id together, so the same id under two users does not
    // collide.
    EXPECT_EQ(http->requests()[4].url, "https://backend.test/rest/v1/slate_collections?on_conflict=user_id,id");
    EXPECT_EQ(Json::parse(*http->requests()[4].body), Json::parse(R"([{"id":"def","deleted":true}])"));
    const auto metaMap = sync.pushSlateNoteMeta({upper}, {});
    // The map is keyed by the lower-case id, while the fingerprint still takes the collection as
    // "COLL".
    EXPECT_EQ(metaMap, (SupabaseSync::Fingerprints{{"note", SupabaseSync::slateMetaFingerprint(upper)}}));
    EXPECT_EQ(http->requests().back().url, "https://backend.test/rest/v1/slate_note_meta?on_conflict=user_id,note_id");
}

TEST(SlateTables, PythonRecomputesFingerprintsFromOurRows) {
    // The second note covers an empty title, a source that adds a field to the fingerprint, and a
    // fraction that passes into the next second: 89 + 1500 ms.
    std::vector<SlateNoteRecord> notes = {note("a", t10 + 1s), note("b", t10 + 1500ms, "", "auto")};
    notes[1].pinned = true;
    std::vector<SlateNoteMeta> metas = {{"n1", std::string("C"), t10, true, t10 + 2s, false, SlateNoteMeta::epoch},
                                        {"n2", std::nullopt, SlateNoteMeta::epoch, false, t10, true, t10}};
    std::vector<SlateCollectionRecord> collections = {{"c", "Zoë's ideas", t10}};
    Json input = {{"notes", Json::array()}, {"metas", Json::array()}, {"collections", Json::array()}};
    // One fingerprint per line in the order notes, collections, metadata. The Python loops must
    // print in this same order, as the two texts are compared whole.
    std::string ours;
    for (const auto& n : notes) {
        input["notes"].push_back(SupabaseSync::slateRow(n));
        ours += SupabaseSync::slateRowFingerprint(n) + "\n";
    }
    for (const auto& c : collections) {
        input["collections"].push_back(SupabaseSync::slateCollectionRow(c));
        ours += SupabaseSync::slateCollectionFingerprint(c) + "\n";
    }
    for (auto m : metas) {
        // Python has only the row to work from, so the record must hold the lower-case id before
        // its fingerprint is taken; "C" would give a different one.
        m.collectionID = m.collectionID ? std::optional<std::string>("c") : std::nullopt; // rows carry it lower-cased
        input["metas"].push_back(SupabaseSync::slateMetaRow(m));
        ours += SupabaseSync::slateMetaFingerprint(m) + "\n";
    }
    const auto python = test::runRowChecker(R"(
b = lambda v: '1' if v else '0'
for n in data['notes']:
    assert len(n) == 9
    fields = [n['title']] + ([n['title_source']] if n['title_source'] != 'manual' else []) + \
             [n['text'], n['origin'], b(n['pinned']), seconds(n['created_at'], 3), seconds(n['modified_at'], 3)]
    print(fnv(fields))
for c in data['collections']:
    assert set(c) == {'id', 'name', 'modified_at', 'deleted'}
    print(fnv([c['name'], seconds(c['modified_at'], 3)]))
for m in data['metas']:
    assert len(m) == 7 and 'user_id' not in m
    print(fnv([m['collection_id'] or '', seconds(m['collection_modified_at'], 3), b(m['pinned']),
               seconds(m['pinned_modified_at'], 3), b(m['archived']), seconds(m['archived_modified_at'], 3)]))
)",
                                            input.dump());
    EXPECT_EQ(ours, python);
}

// Two clients signed in as the same user, each with its own session manager, so whatever the
// second one reads has passed through the backend.
class SlateWireTest : public ::testing::Test {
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
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend,
                               auth,
                               {{"slate_notes", "id"}, {"slate_collections", "id"}, {"slate_note_meta", "note_id"}}};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    ManualClock clock;
    std::vector<std::shared_ptr<SessionManager>> managers;
    std::unique_ptr<SupabaseSync> first, second;
};

TEST_F(SlateWireTest, NotesCollectionsAndMetadataTravelBetweenClients) {
    std::vector<SlateNoteRecord> notes;
    for (int i = 0; i < 7; ++i) notes.push_back(note("note-" + std::to_string(i), t10 + std::chrono::seconds(i)));
    const std::vector<SlateCollectionRecord> collections = {{"c1", "Work", t10}, {"c2", "Ideas", t10 + 1s}};
    const std::vector<SlateNoteMeta> metas = {{"note-1", std::string("c1"), t10, true, t10, false, SlateNoteMeta::epoch}};
    const auto noteMap = first->pushSlateNotes(notes, {});
    const auto collectionMap = first->pushSlateCollections(collections, {});
    const auto metaMap = first->pushSlateNoteMeta(metas, {});

    // Without a watermark the pull returns everything.
    const auto pulledNotes = second->pullSlateDelta(std::nullopt);
    EXPECT_EQ(pulledNotes.notes, notes);
    // Seeding the pulled notes against themselves gives the very map the first client got from its
    // push, so the second client could go on from it without sending them again.
    EXPECT_EQ(SupabaseSync::seededSlateFingerprints(pulledNotes.notes, pulledNotes.notes), noteMap);
    const auto pulledCollections = second->pullSlateCollectionsDelta(std::nullopt);
    EXPECT_EQ(pulledCollections.collections, collections);
    const auto pulledMetas = second->pullSlateMetaDelta(std::nullopt);
    EXPECT_EQ(pulledMetas.metas, metas);

    // Cleared so that the check below sees only the three repeated pushes, which must cause no
    // request at all.
    backend.clearRequests();
    first->pushSlateNotes(notes, noteMap);
    first->pushSlateCollections(collections, collectionMap);
    first->pushSlateNoteMeta(metas, metaMap);
    EXPECT_TRUE(backend.requests().empty());

    first->deleteSlateNote("NOTE-2");
    first->deleteSlateCollection("C2");
    // Written straight into the backend, to get a metadata row that carries a deleted flag.
    rest.write("slate_note_meta", "user-1", {{"note_id", "note-1"}, {"deleted", true}, {"archived", true}});
    // From the watermark on, the deleted note arrives as a bare id and not as a note.
    EXPECT_EQ(second->pullSlateDelta(pulledNotes.watermark).deletedIDs, std::vector<std::string>{"note-2"});
    EXPECT_EQ(second->pullSlateCollectionsDelta(pulledCollections.watermark).deletedIDs, std::vector<std::string>{"c2"});
    const auto metaAfter = second->pullSlateMetaDelta(pulledMetas.watermark);
    ASSERT_EQ(metaAfter.metas.size(), 1u); // no tombstones in metadata: the row is read
    EXPECT_TRUE(metaAfter.metas[0].archived);

    rest.failWrite("slate_notes", 1, test::ScriptedResponse::json(500, "{}"));
    std::vector<SlateNoteRecord> many;
    for (int i = 0; i < 600; ++i) many.push_back(note("m-" + std::to_string(i), t10));
    EXPECT_THROW(first->pushSlateNotes(many, {}), ScrivetError);
    // The 600 notes go out as 500 and 100, and the second batch fails. The 7 earlier rows, with
    // the tombstone of note-2 among them, and the 500 already stored make 507: a failed push does
    // not undo its earlier batches.
    EXPECT_EQ(rest.rows("slate_notes", "user-1").size(), 507u);
}

} // namespace
} // namespace scrivet
