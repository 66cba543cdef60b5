// Hedged clean-up on a manual clock: the hedge's window, the budget at its boundary, the winner's
// events only, the loser's cancellation, failures of one or both legs, and requests never hedged.

#include "ScrivetCore/Backend/HedgedCleanup.hpp"

#include "CleanupFakes.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::content;
using test::done;
using test::ManualLegs;

// Runs logicalEnhance over legs fed by hand and a clock that moves when told, so a deadline is
// reached by an exact advance. Leg 0 is the primary and leg 1 the hedge. A hedged case waits for
// the first leg and then for the sleeper before it advances the clock, because an advance made
// before the deadline sleep is registered could not end that sleep. Events are read back as short
// strings, "c:" plus the text for content and "done" for the end marker, and a losing leg is
// checked through its cancellation.
class HedgedCleanupTest : public ::testing::Test {
protected:
    // Jitter share 0.5: the hedge is considered 1.3 s after the primary started.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<HedgePolicy> policy = std::make_shared<HedgePolicy>(*clock, [] { return 0.5; });
    ManualLegs legs;

    AsyncStream<EnhancementEvent> hedged(std::shared_ptr<LegFailureLog> log = nullptr) {
        return HedgedCleanup::logicalEnhance(legs.factory(), true, policy, std::move(log));
    }
    // Starts a hedged request and lets its deadline pass with no outcome: two legs race.
    AsyncStream<EnhancementEvent> racing(std::shared_ptr<LegFailureLog> log = nullptr) {
        auto stream = hedged(std::move(log));
        // These checks are EXPECT and not ASSERT because a fatal assertion returns without a
        // value, which does not compile in a function that returns a stream.
        EXPECT_TRUE(legs.waitForCount(1));
        EXPECT_TRUE(clock->waitForSleepers(1));
        clock->advance(1300ms);
        EXPECT_TRUE(legs.waitForCount(2));
        return stream;
    }
};

TEST(HedgeEligibility, ChunksBoundaryRepairsAndPreviewsAreNeverHedged) {
    struct Case {
        const char* name;
        bool chunk;
        bool boundary;
        bool preview;
        bool hedged;
    };
    for (const Case& c : std::vector<Case>{{"plain", false, false, false, true},
                                           {"chunk", true, false, false, false},
                                           {"boundary repair", false, true, false, false},
                                           {"preview", false, false, true, false},
                                           {"chunk preview", true, false, true, false}}) {
        EnhancementRequest request;
        // The presence of the optional is what rules out hedging, so a default ChunkInfo is
        // enough.
        if (c.chunk) request.chunk = ChunkInfo{};
        if (c.boundary) request.boundaryRepair = BoundaryInfo{"a", "b"};
        request.preview = c.preview;
        EXPECT_EQ(HedgedCleanup::shouldHedge(request), c.hedged) << c.name;
    }
}

TEST_F(HedgedCleanupTest, AnUnhedgedRequestSendsOneLegHoweverSlow) {
    auto stream = HedgedCleanup::logicalEnhance(legs.factory(), false, policy, nullptr);
    // The count is checked without waiting: an unhedged request has opened its leg by the time
    // logicalEnhance returns.
    ASSERT_EQ(legs.count(), 1u);
    clock->advance(10s);
    EXPECT_EQ(clock->pendingSleepers(), 0u) << "no deadline is raced";
    EXPECT_EQ(legs.count(), 1u);
    legs.leg(0).yield(content("late"));
    legs.leg(0).finish();
    EXPECT_EQ(test::readAll(stream).events, std::vector<std::string>{"c:late"});
}

TEST_F(HedgedCleanupTest, TheHedgeStartsInsideItsWindow) {
    for (double unit : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(unit);
        // Legs add up within one ManualLegs, so each round takes its own to start again at leg 0.
        // The clock is shared and just keeps moving forward.
        ManualLegs window;
        auto jittered = std::make_shared<HedgePolicy>(*clock, [unit] { return unit; });
        auto stream = HedgedCleanup::logicalEnhance(window.factory(), true, jittered, nullptr);
        ASSERT_TRUE(window.waitForCount(1));
        ASSERT_TRUE(clock->waitForSleepers(1));
        // The window runs from 1200 ms to 1400 ms: a unit of 0 gives 1200 ms, 0.5 gives 1300 ms
        // and 1 gives 1400 ms.
        const auto due = 1200ms + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(unit * 0.2));
        // Stops one nanosecond short, where the sleeper must still be pending, so the next
        // nanosecond alone brings the hedge.
        clock->advance(due - 1ns);
        EXPECT_EQ(clock->pendingSleepers(), 1u);
        EXPECT_EQ(window.count(), 1u) << "no hedge before the deadline";
        clock->advance(1ns);
        ASSERT_TRUE(window.waitForCount(2));
        window.leg(1).yield(content("hedge"));
        window.leg(1).finish();
        EXPECT_EQ(test::readAll(stream).events, std::vector<std::string>{"c:hedge"});
        EXPECT_TRUE(window.waitUntilCancelled(0)) << "the primary lost";
    }
}

TEST_F(HedgedCleanupTest, AnEarlyFirstEventSendsNoHedge) {
    auto stream = hedged();
    ASSERT_TRUE(legs.waitForCount(1));
    clock->advance(500ms);
    legs.leg(0).yield(content("a"));
    // Reading the event here proves that the primary has won before the clock passes the deadline.
    // Without this read the 5 s advance could overtake the event and start a hedge.
    EXPECT_EQ(test::nextOf(stream), "c:a");
    clock->advance(5s);
    legs.leg(0).yield(done());
    legs.leg(0).finish();
    EXPECT_EQ(test::readAll(stream).events, std::vector<std::string>{"done"});
    EXPECT_EQ(legs.count(), 1u);
}

TEST_F(HedgedCleanupTest, OnlyTheWinnersEventsArriveAndTheLoserIsCancelled) {
    // Both rounds use the fixture's policy. That is two hedges within the minute, which its budget
    // of three allows.
    for (std::size_t winner : {0u, 1u}) {
        SCOPED_TRACE(winner);
        ManualLegs race;
        auto stream = HedgedCleanup::logicalEnhance(race.factory(), true, policy, nullptr);
        ASSERT_TRUE(race.waitForCount(1));
        ASSERT_TRUE(clock->waitForSleepers(1));
        clock->advance(1300ms);
        ASSERT_TRUE(race.waitForCount(2));
        const std::size_t loser = 1 - winner;
        race.leg(winner).yield(content("w1"));
        EXPECT_EQ(test::nextOf(stream), "c:w1");
        // The winner is settled once "w1" has been read, so this event comes too late and must be
        // missing from the list below.
        race.leg(loser).yield(content("l1"));
        race.leg(winner).yield(content("w2"));
        race.leg(winner).yield(done());
        race.leg(winner).finish();
        EXPECT_EQ(test::readAll(stream).events, (std::vector<std::string>{"c:w2", "done"}));
        EXPECT_TRUE(race.waitUntilCancelled(loser));
    }
}

TEST_F(HedgedCleanupTest, TheBudgetHoldsAtItsBoundary) {
    HedgePolicy budget(*clock);
    // Dates are passed in directly, so the clock need not move. Hedges are admitted at 0, 10 and
    // 20 s, which fills the budget of three. At 60 s + 1 ns the one from 0 s drops out and a new
    // one takes its place; at 70 s + 1 ns the one from 10 s drops out. Had the refusals at 30 s
    // and 60 s been counted, the admission at 60 s + 1 ns would have failed.
    const Date start = clock->now();
    EXPECT_TRUE(budget.admitHedge(start));
    EXPECT_TRUE(budget.admitHedge(start + 10s));
    EXPECT_TRUE(budget.admitHedge(start + 20s));
    EXPECT_FALSE(budget.admitHedge(start + 30s));
    EXPECT_FALSE(budget.admitHedge(start + 60s)) << "a hedge exactly 60 s old still counts";
    EXPECT_TRUE(budget.admitHedge(start + 60s + 1ns)) << "the first hedge left the window";
    EXPECT_FALSE(budget.admitHedge(start + 60s + 2ns)) << "a refusal is not counted, the admission is";
    EXPECT_TRUE(budget.admitHedge(start + 70s + 1ns));
}

// A manual clock that counts the date readings: the driver reads the date only to ask the budget.
class BudgetWatchClock final : public Clock {
public:
    explicit BudgetWatchClock(std::shared_ptr<ManualClock> inner) : inner_(std::move(inner)) {}
    Date now() const override {
        ++dateReadings;
        return inner_->now();
    }
    // Uptime readings and sleeps pass through uncounted, so waiting for the deadline does not
    // raise the counter.
    std::uint64_t uptimeNanos() const override { return inner_->uptimeNanos(); }
    void sleep(Duration duration, const CancelToken& token) override { inner_->sleep(duration, token); }
    std::unique_ptr<Timer> schedule(Duration delay, std::optional<Duration> interval, WorkQueue& target,
                                    std::function<void()> callback) override {
        return inner_->schedule(delay, interval, target, std::move(callback));
    }
    // Mutable because now() is const, and atomic because the test polls it while the request's
    // driver may be reading the date.
    mutable std::atomic<int> dateReadings{0};

private:
    std::shared_ptr<ManualClock> inner_;
};

TEST_F(HedgedCleanupTest, FourSlowRequestsInAMinuteHedgeThreeTimes) {
    auto watched = std::make_shared<BudgetWatchClock>(clock);
    auto budgeted = std::make_shared<HedgePolicy>(*watched, [] { return 0.5; });
    std::vector<std::size_t> legsPerRequest;
    for (int i = 1; i <= 4; ++i) {
        // Declared outside the inner scope so that its legs can still be counted after the stream
        // is gone.
        ManualLegs request;
        {
            auto stream = HedgedCleanup::logicalEnhance(request.factory(), true, budgeted, nullptr);
            ASSERT_TRUE(request.waitForCount(1));
            ASSERT_TRUE(clock->waitForSleepers(1));
            clock->advance(1300ms);
            // The fourth request gets no second leg to wait for, so the date reading is the sign
            // that the deadline was handled. Answering from leg 0 before that could settle the
            // request without the budget being asked.
            ASSERT_TRUE(test::eventually([&] { return watched->dateReadings.load() == i; })) << "the budget was asked";
            request.leg(0).yield(content("x"));
            request.leg(0).finish();
            EXPECT_EQ(test::readAll(stream).events, std::vector<std::string>{"c:x"});
        } // the request's driver and legs have ended
        // Counted after the scope has closed, because the date is read before an admitted hedge is
        // opened and the leg might not be there yet at the check above.
        legsPerRequest.push_back(request.count());
        clock->advance(10s);
    }
    // The deadlines fall at 1.3, 12.6, 23.9 and 35.2 s. At the fourth, the three earlier hedges
    // are all younger than 60 s, so it is refused.
    EXPECT_EQ(legsPerRequest, (std::vector<std::size_t>{2, 2, 2, 1}));
}

TEST_F(HedgedCleanupTest, APrimaryFailureBeforeTheDeadlineEndsTheStreamWithoutAHedge) {
    auto stream = hedged();
    ASSERT_TRUE(legs.waitForCount(1));
    clock->advance(300ms);
    legs.leg(0).finish(std::make_exception_ptr(ScrivetError::http(502, "bad gateway")));
    const auto outcome = test::readAll(stream);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, ScrivetError::http(502, "bad gateway"));
    // Moves well past the 1.3 s deadline to show that no hedge is sent after the stream has ended.
    clock->advance(5s);
    EXPECT_EQ(legs.count(), 1u);
}

TEST_F(HedgedCleanupTest, WhenBothLegsFailTheFirstFailureEndsTheStream) {
    auto stream = racing();
    legs.leg(1).finish(std::make_exception_ptr(ScrivetError::http(503, "hedge")));
    // Without this wait the two failures could be recorded in either order, and the error expected
    // below would depend on thread timing.
    ASSERT_TRUE(legs.waitUntilCancelled(1)) << "the hedge's forwarder recorded its failure and let go";
    legs.leg(0).finish(std::make_exception_ptr(ScrivetError::network("primary")));
    const auto outcome = test::readAll(stream);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, ScrivetError::http(503, "hedge"));
}

TEST_F(HedgedCleanupTest, TheLogKeepsBothLegsFailuresInTheirOrder) {
    auto log = std::make_shared<LegFailureLog>();
    auto stream = racing(log);
    legs.leg(1).finish(std::make_exception_ptr(ScrivetError::http(503, "hedge")));
    // Fixes the order as in the case above, this time by the log itself: the primary fails after
    // the hedge's entry is in.
    ASSERT_TRUE(test::eventually([&] { return log->failures().size() == 1; }));
    legs.leg(0).finish(std::make_exception_ptr(ScrivetError::network("primary")));
    EXPECT_TRUE(test::readAll(stream).error);
    const auto failures = log->failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(test::thrownBy([&] { std::rethrow_exception(failures[0]); }), ScrivetError::http(503, "hedge").text());
    EXPECT_EQ(test::thrownBy([&] { std::rethrow_exception(failures[1]); }), ScrivetError::network("primary").text());
}

TEST_F(HedgedCleanupTest, APrimaryFailureAfterTheHedgeStartedIsNotReported) {
    auto stream = racing();
    // No wait is needed here. Whether this failure is recorded before or after the hedge's first
    // event, it is one of two legs and the hedge still wins.
    legs.leg(0).finish(std::make_exception_ptr(ScrivetError::http(500, "primary")));
    legs.leg(1).yield(content("h"));
    legs.leg(1).yield(done());
    legs.leg(1).finish();
    const auto outcome = test::readAll(stream);
    EXPECT_EQ(outcome.events, (std::vector<std::string>{"c:h", "done"}));
    EXPECT_EQ(outcome.ending, "end");
}

TEST_F(HedgedCleanupTest, ALegThatEndsEmptyWinsAndTheOtherIsCancelled) {
    auto stream = racing();
    // An end without any event is an outcome too: the leg wins, and the caller gets an empty
    // stream that ends normally instead of waiting for the hedge.
    legs.leg(0).finish();
    const auto outcome = test::readAll(stream);
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_EQ(outcome.ending, "end");
    EXPECT_TRUE(legs.waitUntilCancelled(1));
}

TEST_F(HedgedCleanupTest, AWinnerFailingAfterContentEndsTheStreamWithItsError) {
    auto stream = racing();
    legs.leg(1).yield(content("part"));
    EXPECT_EQ(test::nextOf(stream), "c:part");
    EXPECT_TRUE(legs.waitUntilCancelled(0));
    // The other leg is already cancelled, so nothing can take over. The caller keeps the part it
    // has read and then gets this error.
    legs.leg(1).finish(std::make_exception_ptr(ScrivetError::network("dropped")));
    const auto outcome = test::readAll(stream);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, ScrivetError::network("dropped"));
}

TEST_F(HedgedCleanupTest, ACallerThatStopsReadingCancelsBothLegs) {
    auto stream = racing();
    stream.cancel();
    EXPECT_TRUE(legs.waitUntilCancelled(0));
    EXPECT_TRUE(legs.waitUntilCancelled(1));
}

TEST_F(HedgedCleanupTest, LegsEndedByTheirOwnCancellationDoNotLeaveTheCallerWaiting) {
    // A leg whose stream ends with a cancellation that the caller did not ask for is not a
    // failure; when no leg is left, the request did not complete and must not look complete.
    auto stream = hedged();
    ASSERT_TRUE(legs.waitForCount(1));
    legs.leg(0).finish(std::make_exception_ptr(CancellationError{}));
    // Unlike the 502 before the deadline, which ends the request at once, a cancelled primary
    // leaves the deadline running, so the hedge still starts.
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(1300ms);
    ASSERT_TRUE(legs.waitForCount(2));
    legs.leg(1).finish(std::make_exception_ptr(CancellationError{}));
    const auto outcome = test::readAll(stream);
    ASSERT_TRUE(outcome.error);
    // With both legs gone and no failure recorded, the stream ends in a cancelled error, not in a
    // normal end that would pass for a complete, empty reply.
    EXPECT_EQ(*outcome.error, ScrivetError::cancelled());
}

} // namespace
} // namespace scrivet
