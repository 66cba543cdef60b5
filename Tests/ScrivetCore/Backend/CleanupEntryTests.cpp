// The clean-up entry point over fake attempts: preview preparation, the previous take's latency
// report, the host read once, and the move from the edge host to the backend function.

#include "ScrivetCore/Backend/CleanupEntry.hpp"
#include "ScrivetCore/Backend/CleanupHostFallback.hpp"
#include "ScrivetCore/Net/NetworkTypes.hpp"

#include "CleanupFakes.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::content;
using test::done;

// Records every attempt and hands out a leg the test drives by hand.
class FakeAttempts {
public:
    // Plain facts copied from one attempt. hasCallbacks is true when either callback is set, so
    // false shows that both were dropped.
    struct Call {
        CleanupHost host;
        std::optional<std::string> prevLatency;
        std::string rawTranscript;
        bool hasSonioxSession;
        bool hasCallbacks;
    };
    // The callable keeps a pointer to this object, which must outlive the streams made from it. It
    // records the call before it starts the leg, so once waitForCount(n) holds, calls() has at
    // least n entries. The lock is let go before the leg starts.
    CleanupAttempt attempt() {
        return [this, leg = legs.factory()](const EnhancementRequest& request,
                                            const std::optional<std::string>& prevLatency, CleanupHost host) {
            {
                std::lock_guard lock(mutex_);
                calls_.push_back({host, prevLatency, request.rawTranscript, request.sonioxSession != nullptr,
                                  request.onSonioxComplete != nullptr || request.onServerTiming != nullptr});
            }
            return leg();
        };
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    test::ManualLegs legs;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class CleanupEntryTest : public ::testing::Test {
protected:
    // The slot is bound to the account before the stash names the same one. A test thus starts
    // with one report waiting, and the first request that claims it empties the slot.
    void SetUp() override {
        slot.bind("user:1");
        slot.stash("latency take=previous", "user:1");
    }
    // A chunk request: never hedged, so one attempt is one leg.
    EnhancementRequest chunkRequest(std::shared_ptr<CleanupRoute> route) {
        EnhancementRequest request;
        request.rawTranscript = "raw";
        request.chunk = ChunkInfo{};
        request.cleanupRoute = std::move(route);
        return request;
    }
    AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request) {
        return CleanupEntry::enhance(request, policy, attempts.attempt(), slot);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The policy works on *clock, so clock has to be declared first. The constant function and the
    // manual clock leave nothing to chance in when a hedge starts.
    std::shared_ptr<HedgePolicy> policy = std::make_shared<HedgePolicy>(*clock, [] { return 0.0; });
    LatencyReportSlot slot;
    FakeAttempts attempts;
};

TEST_F(CleanupEntryTest, APreviewDropsItsRidersAndClaimsNoReport) {
    EnhancementRequest preview;
    preview.preview = true;
    auto session = std::make_shared<int>(0); // only the rider's presence matters here
    // The aliasing constructor shares ownership of the int and yields a non-null pointer of the
    // rider's type. No code under test may read through it, as no SonioxSessionRef lives there.
    preview.sonioxSession = std::shared_ptr<const SonioxSessionRef>(session, reinterpret_cast<const SonioxSessionRef*>(session.get()));
    preview.onSonioxComplete = [](const std::string&, const std::optional<std::string>&) {};
    preview.onServerTiming = [](const EnhanceServerTiming&) {};
    auto route = std::make_shared<CleanupRoute>(CleanupHost::supabase);
    preview.cleanupRoute = route;
    auto stream = enhance(preview);
    ASSERT_EQ(attempts.calls().size(), 1u);
    const auto call = attempts.calls()[0];
    EXPECT_FALSE(call.hasSonioxSession);
    EXPECT_FALSE(call.hasCallbacks);
    EXPECT_EQ(call.prevLatency, std::nullopt);
    EXPECT_TRUE(slot.isPending()) << "the preview left the report for the take's own request";

    // Copies the riders too, so calls[1] also shows that the preview was stripped in a copy and
    // not in the caller's request.
    EnhancementRequest normal = preview;
    normal.preview = false;
    // As chunks, neither request is hedged, so calls[1] and calls[2] belong to the first and the
    // second.
    normal.chunk = ChunkInfo{};
    auto first = enhance(normal);
    auto second = enhance(normal);
    const auto calls = attempts.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[1].hasSonioxSession && calls[1].hasCallbacks) << "a normal request keeps its riders";
    EXPECT_EQ(calls[1].prevLatency, "latency take=previous");
    EXPECT_EQ(calls[2].prevLatency, std::nullopt) << "the report travels with one request only";
}

TEST_F(CleanupEntryTest, AnEdgeFailureBeforeContentMovesTheTakeOnlyWhenItCrossesHosts) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool fallsBack;
    };
    // Two time-outs part ways here: the transport's moves the take, while ScrivetError::timeout()
    // ends the request. A 400 or 429 stays on the edge as well, but a 401 moves.
    const std::vector<Case> cases = {
        {"503", std::make_exception_ptr(ScrivetError::http(503, "down")), true},
        {"307 not followed", std::make_exception_ptr(ScrivetError::http(307, "")), true},
        {"401 after refresh", std::make_exception_ptr(ScrivetError::http(401, "")), true},
        {"transport time-out", std::make_exception_ptr(TransportError::timedOut()), true},
        {"network", std::make_exception_ptr(ScrivetError::network("no route")), true},
        {"400", std::make_exception_ptr(ScrivetError::http(400, "bad")), false},
        {"429", std::make_exception_ptr(ScrivetError::http(429, "slow down")), false},
        {"timeout", std::make_exception_ptr(ScrivetError::timeout()), false},
        {"cancelled", std::make_exception_ptr(ScrivetError::cancelled()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh attempts restart the leg numbers at 0 for each case. They are declared before the
        // stream, which therefore ends first.
        FakeAttempts local;
        // The round before has claimed the report, so without a new stash calls[1].prevLatency
        // would be empty from the second case on.
        slot.stash("latency take=previous", "user:1");
        auto route = std::make_shared<CleanupRoute>(CleanupHost::edge);
        auto stream = CleanupEntry::enhance(chunkRequest(route), policy, local.attempt(), slot);
        ASSERT_TRUE(local.legs.waitForCount(1));
        local.legs.leg(0).finish(c.error);
        if (c.fallsBack) {
            // leg(1) throws while that leg does not exist, and the fallback starts only once the
            // edge's error has been seen.
            ASSERT_TRUE(local.legs.waitForCount(2));
            local.legs.leg(1).yield(content("backend"));
            local.legs.leg(1).yield(done());
            local.legs.leg(1).finish();
        }
        const auto outcome = test::readAll(stream);
        const auto calls = local.calls();
        if (c.fallsBack) {
            EXPECT_EQ(outcome.events, (std::vector<std::string>{"c:backend", "done"}));
            EXPECT_EQ(outcome.ending, "end");
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].host, CleanupHost::edge);
            EXPECT_EQ(calls[1].host, CleanupHost::supabase);
            EXPECT_EQ(calls[1].prevLatency, "latency take=previous") << "the fallback carries the same report";
            EXPECT_EQ(calls[1].rawTranscript, "raw");
            // The move is stored in the route the request shares, which is how later requests
            // holding the same route learn of it.
            EXPECT_EQ(route->current(), CleanupHost::supabase);
        } else {
            EXPECT_TRUE(outcome.events.empty());
            // The reader gets the edge's own error, not a substitute: its ending must equal what
            // rethrowing the case's error gives.
            EXPECT_EQ(outcome.ending, test::thrownBy([&] { std::rethrow_exception(c.error); }));
            EXPECT_EQ(calls.size(), 1u);
            EXPECT_EQ(route->current(), CleanupHost::edge);
        }
    }
}

TEST_F(CleanupEntryTest, AnEdgeFailureAfterContentIsNotRepeated) {
    auto route = std::make_shared<CleanupRoute>(CleanupHost::edge);
    auto stream = enhance(chunkRequest(route));
    ASSERT_TRUE(attempts.legs.waitForCount(1));
    // The reader may already have used this text; a repeat on the other host would deliver the
    // start of the answer twice.
    attempts.legs.leg(0).yield(content("half"));
    attempts.legs.leg(0).finish(std::make_exception_ptr(ScrivetError::http(503, "")));
    const auto outcome = test::readAll(stream);
    EXPECT_EQ(outcome.events, std::vector<std::string>{"c:half"});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, ScrivetError::http(503, ""));
    EXPECT_EQ(attempts.calls().size(), 1u);
    EXPECT_EQ(route->current(), CleanupHost::edge);
}

TEST_F(CleanupEntryTest, AHedgedEdgeLegThatFailedWithoutCrossingHostsForbidsTheMove) {
    auto route = std::make_shared<CleanupRoute>(CleanupHost::edge);
    EnhancementRequest request;
    request.rawTranscript = "raw";
    request.cleanupRoute = route;
    auto stream = enhance(request);
    ASSERT_TRUE(attempts.legs.waitForCount(1));
    // The hedge's delay must be waiting on the clock before the clock moves; otherwise it would be
    // counted from the later time and the second leg would not start.
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(1200ms);
    ASSERT_TRUE(attempts.legs.waitForCount(2));
    // The request stays open after this failure, as the hedge on leg 1 could still deliver. Only
    // when that leg fails too is there a question of moving.
    attempts.legs.leg(0).finish(std::make_exception_ptr(ScrivetError::http(503, "")));
    ASSERT_TRUE(attempts.legs.waitUntilCancelled(0));
    attempts.legs.leg(1).finish(std::make_exception_ptr(ScrivetError::http(422, "")));
    const auto outcome = test::readAll(stream);
    ASSERT_TRUE(outcome.error);
    // The first failure recorded ends the request: almost always the primary's 503, which alone
    // would cross hosts; the hedge's 422 in the log forbids the move. (If the 422 was recorded
    // first, it ends the request and forbids the move by itself.)
    EXPECT_TRUE(*outcome.error == ScrivetError::http(503, "") || *outcome.error == ScrivetError::http(422, ""));
    // The two are the primary and its hedge, both on the edge; a move would have added a third.
    EXPECT_EQ(attempts.calls().size(), 2u) << "no request on the backend host";
    EXPECT_EQ(route->current(), CleanupHost::edge);
}

TEST_F(CleanupEntryTest, AfterOneFallbackTheTakeGoesToTheBackendDirectly) {
    auto route = std::make_shared<CleanupRoute>(CleanupHost::edge);
    {
        auto stream = enhance(chunkRequest(route));
        ASSERT_TRUE(attempts.legs.waitForCount(1));
        attempts.legs.leg(0).finish(std::make_exception_ptr(ScrivetError::http(502, "")));
        ASSERT_TRUE(attempts.legs.waitForCount(2));
        // Ends with no content and no error; that still counts as a completed fallback, and the
        // route stays moved.
        attempts.legs.leg(1).finish();
        EXPECT_EQ(test::readAll(stream).ending, "end");
    }
    // The same route object, now at supabase, sends this attempt there at once as leg 2. The 502
    // that caused the move before is final here, because a move starts only from the edge.
    auto later = enhance(chunkRequest(route));
    ASSERT_TRUE(attempts.legs.waitForCount(3));
    attempts.legs.leg(2).finish(std::make_exception_ptr(ScrivetError::http(502, "")));
    EXPECT_EQ(test::readAll(later).ending, ScrivetError::http(502, "").text()) << "no second fallback";
    const auto calls = attempts.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].host, CleanupHost::supabase);
}

TEST_F(CleanupEntryTest, ACallerThatStopsReadingDuringTheEdgeAttemptCausesNoMove) {
    auto route = std::make_shared<CleanupRoute>(CleanupHost::edge);
    auto stream = enhance(chunkRequest(route));
    ASSERT_TRUE(attempts.legs.waitForCount(1));
    // The order matters: cancel, wait until the leg sees it, then fail. A 503 sent before the
    // cancel could start the fallback; sent after it, the failure must change nothing.
    stream.cancel();
    EXPECT_TRUE(attempts.legs.waitUntilCancelled(0));
    attempts.legs.leg(0).finish(std::make_exception_ptr(ScrivetError::http(503, "")));
    EXPECT_EQ(attempts.calls().size(), 1u);
    EXPECT_EQ(route->current(), CleanupHost::edge);
}

TEST(CleanupHostFallback, WhichFailuresCrossHostsAndWhichAreCancellations) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool crosses;
        bool cancellation;
    };
    // The pairs 299/300, 399/400 and 499/500 mark the borders: 3xx statuses and those from 500 up
    // cross hosts, and of the 4xx ones tested only 401 does. A certificate failure crosses like a
    // network error; an exception of an unknown type is neither a crossing nor a cancellation.
    const std::vector<Case> cases = {
        {"http 299", std::make_exception_ptr(ScrivetError::http(299, "")), false, false},
        {"http 300", std::make_exception_ptr(ScrivetError::http(300, "")), true, false},
        {"http 399", std::make_exception_ptr(ScrivetError::http(399, "")), true, false},
        {"http 400", std::make_exception_ptr(ScrivetError::http(400, "")), false, false},
        {"http 401", std::make_exception_ptr(ScrivetError::http(401, "")), true, false},
        {"http 499", std::make_exception_ptr(ScrivetError::http(499, "")), false, false},
        {"http 500", std::make_exception_ptr(ScrivetError::http(500, "")), true, false},
        {"network", std::make_exception_ptr(ScrivetError::network("x")), true, false},
        {"timeout", std::make_exception_ptr(ScrivetError::timeout()), false, false},
        {"decoding", std::make_exception_ptr(ScrivetError::decoding("x")), false, false},
        {"cancelled", std::make_exception_ptr(ScrivetError::cancelled()), false, true},
        {"transport time-out", std::make_exception_ptr(TransportError::timedOut()), true, false},
        {"certificate", std::make_exception_ptr(TransportError(TransportErrorKind::certificate, "x")), true, false},
        {"task cancellation", std::make_exception_ptr(CancellationError{}), false, true},
        {"other", std::make_exception_ptr(std::runtime_error("x")), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanupHostFallback::crossesHost(c.error), c.crosses) << c.name;
        EXPECT_EQ(CleanupHostFallback::isCancellation(c.error), c.cancellation) << c.name;
    }
}

} // namespace
} // namespace scrivet
