// The history table of the sync engine against the loopback test backend: push, debounced push,
// deletions and their tombstones, across devices and engine restarts.

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace scrivet {
namespace {

using testsupport::TemporaryDirectory;

constexpr const char* table = "dictation_history";
// Used to count requests, whereas the table name reads rows and arms refusals.
constexpr const char* path = "/rest/v1/dictation_history";
const std::string owner = test::SyncTestBackend::userId;

// The ids are in lower case because the tests compare them as text with the stored pending ids and
// the server's row ids.
const std::string r1 = "0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b51";
const std::string r2 = "0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b52";
const std::string r3 = "0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b53";
const std::string r4 = "0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b54";

// Reads the parse result without a check, so it is meant for well-formed literals such as those
// above.
Uuid uuid(const std::string& text) { return *Uuid::parse(text); }

// The helpers give the server's live rows and a device's rows the same shape, a map from id to
// cleaned text, so that convergence can be checked with one comparison. Time moves only through
// the shared clock, and settle() lets the work already due finish.
class SyncEngineHistoryTest : public test::SyncEngineFixture {
protected:
    // The server's live rows: id → cleaned text.
    std::map<std::string, std::string> liveOnServer() const {
        std::map<std::string, std::string> live;
        // A row without "deleted" counts as live, and one without a text appears with an empty
        // string.
        for (const auto& row : server.rest.rows(table, owner))
            if (!row.value("deleted", false)) live[row.at("id").get<std::string>()] = row.value("cleaned", "");
        return live;
    }
    // Ids are written in lower case to match the server's keys; otherwise equal histories would
    // compare as different.
    static std::map<std::string, std::string> localRows(const test::SyncDevice& device) {
        std::map<std::string, std::string> rows;
        for (const auto& item : device.store->history.value()) rows[item.id.lowercaseString()] = item.cleaned;
        return rows;
    }
    // Does more than pull: changed local rows are pushed in the same pass, as the tests of the
    // push rely on.
    static void fullPass(test::SyncDevice& device) {
        device.engine->startInitialPull();
        device.settle();
    }
    std::size_t posts() const { return server.count("POST", path); }
    static test::ScriptedResponse refusal() { return test::ScriptedResponse::json(503, R"({"message":"unavailable"})"); }
};

// One row is edited on A alone, one deleted on A and edited on B, one deleted on B, and one edited
// on B alone. The deletion wins over the other device's edit, so the first and the last remain.
TEST_F(SyncEngineHistoryTest, ConcurrentEditsAndDeletesOnTwoDevicesConvergeWithoutReturningDeletedRows) {
    for (const auto& id : {r1, r2, r3, r4}) server.writeHistory(id, "server " + id.substr(id.size() - 2));
    test::SyncDevice a(server, clock, folder.path() / "a");
    test::SyncDevice b(server, clock, folder.path() / "b");
    for (auto* device : {&a, &b}) {
        fullPass(*device);
        ASSERT_EQ(localRows(*device).size(), 4u);
        // Wired after the first pass, so the changes made from here on reach the engine as edits
        // and deletions.
        test::wireHistoryHooks(*device);
    }

    // Neither device hears of the other's changes before making its own. B edits the row A deletes.
    a.store->applyHistoryEdit(uuid(r1), "edited on a");
    a.store->removeHistory(uuid(r2));
    b.store->applyHistoryEdit(uuid(r2), "edited on b");
    b.store->applyHistoryEdit(uuid(r4), "edited on b");
    b.store->removeHistory(uuid(r3));
    a.settle();
    b.settle();
    // The clock is shared, so it is advanced once and then each device runs what has come due.
    clock.advance(SyncEngine::historyPushDelay);
    a.settle();
    b.settle();
    // In the first round A syncs before B and may miss what B sends after it. The second round
    // brings that to A.
    for (int round = 0; round < 2; ++round)
        for (auto* device : {&a, &b}) fullPass(*device);

    const std::map<std::string, std::string> expected{{r1, "edited on a"}, {r4, "edited on b"}};
    EXPECT_EQ(liveOnServer(), expected);
    EXPECT_EQ(localRows(a), expected);
    EXPECT_EQ(localRows(b), expected);
    for (auto* device : {&a, &b}) {
        EXPECT_TRUE(device->engine->historyPendingDeletes().empty());
        EXPECT_EQ(device->defaults.stringArray(SyncEngine::historyPendingDeletesKey), std::vector<std::string>{});
    }
}

// A tombstone that fails stays pending, in the engine and in the saved defaults alike. While it
// waits, a newer server copy of the row must not be merged back.
TEST_F(SyncEngineHistoryTest, RefusedTombstoneStaysPendingShieldsItsRowAndGoesOutWithTheNextFlush) {
    for (const auto& id : {r1, r2, r3}) server.writeHistory(id, "server");
    test::SyncDevice device(server, clock, folder.path() / "device");
    fullPass(device);
    test::wireHistoryHooks(device);

    // Refuses the next write once, which is the tombstone of the deletion below.
    server.rest.failWrite(table, 0, refusal());
    device.store->removeHistory(uuid(r1));
    // Recorded in lower case before any request is made.
    EXPECT_EQ(device.defaults.stringArray(SyncEngine::historyPendingDeletesKey), std::vector<std::string>{r1});
    device.settle();
    EXPECT_EQ(device.engine->historyPendingDeletes(), std::set<std::string>{r1});
    EXPECT_EQ(device.defaults.stringArray(SyncEngine::historyPendingDeletesKey), std::vector<std::string>{r1});
    EXPECT_TRUE(liveOnServer().contains(r1));

    // Another device edits the row meanwhile: the pull does not bring it back.
    server.rest.write(table, owner, {{"id", r1}, {"cleaned", "edited elsewhere"}, {"modified_at", "2026-03-01T13:00:00Z"}});
    bool pulled = false;
    device.engine->historyPullMerge([&] { pulled = true; });
    device.settle();
    ASSERT_TRUE(pulled);
    // The completion was asserted first, so the missing row means that it was held back and not
    // that the pull did not run.
    EXPECT_FALSE(localRows(device).contains(r1));

    // The next deletion's flush sends both tombstones.
    device.store->removeHistory(uuid(r2));
    device.settle();
    EXPECT_EQ(liveOnServer(), (std::map<std::string, std::string>{{r3, "server"}}));
    EXPECT_TRUE(device.engine->historyPendingDeletes().empty());
    EXPECT_EQ(device.defaults.stringArray(SyncEngine::historyPendingDeletesKey), std::vector<std::string>{});
    EXPECT_EQ(localRows(device), liveOnServer());
}

// The pending ids must outlive the engine: each restart reads them back from the defaults before
// any request, and the next full pass tries again.
TEST_F(SyncEngineHistoryTest, DeletionsSurviveRestartsWhileTheServerRefusesAndGoOutWhenItAnswers) {
    for (const auto& id : {r1, r2}) server.writeHistory(id, "server");
    test::SyncDevice device(server, clock, folder.path() / "device");
    fullPass(device);
    test::wireHistoryHooks(device);

    server.rest.failWrite(table, 0, refusal());
    device.store->removeHistory(uuid(r1));
    device.settle();
    ASSERT_TRUE(liveOnServer().contains(r1));

    // The application restarts twice; the first time the server still refuses.
    for (bool refusing : {true, false}) {
        device.shutDown();
        device.openStore();
        device.createEngine();
        // The hooks belong to the engine that was just replaced, so they are wired anew after each
        // restart.
        test::wireHistoryHooks(device);
        EXPECT_EQ(device.engine->historyPendingDeletes(), std::set<std::string>{r1});
        // A refusal covers one write, so it is armed again for the first restart; in the second
        // round the tombstone is accepted.
        if (refusing) server.rest.failWrite(table, 0, refusal());
        fullPass(device);
        EXPECT_FALSE(localRows(device).contains(r1));
    }
    EXPECT_EQ(liveOnServer(), (std::map<std::string, std::string>{{r2, "server"}}));
    EXPECT_TRUE(device.engine->historyPendingDeletes().empty());
    EXPECT_EQ(device.defaults.stringArray(SyncEngine::historyPendingDeletesKey), std::vector<std::string>{});
}

// The history hooks are left unwired here, so an edit schedules no push of its own and the POST
// counts come only from the passes and pushes the test starts.
TEST_F(SyncEngineHistoryTest, PushSendsOnlyChangedRowsAndAnUnchangedHistoryNothing) {
    for (const auto& id : {r1, r2}) server.writeHistory(id, "server");
    test::SyncDevice device(server, clock, folder.path() / "device");
    fullPass(device);
    // Rows that came from the server as they are are not sent back.
    EXPECT_EQ(posts(), 0u);
    // The pull itself records a fingerprint for each row received. They are also saved under a key
    // for this user, so a new engine does not send the rows again.
    EXPECT_EQ(device.engine->historyPushFingerprints().size(), 2u);
    EXPECT_EQ(device.defaults.stringMap(SyncEngine::historyPushFingerprintsKeyFor(owner)),
              device.engine->historyPushFingerprints());

    device.store->applyHistoryEdit(uuid(r2), "edited here");
    fullPass(device);
    ASSERT_EQ(posts(), 1u);
    nlohmann::json upsert;
    // Keeps the last matching body. The count above is 1, so it is the only one.
    for (const auto& request : server.backend.requests())
        if (request.method == "POST" && request.path == path) upsert = nlohmann::json::parse(request.body);
    ASSERT_EQ(upsert.size(), 1u);
    EXPECT_EQ(upsert[0].at("id"), r2);
    EXPECT_EQ(liveOnServer().at(r2), "edited here");

    // Nothing changed since: neither a full pass nor a push sends an upsert.
    fullPass(device);
    bool pushed = false;
    device.engine->historyPushNow([&] { pushed = true; });
    device.settle();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(posts(), 1u);

    // A refused push keeps the old fingerprints: the row goes out again with the next push.
    device.store->applyHistoryEdit(uuid(r1), "edited again");
    // Fingerprints may be updated only after the server has accepted a push. Updated earlier, they
    // would mark the refused row as sent and the second push would skip it.
    server.rest.failWrite(table, 0, refusal());
    device.engine->historyPushNow([] {});
    device.settle();
    EXPECT_EQ(liveOnServer().at(r1), "server");
    device.engine->historyPushNow([] {});
    device.settle();
    EXPECT_EQ(liveOnServer().at(r1), "edited again");
}

// A watermark says where the last pull ended, but with no local rows a delta from there would
// leave the history empty. The full pull also shows which rows exist, so the fingerprint of a
// vanished one can be dropped.
TEST_F(SyncEngineHistoryTest, AnEmptyHistoryPullsInFullDespiteAWatermarkAndKeepsOnlyTheSeededFingerprints) {
    for (const auto& id : {r1, r2}) server.writeHistory(id, "server");
    test::SyncDevice device(server, clock, folder.path() / "device");
    fullPass(device);
    // Makes sure that a watermark exists; without one, a full pull would prove nothing.
    ASSERT_TRUE(device.defaults.string(SyncEngine::historyWatermarkKeyFor(owner)).has_value());
    // A fingerprint of a row the server no longer has, read by the next engine.
    auto stale = device.engine->historyPushFingerprints();
    stale["0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b59"] = "stale";
    device.defaults.setStringMap(SyncEngine::historyPushFingerprintsKeyFor(owner), stale);
    // The engine in use already has its fingerprints in memory, so a new one is needed to read the
    // changed set.
    device.createEngine();
    // No hooks are wired, so clearing the store records no deletions and the server keeps both
    // rows.
    device.store->clearHistory();
    server.backend.clearRequests();

    device.engine->historyPullMerge([] {});
    device.settle();
    const auto requests = server.backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The delta filter is missing from the query, so the request asked for the table from the
    // start.
    EXPECT_EQ(requests[0].query.find("updated_at=gt."), std::string::npos);
    EXPECT_EQ(localRows(device), liveOnServer());
    std::set<std::string> ids;
    for (const auto& [id, fingerprint] : device.engine->historyPushFingerprints()) ids.insert(id);
    EXPECT_EQ(ids, (std::set<std::string>{r1, r2}));
}

// The edits fall at 0, 300 and 600 ms and the loop ends at 900 ms. Another 499 ms makes 799 ms
// since the last edit and nothing is sent; 1 ms more completes the 800 ms and one push goes out.
TEST_F(SyncEngineHistoryTest, ABurstOfChangesPushesOnce0Point8sAfterTheLast) {
    server.writeHistory(r1, "server");
    test::SyncDevice device(server, clock, folder.path() / "device");
    fullPass(device);
    test::wireHistoryHooks(device);
    const auto getsBefore = server.count("GET", path);

    for (const char* text : {"one", "two", "three"}) {
        device.store->applyHistoryEdit(uuid(r1), text);
        device.advance(std::chrono::milliseconds(300));
    }
    device.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(posts(), 0u);
    device.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(posts(), 1u);
    // The debounced push also pulls once, so the burst costs one GET and one POST.
    EXPECT_EQ(server.count("GET", path), getsBefore + 1);
    EXPECT_EQ(liveOnServer().at(r1), "three");
    // Shows that the two earlier edits left no timers of their own behind.
    device.advance(std::chrono::seconds(5));
    EXPECT_EQ(posts(), 1u);
}

// After stop() the engine neither runs the push already waiting nor accepts new work, so the edit
// stays local and the server keeps its text.
TEST_F(SyncEngineHistoryTest, StopCancelsAPendingPushAndRefusesNewWork) {
    server.writeHistory(r1, "server");
    test::SyncDevice device(server, clock, folder.path() / "device");
    fullPass(device);
    test::wireHistoryHooks(device);
    const auto requestsBefore = server.backend.requests().size();

    device.store->applyHistoryEdit(uuid(r1), "edited");
    device.engine->stop();
    // Well past the debounce delay, so a push that had not been cancelled would have been sent by
    // now.
    device.advance(std::chrono::seconds(2));
    device.store->removeHistory(uuid(r1));
    device.engine->pushHistorySoon();
    device.advance(std::chrono::seconds(2));

    EXPECT_EQ(server.backend.requests().size(), requestsBefore);
    EXPECT_EQ(liveOnServer().at(r1), "server");
    // The removal came after stop(), so it is not even recorded as pending.
    EXPECT_TRUE(device.engine->historyPendingDeletes().empty());
}

} // namespace
} // namespace scrivet
