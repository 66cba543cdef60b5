// Two devices of one account changing the dictionary, history and clips at the same time, against the
// loopback test backend: after full passes both hold exactly the server's live rows, nothing deleted
// returns, an unchanged pass sends no upsert, and deletions made while the backend is down survive a
// restart of the engine and reach the server and the other device once it is back.

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include "ScrivetCore/Store/ClipStorage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testsupport::TemporaryDirectory;

const std::string owner = test::SyncTestBackend::userId;
constexpr const char* dictionaryTable = "dictionary_entries";
constexpr const char* historyTable = "dictation_history";
constexpr const char* clipTable = "dictation_clips";

// The ids are in lower case because history() and clips() compare ids as plain strings with the
// server's rows. The last two characters also serve as seed text: h1 becomes "server 01" in both
// tests.
const std::string h1 = "4a1e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b01";
const std::string h2 = "4a1e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b02";
const std::string h3 = "4a1e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b03";
const std::string h4 = "4a1e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b04";
const std::string h5 = "4a1e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b05";
const std::string clipA = "7c1a0000-0000-4000-8000-00000000000a";
const std::string clipB = "7c1b0000-0000-4000-8000-00000000000b";
const std::string clipC = "7c1c0000-0000-4000-8000-00000000000c";
const std::string clipD = "7c1d0000-0000-4000-8000-00000000000d";

using Rows = std::map<std::string, std::string>; // key → the row's text

using test::waitFor;

// Fixture that reduces every table, on the server and on a device, to the same Rows map, so that
// convergence can be checked as plain equality between two maps.
class SyncEngineConvergenceTest : public test::SyncEngineFixture {
protected:
    // Devices share one server and one clock but each has its own directory under the test folder,
    // so the only way a change gets from one to the other is through the server.
    std::unique_ptr<test::SyncDevice> device(const std::string& name) {
        auto made = std::make_unique<test::SyncDevice>(server, clock, folder.path() / name);
        wire(*made);
        return made;
    }
    static void wire(test::SyncDevice& device) {
        test::wireDictionaryRenames(device);
        test::wireHistoryHooks(device);
    }
    // Keeps the SyncDevice but rebuilds its store and then its engine. The hooks have to be wired
    // again afterwards, as in device(), or the restarted device would run without them.
    static void restartEngine(test::SyncDevice& device) {
        device.shutDown();
        device.openStore();
        device.createEngine();
        wire(device);
    }
    // Runs one pull and merge and waits for its callback, then lets the work that follows settle.
    // The callback carries no result, so a pass against a down backend ends here like any other;
    // callers judge it by the state it leaves.
    static void pass(test::SyncDevice& device) {
        bool done = false;
        device.engine->pullAndMerge([&] { done = true; });
        waitFor(device, [&] { return done; });
        device.settle();
    }

    // The generation part of the path is fixed, so recording the same id twice gives the same
    // storagePath. A second recording differs in bytes and, once the clock has moved, in its
    // timestamps. Every clip refers to h1, whatever its own id.
    DictationClipRecord clip(const std::string& id, std::int64_t bytes = 4096) const {
        DictationClipRecord record;
        record.id = id;
        record.historyID = h1;
        record.storagePath = ClipStorage::generationPath(owner, id, "9f9f9f9f-0000-4000-8000-000000000001");
        record.codec = "aac";
        record.bitrate = ClipStorage::bitRate;
        record.bytes = bytes;
        record.durationSec = 2.5;
        record.createdAt = clock.now();
        record.modifiedAt = clock.now();
        return record;
    }
    static bool record(test::SyncDevice& device, const DictationClipRecord& record) {
        // Empty means no answer yet, which is different from an answer of false. If the wait ends
        // without an answer, the caller gets false and its ASSERT_TRUE fails.
        std::optional<bool> committed;
        device.engine->recordClipAndPushNow(record, nullptr, [&](bool result) { committed = result; });
        waitFor(device, [&] { return committed.has_value(); });
        return committed.value_or(false);
    }
    static SyncEngine::ClipDeletion deleteClip(test::SyncDevice& device, const std::string& id) {
        std::optional<SyncEngine::ClipDeletion> heard;
        device.engine->deleteClipNow(id, device.tokens, [&](SyncEngine::ClipDeletion result) { heard = result; });
        waitFor(device, [&] { return heard.has_value(); });
        // An answer that never came is turned into a failure, so it cannot pass for a successful
        // deletion.
        return heard.value_or(SyncEngine::ClipDeletion::failure(std::make_exception_ptr(std::runtime_error("unheard"))));
    }

    // The server's live rows and the keys of its tombstones, per table.
    Rows live(const char* table, const char* key, const char* text) const {
        Rows rows;
        // A row without a "deleted" field counts as live. The key must be present, since at()
        // throws without it, while a missing text field becomes an empty string.
        for (const auto& row : server.rest.rows(table, owner))
            if (!row.value("deleted", false)) rows[row.at(key).get<std::string>()] = textOf(row, text);
        return rows;
    }
    // Deleted rows stay in the table with their flag set. Finding a key here shows that the
    // deletion reached the server, which mere absence from live() would not.
    std::set<std::string> tombstones(const char* table, const char* key) const {
        std::set<std::string> keys;
        for (const auto& row : server.rest.rows(table, owner))
            if (row.value("deleted", false)) keys.insert(row.at(key).get<std::string>());
        return keys;
    }
    static std::string textOf(const nlohmann::json& row, const char* field) {
        const auto it = row.find(field);
        if (it == row.end()) return {};
        // Strings are taken raw because dump() would add quotes. Numbers go through dump(), so
        // bytes 8192 becomes "8192", the same text that clips() makes with std::to_string.
        return it->is_string() ? it->get<std::string>() : it->dump();
    }
    // One field stands for each row: canonical, cleaned or bytes. The device readers below pick
    // the same fields, so equal maps mean equal keys and equal values of that field only.
    Rows serverDictionary() const { return live(dictionaryTable, "entry_key", "canonical"); }
    Rows serverHistoryRows() const { return live(historyTable, "id", "cleaned"); }
    Rows serverClips() const { return live(clipTable, "id", "bytes"); }

    static Rows dictionary(const test::SyncDevice& device) {
        Rows rows;
        for (const auto& [id, entry] : device.store->dictionary.value().entries()) rows[id.raw] = entry.canonical;
        return rows;
    }
    static Rows history(const test::SyncDevice& device) {
        Rows rows;
        for (const auto& item : device.store->history.value()) rows[item.id.lowercaseString()] = item.cleaned;
        return rows;
    }
    static Rows clips(const test::SyncDevice& device) {
        Rows rows;
        for (const auto& record : device.engine->clips()) rows[record.id] = std::to_string(record.bytes);
        return rows;
    }
    // Expected keys are derived through EntryID, so the tests don't depend on how a term is turned
    // into its key.
    static std::string key(const std::string& term) { return EntryID::forTerm(term).raw; }

    // Upsert requests to any table (procedure calls are not table writes).
    std::size_t tableUpserts() const {
        std::size_t n = 0;
        // Each matching request adds one: a POST to /rest/v1/dictionary_entries counts, while a
        // GET or a POST below /rest/v1/rpc/ does not.
        for (const auto& request : server.backend.requests())
            n += request.method == "POST" && request.path.starts_with("/rest/v1/") &&
                 !request.path.starts_with("/rest/v1/rpc/");
        return n;
    }
};

TEST_F(SyncEngineConvergenceTest, ConcurrentChangesOnTwoDevicesConvergeOnTheServersLiveRows) {
    // The takes are written straight to the server, so both devices have to learn them by pulling.
    for (const auto& id : {h1, h2, h3, h4}) server.writeHistory(id, "server " + id.substr(id.size() - 2));
    auto a = device("a");
    auto b = device("b");
    for (const char* term : {"Zoë Quinn", "Kubernetes", "Ada Lovelace", "Grace Hopper", "José Ñúñez"})
        a->store->addManualTerm(term, {}, false);
    ASSERT_TRUE(record(*a, clip(clipA)));
    ASSERT_TRUE(record(*a, clip(clipB)));
    ASSERT_TRUE(record(*b, clip(clipC)));
    // The second pass on a picks up whatever b sent during its own pass, so both start the
    // conflicts from the same state.
    for (auto* d : {a.get(), b.get(), a.get()}) pass(*d);
    ASSERT_EQ(dictionary(*b).size(), 5u);
    ASSERT_EQ(history(*b).size(), 4u);
    ASSERT_EQ(clips(*a).size(), 3u);
    ASSERT_EQ(clips(*b).size(), 3u);
    // Moves the shared clock on, so the changes below are stamped later than the starting state;
    // the new record of clipA gets a modifiedAt 60 seconds after its first.
    clock.advance(60s);

    // Both devices change all three tables before either hears of the other. Conflicts: B edits a
    // term and a take A deletes; both delete "José Ñúñez"; A renames a term B edits.
    a->store->editTerm(EntryID::forTerm("Kubernetes"), "Kubernetes", {"cube e-netties"}, true);
    // The rename gives the term a new id, and commitEdit below is handed both the old and the new
    // one.
    ASSERT_EQ(a->store->editTerm(EntryID::forTerm("Ada Lovelace"), "Ada King", {}, false), EntryID::forTerm("Ada King"));
    ASSERT_TRUE(a->engine->removeTerms({EntryID::forTerm("Zoë Quinn"), EntryID::forTerm("José Ñúñez")}));
    a->engine->commitEdit(EntryID::forTerm("Ada Lovelace"), EntryID::forTerm("Ada King"));
    a->store->addManualTerm("Node.js 22", {}, false);
    a->store->applyHistoryEdit(*Uuid::parse(h1), "edited on a — Zoë");
    a->store->removeHistory(*Uuid::parse(h2));
    ASSERT_TRUE(record(*a, clip(clipA, 8192)));
    // clipC was recorded on b, so this deletes a clip that a knows only from the server.
    ASSERT_TRUE(deleteClip(*a, clipC).succeeded());
    // A's deletions reach the server before B's deletion starts B's first flight, which pulls them:
    // with the two flights in flight together, B's edit could land after A's tombstone and, later
    // written, keep the term (deletions win only over edits pushed before they are heard of).
    a->settle();

    // b has not run a pass since the starting state, so it still holds both terms and edits them
    // under their old keys.
    b->store->editTerm(EntryID::forTerm("Zoë Quinn"), "Zoë Quinn", {"zoe queen"}, false);
    b->store->editTerm(EntryID::forTerm("Ada Lovelace"), "Ada Lovelace", {"ada love lace"}, false);
    ASSERT_TRUE(b->engine->removeTerms({EntryID::forTerm("José Ñúñez")}));
    b->store->addManualTerm("zoë@example.com", {}, false);
    b->engine->pushDictionarySoon();
    b->store->applyHistoryEdit(*Uuid::parse(h2), "edited on b");
    b->store->applyHistoryEdit(*Uuid::parse(h4), "edited on b — Ñúñez");
    b->store->removeHistory(*Uuid::parse(h3));
    // The reverse of clipC: recorded on a, deleted on b.
    ASSERT_TRUE(deleteClip(*b, clipB).succeeded());
    ASSERT_TRUE(record(*b, clip(clipD)));
    a->settle();
    b->settle();

    // The second round lets a hear what b sent in the first.
    for (int round = 0; round < 2; ++round)
        for (auto* d : {a.get(), b.get()}) pass(*d);

    // Deletions win over concurrent edits; the renamed term's old key stays deleted.
    const Rows expectedHistory{{h1, "edited on a — Zoë"}, {h4, "edited on b — Ñúñez"}};
    EXPECT_EQ(serverHistoryRows(), expectedHistory);
    for (const auto& term : {"Zoë Quinn", "José Ñúñez", "Ada Lovelace"})
        EXPECT_FALSE(serverDictionary().contains(key(term))) << term;
    EXPECT_EQ(serverClips(), (Rows{{clipA, "8192"}, {clipD, "4096"}}));
    EXPECT_TRUE(tombstones(historyTable, "id").contains(h2));
    EXPECT_TRUE(tombstones(clipTable, "id").contains(clipC));
    for (auto* d : {a.get(), b.get()}) {
        SCOPED_TRACE(d == a.get() ? "a" : "b");
        EXPECT_EQ(dictionary(*d), serverDictionary());
        EXPECT_EQ(history(*d), serverHistoryRows());
        EXPECT_EQ(clips(*d), serverClips());
        EXPECT_TRUE(d->engine->pendingDeletes().empty());
        EXPECT_TRUE(d->engine->historyPendingDeletes().empty());
        EXPECT_TRUE(d->engine->clipsPendingDeletes().empty());
    }
    // Five terms at the start, less the two removed, plus one added on each device, makes five
    // again; the rename swaps one key for another.
    EXPECT_EQ(serverDictionary(),
              (Rows{{key("Kubernetes"), "Kubernetes"},
                    {key("Ada King"), "Ada King"},
                    {key("Grace Hopper"), "Grace Hopper"},
                    {key("Node.js 22"), "Node.js 22"},
                    {key("zoë@example.com"), "zoë@example.com"}}));

    // Nothing changed: a further pass on each device sends no upsert anywhere.
    server.backend.clearRequests();
    for (auto* d : {a.get(), b.get()}) pass(*d);
    // Shows that the passes did talk to the backend; otherwise zero upserts would prove nothing.
    EXPECT_GT(server.backend.requests().size(), 0u);
    EXPECT_EQ(tableUpserts(), 0u);
}

TEST_F(SyncEngineConvergenceTest, DeletionsMadeWhileTheBackendIsDownSurviveARestartAndGoOutWhenItIsBack) {
    for (const auto& id : {h1, h2, h5}) server.writeHistory(id, "server " + id.substr(id.size() - 2));
    auto one = device("one");
    auto two = device("two");
    for (const char* term : {"Zoë Quinn", "Kubernetes", "Node.js 22"}) one->store->addManualTerm(term, {}, false);
    ASSERT_TRUE(record(*one, clip(clipA)));
    ASSERT_TRUE(record(*one, clip(clipB)));
    for (auto* d : {one.get(), two.get()}) pass(*d);
    ASSERT_EQ(dictionary(*two).size(), 3u);
    ASSERT_EQ(history(*two).size(), 3u);
    ASSERT_EQ(clips(*two).size(), 2u);

    // The same devices go through both outages, so each round deletes a different term, take and
    // clip, and the second starts from what the first left.
    for (auto outage : {test::Outage::unreachable, test::Outage::failing}) {
        SCOPED_TRACE(outage == test::Outage::unreachable ? "unreachable" : "failing");
        const std::string term = outage == test::Outage::unreachable ? "Zoë Quinn" : "Node.js 22";
        const std::string take = outage == test::Outage::unreachable ? h1 : h5;
        const std::string clipID = outage == test::Outage::unreachable ? clipA : clipB;
        server.backend.goDown(outage);
        ASSERT_TRUE(one->engine->removeTerms({EntryID::forTerm(term)}));
        one->store->removeHistory(*Uuid::parse(take));
        // The deletion reports failure, yet the clip must leave the local list at once and wait
        // among the pending deletes.
        EXPECT_FALSE(deleteClip(*one, clipID).succeeded());
        one->settle();
        pass(*one); // fails against the down backend; nothing may come back
        EXPECT_FALSE(dictionary(*one).contains(key(term)));
        EXPECT_FALSE(history(*one).contains(take));
        EXPECT_FALSE(clips(*one).contains(clipID));

        // The application restarts while the backend is still down.
        restartEngine(*one);
        EXPECT_TRUE(one->engine->pendingDeletes().contains(key(term)));
        EXPECT_TRUE(one->engine->historyPendingDeletes().contains(take));
        EXPECT_TRUE(one->engine->clipsPendingDeletes().contains(clipID));
        EXPECT_FALSE(dictionary(*one).contains(key(term)));
        EXPECT_FALSE(history(*one).contains(take));
        // The server still has the term, so the tombstone found later can only come from the pass
        // after the restart.
        EXPECT_TRUE(serverDictionary().contains(key(term)));

        server.backend.restart();
        // A single pass has to both send the waiting deletions and clear them from the pending
        // sets.
        pass(*one);
        EXPECT_TRUE(tombstones(dictionaryTable, "entry_key").contains(key(term)));
        EXPECT_TRUE(tombstones(historyTable, "id").contains(take));
        EXPECT_TRUE(tombstones(clipTable, "id").contains(clipID));
        EXPECT_TRUE(one->engine->pendingDeletes().empty());
        EXPECT_TRUE(one->engine->historyPendingDeletes().empty());
        EXPECT_TRUE(one->engine->clipsPendingDeletes().empty());

        // The other device runs its first pass since the deletions only now, and must drop its own
        // copies.
        pass(*two);
        for (auto* d : {one.get(), two.get()}) {
            EXPECT_EQ(dictionary(*d), serverDictionary());
            EXPECT_EQ(history(*d), serverHistoryRows());
            EXPECT_EQ(clips(*d), serverClips());
        }
        EXPECT_FALSE(dictionary(*two).contains(key(term)));
        EXPECT_FALSE(history(*two).contains(take));
        EXPECT_FALSE(clips(*two).contains(clipID));
    }
    // Each round took one of three terms and one of three takes, and the two rounds together took
    // both clips.
    EXPECT_EQ(serverDictionary(), (Rows{{key("Kubernetes"), "Kubernetes"}}));
    EXPECT_EQ(serverHistoryRows(), (Rows{{h2, "server 02"}}));
    EXPECT_TRUE(serverClips().empty());
}

} // namespace
} // namespace scrivet
