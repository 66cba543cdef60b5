// The vocabulary page's actions through a real sync engine and backend client on the loopback test
// backend with its coaching procedures: a pick committed reaches the account's words and progress and
// comes back as a reward, the store reloaded; a dismissal, a retirement and a mark reach their
// procedures; a failing procedure answers no reward or false and changes nothing.

#include "ScrivetMac/Dashboard/DashboardFakes.hpp"
#include "ScrivetMac/Dashboard/SyncEngineDashboardEngine.hpp"

#include "Support/TestBackend/TestBackendVocabulary.hpp"

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet::dashboardtest {
namespace {

using test::ScriptedResponse;
using test::SyncDevice;
using test::SyncTestBackend;

// Runs vocabulary actions from the dashboard's action layer down to a loopback server, then
// compares the server's rows and the device's reloaded store. Each test builds a device on the
// fixture's shared server and passes its actions through a helper that turns the callback answer
// into a return value. The server is seeded before the test body, so expected words and counts
// include seeded rows as well as what the test adds. Scripted failures must be queued before the
// action they are meant to hit.
class DashboardVocabularyTest : public test::SyncEngineFixture {
protected:
    DashboardVocabularyTest() { coaching.seed(SyncTestBackend::userId); }

    // Runs one action over the device's engine and waits for its answer.
    template <class Result>
    Result act(SyncDevice& device, const std::function<void(VocabularyActions&, std::function<void(Result)>)>& run) {
        // Needed to build the fake delegate; the recorded calls are not checked here.
        CallList calls;
        auto delegate = std::make_shared<FakeDelegate>(calls, *device.store);
        delegate->liveEngine =
            std::make_shared<SyncEngineDashboardEngine>(device.engine, device.client, device.worker, device.mainQueue);
        DashboardActions actions(delegate, device.worker, device.mainQueue);
        std::optional<Result> result;
        // The callback writes into a local by reference, so this function must not return before
        // the answer has arrived.
        run(actions, [&](Result value) { result = std::move(value); });
        // The outer optional marks that an answer came. When Result is itself optional, an empty
        // reward still engages the outer one, so "no reward" ends the wait just as a reward does.
        test::waitFor(device, [&] { return result.has_value(); });
        device.settle();
        return std::move(*result);
    }
    // Sorted, so the comparisons don't depend on the order in which the server keeps its rows.
    std::vector<std::string> words(VocabStatus status) {
        std::vector<std::string> out;
        for (const auto& row : server.rest.rows("user_vocabulary", SyncTestBackend::userId))
            if (row["status"] == toRaw(status)) out.push_back(row["word"]);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Shares the fixture's server, so what a procedure changes shows in the rows that words()
    // reads.
    test::TestVocabularyBackend coaching{server.backend, server.auth, server.rest};
};

TEST_F(DashboardVocabularyTest, APickCommittedReachesTheAccountAndComesBackAsAReward) {
    SyncDevice device(server, clock, folder.path() / "device");
    using Reward = std::optional<VocabProgress::Reward>;
    const auto reward = act<Reward>(device, [](VocabularyActions& a, auto done) { a.onCommitPicks("stand-in-good", {"apt", "sound"}, done); });
    ASSERT_TRUE(reward);
    EXPECT_EQ(reward->awarded, 25);
    EXPECT_TRUE(reward->variety);
    EXPECT_EQ(reward->progress.points, 60);
    // Only the first call is pinned down; calls that follow the commit are left open.
    const auto calls = coaching.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().procedure, "commit_vocab_picks");
    EXPECT_EQ(calls.front().body, (nlohmann::json{{"p_insight_id", "stand-in-good"}, {"p_words", {"apt", "sound"}}}));
    // "striking" is seeded as committed; the pick adds the other two.
    EXPECT_EQ(words(VocabStatus::committed), (std::vector<std::string>{"apt", "sound", "striking"}));

    // The store holds what the commit changed before the action answered.
    EXPECT_EQ(device.store->vocabProgress.value().points, 60);
    ASSERT_TRUE(device.store->insights.value());
    // The committed insight's cluster has left the list, and the size check guards the index
    // below.
    ASSERT_EQ(device.store->insights.value()->clusters.size(), 1u);
    EXPECT_EQ(device.store->insights.value()->clusters[0].id, "stand-in-nice");
}

TEST_F(DashboardVocabularyTest, DismissRetireAndMarkReachTheirProcedures) {
    SyncDevice device(server, clock, folder.path() / "device");
    EXPECT_TRUE(act<bool>(device, [](VocabularyActions& a, auto done) { a.onDismissInsight("stand-in-nice", done); }));
    EXPECT_FALSE(act<bool>(device, [](VocabularyActions& a, auto done) { a.onDismissInsight("stand-in-nice", done); }))
        << "a cluster already gone";
    // This action's callback carries no value, so a wrapper answers true merely to end the wait;
    // the rows below show the result.
    act<bool>(device, [](VocabularyActions& a, auto done) { a.onRetireVocab("striking", "word", [done] { done(true); }); });
    EXPECT_EQ(words(VocabStatus::retired), std::vector<std::string>{"striking"});
    // The capital letter is no obstacle: of the two seeded due reviews, one remains.
    EXPECT_TRUE(act<bool>(device, [](VocabularyActions& a, auto done) { a.onMarkReviewed("Lucid", done); }));
    ASSERT_EQ(coaching.dueReviews(SyncTestBackend::userId).size(), 1u);
    EXPECT_EQ(device.store->dueReviews.value().size(), 1u) << "the due reviews were fetched again";
}

TEST_F(DashboardVocabularyTest, AFailingProcedureAnswersNoRewardAndChangesNothing) {
    SyncDevice device(server, clock, folder.path() / "device");
    coaching.failNext("commit_vocab_picks", ScriptedResponse::json(500, R"({"message":"boom"})"));
    using Reward = std::optional<VocabProgress::Reward>;
    EXPECT_FALSE(act<Reward>(device, [](VocabularyActions& a, auto done) { a.onCommitPicks("stand-in-good", {"apt"}, done); }));
    // "apt" would be listed here had the failed commit written anything.
    EXPECT_EQ(words(VocabStatus::committed), std::vector<std::string>{"striking"});
    coaching.failNext("mark_reviewed", ScriptedResponse::json(503, "{}"));
    EXPECT_FALSE(act<bool>(device, [](VocabularyActions& a, auto done) { a.onMarkReviewed("lucid", done); }));
    EXPECT_EQ(coaching.dueReviews(SyncTestBackend::userId).size(), 2u);
    // The same insight can still be committed, so the failed attempt did not use it up.
    EXPECT_TRUE(act<Reward>(device, [](VocabularyActions& a, auto done) { a.onCommitPicks("stand-in-good", {"apt"}, done); }))
        << "the failure was once";
}

} // namespace
} // namespace scrivet::dashboardtest
