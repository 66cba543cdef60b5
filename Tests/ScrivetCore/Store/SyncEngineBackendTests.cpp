// The sync engine against the loopback test backend, one account on several devices.

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using testsupport::TemporaryDirectory;

class SyncEngineBackendTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    test::SyncTestBackend server;
    std::shared_ptr<ManualClock> clock = test::syncTestClock();
};

TEST_F(SyncEngineBackendTest, InitialPullBringsTheAccountsHistoryToEachDevice) {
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
        EXPECT_TRUE(device->defaults.string(SyncEngine::historyWatermarkKeyFor(std::string("user-1"))).has_value());
    }
    EXPECT_EQ(server.count("GET", "/rest/v1/dictation_history"), 2u);
}

} // namespace
} // namespace scrivet
