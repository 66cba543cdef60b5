// The dashboard's fact changes through a real sync engine and backend client on the loopback test
// backend: what reaches the account's facts, the profile rebuild that follows, and the stopped and
// failed cases that send nothing or rebuild nothing.

#include "ScrivetMac/Dashboard/DashboardFakes.hpp"
#include "ScrivetMac/Dashboard/SyncEngineDashboardEngine.hpp"

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet::dashboardtest {
namespace {

using test::SyncDevice;
using test::SyncTestBackend;
using test::ScriptedResponse;

class DashboardFactsTest : public test::SyncEngineFixture {
protected:
    DashboardFactsTest() {
        server.rest.write("user_facts", SyncTestBackend::userId,
                          {{"id", "f1"}, {"fact", "Lives in Kraków"}, {"status", "active"}, {"category", "home"}});
        server.backend.route("POST", "/rest/v1/rpc/rebuild_own_profile", ScriptedResponse::json(200, "null"));
    }

    // Runs one change through the facts' actions over the device's engine and answers its result.
    bool change(SyncDevice& device, const std::function<void(FactActions&, FactActions::Completion)>& run) {
        CallList calls;
        auto delegate = std::make_shared<FakeDelegate>(calls, *device.store);
        delegate->liveEngine =
            std::make_shared<SyncEngineDashboardEngine>(device.engine, device.client, device.worker, device.mainQueue);
        DashboardActions actions(delegate, device.worker, device.mainQueue);
        std::optional<bool> result;
        run(actions, [&](bool value) { result = value; });
        test::waitFor(device, [&] { return result.has_value(); });
        device.settle();
        return result.value_or(true);
    }
    nlohmann::json facts() { return server.rest.rows("user_facts", SyncTestBackend::userId); }
};

TEST_F(DashboardFactsTest, DeletePinAndAddReachTheAccountAndRebuildTheProfile) {
    SyncDevice device(server, clock, folder.path() / "device");
    EXPECT_TRUE(change(device, [](FactActions& a, auto done) { a.pinFact("f1", done); }));
    EXPECT_EQ(facts().at(0)["status"], "pinned");
    EXPECT_TRUE(change(device, [](FactActions& a, auto done) { a.deleteFact("f1", done); }));
    EXPECT_EQ(facts().at(0)["status"], "rejected");
    EXPECT_TRUE(change(device, [](FactActions& a, auto done) {
        a.addFact("Trinkt Kaffee schwarz", [done](FactChangeOutcome v) { done(v == FactChangeOutcome::stored); });
    }));
    ASSERT_EQ(facts().size(), 2u);
    bool added = false;
    for (const auto& row : facts())
        if (row["fact"] == "Trinkt Kaffee schwarz") added = row["category"] == "uncategorized";
    EXPECT_TRUE(added);
    EXPECT_EQ(server.count("POST", "/rest/v1/rpc/rebuild_own_profile"), 3u);
}

TEST_F(DashboardFactsTest, AFailedRequestOrAStoppedSessionAnswersFalseWithoutARebuild) {
    {
        SCOPED_TRACE("the request is refused");
        server.backend.route("PATCH", "/rest/v1/user_facts", ScriptedResponse::json(500, "{}"));
        SyncDevice device(server, clock, folder.path() / "refused");
        EXPECT_FALSE(change(device, [](FactActions& a, auto done) { a.pinFact("f1", done); }));
        EXPECT_EQ(server.count("PATCH", "/rest/v1/user_facts"), 1u);
        EXPECT_EQ(server.count("POST", "/rest/v1/rpc/rebuild_own_profile"), 0u);
    }
    {
        SCOPED_TRACE("the session stopped");
        SyncDevice device(server, clock, folder.path() / "stopped");
        device.engine->stop();
        EXPECT_FALSE(change(device, [](FactActions& a, auto done) {
            a.addFact("x", [done](FactChangeOutcome v) { done(v == FactChangeOutcome::stored); });
        }));
        EXPECT_EQ(server.count("POST", "/rest/v1/user_facts"), 0u);
        EXPECT_EQ(server.count("POST", "/rest/v1/rpc/rebuild_own_profile"), 0u);
    }
}

} // namespace
} // namespace scrivet::dashboardtest
