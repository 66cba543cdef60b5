// The dashboard's fact changes through a real sync engine and backend client on the loopback test
// backend: what reaches the account's facts, the profile rebuild that follows, and the stopped and
// failed cases that send nothing or rebuild nothing.

#include "ScrivetMac/Dashboard/DashboardFakes.hpp"
#include "ScrivetMac/Dashboard/SyncEngineDashboardEngine.hpp"

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include "Support/TestBackend/TestBackendFacts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet::dashboardtest {
namespace {

using test::SyncDevice;
using test::SyncTestBackend;
using test::ScriptedResponse;

// Sends fact changes from the dashboard's actions through a real sync engine and checks them from
// outside: the answer given to the caller, the rows in user_facts and the number of requests the
// backend received. Each test starts with one active fact, f1, and makes a device in its own
// folder. Every change goes through change(), which builds the action objects anew on that device,
// waits for the answer and settles the device, so assertions after it look at finished work.
class DashboardFactsTest : public test::SyncEngineFixture {
protected:
    DashboardFactsTest() {
        server.rest.write("user_facts", SyncTestBackend::userId,
                          {{"id", "f1"}, {"fact", "Lives in Kraków"}, {"status", "active"}, {"category", "home"}});
        // This fixed answer lets a rebuild succeed without touching any profile, which is enough
        // for the tests that only count rebuild requests.
        server.backend.route("POST", "/rest/v1/rpc/rebuild_own_profile", ScriptedResponse::json(200, "null"));
    }

    // Runs one change through the facts' actions over the device's engine and answers its result.
    bool change(SyncDevice& device, const std::function<void(FactActions&, FactActions::Completion)>& run) {
        CallList calls;
        auto delegate = std::make_shared<FakeDelegate>(calls, *device.store);
        // Built on the device's own engine, client and queues, so a session the test stopped
        // beforehand is the one the change meets.
        delegate->liveEngine =
            std::make_shared<SyncEngineDashboardEngine>(device.engine, device.client, device.worker, device.mainQueue);
        DashboardActions actions(delegate, device.worker, device.mainQueue);
        // Stays empty until the completion runs, so the wait ends on an answer of false just as on
        // true.
        std::optional<bool> result;
        run(actions, [&](bool value) { result = value; });
        test::waitFor(device, [&] { return result.has_value(); });
        // An answer alone does not show that the work behind it has ended. Settling first makes
        // the request counts read afterwards final, above all the expected zeros.
        device.settle();
        return result.value_or(true);
    }
    // Reads the backend's rows afresh on each call, rejected ones included, so a deleted fact can
    // still be inspected.
    nlohmann::json facts() { return server.rest.rows("user_facts", SyncTestBackend::userId); }
};

// The steps build on each other on one device: f1 goes from active to pinned to rejected, then a
// second row joins it.
TEST_F(DashboardFactsTest, DeletePinAndAddReachTheAccountAndRebuildTheProfile) {
    SyncDevice device(server, clock, folder.path() / "device");
    EXPECT_TRUE(change(device, [](FactActions& a, auto done) { a.pinFact("f1", done); }));
    EXPECT_EQ(facts().at(0)["status"], "pinned");
    EXPECT_TRUE(change(device, [](FactActions& a, auto done) { a.deleteFact("f1", done); }));
    // Deleting marks the row instead of removing it, which is why two rows are expected after the
    // add.
    EXPECT_EQ(facts().at(0)["status"], "rejected");
    EXPECT_TRUE(change(device, [](FactActions& a, auto done) {
        // An add answers with an outcome rather than a bool, so just "stored" is turned into true
        // for change().
        a.addFact("Trinkt Kaffee schwarz", [done](FactChangeOutcome v) { done(v == FactChangeOutcome::stored); });
    }));
    ASSERT_EQ(facts().size(), 2u);
    bool added = false;
    // Finds the row by its text, so the check does not depend on row order. The flag stays false
    // if the row is missing or has another category.
    for (const auto& row : facts())
        if (row["fact"] == "Trinkt Kaffee schwarz") added = row["category"] == "uncategorized";
    EXPECT_TRUE(added);
    // One rebuild for each of the three changes: pin, delete and add.
    EXPECT_EQ(server.count("POST", "/rest/v1/rpc/rebuild_own_profile"), 3u);
}

// The whole way of an added fact: the real action and engine, the backend's row, the profile the
// backend rebuilds from the facts, and the store's facts fetched again; the add answers "stored".
TEST_F(DashboardFactsTest, AFactAddedThroughTheDashboardReachesTheBackendAndItsRebuiltProfile) {
    // This test needs a rebuild that really derives the profile from the rows, which the fixture's
    // fixed answer does not do.
    test::TestFactsBackend factsBackend(server.backend, server.auth, server.rest);
    server.rest.write("user_profile", SyncTestBackend::userId, {{"user_id", SyncTestBackend::userId}, {"profile", "Name: Ada"}});
    SyncDevice device(server, clock, folder.path() / "device");
    std::optional<FactChangeOutcome> outcome;
    EXPECT_TRUE(change(device, [&](FactActions& a, auto done) {
        a.addFact("Trinkt Kaffee schwarz", [&, done](FactChangeOutcome v) {
            outcome = v;
            done(v == FactChangeOutcome::stored);
        });
    }));
    EXPECT_EQ(outcome, FactChangeOutcome::stored);
    nlohmann::json added;
    // With no matching row, added stays null and the assertion below stops the test, printing the
    // rows it did find.
    for (const auto& row : facts())
        if (row["fact"] == "Trinkt Kaffee schwarz") added = row;
    ASSERT_FALSE(added.is_null()) << facts().dump();
    EXPECT_EQ(added["category"], "uncategorized");
    EXPECT_EQ(added["status"], "pinned");
    EXPECT_EQ(factsBackend.rebuilds(), 1);
    const auto profile = server.rest.rows("user_profile", SyncTestBackend::userId);
    ASSERT_EQ(profile.size(), 1u);
    // The new fact is pinned, so it stands ahead of the older active one although it was added
    // later; the seeded name line stays on top.
    EXPECT_EQ(profile[0]["profile"], "Name: Ada\nTrinkt Kaffee schwarz\nLives in Kraków");
    ASSERT_TRUE(device.store->userFacts.value().has_value());
    bool fetched = false;
    for (const auto& fact : *device.store->userFacts.value()) fetched = fetched || fact.fact == "Trinkt Kaffee schwarz";
    EXPECT_TRUE(fetched) << "the store's facts were fetched again after the rebuild";
}

// Both cases share one server, so its request counts run on from the first block into the second.
TEST_F(DashboardFactsTest, AFailedRequestOrAStoppedSessionAnswersFalseWithoutARebuild) {
    {
        SCOPED_TRACE("the request is refused");
        // A pin travels as a PATCH of the fact's row. The single PATCH counted below shows that
        // the refused request is not repeated.
        server.backend.route("PATCH", "/rest/v1/user_facts", ScriptedResponse::json(500, "{}"));
        SyncDevice device(server, clock, folder.path() / "refused");
        EXPECT_FALSE(change(device, [](FactActions& a, auto done) { a.pinFact("f1", done); }));
        EXPECT_EQ(server.count("PATCH", "/rest/v1/user_facts"), 1u);
        EXPECT_EQ(server.count("POST", "/rest/v1/rpc/rebuild_own_profile"), 0u);
    }
    {
        SCOPED_TRACE("the session stopped");
        SyncDevice device(server, clock, folder.path() / "stopped");
        // Stopped before the change is made, so the add must be answered with false and no POST
        // may leave the device.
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
