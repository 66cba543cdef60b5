#include "ScrivetCore/Support/Clock.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "Support/KitTesting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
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

// Each firing is posted at its deadline, after the sleepers due before it have woken: the note
// taken at each post shows the virtual time and the sleepers left.
TEST_F(ManualClockTest, SleepsAndTimersFireInDeadlineOrderWithinOneAdvance) {
    startSleeper("a", 10min);
    startSleeper("b", 20min);
    startSleeper("a2", 10min);
    startSleeper("c", 30min);
    test::RecordingQueue queue;
    queue.noteOnPost = [&] {
        return " at " + std::to_string(elapsedMinutes()) + " with " + std::to_string(clock.pendingSleepers()) + " asleep";
    };
    std::vector<std::string> seen;
    auto observe = [&](std::string name) { return [&, name] { seen.push_back(name); }; };
    auto t25 = clock.schedule(25min, std::nullopt, queue, observe("t25"));
    auto t15 = clock.schedule(15min, std::nullopt, queue, observe("t15"));
    auto t25b = clock.schedule(25min, std::nullopt, queue, observe("t25b"));
    auto t10 = clock.schedule(10min, std::nullopt, queue, observe("t10"));

    clock.advance(1h);
    EXPECT_TRUE(seen.empty()); // handed to the queue, not run by advance()
    EXPECT_EQ(queue.runAll(), 4u);
    ASSERT_EQ(seen.size(), queue.notes().size());
    for (std::size_t i = 0; i < seen.size(); ++i) seen[i] += queue.notes()[i];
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
    RunLoop loop;
    std::vector<long> firedAt;
    auto timer = clock.schedule(10min, std::nullopt, loop, [&] { firedAt.push_back(elapsedMinutes()); });
    clock.advance(9min);
    EXPECT_EQ(loop.runUntilIdle(), 0u);
    clock.advance(1min);
    EXPECT_TRUE(firedAt.empty()); // posted, not yet run
    EXPECT_EQ(loop.runUntilIdle(), 1u);
    clock.advance(3h);
    EXPECT_EQ(loop.runUntilIdle(), 0u);
    EXPECT_THAT(firedAt, ElementsAre(10));
    EXPECT_EQ(clock.pendingTimers(), 0u) << "a one-shot timer that fired is no longer pending";

    int immediate = 0;
    auto now = clock.schedule(0s, std::nullopt, loop, [&] { ++immediate; });
    clock.advance(0s);
    loop.runUntilIdle();
    EXPECT_EQ(immediate, 1);
}

TEST_F(ManualClockTest, PeriodicTimerRepeatsUntilCancelled) {
    test::RecordingQueue queue;
    queue.noteOnPost = [&] { return std::to_string(elapsedMinutes()); };
    int fired = 0;
    auto timer = clock.schedule(10min, 5min, queue, [&] { ++fired; });
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(22min);
    EXPECT_EQ(clock.pendingTimers(), 1u) << "a periodic timer stays pending between its firings";
    EXPECT_THAT(queue.notes(), ElementsAre("10", "15", "20"));
    EXPECT_EQ(queue.runAll(), 3u);
    EXPECT_EQ(fired, 3);
    timer->cancel();
    timer->cancel();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(1h);
    EXPECT_EQ(queue.pending(), 0u);
    EXPECT_EQ(queue.notes().size(), 3u);

    RunLoop loop;
    int count = 0;
    auto dropped = clock.schedule(1min, 1min, loop, [&] { ++count; });
    clock.advance(2min);
    loop.runUntilIdle();
    dropped.reset();
    clock.advance(10min);
    loop.runUntilIdle();
    EXPECT_EQ(count, 2);
}

// cancel() drops firings that were posted but have not run yet.
TEST_F(ManualClockTest, CancelDropsFiringsAlreadyPosted) {
    RunLoop loop;
    int count = 0;
    auto periodic = clock.schedule(1min, 1min, loop, [&] { ++count; });
    auto oneShot = clock.schedule(1min, std::nullopt, loop, [&] { ++count; });
    clock.advance(5min);
    periodic->cancel();
    oneShot.reset();
    EXPECT_EQ(loop.runUntilIdle(), 6u); // the six firings were posted; each found its timer cancelled
    EXPECT_EQ(count, 0);
}

TEST_F(ManualClockTest, CallbacksMayCancelTheirTimerAndScheduleMore) {
    RunLoop loop;
    std::unique_ptr<Clock::Timer> periodic;
    std::unique_ptr<Clock::Timer> followUp;
    std::vector<std::string> seen;
    auto seconds = [&] { return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count()); };
    periodic = clock.schedule(1min, 1min, loop, [&] {
        seen.push_back("tick " + seconds());
        if (seen.size() == 2) {
            periodic->cancel();
            followUp = clock.schedule(30s, std::nullopt, loop, [&] { seen.push_back("follow-up " + seconds()); });
        }
    });
    for (int i = 0; i < 20; ++i) {
        clock.advance(30s);
        loop.runUntilIdle();
    }
    EXPECT_THAT(seen, ElementsAre("tick 60", "tick 120", "follow-up 150"));

    // Ticks posted in one advance after the one that cancels are dropped.
    seen.clear();
    periodic = clock.schedule(1min, 1min, loop, [&] {
        seen.push_back("tick");
        if (seen.size() == 2) periodic->cancel();
    });
    clock.advance(10min);
    EXPECT_EQ(loop.runUntilIdle(), 10u);
    EXPECT_THAT(seen, ElementsAre("tick", "tick"));
}

TEST_F(ManualClockTest, CancelWaitsForARunningCallback) {
    SerialQueue queue("com.scrivet.test.timer");
    std::atomic<bool> entered{false}, release{false}, cancelReturned{false}, cancelReturnedEarly{false};
    auto timer = clock.schedule(1min, std::nullopt, queue, [&] {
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

TEST_F(ManualClockTest, ThrowingCallbackReachesTheQueuesDrainerOnly) {
    RunLoop loop;
    auto timer = clock.schedule(1min, 1min, loop, [] { throw std::runtime_error("callback failed"); });
    EXPECT_NO_THROW(clock.advance(5min));
    EXPECT_THROW(loop.runUntilIdle(), std::runtime_error);
    EXPECT_TRUE(finishesWithin([&] { timer->cancel(); })); // from another thread: waits for no callback
    EXPECT_NO_THROW(loop.runUntilIdle()); // the other firings were dropped
    int fired = 0;
    auto other = clock.schedule(1min, std::nullopt, loop, [&] { ++fired; });
    clock.advance(1h);
    loop.runUntilIdle();
    EXPECT_EQ(fired, 1);
}

TEST_F(ManualClockTest, SetDateMovesTheDateButNotMonotonicTime) {
    clock.setDate(start - 24h);
    EXPECT_EQ(clock.now(), start - 24h);
    EXPECT_EQ(clock.uptimeNanos(), startUptime);
    clock.advance(1s);
    EXPECT_EQ(clock.now(), start - 24h + 1s);
}

// A timer or sleeper may outlive its manual clock (a job that ends a moment after its test): what it
// does then touches only the state it shares with the clock (checked under AddressSanitizer).
TEST(ManualClockLifetime, TimersThatOutliveTheirClockCancelHarmlesslyAndNeverFireAgain) {
    struct Row {
        const char* name;
        std::optional<Duration> interval;
        bool firedBeforeTheEnd; // a firing was posted before the clock went, not yet run
        bool cancelAfter;       // cancel() after the clock went, besides dropping the handle
    };
    const Row rows[] = {
        {"one-shot, dropped", std::nullopt, false, false},
        {"one-shot, cancelled then dropped", std::nullopt, false, true},
        {"periodic, cancelled", 1min, false, true},
        {"periodic with a firing posted", 1min, true, false},
        {"one-shot with a firing posted, cancelled", std::nullopt, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunLoop loop;
        int fired = 0;
        auto held = std::make_shared<int>(1); // what the callback owns goes with the timer
        std::weak_ptr<int> watched = held;
        std::unique_ptr<Clock::Timer> timer;
        {
            auto clock = std::make_unique<ManualClock>();
            timer = clock->schedule(1min, row.interval, loop, [&fired, held = std::move(held)] { ++fired; });
            if (row.firedBeforeTheEnd) clock->advance(1min);
        }
        const bool posted = row.firedBeforeTheEnd;
        if (row.cancelAfter) timer->cancel();
        loop.runUntilIdle();
        EXPECT_EQ(fired, posted && !row.cancelAfter ? 1 : 0);
        timer.reset();
        loop.runUntilIdle();
        EXPECT_TRUE(watched.expired());
    }
}

TEST(ManualClockLifetime, TheClocksEndWakesItsSleepersCancelled) {
    auto clock = std::make_unique<ManualClock>();
    std::atomic<int> cancelled{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i) {
        sleepers.emplace_back([&, c = clock.get()] {
            try {
                c->sleep(1h);
            } catch (const CancellationError&) {
                ++cancelled;
            }
        });
    }
    ASSERT_TRUE(clock->waitForSleepers(3));
    // Returns once every sleeper has left its wait; each then leaves sleep() by throwing.
    ASSERT_TRUE(finishesWithin([&] { clock.reset(); }));
    for (auto& sleeper : sleepers) sleeper.join();
    EXPECT_EQ(cancelled.load(), 3);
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
    SerialQueue queue;
    std::atomic<int> fired{0};
    auto timer = clock.schedule(1h, std::nullopt, queue, [&] { ++fired; });
    EXPECT_TRUE(finishesWithin([&] { timer.reset(); }));
    EXPECT_EQ(fired, 0);
}

TEST(SystemClock, PeriodicTimerCanCancelItselfFromItsCallback) {
    SystemClock clock;
    SerialQueue queue;
    std::atomic<int> fired{0};
    std::unique_ptr<Clock::Timer> timer;
    std::mutex mutex;
    std::unique_lock lock(mutex); // holds the callback until the handle is stored
    timer = clock.schedule(0s, 1ms, queue, [&] {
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
    SerialQueue queue("com.scrivet.test.timer");
    std::atomic<int> fired{0};
    auto timer = clock.schedule(0s, std::nullopt, queue, [&] {
        ++fired;
        throw ScrivetError::timeout();
    });
    EXPECT_TRUE(eventually([&] { return log.sink().contains("error=timeout"); }));
    EXPECT_TRUE(finishesWithin([&] { timer.reset(); }));
    EXPECT_EQ(fired, 1);
}

TEST(SystemClock, AllTimersShareOneTimerThread) {
    test::warmUpThreads();
    const std::size_t before = test::processThreadCount();
    SystemClock clock;
    SerialQueue queue;
    std::vector<std::unique_ptr<Clock::Timer>> timers;
    for (int i = 0; i < 50; ++i) timers.push_back(clock.schedule(1h + std::chrono::minutes(i), 1min, queue, [] {}));
    EXPECT_LE(test::processThreadCount(), before + 1);
}

// --- Delivery to the target queue, under both clocks -------------------------------------------------

// Where a timer's callback ran, seen from the callback.
struct Delivery {
    std::thread::id thread;
    bool onQueue = false;
};

// The queues a timer may target, each with the thread it is drained on.
class TimerDelivery : public ::testing::TestWithParam<bool> {
protected:
    bool useSystemClock() const { return GetParam(); }

    // Schedules a 1 ms timer (advancing the manual clock from another thread, as a second thread of
    // the app would), then lets the queue run it.
    std::unique_ptr<Clock::Timer> scheduleAndFire(WorkQueue& queue, std::function<void()> callback) {
        auto timer = clock().schedule(1ms, std::nullopt, queue, std::move(callback));
        if (!useSystemClock()) {
            std::thread advancer([&] {
                advancerThread = std::this_thread::get_id();
                manual.advance(1ms);
            });
            advancer.join();
        }
        return timer;
    }
    Clock& clock() { return useSystemClock() ? static_cast<Clock&>(system) : manual; }

    ManualClock manual;
    SystemClock system;
    std::thread::id advancerThread;
};

TEST_P(TimerDelivery, CallbackRunsOnTheRunLoopsThread) {
    RunLoop loop;
    std::optional<Delivery> delivered;
    auto timer = scheduleAndFire(loop, [&] { delivered = Delivery{std::this_thread::get_id(), loop.isMainThread()}; });
    EXPECT_FALSE(delivered); // nothing runs before the loop does
    ASSERT_TRUE(loop.runUntil([&] { return delivered.has_value(); }, test::waitBound));
    EXPECT_EQ(delivered->thread, std::this_thread::get_id());
    EXPECT_TRUE(delivered->onQueue);
    EXPECT_NE(delivered->thread, advancerThread);
}

TEST_P(TimerDelivery, CallbackRunsOnTheSerialQueue) {
    SerialQueue queue("com.scrivet.test.delivery");
    std::promise<Delivery> delivered;
    auto future = delivered.get_future();
    auto timer = scheduleAndFire(queue, [&] { delivered.set_value({std::this_thread::get_id(), queue.isCurrent()}); });
    ASSERT_EQ(future.wait_for(test::waitBound), std::future_status::ready);
    const auto delivery = future.get();
    EXPECT_TRUE(delivery.onQueue);
    EXPECT_NE(delivery.thread, advancerThread);
}

// cancel() against firings in flight: once it returns, no callback starts.
TEST_P(TimerDelivery, NoCallbackStartsAfterCancelReturns) {
    SerialQueue queue("com.scrivet.test.cancel");
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> fired{0};
        std::atomic<bool> cancelled{false};
        std::atomic<bool> lateCallback{false};
        auto timer = clock().schedule(0s, 1us, queue, [&] {
            if (cancelled) lateCallback = true;
            ++fired;
        });
        if (!useSystemClock()) manual.advance(200us); // two hundred firings posted at once
        ASSERT_TRUE(eventually([&] { return fired.load() >= 1; }));
        timer->cancel();
        cancelled = true;
        queue.sync([] {});
        EXPECT_FALSE(lateCallback) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, TimerDelivery, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "SystemClock" : "ManualClock"; });

} // namespace
} // namespace scrivet
