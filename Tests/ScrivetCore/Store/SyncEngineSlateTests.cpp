// The Slate tables (notes, collections, note organisation) synced by the engine against the loopback
// test backend: devices of one account converge to the server's rows, deletions survive refusals and
// restarts, unchanged passes send nothing, and debounced pushes end with the engine.

#include "ScrivetCore/Store/FakeSlateStore.hpp"
#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tuple>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testsupport::TemporaryDirectory;

// Puts one or two devices, each with its own engine, defaults and fake Slate store, on one test
// server and one manual clock. A local change in an attached store reaches the engine, which sends
// it after the push delay, while a full pass pulls and merges the server's rows. The helpers turn
// a store's contents and the server's live rows into maps of the same shape, so a test makes
// changes, advances the clock, runs passes and compares the maps. The last two tests call the
// fingerprint functions directly, with no device or server.
constexpr const char* notesTable = "slate_notes";
constexpr const char* collectionsTable = "slate_collections";
constexpr const char* metaTable = "slate_note_meta";

// A device of the account with a Slate store attached to its engine.
struct SlateDevice {
    // The engine exists once the device is built, so the store can be attached in the body. Engine
    // and test share the store, and changes made through it afterwards are the ones the engine
    // hears of.
    SlateDevice(test::SyncTestBackend& server, ManualClock& clock, std::filesystem::path folder)
        : device(server, clock, std::move(folder)), slate(std::make_shared<test::FakeSlateStore>(clock)) {
        device.engine->attachSlate(slate);
    }
    // The full pull-and-merge of a session start.
    void fullPass() {
        device.engine->startInitialPull();
        device.settle();
    }
    // A new engine, as the next session on this machine builds it.
    void restartEngine() {
        // The new engine starts without a store and has to be given the same one again. What it
        // knows of earlier pushes and deletions comes from the device's user defaults.
        device.createEngine();
        device.engine->attachSlate(slate);
    }
    SyncEngine& engine() { return *device.engine; }

    // Declared before the store, so it is built first and destroyed last.
    test::SyncDevice device;
    std::shared_ptr<test::FakeSlateStore> slate;
};

using NoteRows = std::map<std::string, std::pair<std::string, std::string>>; // id → (title, text)
using CollectionRows = std::map<std::string, std::string>;                   // id → name
using MetaRows = std::map<std::string, std::tuple<std::string, bool, bool>>;  // note → (collection, pinned, archived)

// Keyed by id, so the order in which a store or the server lists its notes does not affect a
// comparison.
NoteRows notesOf(const test::FakeSlateStore& slate) {
    NoteRows rows;
    for (const auto& note : slate.syncRecords()) rows[note.id] = {note.title, note.text};
    return rows;
}
CollectionRows collectionsOf(const test::FakeSlateStore& slate) {
    CollectionRows rows;
    // A device may hold a collection id in another case than the server, which has it in lower
    // case, so ids are lowered before they are compared.
    for (const auto& collection : slate.collections()) rows[Text::lowercased(collection.id)] = collection.name;
    return rows;
}
// A note without a collection gets an empty string, the same value serverMeta() gives for a null
// collection_id.
MetaRows metaOf(const test::FakeSlateStore& slate) {
    MetaRows rows;
    for (const auto& [id, meta] : slate.meta())
        rows[id] = {Text::lowercased(meta.collectionID.value_or("")), meta.pinned, meta.archived};
    return rows;
}

class SyncEngineSlateTest : public test::SyncEngineFixture {
protected:
    // Leaves out tombstones, and counts a row without a deleted field as live. A deleted row and
    // one that never existed therefore look alike here; row() tells them apart.
    std::vector<nlohmann::json> live(const char* table) const {
        std::vector<nlohmann::json> rows;
        for (auto& row : server.rest.rows(table, test::SyncTestBackend::userId))
            if (!row.value("deleted", false)) rows.push_back(std::move(row));
        return rows;
    }
    // Finds tombstones as well as live rows. The result is empty when the id is unknown, so the
    // tests that dereference it rely on the row being there. The id must be given in the server's
    // lower case.
    std::optional<nlohmann::json> row(const char* table, const char* key, const std::string& id) const {
        for (auto& candidate : server.rest.rows(table, test::SyncTestBackend::userId))
            if (candidate.value(key, "") == id) return candidate;
        return std::nullopt;
    }
    // A missing column, or one that is not a string, throws and so fails the test instead of
    // passing as an empty value.
    NoteRows serverNotes() const {
        NoteRows rows;
        for (const auto& r : live(notesTable))
            rows[r.at("id").get<std::string>()] = {r.at("title").get<std::string>(), r.at("text").get<std::string>()};
        return rows;
    }
    CollectionRows serverCollections() const {
        CollectionRows rows;
        for (const auto& r : live(collectionsTable)) rows[r.at("id").get<std::string>()] = r.at("name").get<std::string>();
        return rows;
    }
    MetaRows serverMeta() const {
        MetaRows rows;
        for (const auto& r : live(metaTable)) {
            const auto& collection = r.at("collection_id");
            rows[r.at("note_id").get<std::string>()] = {collection.is_string() ? collection.get<std::string>() : "",
                                                        r.at("pinned").get<bool>(), r.at("archived").get<bool>()};
        }
        return rows;
    }
    // Counts requests, not rows: two notes sent in one push add 1.
    std::size_t upserts() const {
        return server.count("POST", "/rest/v1/slate_notes") + server.count("POST", "/rest/v1/slate_collections") +
               server.count("POST", "/rest/v1/slate_note_meta");
    }
    // Moves the shared clock and lets every device run what came due.
    void advance(std::initializer_list<SlateDevice*> devices, Duration by) {
        // The clock moves once for all devices, which then run in the order listed, so with {&a,
        // &b} the pushes of a reach the server before those of b.
        clock.advance(by);
        for (auto* device : devices) device->device.settle();
    }
    // A later moment for the next local change, so that stamps order the changes.
    void tick() { clock.advance(1s); }

};

TEST_F(SyncEngineSlateTest, NotesEditedRenamedAndDeletedOnTwoDevicesConvergeToTheServersRows) {
    SlateDevice a(server, clock, folder.path() / "a");
    SlateDevice b(server, clock, folder.path() / "b");
    const Uuid groceries = a.slate->create("Milk, eggs");
    const Uuid plumber = a.slate->create("Call the plumber");
    const Uuid draft = a.slate->create("Old draft");
    advance({&a, &b}, SyncEngine::slatePushDelay);
    ASSERT_EQ(serverNotes().size(), 3u);
    b.fullPass();
    EXPECT_EQ(notesOf(*b.slate), serverNotes());

    tick();
    // The three changes touch different notes and come from both devices, so neither store alone
    // holds the final state and each must take over the other's work.
    b.slate->edit(groceries, "Milk, eggs, Zoë's bread");
    tick();
    a.slate->rename(plumber, "Plumber");
    tick();
    b.slate->remove(draft);
    advance({&a, &b}, SyncEngine::slatePushDelay);
    // Both devices have pushed by now. Each pass brings in what the other sent.
    a.fullPass();
    b.fullPass();

    // The groceries note was never renamed, so its title stays empty; the plumber note keeps its
    // text under the new title.
    const NoteRows expected{{groceries.lowercaseString(), {"", "Milk, eggs, Zoë's bread"}},
                            {plumber.lowercaseString(), {"Plumber", "Call the plumber"}}};
    EXPECT_EQ(serverNotes(), expected);
    EXPECT_EQ(notesOf(*a.slate), expected);
    EXPECT_EQ(notesOf(*b.slate), expected);
    // A deletion stays on the server as a row marked deleted, which is how the other device learns
    // of it.
    EXPECT_TRUE(row(notesTable, "id", draft.lowercaseString())->at("deleted").get<bool>());
    EXPECT_TRUE(b.engine().slatePendingDeletes().empty());
}

TEST_F(SyncEngineSlateTest, OrganisationEditedOnTwoDevicesConvergesToTheServersRows) {
    SlateDevice a(server, clock, folder.path() / "a");
    SlateDevice b(server, clock, folder.path() / "b");
    const std::string work = a.slate->addCollection("Work");
    const std::string home = a.slate->addCollection("Home");
    const Uuid note = a.slate->create("Quarterly report");
    a.slate->file(note, work);
    a.slate->pin(note, true);
    advance({&a, &b}, SyncEngine::slatePushDelay);
    b.fullPass();
    ASSERT_EQ(collectionsOf(*b.slate), serverCollections());
    ASSERT_EQ(metaOf(*b.slate), serverMeta());

    // Each device changes a different fact of the same note's organisation.
    tick();
    // Uses the lower-case id, the form in which the collection reached this device through the
    // server.
    b.slate->renameCollection(Text::lowercased(work), "Office");
    tick();
    a.slate->deleteCollection(home);
    tick();
    b.slate->archive(note, true);
    tick();
    a.slate->pin(note, false);
    advance({&a, &b}, SyncEngine::slatePushDelay);
    a.fullPass();
    b.fullPass();

    const CollectionRows collections{{Text::lowercased(work), "Office"}};
    // Reads as collection, not pinned, archived. The unpinning on a is later than the archiving on
    // b, so if the newer row replaced the older one whole, the archived flag would be lost. Both
    // survive because each fact is merged on its own.
    const MetaRows meta{{note.lowercaseString(), {Text::lowercased(work), false, true}}};
    EXPECT_EQ(serverCollections(), collections);
    EXPECT_EQ(collectionsOf(*a.slate), collections);
    EXPECT_EQ(collectionsOf(*b.slate), collections);
    EXPECT_EQ(serverMeta(), meta);
    EXPECT_EQ(metaOf(*a.slate), meta);
    EXPECT_EQ(metaOf(*b.slate), meta);
    EXPECT_TRUE(a.engine().slateCollectionsPendingDeletes().empty());
}

TEST_F(SyncEngineSlateTest, AFailedCollectionsStepDoesNotStopTheOrganisationStep) {
    SlateDevice a(server, clock, folder.path() / "a");
    SlateDevice b(server, clock, folder.path() / "b");
    const std::string work = a.slate->addCollection("Work");
    const Uuid note = a.slate->create("Agenda");
    a.slate->file(note, work);
    a.slate->pin(note, true);
    advance({&a, &b}, SyncEngine::slatePushDelay);

    // Fails only the pull of the collections; notes and organisation are still answered.
    server.backend.route("GET", "/rest/v1/slate_collections", test::ScriptedResponse{.status = 503});
    b.fullPass();
    EXPECT_TRUE(collectionsOf(*b.slate).empty());
    // The organisation is merged even though it names a collection this device does not have yet.
    EXPECT_EQ(metaOf(*b.slate), serverMeta());
    // No watermark may be stored for a failed pull, or the next one would ask only for newer rows
    // and miss these.
    EXPECT_FALSE(b.device.defaults.contains(SyncEngine::slateCollectionsWatermarkKeyFor(std::string("user-1"))));

    // A refused collections push still lets the organisation out, and goes out itself next time.
    server.rest.failWrite(collectionsTable, 0, {.status = 503});
    tick();
    a.slate->renameCollection(work, "Office");
    a.slate->pin(note, false);
    advance({&a, &b}, SyncEngine::slatePushDelay);
    // The rename was refused while the unpinning of the same push went through.
    EXPECT_EQ(serverCollections().at(Text::lowercased(work)), "Work");
    EXPECT_FALSE(std::get<1>(serverMeta().at(note.lowercaseString())));
    tick();
    // Archiving touches only the note's organisation, yet its push carries the rename too. That
    // works only if the refused name was not recorded as sent.
    a.slate->archive(note, true);
    advance({&a, &b}, SyncEngine::slatePushDelay);
    EXPECT_EQ(serverCollections().at(Text::lowercased(work)), "Office");
}

TEST_F(SyncEngineSlateTest, RefusedTombstonesStayPendingAndTheDeletedRowsNeverReturn) {
    SlateDevice a(server, clock, folder.path() / "a");
    SlateDevice b(server, clock, folder.path() / "b");
    const Uuid note = a.slate->create("Secret plan");
    const Uuid other = a.slate->create("Shopping");
    const std::string collection = a.slate->addCollection("Trips");
    advance({&a, &b}, SyncEngine::slatePushDelay);
    b.fullPass();
    ASSERT_NE(b.slate->find(note), nullptr);

    // Set after the first sync, so the refusals meet the tombstones and not the rows' first
    // upload.
    server.rest.failWrite(notesTable, 0, {.status = 503});
    server.rest.failWrite(collectionsTable, 0, {.status = 503});
    a.slate->remove(note);
    a.slate->deleteCollection(collection);
    // Settles without moving the clock: the ids must be pending as soon as the deletions have been
    // handled, with no push delay.
    a.device.settle();

    // Kept in memory and in the user defaults, in lower case; the server still has both rows.
    const std::set<std::string> notes{note.lowercaseString()};
    const std::set<std::string> collections{Text::lowercased(collection)};
    EXPECT_EQ(a.engine().slatePendingDeletes(), notes);
    EXPECT_EQ(a.engine().slateCollectionsPendingDeletes(), collections);
    EXPECT_EQ(a.device.defaults.stringArray(SyncEngine::slatePendingDeletesKey),
              std::vector<std::string>(notes.begin(), notes.end()));
    EXPECT_EQ(a.device.defaults.stringArray(SyncEngine::slateCollectionsPendingDeletesKey),
              std::vector<std::string>(collections.begin(), collections.end()));
    // Both notes still count as live on the server, which makes the next pull a real test of the
    // pending ids.
    EXPECT_EQ(serverNotes().size(), 2u);

    // A pull that still sees the rows live does not bring them back, nor does the next engine's.
    a.device.engine->pullMergeOnly([] {});
    a.device.settle();
    EXPECT_EQ(a.slate->find(note), nullptr);
    EXPECT_TRUE(collectionsOf(*a.slate).empty());
    // The sets below can come only from the user defaults, as the new engine has seen no deletion
    // itself.
    a.restartEngine();
    EXPECT_EQ(a.engine().slatePendingDeletes(), notes);
    EXPECT_EQ(a.engine().slateCollectionsPendingDeletes(), collections);

    // The next flushes (here the debounced pushes of the next local changes) send them again.
    tick();
    // Notes and organisation have separate debounced pushes. The edit sets off the one that
    // flushes note deletions, the pin the one that flushes collection deletions.
    a.slate->edit(other, "Shopping: bread");
    a.slate->pin(other, true);
    advance({&a, &b}, SyncEngine::slatePushDelay);
    EXPECT_TRUE(row(notesTable, "id", note.lowercaseString())->at("deleted").get<bool>());
    EXPECT_TRUE(row(collectionsTable, "id", Text::lowercased(collection))->at("deleted").get<bool>());
    EXPECT_TRUE(a.engine().slatePendingDeletes().empty());
    EXPECT_TRUE(a.engine().slateCollectionsPendingDeletes().empty());
    // Once sent, the stored value is an empty list, not a missing key.
    EXPECT_EQ(a.device.defaults.stringArray(SyncEngine::slatePendingDeletesKey), std::vector<std::string>{});
    EXPECT_EQ(a.device.defaults.stringArray(SyncEngine::slateCollectionsPendingDeletesKey),
              std::vector<std::string>{});

    // The other device drops them and pushes nothing that revives them; so do later passes.
    b.fullPass();
    // The order lets b take in the tombstones first, then gives a the chance to meet anything b
    // might have pushed, and b the same once more.
    a.fullPass();
    b.fullPass();
    for (auto* device : {&a, &b}) {
        EXPECT_EQ(device->slate->find(note), nullptr);
        EXPECT_TRUE(collectionsOf(*device->slate).empty());
        EXPECT_EQ(notesOf(*device->slate), serverNotes());
    }
    // Checked again after the passes, because an upsert from a device that still held the note
    // would have set deleted back to false.
    EXPECT_TRUE(row(notesTable, "id", note.lowercaseString())->at("deleted").get<bool>());
}

TEST_F(SyncEngineSlateTest, PassesWithNothingChangedSendNoUpsert) {
    SlateDevice a(server, clock, folder.path() / "a");
    SlateDevice b(server, clock, folder.path() / "b");
    const Uuid note = a.slate->create("Zoë's birthday: 12 May");
    a.slate->rename(note, "Birthday");
    a.slate->create("Ideas");
    const std::string collection = a.slate->addCollection("Family");
    a.slate->file(note, collection);
    advance({&a, &b}, SyncEngine::slatePushDelay);
    const std::size_t afterPush = upserts();
    // One request for each table: both notes travel together, then the collection, then the note's
    // organisation.
    ASSERT_EQ(afterPush, 3u);

    // Rows pulled from the server and merged unchanged are seeded, so nothing goes back.
    b.fullPass();
    a.fullPass();
    b.fullPass();
    EXPECT_EQ(upserts(), afterPush);
    EXPECT_EQ(b.slate->merges, 6); // three tables pulled in each of two passes
    // The next engine reads the fingerprints back from the user defaults.
    a.restartEngine();
    // Without the stored fingerprints every local row would look unsent, and this pass would
    // upload all three tables again.
    a.fullPass();
    EXPECT_EQ(upserts(), afterPush);

    // One changed note sends one upsert of the notes table alone.
    tick();
    b.slate->edit(note, "Zoë's birthday: 12 May, cake");
    // The pass pushes the edit itself; the clock has not moved since the change, so the debounced
    // push is not yet due.
    b.fullPass();
    // The first upload and this one. The total rises from 3 to 4, so the other two tables sent
    // nothing.
    EXPECT_EQ(server.count("POST", "/rest/v1/slate_notes"), 2u);
    EXPECT_EQ(upserts(), afterPush + 1);
}

TEST_F(SyncEngineSlateTest, DebouncedPushesRunOnceAfterTheLastChangeAndStopCancelsThem) {
    SlateDevice a(server, clock, folder.path() / "a");
    const Uuid note = a.slate->create("First line");
    advance({&a}, 500ms);
    // Half a second after the creation, this restarts the wait. At 1.0 s nothing has gone out, and
    // at 1.3 s, 800 ms after the edit, the push has run. Counted from the creation, it would have
    // been out by 0.8 s.
    a.slate->edit(note, "First line\nSecond line");
    a.slate->pin(note, true);
    advance({&a}, 500ms);
    EXPECT_EQ(upserts(), 0u);
    advance({&a}, 300ms);
    EXPECT_EQ(server.count("POST", "/rest/v1/slate_notes"), 1u);
    // The single push reads the note when it runs, so it carries the edited text and the first
    // version is never sent.
    EXPECT_EQ(serverNotes().at(note.lowercaseString()).second, "First line\nSecond line");
    EXPECT_EQ(server.count("POST", "/rest/v1/slate_note_meta"), 1u);

    const std::size_t before = upserts();
    tick();
    // Leaves both debounced pushes waiting, so stop() has one of each to cancel.
    a.slate->edit(note, "Changed before stop");
    a.slate->pin(note, false);
    a.engine().stop();
    // A deletion after stop() must not be noted as pending, neither in memory nor in the defaults.
    a.slate->remove(note);
    advance({&a}, 10s);
    EXPECT_EQ(upserts(), before);
    EXPECT_TRUE(a.engine().slatePendingDeletes().empty());
    // No value at all: the key was never written, unlike the empty list left behind once a
    // deletion has been sent.
    EXPECT_FALSE(a.device.defaults.stringArray(SyncEngine::slatePendingDeletesKey).has_value());
}

TEST_F(SyncEngineSlateTest, WithoutAStoreOnlyTheFlushesRun) {
    // A plain device, so no store is ever attached to its engine.
    test::SyncDevice device(server, clock, folder.path() / "bare");
    server.rest.write(notesTable, test::SyncTestBackend::userId,
                      {{"id", "4f1c2e7a-5b3d-4c8e-9a1f-2b3c4d5e6f70"}, {"text", "elsewhere"}, {"deleted", false}});
    // Both ids are given in upper case, while the rows looked up below have them in lower case.
    device.engine->tombstoneSlate(*Uuid::parse("0B0E5C7A-1D2E-4F3A-8B9C-0D1E2F3A4B5C"));
    device.engine->tombstoneSlateCollection("9C0FFEE0-AAAA-4BBB-8CCC-DDDDEEEEFFFF");
    // Flushing pending deletions needs only their ids, so the tombstones go out without a store.
    // Pulling and pushing need one and are skipped, both here and in the debounced pushes that
    // follow.
    device.engine->startInitialPull();
    device.settle();
    device.engine->pushSlateSoon();
    device.engine->pushSlateOrgSoon();
    device.advance(SyncEngine::slatePushDelay);

    for (const char* path : {"/rest/v1/slate_notes", "/rest/v1/slate_collections", "/rest/v1/slate_note_meta"})
        EXPECT_EQ(server.count("GET", path), 0u) << path;
    EXPECT_TRUE(row(notesTable, "id", "0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b5c")->at("deleted").get<bool>());
    EXPECT_TRUE(row(collectionsTable, "id", "9c0ffee0-aaaa-4bbb-8ccc-ddddeeeeffff")->at("deleted").get<bool>());
    EXPECT_TRUE(device.engine->slatePendingDeletes().empty());
    EXPECT_FALSE(device.engine->slatePullSince().has_value());
    // Fingerprints stay unwritten, since no pass had local rows to compare or pulled rows to seed.
    EXPECT_FALSE(device.defaults.contains(SyncEngine::slatePushFingerprintsKeyFor(std::string("user-1"))));
}

TEST_F(SyncEngineSlateTest, AnEmptyListPullsInFullDespiteAStoredWatermark) {
    SlateDevice a(server, clock, folder.path() / "a");
    const Uuid note = a.slate->create("Kept on the server");
    a.slate->pin(note, true);
    advance({&a}, SyncEngine::slatePushDelay);
    // Stores the watermarks that the rest of the test depends on; the two assertions below make
    // sure they are there.
    a.fullPass();
    const std::string owner = "user-1";
    ASSERT_TRUE(a.device.defaults.string(SyncEngine::slateWatermarkKeyFor(owner)).has_value());
    ASSERT_TRUE(a.device.defaults.string(SyncEngine::slateMetaWatermarkKeyFor(owner)).has_value());

    // A fresh store (say, wiped locally) pulls every row again rather than only newer ones.
    a.slate = std::make_shared<test::FakeSlateStore>(clock);
    a.engine().attachSlate(a.slate);
    // No start time means a full pull. The stored watermark is passed over because the attached
    // store is empty; with it the unchanged rows would count as already seen and never come back.
    EXPECT_FALSE(a.engine().slatePullSince().has_value());
    EXPECT_FALSE(a.engine().slateMetaPullSince().has_value());
    a.device.engine->pullMergeOnly([] {});
    a.device.settle();
    EXPECT_EQ(notesOf(*a.slate), serverNotes());
    EXPECT_EQ(metaOf(*a.slate), serverMeta());
}

// --- Fingerprints -----------------------------------------------------------------------------

Date at(double seconds) {
    // Fractions are kept as far as the tick of Date allows, and anything finer is cut toward zero.
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

TEST(SyncEngineSlateFingerprintTest, FingerprintsHashTheFieldsInTheirWireOrder) {
    // 64-bit FNV-1a over "abc", 0x1F, "1772366400.5", 0x1F, and over the organisation's six fields.
    EXPECT_EQ(SyncEngine::collectionFingerprint({"any-id", "abc", at(1772366400.5)}), "27026153d8e7b7b0");
    // All members but the note id are hashed: the collection and its time, the pinned flag and its
    // time, the archived flag and its time. The empty times check that a missing value has a fixed
    // form too.
    SlateNoteMeta meta{"note", "c1", {}, true, at(1772366400), false, {}};
    EXPECT_EQ(SyncEngine::metaFingerprint(meta), "fab5a38153d22b8c");
    // The id is not hashed; the backend client's pushes compute the same values.
    EXPECT_EQ(SyncEngine::collectionFingerprint({"other", "abc", at(1772366400.5)}), "27026153d8e7b7b0");
    // Both implementations have to agree, or a row sent by one would look changed to the other and
    // be sent again.
    EXPECT_EQ(SyncEngine::metaFingerprint(meta), SupabaseSync::slateMetaFingerprint(meta));
}

TEST(SyncEngineSlateFingerprintTest, SeedingKeepsPulledRecordsTheMergeLeftAsTheyCame) {
    // The id is in upper case on purpose, since the seeded map must use the lower-case form as its
    // key.
    const SlateCollectionRecord pulled{"ABC-1", "Work", at(100)};
    struct Case {
        const char* name;
        std::vector<SlateCollectionRecord> merged;
        bool seeded;
    };
    // In the third case "later" means later in the list, not in time: Office is stamped 200 and
    // Work 100, yet Work stands second and is compared, so the pulled record is seeded.
    const std::vector<Case> cases{
        {"same record, id in another case", {{"abc-1", "Work", at(100)}}, true},
        {"local copy won the merge", {{"abc-1", "Office", at(200)}}, false},
        {"the later of two merged records counts", {{"abc-1", "Office", at(200)}, {"ABC-1", "Work", at(100)}}, true},
        {"no merged record", {}, false},
    };
    for (const auto& c : cases) {
        // A fingerprint is seeded only when the merged record hashes like the pulled one. If the
        // local copy won, nothing is seeded, so it still counts as unsent and goes to the server.
        const auto seeded = SyncEngine::seededCollectionFingerprints({pulled}, c.merged);
        if (c.seeded) {
            EXPECT_EQ(seeded, (std::map<std::string, std::string>{{"abc-1", SyncEngine::collectionFingerprint(pulled)}}))
                << c.name;
        } else {
            EXPECT_TRUE(seeded.empty()) << c.name;
        }
    }
    const SlateNoteMeta pulledMeta{"NOTE-1", "c", at(5), true, at(6), false, at(7)};
    SlateNoteMeta lowered = pulledMeta;
    // Only the case of the id differs now. As the id is not hashed, both records have the same
    // fingerprint, stored under "note-1".
    lowered.noteID = "note-1";
    EXPECT_EQ(SyncEngine::seededMetaFingerprints({pulledMeta}, {lowered}),
              (std::map<std::string, std::string>{{"note-1", SyncEngine::metaFingerprint(pulledMeta)}}));
    // One flag is enough: the times are unchanged, but the hash differs, so the record is left to
    // be pushed.
    lowered.pinned = false;
    EXPECT_TRUE(SyncEngine::seededMetaFingerprints({pulledMeta}, {lowered}).empty());
}

} // namespace
} // namespace scrivet
