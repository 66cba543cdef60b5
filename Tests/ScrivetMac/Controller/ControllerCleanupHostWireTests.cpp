// Where a take's clean-up goes, on the wire: the controller's pipeline asks its clean-up host of the
// routing cache each time, for the signed-in account; without a hint of that account, the backend's
// enhance function, with an edge hint, the edge endpoint.

#include "ControllerFixture.hpp"
#include "TestBackendPipeline.hpp"

#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendWarmUps.hpp"

namespace scrivet::test {
namespace {

class ControllerCleanupHostWireTest : public ControllerFixture {
protected:
    ControllerCleanupHostWireTest() { pipelineFactory = testBackendPipelineFactory(backend, *clock, routingCache); }

    // The clean-ups among the requests, warm-ups left out.
    static std::size_t cleanUps(const std::vector<RecordedRequest>& requests) {
        std::size_t n = 0;
        for (const auto& request : requests) n += !warmUpKindOf(request);
        return n;
    }

    TestBackend backend;
    TestFunctionsBackend functions{backend};
    TestCleanupBackend cleanup{backend};
};

TEST_F(ControllerCleanupHostWireTest, CleanUpGoesWhereTheSignedInAccountsHintSays) {
    struct Case {
        const char* name;
        std::optional<std::string> hintAccount; // none: no hint at all
        CleanupHost host;
        bool edge;
    };
    const std::vector<Case> cases{
        {"no hint", std::nullopt, CleanupHost::edge, false},
        {"edge hint of the account", userID, CleanupHost::edge, true},
        {"backend hint of the account", userID, CleanupHost::supabase, false},
        {"edge hint of another account", "user-2", CleanupHost::edge, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routingCache = std::make_shared<FakeRoutingCache>();
        pipelineFactory = testBackendPipelineFactory(backend, *clock, routingCache);
        if (c.hintAccount)
            routingCache->setHint(SonioxRoutingHint::make(false, 1, clock->now() + std::chrono::hours(1), *c.hintAccount,
                                                          true, true, SonioxFirstStreamContextMode::none, c.host, {}));
        const auto enhanceBefore = cleanUps(cleanup.enhanceCalls());
        const auto edgeBefore = cleanUps(cleanup.edgeCalls());
        finishing->insertions.clear();
        makeController(false, true);
        record(40);
        ASSERT_TRUE(runUntil([&] { return !finishing->insertions.empty() || controller->state.value().is<TakeState::Error>(); }));
        settle();
        EXPECT_EQ(cleanUps(cleanup.enhanceCalls()) - enhanceBefore, c.edge ? 0u : 1u);
        EXPECT_EQ(cleanUps(cleanup.edgeCalls()) - edgeBefore, c.edge ? 1u : 0u);
        ASSERT_EQ(finishing->insertions.size(), 1u);
    }
}

} // namespace
} // namespace scrivet::test
