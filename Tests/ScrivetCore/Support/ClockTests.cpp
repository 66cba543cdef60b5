#include "ScrivetCore/Support/Clock.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "Support/KitTesting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using test::eventually;
using test::finishesWithin;

// Virtual time only: every duration is long enough that a clock which really waited would hang.
class ManualClockTest : public ::testing::Test {
protected:
    ~ManualClockTest() override {
        clock.advance(24h * 365); // wakes whatever a failed test left asleep
        for (auto& t : sleepers_) t.join();
    }

    // Starts a thread that sleeps `duration` on the clock and records how it ended; returns once
    // the sleep is registered, so that sleepers register in the order they are started.
    void startSleeper(std::string name, Duration duration, CancelToken token = {}) {
        const std::size_t before = clock.pendingSleepers();
        sleepers_.emplace_back([this, name, duration, token] {
            try {
                clock.sleep(duration, token);
                record(name + " woke at " + std::to_string(elapsedMinutes()));
            } catch (const CancellationError&) {
                record(name + " cancelled");
            }
        });
        ASSERT_TRUE(clock.waitForSleepers(before + 1));
    }

    void record(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool linesReach(std::size_t count) {
        return eventually([&] { return lines().size() >= count; });
    }
    long elapsedMinutes() const {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(clock.now() - start).count());
    }

    ManualClock clock;
    const Date start = clock.now();
    const std::uint64_t startUptime = clock.uptimeNanos();

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::thread> sleepers_;
};

TEST_F(ManualClockTest, AdvanceWakesOnlySleepersWhoseDeadlineIsReached) {
    startSleeper("c", 30min);
    startSleeper("a", 10min);
    startSleeper("b", 20min);
    EXPECT_EQ(clock.pendingSleepers(), 3u);

    clock.advance(9min);
    EXPECT_EQ(clock.pendingSleepers(), 3u);
    clock.advance(1min);
    EXPECT_EQ(clock.pendingSleepers(), 2u); // advance returns once the woken sleeper has left sleep()
    ASSERT_TRUE(linesReach(1));
    EXPECT_THAT(lines(), ElementsAre("a woke at 10"));

    clock.advance(10min);
    EXPECT_EQ(clock.pendingSleepers(), 1u);
    ASSERT_TRUE(linesReach(2));
    EXPECT_EQ(lines()[1], "b woke at 20");

    clock.advance(10min);
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    ASSERT_TRUE(linesReach(3));
    EXPECT_EQ(lines()[2], "c woke at 30");
    EXPECT_EQ(clock.now() - start, 30min);
    EXPECT_EQ(clock.uptimeNanos() - startUptime, static_cast<std::uint64_t>(Duration(30min).count()));
}

// Timers run on the advancing thread, so they observe exactly which sleepers have been woken.
TEST_F(ManualClockTest, SleepsAndTimersFireInDeadlineOrderWithinOneAdvance) {
    startSleeper("a", 10min);
    startSleeper("b", 20min);
    startSleeper("a2", 10min);
    startSleeper("c", 30min);
    std::vector<std::string> seen;
    auto observe = [&](std::string name) {
        return [&, name] {
            seen.push_back(name + " at " + std::to_string(elapsedMinutes()) + " with " +
                           std::to_string(clock.pendingSleepers()) + " asleep");
        };
    };
    auto t25 = clock.schedule(25min, std::nullopt, observe("t25"));
    auto t15 = clock.schedule(15min, std::nullopt, observe("t15"));
    auto t25b = clock.schedule(25min, std::nullopt, observe("t25b"));
    auto t10 = clock.schedule(10min, std::nullopt, observe("t10"));

    clock.advance(1h);
    // The sleepers due at 10 registered before the timer due at 10, so they woke first.
    EXPECT_THAT(seen, ElementsAre("t10 at 10 with 2 asleep", "t15 at 15 with 2 asleep", "t25 at 25 with 1 asleep",
                                  "t25b at 25 with 1 asleep"));
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    EXPECT_EQ(clock.now() - start, 1h);
    ASSERT_TRUE(linesReach(4));
}

TEST_F(ManualClockTest, CancelledSleepThrowsAndLeavesTheClockClean) {
    CancelSource source;
    startSleeper("x", 1h, source.get_token());
    source.request_stop();
    ASSERT_TRUE(linesReach(1));
    EXPECT_THAT(lines(), ElementsAre("x cancelled"));
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    clock.advance(2h); // the cancelled sleeper's deadline is gone
    EXPECT_EQ(clock.now() - start, 2h);

    EXPECT_THROW(clock.sleep(1h, source.get_token()), CancellationError);
    EXPECT_NO_THROW(clock.sleep(0s));
    EXPECT_NO_THROW(clock.sleep(-5s));
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(ManualClockTest, OneShotTimerFiresOnceAtItsDeadline) {
    std::vector<long> firedAt;
    auto timer = clock.schedule(10min, std::nullopt, [&] { firedAt.push_back(elapsedMinutes()); });
    clock.advance(9min);
    EXPECT_TRUE(firedAt.empty());
    clock.advance(1min);
    clock.advance(3h);
    EXPECT_THAT(firedAt, ElementsAre(10));

    int immediate = 0;
    auto now = clock.schedule(0s, std::nullopt, [&] { ++immediate; });
    clock.advance(0s);
    EXPECT_EQ(immediate, 1);
}

TEST_F(ManualClockTest, PeriodicTimerRepeatsUntilCancelled) {
    std::vector<long> firedAt;
    auto timer = clock.schedule(10min, 5min, [&] { firedAt.push_back(elapsedMinutes()); });
    clock.advance(22min);
    EXPECT_THAT(firedAt, ElementsAre(10, 15, 20));
    timer->cancel();
    timer->cancel();
    clock.advance(1h);
    EXPECT_THAT(firedAt, ElementsAre(10, 15, 20));

    int count = 0;
    auto dropped = clock.schedule(1min, 1min, [&] { ++count; });
    clock.advance(2min);
    dropped.reset();
    clock.advance(10min);
    EXPECT_EQ(count, 2);
}

TEST_F(ManualClockTest, CallbacksMayCancelTheirTimerAndScheduleMore) {
    std::unique_ptr<Clock::Timer> periodic;
    std::unique_ptr<Clock::Timer> followUp;
    std::vector<std::string> seen;
    periodic = clock.schedule(1min, 1min, [&] {
        seen.push_back("tick " + std::to_string(elapsedMinutes()));
        if (seen.size() == 2) {
            periodic->cancel();
            followUp = clock.schedule(30s, std::nullopt, [&] { seen.push_back("follow-up " + std::to_string(elapsedMinutes())); });
        }
    });
    clock.advance(10min);
    EXPECT_THAT(seen, ElementsAre("tick 1", "tick 2", "follow-up 2"));
}

TEST_F(ManualClockTest, CancelWaitsForARunningCallback) {
    std::atomic<bool> entered{false}, release{false}, cancelReturned{false}, cancelReturnedEarly{false};
    auto timer = clock.schedule(1min, std::nullopt, [&] {
        entered = true;
        eventually([&] { return release.load(); });
        cancelReturnedEarly = cancelReturned.load();
    });
    std::thread advancer([&] { clock.advance(1min); });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    std::thread canceller([&] {
        timer->cancel();
        cancelReturned = true;
    });
    EXPECT_FALSE(eventually([&] { return cancelReturned.load(); }, 50ms));
    release = true;
    advancer.join();
    canceller.join();
    EXPECT_FALSE(cancelReturnedEarly);
    EXPECT_TRUE(cancelReturned);
}

TEST_F(ManualClockTest, ThrowingCallbackReachesTheAdvancingCallerOnly) {
    auto timer = clock.schedule(1min, 1min, [] { throw std::runtime_error("callback failed"); });
    EXPECT_THROW(clock.advance(5min), std::runtime_error);
    EXPECT_TRUE(finishesWithin([&] { timer->cancel(); })); // from another thread: waits for no callback
    int fired = 0;
    auto other = clock.schedule(1min, std::nullopt, [&] { ++fired; });
    clock.advance(1h);
    EXPECT_EQ(fired, 1);
}

TEST_F(ManualClockTest, SetDateMovesTheDateButNotMonotonicTime) {
    clock.setDate(start - 24h);
    EXPECT_EQ(clock.now(), start - 24h);
    EXPECT_EQ(clock.uptimeNanos(), startUptime);
    clock.advance(1s);
    EXPECT_EQ(clock.now(), start - 24h + 1s);
}

// --- SystemClock ---------------------------------------------------------------------------------------

TEST(SystemClock, CancellingASleepEndsItAtOnce) {
    SystemClock clock;
    CancelSource source;
    std::atomic<bool> threw{false};
    std::thread sleeper([&] {
        try {
            clock.sleep(1h, source.get_token());
        } catch (const CancellationError&) {
            threw = true;
        }
    });
    source.request_stop();
    EXPECT_TRUE(finishesWithin([&] { sleeper.join(); }));
    EXPECT_TRUE(threw);
    EXPECT_THROW(clock.sleep(1h, source.get_token()), CancellationError);
}

TEST(SystemClock, ReadsTheMachineClocks) {
    SystemClock clock;
    const auto before = std::chrono::system_clock::now();
    const Date now = clock.now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, std::chrono::system_clock::now());
    const auto a = clock.uptimeNanos();
    EXPECT_LE(a, clock.uptimeNanos());
    EXPECT_EQ(SystemClock::shared(), SystemClock::shared());
}

TEST(SystemClock, TimerCancelledBeforeItsDeadlineNeverFires) {
    SystemClock clock;
    std::atomic<int> fired{0};
    auto timer = clock.schedule(1h, std::nullopt, [&] { ++fired; });
    EXPECT_TRUE(finishesWithin([&] { timer.reset(); }));
    EXPECT_EQ(fired, 0);
}

TEST(SystemClock, PeriodicTimerCanCancelItselfFromItsCallback) {
    SystemClock clock;
    std::atomic<int> fired{0};
    std::unique_ptr<Clock::Timer> timer;
    std::mutex mutex;
    std::unique_lock lock(mutex); // holds the callback until the handle is stored
    timer = clock.schedule(0s, 1ms, [&] {
        std::lock_guard guard(mutex);
        if (++fired == 3) timer->cancel();
    });
    lock.unlock();
    ASSERT_TRUE(eventually([&] { return fired.load() >= 3; }));
    EXPECT_TRUE(finishesWithin([&] {
        std::lock_guard guard(mutex); // the callback has left cancel()
        timer.reset();
    }));
    EXPECT_EQ(fired, 3);
}

TEST(SystemClock, ThrowingCallbackIsLoggedInsteadOfEndingTheProcess) {
    ScopedMemoryLog log;
    SystemClock clock;
    std::atomic<int> fired{0};
    auto timer = clock.schedule(0s, std::nullopt, [&] {
        ++fired;
        throw ScrivetError::timeout();
    });
    EXPECT_TRUE(eventually([&] { return log.sink().contains("error=timeout"); }));
    EXPECT_TRUE(finishesWithin([&] { timer.reset(); }));
    EXPECT_EQ(fired, 1);
}

} // namespace
} // namespace scrivet
