// The sync engine against the loopback test backend, one account on several devices.

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testsupport::TemporaryDirectory;

// Raw and cleaned get the same text, and the two times are fixed, so rows built here differ in
// nothing but their id and text. Two rows written one after the other therefore carry an equal
// modified_at.
nlohmann::json historyRow(const std::string& id, const std::string& cleaned) {
    return {{"id", id},
            {"raw", cleaned},
            {"cleaned", cleaned},
            {"created_at", "2026-03-01T11:00:00Z"},
            {"modified_at", "2026-03-01T11:00:00Z"},
            {"deleted", false}};
}

class SyncEngineBackendTest : public test::SyncEngineFixture {};

TEST_F(SyncEngineBackendTest, InitialPullBringsTheAccountsHistoryToEachDevice) {
    // The row goes straight into the backend's table before either device exists, so a pull is the
    // one way it can get into a store.
    server.rest.write("dictation_history", test::SyncTestBackend::userId,
                      {{"id", "0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b5c"},
                       {"raw", "raw one"},
                       {"cleaned", "Zoë's one"},
                       {"created_at", "2026-03-01T11:00:00Z"},
                       {"modified_at", "2026-03-01T11:00:00Z"},
                       {"deleted", false}});
    test::SyncDevice first(server, clock, folder.path() / "first");
    test::SyncDevice second(server, clock, folder.path() / "second");
    for (auto* device : {&first, &second}) {
        device->engine->startInitialPull();
        device->settle();
        ASSERT_EQ(device->store->history.value().size(), 1u);
        EXPECT_EQ(device->store->history.value()[0].cleaned, "Zoë's one");
        // The watermark is stored under a key made from the user id. Its presence shows that the
        // pull was recorded as done, beyond the row having been merged.
        EXPECT_TRUE(device->defaults.string(SyncEngine::historyWatermarkKeyFor(std::string("user-1"))).has_value());
    }
    EXPECT_EQ(server.count("GET", "/rest/v1/dictation_history"), 2u);
}

TEST_F(SyncEngineBackendTest, AnotherClientsWriteReachesTheStoreThroughTheChannelAfterTheDebounce) {
    test::SyncDevice device(server, clock, folder.path() / "device", test::SyncDevice::Feed::realtime);
    test::SyncDevice other(server, clock, folder.path() / "other");
    device.engine->startInitialPull();
    device.settle();
    device.engine->startRealtime();
    ASSERT_TRUE(server.realtime.waitForJoins(1, 10s));
    ASSERT_TRUE(device.waitForFeedSignals(1)); // the join asks for a catch-up pull
    // This uses up the pull that the join asked for. Left waiting, it would run during the burst
    // below and be counted as the pull for the writes.
    device.advance(SyncEngine::realtimePullDelay);
    ASSERT_TRUE(device.store->history.value().empty());
    const auto pulls = server.count("GET", "/rest/v1/dictation_history");

    // Two writes in a burst: two change events, one pull 0.4 s after the last of them.
    other.client->upsert("rest/v1/dictation_history?on_conflict=id",
                         nlohmann::json::array({historyRow("3f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b", "Grüße an Zoë")}),
                         true);
    other.client->upsert("rest/v1/dictation_history?on_conflict=id",
                         nlohmann::json::array({historyRow("7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d", "Ça marche, José")}),
                         true);
    // Three signals are the join's one plus one for each write. The clock is manual, so both
    // change events have to be in before it moves; otherwise the delay would not be measured from
    // the last of them.
    ASSERT_TRUE(device.waitForFeedSignals(3));
    device.advance(SyncEngine::realtimePullDelay - 1ms);
    EXPECT_TRUE(device.store->history.value().empty());
    EXPECT_EQ(server.count("GET", "/rest/v1/dictation_history"), pulls);
    device.advance(1ms);
    EXPECT_EQ(server.count("GET", "/rest/v1/dictation_history"), pulls + 1);
    std::set<std::string> cleaned;
    for (const auto& item : device.store->history.value()) cleaned.insert(item.cleaned);
    EXPECT_EQ(cleaned, (std::set<std::string>{"Grüße an Zoë", "Ça marche, José"}));
}

TEST_F(SyncEngineBackendTest, WithTheBackendDownThePullChangesNothingAndTheCatchUpAfterTheRestartPullsTheRows) {
    // The prefix ends one digit short of a full id, so the single digit of i completes the last
    // group to twelve characters.
    for (int i = 0; i < 3; ++i)
        server.rest.write("dictation_history", test::SyncTestBackend::userId,
                          historyRow("0b0e5c7a-1d2e-4f3a-8b9c-0d1e2f3a4b5" + std::to_string(i),
                                     "Åsa's take " + std::to_string(i)));
    auto logs = std::make_shared<MemoryLogSink>();
    Log::addSink(logs);
    for (const auto outage : {test::Outage::unreachable, test::Outage::failing}) {
        SCOPED_TRACE(outage == test::Outage::unreachable ? "unreachable" : "failing");
        // Both outages share one sink. Without this, the line logged for the first outage would
        // satisfy the check for the second.
        logs->clear();
        test::SyncDevice device(server, clock,
                                folder.path() / (outage == test::Outage::unreachable ? "unreachable" : "failing"));
        const auto watermarkKey = SyncEngine::historyWatermarkKeyFor(std::string(test::SyncTestBackend::userId));
        server.backend.goDown(outage);
        device.engine->startInitialPull();
        device.settle();
        EXPECT_TRUE(device.store->history.value().empty());
        // A watermark stored after a failed pull could make the next one start too late and miss
        // the rows, so it has to stay unset.
        EXPECT_FALSE(device.defaults.string(watermarkKey));
        EXPECT_TRUE(logs->contains("sync step")); // the failure is logged, not lost

        device.engine->startRealtime();
        server.backend.restart();
        // The restart itself triggers no pull. One second short of the interval the store is still
        // empty, and the last second brings all three rows.
        device.advance(SyncEngine::catchUpInterval - 1s);
        EXPECT_TRUE(device.store->history.value().empty());
        device.advance(1s);
        EXPECT_EQ(device.store->history.value().size(), 3u);
        EXPECT_TRUE(device.defaults.string(watermarkKey));
    }
    // The checks above are all EXPECT, which do not leave the test when they fail, so this line is
    // still reached and the sink does not stay registered for later tests.
    Log::removeSink(logs);
}

} // namespace
} // namespace scrivet
