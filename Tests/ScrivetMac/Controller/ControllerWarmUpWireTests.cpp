// The controller's warm-ups on the wire: the real backend pipeline against the test backend, the
// controller on the manual clock. The connection HEAD at most once per 30 s, the silent recognition
// only for the realtime engine, and the edge keep-warm every 10 s while the take records.

#include "ControllerFixture.hpp"
#include "TestBackendPipeline.hpp"

#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendWarmUps.hpp"

#include <thread>

namespace scrivet::test {
namespace {

class ControllerWarmUpWireTest : public ControllerFixture {
protected:
    ControllerWarmUpWireTest() { pipelineFactory = testBackendPipelineFactory(backend, *clock, routingCache); }

    // Waits (at most 5 s) until the backend has received the `expected` warm-ups; what it has then.
    WarmUpCounts waitForWarmUps(const WarmUpCounts& expected) {
        for (int i = 0; i < 1000 && countWarmUps(backend) != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return countWarmUps(backend);
    }
    void take() {
        startTake();
        controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
        settle();
    }

    TestBackend backend;
    TestFunctionsBackend functions{backend};
    TestCleanupBackend cleanup{backend};
};

TEST_F(ControllerWarmUpWireTest, TheRecognitionPathWarmsAtMostOncePerThirtySecondsAndSilenceOnlyForTheRealtimeEngine) {
    struct Case {
        const char* name;
        TranscriptionEngine engine;
        std::size_t silentPerWarmUp;
    };
    for (const auto& c : {Case{"groq", TranscriptionEngine::groq, 0}, Case{"parakeet", TranscriptionEngine::parakeet, 1}}) {
        SCOPED_TRACE(c.name);
        backend.clearRequests();
        changeSettings([&](Settings& s) { s.transcriptionEngine = c.engine; });
        makeController();
        take();
        EXPECT_EQ(waitForWarmUps({1, c.silentPerWarmUp, 0}), (WarmUpCounts{1, c.silentPerWarmUp, 0}));
        // 20 s later: nothing; 31 s after the first warm-up (11 s after the skipped one): again.
        advance(20'000ms);
        take();
        advance(11'000ms);
        take();
        EXPECT_EQ(waitForWarmUps({2, 2 * c.silentPerWarmUp, 0}), (WarmUpCounts{2, 2 * c.silentPerWarmUp, 0}));
        advance(31'000ms); // the next controller starts cold
    }
    for (const auto& request : backend.requests())
        if (warmUpKindOf(request) == WarmUpKind::connectionHead) {
            EXPECT_EQ(request.header("apikey"), "anon-key");
            EXPECT_FALSE(request.header("Authorization")) << "the connection warm-up carries no token";
        }
    for (const auto& call : functions.transcribeCalls()) EXPECT_EQ(call.field("provider"), "parakeet");
}

TEST_F(ControllerWarmUpWireTest, ATakeOfTwentyFiveSecondsWarmsTheEdgeEndpointAtMostThreeTimes) {
    routingCache->setHint(SonioxRoutingHint::make(false, 1, clock->now() + std::chrono::hours(1), userID, true, true,
                                                  SonioxFirstStreamContextMode::none, CleanupHost::edge, {}));
    makeController(false, true);
    startTake();
    for (int second = 0; second < 25; ++second) {
        const std::size_t due = static_cast<std::size_t>(second / 10 + 1);
        // The loop sleeps on the clock after each request; moving the clock before it sleeps would
        // move its next warm-up too.
        EXPECT_TRUE(runUntil([&] { return countWarmUps(backend).edgeKeepWarms >= due && clock->pendingSleepers() > 0; }))
            << "at " << second << " s";
        feed(1);
        advance(1000ms);
    }
    controller->stop("test");
    EXPECT_FALSE(controller->hasEdgeKeepWarm());
    settle();
    EXPECT_EQ(countWarmUps(backend).edgeKeepWarms, 3u);
    // The warm-ups came before the take's own clean-up, which went to the same endpoint.
    const auto edge = cleanup.edgeCalls();
    ASSERT_EQ(edge.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(warmUpKindOf(edge[i]), WarmUpKind::edgeKeepWarm);
        EXPECT_EQ(edge[i].header("Authorization"), "Bearer access");
    }
    EXPECT_FALSE(warmUpKindOf(edge[3]));
    ASSERT_EQ(finishing->insertions.size(), 1u);
    EXPECT_EQ(finishing->insertions[0].cleaned, "cleaned text");
}

} // namespace
} // namespace scrivet::test
