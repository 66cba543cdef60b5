// The signal queue over a manual clock: order, waits served by a yield or ended by their time-out or
// cancellation, and no yield lost on either side of a wait's end.

#include "ScrivetMac/Realtime/SonioxControlSignalQueue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

struct SignalQueue : ::testing::Test {
    ManualClock clock;
    SonioxControlSignalQueue<std::string> queue{clock};

    // A consumer waiting on a worker, once it sleeps on the clock.
    Task<std::optional<std::string>> waiting(double seconds, CancelToken token = {}) {
        const auto before = clock.pendingSleepers();
        Task<std::optional<std::string>> task([this, seconds, token](CancelToken) { return queue.next(seconds, token); });
        EXPECT_TRUE(clock.waitForSleepers(before + 1));
        return task;
    }
};

TEST_F(SignalQueue, QueuedSignalsComeOutInOrderWithoutWaiting) {
    queue.yield("a");
    queue.yield("b");
    EXPECT_EQ(queue.next(60), "a");
    EXPECT_EQ(queue.next(60), "b");
    EXPECT_EQ(queue.next(0), std::nullopt);
}

TEST_F(SignalQueue, AnEmptyQueueWithoutTimeLeftGivesNothingAndKeepsALaterYield) {
    for (const double timeout : {0.0, -5.0, std::nan(""), -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(queue.next(timeout), std::nullopt) << timeout;
        queue.yield("late");
        EXPECT_EQ(queue.next(timeout), "late") << timeout;
    }
}

TEST_F(SignalQueue, AYieldResumesAWaitAtOnceAndItsTimerNeverCutsALaterWaitShort) {
    auto first = waiting(60);
    queue.yield("x");
    EXPECT_EQ(first.value(), "x");

    auto second = waiting(100);
    clock.advance(60s); // where the first wait's time-out would have ended
    EXPECT_FALSE(second.isDone());
    queue.yield("y");
    EXPECT_EQ(second.value(), "y");
    EXPECT_EQ(queue.next(0), std::nullopt);
}

TEST_F(SignalQueue, AWaitEndsEmptyAtItsTimeOutAndTheNextYieldIsQueued) {
    auto wait = waiting(30);
    clock.advance(29s);
    EXPECT_FALSE(wait.isDone());
    clock.advance(1s);
    EXPECT_EQ(wait.value(), std::nullopt);
    queue.yield("z");
    EXPECT_EQ(queue.next(0), "z");
}

TEST_F(SignalQueue, ACancelledWaitThrowsAndLosesNothing) {
    CancelSource cancel;
    auto wait = waiting(60, cancel.get_token());
    cancel.request_stop();
    EXPECT_THROW(wait.value(), CancellationError);
    queue.yield("w");
    EXPECT_THROW(queue.next(60, cancel.get_token()), CancellationError);
    EXPECT_EQ(queue.next(0), "w");
}

} // namespace
} // namespace scrivet
