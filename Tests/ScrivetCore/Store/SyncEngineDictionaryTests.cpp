// The sync engine's dictionary table against the loopback test backend: deletions made durable before
// they are sent, the recently-deleted memory, the pull-merge, the fingerprinted push and pruning.

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include "ScrivetCore/Dictionary/DictionaryDeleteLedgerFile.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionUpkeep.hpp"
#include "ScrivetCore/Store/WeakSyncEngineBox.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using testsupport::TemporaryDirectory;
using namespace std::chrono_literals;

// The same table name is used to read stored rows back and to arm refusals with failWrite.
constexpr const char* table = "dictionary_entries";
// Rows on the backend are kept per user, and the ledger file is loaded for a user too, so both
// lookups have to pass this id.
const std::string owner = test::SyncTestBackend::userId;

// Records what the engine asks of the realtime context suppression.
class RecordingSuppression final : public SonioxContextSuppressionUpkeep {
public:
    // One set of ids per prune call, in call order, so back() is the engine's latest request.
    std::vector<std::set<std::string>> pruned;
    std::vector<std::string> affirmedKeys; // keys of the pulled entries handed over
    // Not recorded; reporting false tells the caller that nothing was cleared.
    bool clear(const EntryID&, Date) override { return false; }
    void prune(const std::optional<std::unordered_set<EntryID>>& valid, Date) override {
        std::set<std::string> ids;
        // A call without a valid set is recorded as an empty set, so the tests cannot tell it from
        // a call that keeps no ids.
        if (valid)
            for (const auto& id : *valid) ids.insert(id.raw);
        pruned.push_back(std::move(ids));
    }
    // The pulled entries' ids are kept in the order they arrive; the local dictionary passed
    // alongside is ignored.
    void clearAffirmed(const std::vector<DictionaryEntry>& remote, const UserDictionary&) override {
        for (const auto& entry : remote) affirmedKeys.push_back(entry.id().raw);
    }
    void wipe() override {}
};

// Devices made here share one server and one clock but keep separate folders, so two names act as
// two machines on one account. Nothing runs by real time: a test changes a store, moves the clock
// or calls settle() to let scheduled work finish, then compares the store, the ledger on disk and
// the server rows.
class SyncEngineDictionaryTest : public test::SyncEngineFixture {
protected:
    // Reusing a name would share a folder, and with it the saved state. The rename wiring belongs
    // to the current engine, so the restart test calls it again after createEngine().
    std::unique_ptr<test::SyncDevice> device(const std::string& name) {
        auto made = std::make_unique<test::SyncDevice>(server, clock, folder.path() / name);
        test::wireDictionaryRenames(*made);
        return made;
    }
    // Moves the clock by exactly the debounce delay, so the sync asked for runs before the call
    // returns. Adding two terms therefore makes two separate syncs, not one batch.
    static void add(test::SyncDevice& device, const std::string& term) {
        device.store->addManualTerm(term, {}, false);
        device.engine->pushDictionarySoon();
        device.advance(SyncEngine::dictionaryPushDelay);
    }
    // The lookup goes through the id, which is lower-cased: "Kubectl" is found under
    // "term:kubectl".
    static bool has(const test::SyncDevice& device, const std::string& term) {
        return device.store->dictionary.value()[EntryID::forTerm(term)].has_value();
    }
    // Tombstones are returned as well, so a result alone does not mean that the entry is live.
    std::optional<nlohmann::json> row(const std::string& term) const {
        for (const auto& stored : server.rest.rows(table, owner))
            if (stored.value("entry_key", "") == EntryID::forTerm(term).raw) return stored;
        return std::nullopt;
    }
    // False covers both a live row and no row at all. Where the difference matters, a test asserts
    // row() first.
    bool deletedOnServer(const std::string& term) const {
        auto stored = row(term);
        return stored && stored->value("deleted", false);
    }
    // Rows sent as live entries (tombstones not counted).
    std::size_t upsertedRows() const {
        // Adds up rows, not requests, over the whole request log: one POST with two live entries
        // counts 2. Requests from different devices are counted together, and so are refused ones.
        // A row without a "deleted" field counts as live.
        std::size_t rows = 0;
        for (const auto& request : server.backend.requests()) {
            if (request.method != "POST" || request.path != "/rest/v1/dictionary_entries") continue;
            for (const auto& sent : nlohmann::json::parse(request.body))
                rows += !sent.value("deleted", false);
        }
        return rows;
    }
    // A file that cannot be read gives an empty string, so a test comparing two readings first
    // checks that the content is really there.
    static std::string fileBytes(const std::filesystem::path& file) { return AtomicFile::read(file).value_or(""); }
    // The dictionary lies beside the ledger, so its path is derived from the ledger's folder.
    static std::filesystem::path dictionaryFile(const test::SyncDevice& device) {
        return device.store->dictionaryDeleteLedgerURL().parent_path() / "dictionary.json";
    }
    // Reads the file itself rather than asking the engine, which shows what a later engine would
    // find after a restart.
    static std::vector<std::string> ledger(const test::SyncDevice& device) {
        return DictionaryDeleteLedgerFile::load(device.store->dictionaryDeleteLedgerURL(), owner);
    }
    // A ledger that cannot be replaced: a folder with content where the file belongs.
    static void breakLedger(const test::SyncDevice& device) {
        const auto path = device.store->dictionaryDeleteLedgerURL();
        // The file has to go first, because a directory cannot be created under the name of an
        // existing regular file.
        std::filesystem::remove(path);
        std::filesystem::create_directories(path / "blocker");
    }
    // Builds an entry that pruning takes: learned rather than manual, created 400 days ago and
    // last seen 200 days ago. It is put into the dictionary directly, since addManualTerm would
    // not give it this provenance or these dates.
    static DictionaryEntry staleLearned(const std::string& term, Date now) {
        DictionaryEntry::Fields fields;
        fields.canonical = term;
        fields.provenance = EntryProvenance::learned;
        fields.createdAt = now - std::chrono::hours(24 * 400);
        fields.lastSeenAt = now - std::chrono::hours(24 * 200);
        return DictionaryEntry(std::move(fields));
    }
};

// Runs the same stale entry through three flights. Pruning after a failed or skipped flight would
// act on a dictionary that had not been brought up to date with the account, so the entry has to
// survive both of those.
TEST_F(SyncEngineDictionaryTest, PruningRunsOnlyAfterADictionaryFlightThatRanAndSucceeded) {
    enum class Flight { succeeded, pullFailed, alreadyRunning };
    for (Flight flight : {Flight::succeeded, Flight::pullFailed, Flight::alreadyRunning}) {
        SCOPED_TRACE(static_cast<int>(flight));
        // A backend of its own for each case keeps the scripted 503 from reaching the next one.
        test::SyncTestBackend backend;
        test::SyncDevice one(backend, clock, folder.path() / ("prune" + std::to_string(static_cast<int>(flight))));
        // The store hands out a value, so the changed copy has to be set back before the engine
        // can see it.
        auto dictionary = one.store->dictionary.value();
        dictionary.upsert(staleLearned("Kubectl", clock.now()));
        one.store->dictionary.set(std::move(dictionary));
        if (flight == Flight::pullFailed)
            backend.backend.route("GET", "/rest/v1/dictionary_entries", test::ScriptedResponse::json(503, "{}"));
        // Starts a flight first and does not settle, so the one pullAndMerge asks for finds
        // another in progress.
        if (flight == Flight::alreadyRunning) one.engine->runDictionaryFlight({});
        bool ended = false;
        one.engine->pullAndMerge([&] { ended = true; });
        one.settle();
        // The completion runs in all three cases; a caller waiting for it must not hang because
        // the pull failed or the flight was skipped.
        EXPECT_TRUE(ended);

        const bool pruned = flight == Flight::succeeded;
        EXPECT_EQ(has(one, "Kubectl"), !pruned);
        if (pruned) {
            // Pruned like a deletion: tombstoned, the ledger emptied once the server took it.
            std::optional<nlohmann::json> stored;
            // The fixture's row() reads the shared server, so this case's own backend is searched
            // here.
            for (const auto& r : backend.rest.rows(table, owner))
                if (r.value("entry_key", "") == "term:kubectl") stored = r;
            ASSERT_TRUE(stored);
            EXPECT_TRUE(stored->value("deleted", false));
            EXPECT_TRUE(one.engine->pendingDeletes().empty());
            EXPECT_EQ(fileBytes(dictionaryFile(one)).find("Kubectl"), std::string::npos);
        }
        one.shutDown();
    }
}

// Follows a push that the server rejects as a whole: it is logged, pruning still runs, and the
// unsent row goes out with the flush that pruning causes.
TEST_F(SyncEngineDictionaryTest, ARefusedPushIsLoggedStillCountsAsASyncAndIsSentAgain) {
    auto sink = std::make_shared<MemoryLogSink>();
    Log::addSink(sink);
    auto one = device("one");
    auto dictionary = one->store->dictionary.value();
    // The stale entry and the manual term below are both missing on the server, so the first push
    // carries two rows. That is the rows=2 expected in the log message.
    dictionary.upsert(staleLearned("Kubectl", clock.now()));
    one->store->dictionary.set(std::move(dictionary));
    one->store->addManualTerm("Zoë Quinn", {}, false);
    // Index 0 refuses the next write to the table, once; the write after it is accepted, which
    // lets the later flush succeed.
    server.rest.failWrite(table, 0, test::ScriptedResponse::json(400, R"({"code":"PGRST204"})"));
    one->engine->pullAndMerge([] {});
    one->settle();
    // Removed before the checks, so that a failing assertion cannot leave the sink attached for
    // other tests.
    Log::removeSink(sink);

    bool logged = false;
    // Only the start and the end of the message are compared, leaving the shape in between free.
    // The status comes from the response and the code from its JSON body.
    for (const auto& record : sink->records())
        logged |= record.level == LogLevel::error && record.category == "sync" &&
                  record.message.starts_with("dictionary push failed: shape=[") &&
                  record.message.ends_with("rows=2 status=400 code=PGRST204");
    EXPECT_TRUE(logged);
    EXPECT_FALSE(has(*one, "Kubectl")); // the sync still counted: pruning ran
    // The unpushed row went out with the next sync (the prune's flush).
    ASSERT_TRUE(row("Zoë Quinn"));
    EXPECT_FALSE(deletedOnServer("Zoë Quinn"));
}

// The first id is admitted at 0 s and the second at 119 s, when both are still remembered. At 120
// s the third is admitted: the first has reached the limit and is gone, while the second is 1 s
// old and stays.
TEST_F(SyncEngineDictionaryTest, RecentDeletionIsRememberedFor119SecondsButNot120) {
    auto one = device("one");
    one->engine->admitDictionaryDeletes({EntryID::forTerm("first")});
    one->advance(119s);
    ASSERT_TRUE(one->engine->admitDictionaryDeletes({EntryID::forTerm("second")}));
    EXPECT_EQ(one->engine->recentlyDeleted().size(), 2u);
    one->advance(1s);
    ASSERT_TRUE(one->engine->admitDictionaryDeletes({EntryID::forTerm("third")}));
    EXPECT_FALSE(one->engine->recentlyDeleted().contains("term:first"));
    EXPECT_TRUE(one->engine->recentlyDeleted().contains("term:second"));
    // The remembered time is the moment of admission on the shared clock.
    EXPECT_EQ(one->engine->recentlyDeleted().at("term:third"), clock.now());
}

// Two things decide whether a live server copy may return: the age of the deletion, and whether
// the copy was seen after it. At 119 s an older copy is held back and at 120 s it is let in. A
// copy last seen 5 s after the deletion returns at 30 s, although the deletion is still
// remembered.
TEST_F(SyncEngineDictionaryTest, AStaleServerCopyStaysOutWhileTheDeletionIsRemembered) {
    struct Case {
        const char* name;
        // Time from the deletion to the pull; the clock is moved by this much before the live row
        // is written.
        Duration ageAtPull;
        Duration copySeenAfterDeletion; // negative: the copy was last seen before the deletion
        bool returns;
    };
    for (const Case& c : {Case{"old copy at 119 s", 119s, -10s, false}, Case{"old copy at 120 s", 120s, -10s, true},
                          Case{"copy seen after the deletion", 30s, 5s, true}}) {
        SCOPED_TRACE(c.name);
        test::SyncTestBackend backend;
        test::SyncDevice one(backend, clock, folder.path() / c.name);
        one.store->addManualTerm("Zoë Quinn", {}, false);
        one.engine->startInitialPull();
        one.settle();
        // Taken before the removal, so the copy's last_seen_at can be placed exactly before or
        // after it.
        const Date deletedAt = clock.now();
        ASSERT_TRUE(one.engine->removeTerms({EntryID::forTerm("Zoë Quinn")}));
        one.settle();
        // A pending deletion would also keep the row out. With none left, the outcome depends on
        // the recently-deleted memory alone.
        ASSERT_TRUE(one.engine->pendingDeletes().empty()); // the tombstone is on the server

        // Another device brings the entry back as live.
        one.advance(c.ageAtPull);
        backend.rest.write(table, owner,
                           {{"entry_key", "term:zoë quinn"},
                            {"canonical", "Zoë Quinn"},
                            {"provenance", "manual"},
                            {"score", 1.0},
                            {"deleted", false},
                            {"last_seen_at", SupabaseSync::wireDate(deletedAt + c.copySeenAfterDeletion)}});
        bool ended = false;
        // Merges without asking for a push, so the pull's effect is seen by itself.
        one.engine->pullMergeOnly([&] { ended = true; });
        one.settle();
        // Without this check, a pull that never finished would look like a copy that was kept out.
        ASSERT_TRUE(ended);
        EXPECT_EQ(has(one, "Zoë Quinn"), c.returns);
        one.shutDown();
    }
}

// Admission writes the ledger before anything else may change. When that write fails, the deletion
// must leave the pending set, the memory, the dictionary and its file as they were; otherwise a
// deletion could take effect now and be forgotten at the next start.
TEST_F(SyncEngineDictionaryTest, AnUnwritableLedgerRefusesTheDeletionAndChangesNothing) {
    auto one = device("one");
    for (const char* term : {"Zoë Quinn", "Kubernetes", "Ada Lovelace"}) one->store->addManualTerm(term, {}, false);
    one->engine->startInitialPull();
    one->settle();
    // A deletion admitted earlier whose flush has not run yet.
    ASSERT_TRUE(one->engine->admitDictionaryDeletes({EntryID::forTerm("Ada Lovelace")}));
    // These snapshots are taken after the earlier admission, so they already contain its id.
    const auto pendingBefore = one->engine->pendingDeletes();
    const auto recentBefore = one->engine->recentlyDeleted();
    const auto dictionaryBefore = one->store->dictionary.value();
    const auto fileBefore = fileBytes(dictionaryFile(*one));
    // Makes sure the file was really read; two failed reads would compare equal as empty strings.
    ASSERT_NE(fileBefore.find("Kubernetes"), std::string::npos);

    breakLedger(*one);
    EXPECT_FALSE(one->engine->removeTerms({EntryID::forTerm("Zoë Quinn")}));
    EXPECT_FALSE(one->engine->admitDictionaryDeletes({EntryID::forTerm("Kubernetes")}));
    // A rename needs the old id's deletion admitted: refused too.
    EXPECT_FALSE(one->store->editTerm(EntryID::forTerm("Kubernetes"), "K8s", {}, false).has_value());

    EXPECT_EQ(one->engine->pendingDeletes(), pendingBefore);
    EXPECT_EQ(one->engine->recentlyDeleted(), recentBefore);
    EXPECT_TRUE(one->store->dictionary.value() == dictionaryBefore);
    EXPECT_EQ(fileBytes(dictionaryFile(*one)), fileBefore);

    // The earlier deletion's tombstone goes out, but the ledger cannot drop it: it stays pending.
    one->settle();
    EXPECT_TRUE(deletedOnServer("Ada Lovelace"));
    EXPECT_FALSE(deletedOnServer("Zoë Quinn"));
    EXPECT_FALSE(deletedOnServer("Kubernetes"));
    // An id leaves the pending set only together with its ledger entry. Dropping it from memory
    // alone would let the two disagree, and a restart would bring it back from the file.
    EXPECT_EQ(one->engine->pendingDeletes(), pendingBefore);
}

// The ledger carries a deletion over a restart until a tombstone is accepted. Up to then the
// pending id also holds back the live row that the server still has.
TEST_F(SyncEngineDictionaryTest, DeletionsSurviveARestartWhileTheServerRefusesWritesAndGoOutOnceItAnswers) {
    auto one = device("one");
    for (const char* term : {"Zoë Quinn", "Kubernetes"}) one->store->addManualTerm(term, {}, false);
    one->engine->startInitialPull();
    one->settle();
    ASSERT_TRUE(row("Zoë Quinn"));

    // Armed after the first sync, so the refused write is the tombstone and not the upload of the
    // two terms.
    server.rest.failWrite(table, 0, test::ScriptedResponse::json(503, R"({"message":"unavailable"})"));
    ASSERT_TRUE(one->engine->removeTerms({EntryID::forTerm("Zoë Quinn")}));
    one->settle();
    EXPECT_FALSE(deletedOnServer("Zoë Quinn"));
    EXPECT_EQ(ledger(*one), std::vector<std::string>{"term:zoë quinn"});
    EXPECT_FALSE(has(*one, "Zoë Quinn")); // the live server row does not bring it back

    // The process ends and starts again; the server still refuses the first write.
    one->shutDown();
    // Opens the same folder again, so the new engine knows of the deletion only through the
    // ledger.
    one->openStore();
    one->createEngine();
    test::wireDictionaryRenames(*one);
    // Checked before any sync: the pending ids are loaded when the engine is created.
    EXPECT_EQ(one->engine->pendingDeletes(), std::set<std::string>{"term:zoë quinn"});
    // Another device touches the live row, so the next delta carries it again.
    server.rest.write(table, owner, {{"entry_key", "term:zoë quinn"}, {"canonical", "Zoë Quinn"}, {"deleted", false}});
    // The earlier refusal was used up by the first flush, so it has to be armed again for the new
    // engine.
    server.rest.failWrite(table, 0, test::ScriptedResponse::json(503, R"({"message":"unavailable"})"));
    one->engine->startInitialPull();
    one->settle();
    EXPECT_FALSE(deletedOnServer("Zoë Quinn"));
    EXPECT_FALSE(has(*one, "Zoë Quinn"));
    // The pull did run and merge normally; just the pending id is held back.
    EXPECT_TRUE(has(*one, "Kubernetes"));

    // The server answers again: the next dictionary sync sends the tombstone.
    one->engine->pushDictionarySoon();
    one->advance(SyncEngine::dictionaryPushDelay);
    EXPECT_TRUE(deletedOnServer("Zoë Quinn"));
    EXPECT_TRUE(one->engine->pendingDeletes().empty());
    EXPECT_TRUE(ledger(*one).empty());
}

// Carries an edit, a rename and a deletion from one device to a second, sends an edit back the
// other way, and finally lets a third device start from nothing.
TEST_F(SyncEngineDictionaryTest, EditsRenamesAndDeletionsReachTheOtherDeviceAndNothingDeletedReturns) {
    auto one = device("one");
    auto two = device("two");
    for (const char* term : {"Zoë Quinn", "Kubernetes", "Ada Lovelace", "Grace Hopper"}) add(*one, term);
    two->engine->startInitialPull();
    two->settle();
    for (const char* term : {"Zoë Quinn", "Kubernetes", "Ada Lovelace", "Grace Hopper"}) EXPECT_TRUE(has(*two, term));

    // Gives the coming changes a later time than the entries the second device has already pulled.
    clock.advance(60s);
    ASSERT_TRUE(one->store->editTerm(EntryID::forTerm("Kubernetes"), "Kubernetes", {"cube e-netties"}, true));
    // A rename gives the entry a new id. The old id has to be tombstoned like a deletion, or other
    // devices would keep both terms.
    ASSERT_EQ(one->store->editTerm(EntryID::forTerm("Ada Lovelace"), "Ada King", {}, false),
              EntryID::forTerm("Ada King"));
    ASSERT_TRUE(one->engine->removeTerms({EntryID::forTerm("Zoë Quinn")}));
    // Equal old and new ids mean an edit without a rename, so there is no old id to delete.
    one->engine->commitEdit(EntryID::forTerm("Kubernetes"), EntryID::forTerm("Kubernetes"));
    one->advance(SyncEngine::dictionaryPushDelay);
    EXPECT_TRUE(one->engine->pendingDeletes().empty());

    // Meanwhile the second device touched a term the first one deleted; its next sync must not
    // bring it back.
    two->store->editTerm(EntryID::forTerm("Grace Hopper"), "Grace Hopper", {"grace hoper"}, false);
    two->engine->pullMergeOnly([] {});
    two->settle();
    const auto kubernetes = two->store->dictionary.value()[EntryID::forTerm("Kubernetes")];
    ASSERT_TRUE(kubernetes);
    EXPECT_EQ(kubernetes->variants, std::vector<std::string>{"cube e-netties"});
    EXPECT_TRUE(kubernetes->pinnedReplacement);
    EXPECT_TRUE(has(*two, "Ada King"));
    EXPECT_FALSE(has(*two, "Ada Lovelace"));
    EXPECT_FALSE(has(*two, "Zoë Quinn"));

    two->engine->pushDictionarySoon();
    two->advance(SyncEngine::dictionaryPushDelay);
    // The second device pushed first, so this pull can bring its variant back to the first.
    one->engine->pullMergeOnly([] {});
    one->settle();
    for (auto* device : {one.get(), two.get()}) {
        EXPECT_FALSE(has(*device, "Zoë Quinn"));
        EXPECT_FALSE(has(*device, "Ada Lovelace"));
        EXPECT_TRUE(has(*device, "Ada King"));
    }
    EXPECT_EQ(one->store->dictionary.value()[EntryID::forTerm("Grace Hopper")]->variants,
              std::vector<std::string>{"grace hoper"});
    EXPECT_TRUE(deletedOnServer("Zoë Quinn"));
    EXPECT_TRUE(deletedOnServer("Ada Lovelace"));
    EXPECT_FALSE(deletedOnServer("Ada King"));

    // A fresh device on the account never sees the deleted entries either.
    auto three = device("three");
    three->engine->startInitialPull();
    three->settle();
    // Four terms were added, one was deleted and one renamed, which leaves three: the edited one,
    // the new name and the one changed on the second device.
    EXPECT_EQ(three->store->dictionary.value().entries().size(), 3u);
    EXPECT_FALSE(has(*three, "Zoë Quinn"));
}

// A row is sent when it differs from the fingerprint of what the server last took or delivered.
// Without seeding from the pull, a new device would send the whole dictionary back at once.
TEST_F(SyncEngineDictionaryTest, APassWithNothingChangedSendsNoUpsert) {
    auto one = device("one");
    for (const char* term : {"Zoë Quinn", "Kubernetes"}) add(*one, term);
    const auto sent = upsertedRows();
    // Each add made its own sync. The second did not repeat the first term, so the total is 2 and
    // not 3.
    EXPECT_EQ(sent, 2u);

    // The same device again, and a new device whose full pull seeds its fingerprints.
    one->engine->pushDictionarySoon();
    one->advance(SyncEngine::dictionaryPushDelay);
    auto two = device("two");
    two->engine->startInitialPull();
    two->settle();
    ASSERT_TRUE(has(*two, "Kubernetes"));
    two->engine->pushDictionarySoon();
    two->advance(SyncEngine::dictionaryPushDelay);
    EXPECT_EQ(upsertedRows(), sent);

    // A request and an edit commit within the debounce make one sync, which sends the one change.
    const auto pulls = server.count("GET", "/rest/v1/dictionary_entries");
    one->store->editTerm(EntryID::forTerm("Kubernetes"), "Kubernetes", {"k8s"}, false);
    one->engine->commitEdit(EntryID::forTerm("Kubernetes"), EntryID::forTerm("Kubernetes"));
    // The edit asks for a sync at 0 ms and the next request at 400 ms restarts the wait. At 800 ms
    // there is still no GET; at 1200 ms there is exactly one.
    one->advance(400ms);
    one->engine->pushDictionarySoon();
    one->advance(400ms);
    EXPECT_EQ(server.count("GET", "/rest/v1/dictionary_entries"), pulls);
    one->advance(400ms);
    EXPECT_EQ(server.count("GET", "/rest/v1/dictionary_entries"), pulls + 1);
    // The total goes from 2 to 3: the edited entry is sent and the untouched one is not.
    EXPECT_EQ(upsertedRows(), sent + 1);

    // A pull that changes nothing leaves "dictionary.json" as it is (not even rewritten).
    two->engine->pushDictionarySoon();
    two->advance(SyncEngine::dictionaryPushDelay);
    const auto file = dictionaryFile(*two);
    const auto before = std::filesystem::last_write_time(file);
    // Moving the file time back by an hour makes a rewrite visible even where file times are
    // coarse.
    std::filesystem::last_write_time(file, before - std::chrono::hours(1));
    two->engine->pushDictionarySoon();
    two->advance(SyncEngine::dictionaryPushDelay);
    EXPECT_EQ(std::filesystem::last_write_time(file), before - std::chrono::hours(1));
}

// After a removal or a pull, the suppression is told which ids are still valid, so nothing is kept
// for an entry that has gone.
TEST_F(SyncEngineDictionaryTest, PullsAndRemovalsKeepTheContextSuppressionInStep) {
    auto one = device("one");
    auto suppression = std::make_shared<RecordingSuppression>();
    // The recorder has to be in place before the store and engine are built again, so the device
    // is first shut down.
    one->shutDown();
    one->suppression = suppression;
    one->openStore();
    one->createEngine();
    for (const char* term : {"Zoë Quinn", "Kubernetes"}) add(*one, term);
    ASSERT_TRUE(one->engine->removeTerms({EntryID::forTerm("Zoë Quinn")}));
    ASSERT_FALSE(suppression->pruned.empty());
    // Checked before settle(): removeTerms prunes at once, without waiting for the server, and
    // passes the ids that remain.
    EXPECT_EQ(suppression->pruned.back(), std::set<std::string>{"term:kubernetes"});

    // Rows pulled from the account are offered for affirmation before they are merged.
    one->settle();
    // Clears what earlier pulls recorded, so the check sees just the row written next.
    suppression->affirmedKeys.clear();
    server.rest.write(table, owner, {{"entry_key", "term:kubernetes"}, {"canonical", "Kubernetes"}, {"deleted", false}});
    one->engine->pullMergeOnly([] {});
    one->settle();
    EXPECT_EQ(suppression->affirmedKeys, std::vector<std::string>{"term:kubernetes"});
    EXPECT_EQ(suppression->pruned.back(), std::set<std::string>{"term:kubernetes"});
}

TEST_F(SyncEngineDictionaryTest, AFlushScheduledForAReleasedEngineDoesNothing) {
    auto one = device("one");
    // The box refers to the engine weakly, so the test can see it go without keeping it alive.
    WeakSyncEngineBox box(one->engine);
    ASSERT_TRUE(one->engine->admitDictionaryDeletes({EntryID::forTerm("Zoë Quinn")}));
    // Released before the flush task starts: no tombstone, the ledger keeps the id for the next engine.
    one->engine.reset();
    // Proves that the scheduled flush holds no owning reference; one would keep the engine alive
    // until the task had run.
    EXPECT_TRUE(box.value.expired());
    one->settle();
    EXPECT_EQ(server.count("POST", "/rest/v1/dictionary_entries"), 0u);
    EXPECT_EQ(ledger(*one), std::vector<std::string>{"term:zoë quinn"});
}

} // namespace
} // namespace scrivet
