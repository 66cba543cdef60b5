// The hedge arbiter: one winner, the first outcome, the error that ends a request, and waiters
// that resume exactly once whether their event or their cancellation comes first, also when the
// cancellation comes before they registered.

#include "ScrivetCore/Backend/HedgeArbiter.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "Support/KitTesting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

// Drives HedgeArbiter from plain threads and compares what it hands back. Errors travel as
// exception pointers, which do not compare by content, so they are turned into text first, with
// "none" for a null pointer. Where a case needs a blocked waiter, it polls registeredWaiters
// before it claims, fails or cancels; otherwise the outcome could come first and the blocking path
// would go untested. Results written by the waiting threads are read after the join.
std::exception_ptr failure(int status) { return std::make_exception_ptr(ScrivetError::http(status, "")); }

std::string textOf(const std::exception_ptr& error) {
    if (!error) return "none";
    return test::thrownBy([&] { std::rethrow_exception(error); });
}

TEST(HedgeArbiter, TheFirstClaimWins) {
    HedgeArbiter arbiter;
    EXPECT_TRUE(arbiter.claim(1));
    // Claiming again with the winning leg stays true: claim answers whether this leg is the
    // winner, not whether this call was the first.
    EXPECT_TRUE(arbiter.claim(1));
    EXPECT_FALSE(arbiter.claim(2));
    EXPECT_EQ(arbiter.winner(), 1);
}

TEST(HedgeArbiter, TheFirstFailureEndsTheRequestOnceEveryLegInFlightFailed) {
    {
        HedgeArbiter single;
        // The last argument is the number of legs in flight. With 1, the first failure is also the
        // last, so its error comes back at once.
        EXPECT_EQ(textOf(single.recordFailure(1, failure(500), 1)), textOf(failure(500)));
    }
    {
        HedgeArbiter both;
        // With two legs in flight the first failure is kept and nothing is returned. The second
        // call then returns the kept 503 of leg 2, not its own 500: arrival order decides, not the
        // leg number.
        EXPECT_EQ(textOf(both.recordFailure(2, failure(503), 2)), "none");
        EXPECT_EQ(textOf(both.recordFailure(1, failure(500), 2)), textOf(failure(503)));
    }
    {
        HedgeArbiter decided;
        decided.claim(2);
        // Leg 2 has already won, so this failure is counted but ends nothing, although one failure
        // equals the one leg in flight.
        EXPECT_EQ(textOf(decided.recordFailure(1, failure(500), 1)), "none");
        EXPECT_EQ(decided.failures(), 1);
        EXPECT_EQ(decided.winner(), 2);
    }
}

TEST(HedgeArbiter, OutcomeWaitersWakeOnAClaimOrAFailure) {
    for (bool byFailure : {false, true}) {
        HedgeArbiter arbiter;
        std::atomic<bool> woke{false};
        std::thread waiter([&] {
            arbiter.waitForFirstOutcome();
            woke = true;
        });
        ASSERT_TRUE(test::eventually([&] { return arbiter.registeredWaiters() == 1; }));
        EXPECT_FALSE(woke.load());
        // The failure is one of two legs, so the request goes on, yet the waiter wakes: a single
        // failure is already a first outcome.
        if (byFailure)
            arbiter.recordFailure(1, failure(500), 2);
        else
            arbiter.claim(1);
        waiter.join();
        EXPECT_TRUE(woke.load());
        EXPECT_EQ(arbiter.registeredWaiters(), 0u);
        arbiter.waitForFirstOutcome(); // after the outcome: at once
    }
}

TEST(HedgeArbiter, EveryWinnerWaiterReceivesTheSameLeg) {
    HedgeArbiter arbiter;
    std::vector<int> received(3, -1);
    std::vector<std::thread> waiters;
    for (std::size_t i = 0; i < received.size(); ++i)
        waiters.emplace_back([&, i] { received[i] = arbiter.awaitWinner(); });
    ASSERT_TRUE(test::eventually([&] { return arbiter.registeredWaiters() == 3; }));
    arbiter.claim(2);
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(received, (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(arbiter.awaitWinner(), 2);
}

TEST(HedgeArbiter, ACancelledWaiterResumesOnceAndLeavesNothingBehind) {
    HedgeArbiter arbiter;
    // Cancelled while registered.
    CancelSource waiting;
    std::atomic<int> got{-1};
    std::thread waiter([&] { got = arbiter.awaitWinner(waiting.get_token()); });
    ASSERT_TRUE(test::eventually([&] { return arbiter.registeredWaiters() == 1; }));
    waiting.request_stop();
    waiter.join();
    // 0 is the answer of a cancelled wait, distinct from legs 1 and 2 and from the initial -1.
    EXPECT_EQ(got.load(), 0);

    // Cancelled before it registered: the cancellation is kept until the registration consumes it.
    CancelSource early;
    early.request_stop();
    EXPECT_EQ(arbiter.awaitWinner(early.get_token()), 0);
    arbiter.waitForFirstOutcome(early.get_token());
    EXPECT_EQ(arbiter.registeredWaiters(), 0u);
    EXPECT_EQ(arbiter.pendingCancellations(), 0u);

    // A release that finds no waiter is kept for a later registration under that id.
    arbiter.releaseWaiter(999);
    arbiter.cancelWinnerWaiter(998);
    EXPECT_EQ(arbiter.pendingCancellations(), 2u);
}

TEST(HedgeArbiter, CancellationsRacingTheWinnerResumeEveryWaiterExactlyOnce) {
    for (int round = 0; round < 50; ++round) {
        HedgeArbiter arbiter;
        constexpr int waiters = 8;
        std::vector<CancelSource> sources(waiters);
        std::vector<int> received(waiters, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < waiters; ++i)
            threads.emplace_back([&, i] {
                // Even waiters ask for the winner. Odd ones wait for an outcome, which returns no
                // value, so their 1 merely records that the wait ended.
                if (i % 2 == 0)
                    received[i] = arbiter.awaitWinner(sources[i].get_token());
                else {
                    arbiter.waitForFirstOutcome(sources[i].get_token());
                    received[i] = 1;
                }
            });
        std::thread canceller([&] {
            // Stops waiters 0, 3 and 6, so both kinds of wait meet a cancellation.
            for (int i = 0; i < waiters; i += 3) sources[i].request_stop();
        });
        // Nothing waits for registration here, so the claim and the stops may fall before, during
        // or after it.
        arbiter.claim(1);
        canceller.join();
        for (auto& thread : threads) thread.join();
        // Waiters 2 and 4 must see leg 1; 0 and 6 may see leg 1 or the cancelled 0, depending on
        // which came first.
        for (int i = 0; i < waiters; ++i) {
            if (i % 2 == 1) EXPECT_EQ(received[i], 1);
            else if (i % 3 != 0) EXPECT_EQ(received[i], 1) << "an uncancelled waiter sees the winner";
            else EXPECT_TRUE(received[i] == 0 || received[i] == 1);
        }
        EXPECT_EQ(arbiter.registeredWaiters(), 0u);
    }
}

} // namespace
} // namespace scrivet
