/*
 * Exercises a barrier that blocks an owner for a limited time after registration, and the close
 * confirmation that decides whether a token keeps its hold. Time comes from a manual clock, so a
 * limit is checked to the millisecond without real waiting. Tests of awaitClear that need to sleep
 * run it on a second thread, while the test thread advances the clock or requests a stop. Such a
 * test has to see the sleeper registered before it moves time.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxReleaseBarrier.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Result = SonioxCloseConfirmation::Result;

class SonioxReleaseBarrierTest : public ::testing::Test {
protected:
    // Must stay declared before the barrier, which is constructed from it; members are initialised
    // in declaration order.
    ManualClock clock;
    SonioxReleaseBarrier barrier{clock};

    // Moves the clock to a point measured from origin rather than by a step, so successive calls
    // do not add up: 5400 ms followed by 5500 ms advances only 100 ms the second time. The target
    // must not lie before the current time.
    void advanceTo(std::chrono::milliseconds since, std::uint64_t origin) {
        const auto target = origin + std::uint64_t(std::chrono::nanoseconds(since).count());
        clock.advance(std::chrono::nanoseconds(target - clock.uptimeNanos()));
    }
};

TEST_F(SonioxReleaseBarrierTest, ATokenBlocksItsOwnerForAtMostFiveAndAHalfSeconds) {
    const auto origin = clock.uptimeNanos();
    // The returned token is dropped here, yet the owner stays blocked: the registration does not
    // depend on the token object staying alive.
    barrier.registerOwner("A");
    advanceTo(5400ms, origin);
    EXPECT_TRUE(barrier.isBlocking("A"));
    EXPECT_FALSE(barrier.isBlocking("B"));
    advanceTo(5500ms, origin);
    EXPECT_FALSE(barrier.isBlocking("A"));
}

TEST_F(SonioxReleaseBarrierTest, AConfirmedTokenHoldsOneMoreSecondWithinTheAgeLimit) {
    struct Case {
        std::chrono::milliseconds confirmAt, blockedAt, clearAt;
    };
    // The hold ends at the earlier of confirmation plus 1000 ms and registration plus 5500 ms.
    // Confirming at 2000 ms clears at 3000 ms; confirming at 5000 ms would give 6000 ms, so the
    // age limit clears it at 5500 ms.
    for (const auto& c : std::vector<Case>{{2000ms, 2999ms, 3000ms}, {5000ms, 5499ms, 5500ms}}) {
        // The clock keeps running across rows, so each row takes a new origin. The previous row
        // ended with "A" clear, which lets the owner be used again.
        const auto origin = clock.uptimeNanos();
        auto token = barrier.registerOwner("A");
        advanceTo(c.confirmAt, origin);
        barrier.holdAfterConfirm(token);
        barrier.abandonIfPending(token); // a confirmed token keeps its hold
        advanceTo(c.blockedAt, origin);
        EXPECT_TRUE(barrier.isBlocking("A")) << c.confirmAt.count();
        advanceTo(c.clearAt, origin);
        EXPECT_FALSE(barrier.isBlocking("A")) << c.confirmAt.count();
    }
}

TEST_F(SonioxReleaseBarrierTest, AbandoningSettlesPendingTokensOnly) {
    auto pending = barrier.registerOwner("A");
    barrier.abandonIfPending(pending);
    EXPECT_FALSE(barrier.isBlocking("A"));
    barrier.holdAfterConfirm(pending); // already removed: nothing comes back
    EXPECT_FALSE(barrier.isBlocking("A"));
    auto other = barrier.registerOwner("A");
    barrier.abandon(other);
    EXPECT_FALSE(barrier.isBlocking("A"));
}

TEST_F(SonioxReleaseBarrierTest, AwaitClearReturnsAtOnceWhenNothingBlocksOrTheCapIsZero) {
    EXPECT_TRUE(barrier.awaitClear("A", 2.5));
    barrier.registerOwner("A");
    EXPECT_FALSE(barrier.awaitClear("A", 0));
    EXPECT_FALSE(barrier.awaitClear("A", -3));
    // The calls run on the test's own thread, where nothing could advance the clock during a
    // sleep, so a zero or negative cap has to return without sleeping.
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(SonioxReleaseBarrierTest, AwaitClearSeesARemovalAtTheNextPoll) {
    auto token = barrier.registerOwner("A");
    const auto start = clock.uptimeNanos();
    auto waiting = std::async(std::launch::async, [&] {
        const bool clear = barrier.awaitClear("A", SonioxReleaseBarrier::waitCapSeconds);
        return std::make_pair(clear, clock.uptimeNanos() - start);
    });
    for (int poll = 0; poll < 5; ++poll) {
        // Waiting for the sleeper before each advance keeps the two threads in step. Without it
        // the clock could move before the next sleep began, and the measured wait would no longer
        // match the polls.
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(20ms);
    }
    ASSERT_TRUE(clock.waitForSleepers(1));
    barrier.abandon(token); // 100 ms after the wait began, while it sleeps
    // The removal is noticed only when this poll wakes: five advances of 20 ms make 100 ms, and
    // this one makes 120 ms, the upper bound below.
    clock.advance(20ms);
    const auto [clear, waited] = waiting.get();
    EXPECT_TRUE(clear);
    EXPECT_GE(waited, 100'000'000u);
    EXPECT_LE(waited, 120'000'000u);
}

TEST_F(SonioxReleaseBarrierTest, AwaitClearGivesUpAtTheCapAndOnCancellation) {
    barrier.registerOwner("A");
    auto capped = std::async(std::launch::async, [&] { return barrier.awaitClear("A", 0.05); });
    for (int poll = 0; poll < 3; ++poll) { // polls at 0, 20 and 40 ms; at 60 ms the cap has passed
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(20ms);
    }
    EXPECT_FALSE(capped.get());

    std::stop_source stop;
    auto cancelled = std::async(std::launch::async, [&] { return barrier.awaitClear("A", 2.5, stop.get_token()); });
    // The clock is not advanced from here on and "A" is still registered, so only the stop request
    // can end this wait.
    ASSERT_TRUE(clock.waitForSleepers(1));
    stop.request_stop();
    EXPECT_FALSE(cancelled.get());
}

TEST_F(SonioxReleaseBarrierTest, CloseConfirmationSettlesTheToken) {
    struct Case {
        const char* name;
        bool peerClosed;
        SonioxWire::StateResolve answer;
        Result expected;
        bool blocked;
    };
    // Without a peer close the state is not even asked for, so the first row gives noProof despite
    // its "cancelled" answer. With one, only "cancelled" confirms and keeps the hold; the other
    // answers release the token at once. Each row's name is its owner, so the hold left by the
    // confirmed row cannot affect later ones, and the clock stands still, so no token clears
    // through age.
    const std::vector<Case> cases = {
        {"no peer close", false, SonioxWire::State{"cancelled"}, Result::noProof, false},
        {"cancelled", true, SonioxWire::State{"cancelled"}, Result::confirmed, true},
        {"another state", true, SonioxWire::State{"completed"}, Result::notHonoured, false},
        {"malformed", true, SonioxWire::Malformed{}, Result::notHonoured, false},
        {"retryable", true, SonioxWire::Retryable{}, Result::notHonoured, false},
    };
    for (const auto& c : cases) {
        auto token = barrier.registerOwner(c.name);
        bool asked = false;
        const auto result = SonioxCloseConfirmation::run([&] { return c.peerClosed; },
                                                         [&] {
                                                             asked = true;
                                                             return c.answer;
                                                         },
                                                         barrier, token);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(asked, c.peerClosed) << c.name;
        EXPECT_EQ(barrier.isBlocking(c.name), c.blocked) << c.name;
    }
}

} // namespace
} // namespace scrivet
