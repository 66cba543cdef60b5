// The engine against a backend that holds its replies: stop() cuts the request on the wire, so the
// worker is free at once and nothing reaches the store, and a clip change that never ends holds the
// next pull only up to the clip change bound.

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include "ScrivetCore/Store/ClipStorage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::BodyPiece;
using test::Gate;
using test::ScriptedResponse;
using test::waitFor;

constexpr const char* user = test::SyncTestBackend::userId;
const std::string clipA = "0a0a0a0a-0000-4000-8000-00000000000a";
const std::string clipX = "0d0d0d0d-0000-4000-8000-00000000000d";

// A reply whose head goes out at once and whose body waits for the gate.
ScriptedResponse heldUntil(Gate gate, std::string body) {
    ScriptedResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "application/json"}};
    response.pieces = {BodyPiece{std::move(body), 0ms, std::move(gate)}};
    return response;
}

// Whether the device's worker runs a job posted now within `bound` (real time): it is not held by a
// request that never ends.
bool workerFreeWithin(test::SyncDevice& device, std::chrono::seconds bound) {
    auto reached = std::make_shared<std::promise<void>>();
    auto future = reached->get_future();
    device.worker->post([reached] { reached->set_value(); });
    return future.wait_for(bound) == std::future_status::ready;
}

class SyncEngineStallTest : public test::SyncEngineFixture {
protected:
    DictationClipRecord clip(const std::string& id) const {
        DictationClipRecord record;
        record.id = id;
        record.historyID = "1e1e1e1e-0000-4000-8000-000000000001";
        record.storagePath = ClipStorage::generationPath(user, id, "9f9f9f9f-0000-4000-8000-000000000001");
        record.codec = "aac";
        record.bitrate = ClipStorage::bitRate;
        record.bytes = 4096;
        record.createdAt = clock.now();
        record.modifiedAt = clock.now();
        return record;
    }
};

TEST_F(SyncEngineStallTest, StopCutsTheRequestOnTheWireAndNothingReachesTheStoreAfterIt) {
    const std::string lateRow = nlohmann::json::array({{{"id", "1e1e1e1e-0000-4000-8000-000000000009"},
                                                         {"raw", "late"},
                                                         {"cleaned", "late"},
                                                         {"created_at", "2026-03-01T11:00:00Z"},
                                                         {"modified_at", "2026-03-01T11:00:00Z"},
                                                         {"updated_at", "2026-03-01T11:00:00Z"},
                                                         {"deleted", false}}})
                                    .dump();
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::string heldBody;
        std::function<void(test::SyncDevice&)> start;
        std::function<bool(test::SyncDevice&)> untouched;
    };
    const std::vector<Case> cases = {
        {"history pull", "GET", "/rest/v1/dictation_history", lateRow,
         [](test::SyncDevice& device) { device.engine->historyPullMerge([] {}); },
         [](test::SyncDevice& device) {
             return device.store->history.value().empty() &&
                    !device.defaults.string(SyncEngine::historyWatermarkKeyFor(std::string(user)));
         }},
        {"clip push", "POST", "/rest/v1/dictation_clips", "",
         [this](test::SyncDevice& device) { device.engine->recordClipAndPushNow(clip(clipA), nullptr, [](bool) {}); },
         [](test::SyncDevice& device) {
             return device.engine->clipsPushFingerprints().empty() &&
                    !device.engine->committedClipStoragePath(clipA).has_value();
         }},
    };
    for (const auto& c : cases) {
        Gate gate;
        server.backend.route(c.method, c.path, heldUntil(gate, c.heldBody));
        test::SyncDevice device(server, clock, folder.path() / c.name);
        server.backend.clearRequests();
        const auto closed = server.backend.closedConnectionCount();
        c.start(device);
        ASSERT_TRUE(server.backend.waitForRequests(1, 10s)) << c.name;
        device.engine->stop();
        EXPECT_TRUE(workerFreeWithin(device, 10s)) << c.name << ": the worker still waits for the held reply";
        EXPECT_TRUE(server.backend.waitForClosedConnections(closed + 1, 10s)) << c.name << ": the request was not cut";
        gate.open(); // a reply now reaches nobody
        device.settle();
        EXPECT_TRUE(c.untouched(device)) << c.name;
    }
}

TEST_F(SyncEngineStallTest, AStalledClipChangeHoldsTheNextPullOnlyUntilItsBound) {
    Gate gate;
    server.backend.route("POST", "/rest/v1/dictation_clips", heldUntil(gate, ""));
    test::SyncDevice device(server, clock, folder.path() / "device");
    server.backend.clearRequests();
    std::optional<bool> committed;
    device.engine->recordClipAndPushNow(clip(clipA), nullptr, [&](bool ok) { committed = ok; });
    ASSERT_TRUE(server.backend.waitForRequests(1, 10s));
    ASSERT_TRUE(clock.waitForSleepers(1)); // the change waits against its bound
    bool pulled = false;
    device.engine->historyPullMerge([&] { pulled = true; });

    clock.advance(SyncEngine::clipMutationBound - 1ms);
    device.mainQueue.runUntilIdle();
    EXPECT_FALSE(pulled);
    EXPECT_FALSE(committed.has_value());
    clock.advance(1ms);
    waitFor(device, [&] { return pulled && committed.has_value(); });
    EXPECT_EQ(committed, false); // the change failed; its record stays for a later push
    EXPECT_EQ(device.engine->liveClipIDs(), std::set<std::string>{clipA});

    // The queue moved on: the next change runs and completes.
    std::optional<SyncEngine::ClipDeletion> deleted;
    device.engine->deleteClipNow(clipX, device.tokens, [&](SyncEngine::ClipDeletion result) { deleted = result; });
    waitFor(device, [&] { return deleted.has_value(); });
    EXPECT_TRUE(deleted->succeeded());
    gate.open();
}

} // namespace
} // namespace scrivet
