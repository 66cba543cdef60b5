#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Executor.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Sanitizers.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"

#include "Support/KitTesting.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::finishesWithin;

// A small executor whose every thread is held by a blocker until the fixture ends, so that any
// other work submitted to it stays queued.
class SaturatedExecutor : public ::testing::Test {
protected:
    static constexpr std::size_t width = 2;

    void SetUp() override {
        for (std::size_t i = 0; i < width; ++i) {
            executor.submit([this] {
                ++blocked;
                eventually([this] { return release.load(); });
            });
        }
        ASSERT_TRUE(eventually([this] { return blocked.load() == static_cast<int>(width); }));
    }
    ~SaturatedExecutor() override { release = true; }

    std::atomic<bool> release{false};
    std::atomic<int> blocked{0};
    Executor executor{Executor::Options{width, 30s, "scrivet-test"}};
};

TEST_F(SaturatedExecutor, WaitedOnWorkThatNoThreadTookRunsOnTheWaiter) {
    Task<std::thread::id> task(executor, [](CancelToken) { return std::this_thread::get_id(); });
    std::thread::id waiter, ranOn;
    ASSERT_TRUE(finishesWithin([&] {
        waiter = std::this_thread::get_id();
        ranOn = task.value();
    }));
    EXPECT_EQ(ranOn, waiter);

    // A task group's join runs its waiting children there too, still one lane at a time.
    std::vector<std::thread::id> children;
    ASSERT_TRUE(finishesWithin([&] {
        waiter = std::this_thread::get_id();
        TaskGroup group(1, {}, executor);
        for (int i = 0; i < 3; ++i) group.spawn([&](CancelToken) { children.push_back(std::this_thread::get_id()); });
        group.wait();
    }));
    EXPECT_EQ(children, std::vector<std::thread::id>(3, waiter));

    // And a serial queue's sync() runs the queue's drain on the caller.
    SerialQueue queue("com.scrivet.test.saturated", executor);
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) queue.async([&order, i] { order.push_back(i); });
    bool current = false;
    ASSERT_TRUE(finishesWithin([&] { queue.sync([&] { current = queue.isCurrent(); }); }));
    EXPECT_TRUE(current);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(executor.threadCount(), width);
}

// A body owes its cleanup even when cancelled before it started: it runs, on whoever waits, with
// its token stopped, and its captures are released before the wait returns.
TEST_F(SaturatedExecutor, TaskCancelledBeforeItStartedRunsWithItsTokenStopped) {
    struct Case {
        const char* name;
        bool dropInsteadOfValue;
    };
    for (const Case c : {Case{"value()", false}, Case{"destructor", true}}) {
        auto captured = std::make_shared<int>(0);
        std::weak_ptr<int> capturedWeak = captured;
        std::atomic<int> sawStopped{-1};
        std::thread::id ranOn, waiter;
        std::optional<Task<int>> task(std::in_place, executor, [&, captured](CancelToken token) {
            sawStopped = token.stop_requested() ? 1 : 0;
            ranOn = std::this_thread::get_id();
            checkCancellation(token);
            return *captured;
        });
        captured.reset();
        task->cancel();
        std::string thrown = "nothing";
        ASSERT_TRUE(finishesWithin([&] {
            waiter = std::this_thread::get_id();
            if (c.dropInsteadOfValue) task.reset();
            else try {
                task->value();
            } catch (const CancellationError&) {
                thrown = "CancellationError";
            }
        })) << c.name;
        EXPECT_EQ(sawStopped, 1) << c.name;
        EXPECT_EQ(ranOn, waiter) << c.name;
        EXPECT_TRUE(capturedWeak.expired()) << c.name;
        EXPECT_EQ(thrown, c.dropInsteadOfValue ? "nothing" : "CancellationError") << c.name;
    }
}

// Consumers fill every thread of a small pool, each waiting on a stream whose producer was queued
// behind them: the producers must still run, or nothing on the pool ever runs again. Afterwards the
// pool is back within its cap.
TEST(Executor, ConsumersFillingThePoolStillGetTheProducersTheyWaitFor) {
    constexpr std::size_t width = 2;
    constexpr int consumers = 2 * static_cast<int>(width);
    for (const bool asGroup : {false, true}) {
        SCOPED_TRACE(asGroup ? "task group children" : "tasks");
        // Shared with the waiting thread, which a hang leaves behind.
        struct Run {
            Executor executor{Executor::Options{width, 30s, "scrivet-test"}};
            std::atomic<int> sum{0};
            void consume() {
                auto stream = AsyncStream<int>::produce(executor, [](const AsyncStream<int>::Continuation& out, CancelToken) {
                    for (int i = 1; i <= 10; ++i) out.yield(i);
                });
                while (auto value = stream.next()) sum += *value;
            }
        };
        auto run = std::make_shared<Run>();
        ASSERT_TRUE(finishesWithin([run, asGroup] {
            if (asGroup) {
                TaskGroup group(TaskGroup::unlimited, {}, run->executor);
                for (int i = 0; i < consumers; ++i) group.spawn([&r = *run](CancelToken) { r.consume(); });
                group.wait();
            } else {
                std::vector<Task<>> tasks;
                for (int i = 0; i < consumers; ++i) tasks.emplace_back(run->executor, [&r = *run](CancelToken) { r.consume(); });
                for (auto& task : tasks) task.value();
            }
        }));
        EXPECT_EQ(run->sum, consumers * 55);
        EXPECT_TRUE(eventually([&] { return run->executor.threadCount() <= width; }));
    }
}

// A finished job's block is kept for the next job, which gets it whole. While kept, the block is
// poisoned under AddressSanitizer, so a use through a stale job pointer is reported instead of
// reading whatever job comes next.
TEST(Executor, AFinishedJobsBlockIsKeptPoisonedAndReusedWhole) {
    const void* kept = nullptr;
    {
        Executor executor(Executor::Options{1, 30s, "scrivet-test"});
        auto job = executor.submit([] {});
        kept = job.get();
    } // the destructor has run the job and joined its thread: every reference is gone
#if SCRIVET_ADDRESS_SANITIZER
    EXPECT_TRUE(__asan_address_is_poisoned(kept));
#endif
    Executor executor(Executor::Options{1, 30s, "scrivet-test"});
    std::atomic<int> ran{0};
    auto job = executor.submit([&] { ++ran; });
    EXPECT_EQ(job.get(), kept);
#if SCRIVET_ADDRESS_SANITIZER
    EXPECT_FALSE(__asan_address_is_poisoned(kept));
#endif
    EXPECT_TRUE(eventually([&] { return ran.load() == 1; }));
}

TEST(Executor, ThreadCountStaysBoundedWhenAThousandTasksRun) {
    test::warmUpThreads();
    const std::size_t threadsBefore = test::processThreadCount();
    Executor executor(Executor::Options{8, 30s, "scrivet-worker"});
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    std::vector<Task<int>> tasks;
    for (int i = 0; i < 1000; ++i) {
        tasks.emplace_back(executor, [&, i](CancelToken) {
            ++started;
            eventually([&] { return release.load(); });
            return i;
        });
    }
    // Every thread is busy and the rest waits in the queue.
    ASSERT_TRUE(eventually([&] { return started.load() == 8; }));
    EXPECT_EQ(executor.threadCount(), 8u);
    EXPECT_LE(test::processThreadCount(), threadsBefore + 8);
    release = true;
    long sum = 0;
    ASSERT_TRUE(finishesWithin([&] {
        for (auto& task : tasks) sum += task.value();
    }));
    EXPECT_EQ(sum, 999L * 1000 / 2);
    EXPECT_EQ(executor.peakThreadCount(), 8u);
    EXPECT_LE(executor.threadCount(), 8u);
}

TEST(Executor, ThreadsAreNamedReusedAndRetireWhenIdle) {
    test::warmUpThreads();
    const std::size_t threadsBefore = test::processThreadCount();
    Executor executor;
    std::set<std::thread::id> threads;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::promise<std::pair<std::thread::id, std::string>> ran;
        executor.submit([&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            ran.set_value({std::this_thread::get_id(), name});
        });
        auto future = ran.get_future();
        ASSERT_EQ(future.wait_for(test::waitBound), std::future_status::ready);
        auto [thread, name] = future.get();
        threads.insert(thread);
        names.insert(name);
        // The worker goes back to waiting before the next job comes.
        ASSERT_TRUE(eventually([&] { return executor.idleThreadCount() == 1; }));
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(names, std::set<std::string>{"scrivet-worker"});
    EXPECT_EQ(executor.peakThreadCount(), 1u);

    executor.retireIdleThreads();
    EXPECT_TRUE(eventually([&] { return executor.threadCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return test::processThreadCount() <= threadsBefore; }));

    // Work after retirement starts a thread again.
    std::promise<void> ran;
    executor.submit([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(test::waitBound), std::future_status::ready);
}

TEST(Executor, WorkThatThrowsIsLogged) {
    ScopedMemoryLog log;
    {
        Executor executor;
        executor.submit([] { throw ScrivetError::timeout(); });
    } // the destructor joins the threads, so the job has ended
    EXPECT_TRUE(log.sink().contains("error=timeout")) << ::testing::PrintToString(log.sink().messages());
}

} // namespace
} // namespace scrivet
