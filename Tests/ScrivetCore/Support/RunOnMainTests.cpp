// A worker's step on the main thread: it runs there and its error comes back; the wait gives up when
// its token stops before the step began or when the queue drops the step, never while the step runs.

#include "ScrivetCore/Support/RunOnMain.hpp"

#include "Support/TestEnvironment.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace scrivet::test {
namespace {

// The test's main queue, counting what is posted to it.
class CountingQueue final : public MainQueue {
public:
    explicit CountingQueue(RunLoop& loop) : loop_(loop) {}
    void post(std::function<void()> work) override {
        loop_.post(std::move(work));
        ++posted;
    }
    bool isMainThread() const override { return loop_.isMainThread(); }
    std::atomic<int> posted{0};

private:
    RunLoop& loop_;
};

// A queue that destroys what it is given without running it (a main loop that has ended).
class DroppingQueue final : public MainQueue {
public:
    void post(std::function<void()>) override {}
    bool isMainThread() const override { return false; }
};

class RunOnMainTest : public ::testing::Test {
protected:
    TestEnvironment env;
    CountingQueue main{env.mainQueue()};
    std::stop_source giveUp;
    static constexpr std::chrono::milliseconds hang{60'000};

    bool settle(const Task<bool>& step) { return env.mainQueue().runUntil([&] { return step.isDone(); }, hang); }
};

TEST_F(RunOnMainTest, OnTheMainThreadRunsAtOnceUnlessTheWaitHasGivenUp) {
    int ran = 0;
    EXPECT_TRUE(runOnMain(main, giveUp.get_token(), [&] { ++ran; }));
    giveUp.request_stop();
    EXPECT_FALSE(runOnMain(main, giveUp.get_token(), [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(main.posted.load(), 0);
}

TEST_F(RunOnMainTest, FromAWorkerRunsOnTheMainThreadAndHandsItsErrorBack) {
    std::thread::id ranOn;
    Task<bool> step([&](CancelToken) {
        return runOnMain(main, giveUp.get_token(), [&] { ranOn = std::this_thread::get_id(); });
    });
    ASSERT_TRUE(settle(step));
    EXPECT_TRUE(step.value());
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    Task<bool> failing([&](CancelToken) {
        return runOnMain(main, giveUp.get_token(), [] { throw std::runtime_error("step failed"); });
    });
    ASSERT_TRUE(settle(failing));
    EXPECT_THROW(failing.value(), std::runtime_error);
}

TEST_F(RunOnMainTest, TheWorkersOwnWorkRunsWhileTheStepWaitsAndItsErrorComesBackAfterTheStep) {
    std::atomic<bool> meanwhileDone{false};
    std::thread::id meanwhileOn;
    bool stepSawMeanwhile = false;
    Task<bool> step([&](CancelToken) {
        return runOnMain(
            main, giveUp.get_token(), [&] { stepSawMeanwhile = meanwhileDone.load(); },
            [&] {
                meanwhileOn = std::this_thread::get_id();
                meanwhileDone = true;
            });
    });
    // Nothing runs the main queue yet: the worker's own work is done before its step can run.
    while (!meanwhileDone.load()) std::this_thread::yield();
    ASSERT_TRUE(settle(step));
    EXPECT_TRUE(step.value());
    EXPECT_TRUE(stepSawMeanwhile);
    EXPECT_NE(meanwhileOn, std::this_thread::get_id());

    int answer = 0;
    Task<bool> failing([&](CancelToken) {
        return runOnMain(
            main, giveUp.get_token(), [&] { answer = 42; }, [] { throw std::runtime_error("meanwhile failed"); });
    });
    ASSERT_TRUE(settle(failing));
    EXPECT_THROW(failing.value(), std::runtime_error);
    EXPECT_EQ(answer, 42); // the step, which may use the worker's stack, ran before the error came back
}

TEST_F(RunOnMainTest, AStepNotBegunWhenTheTokenStopsNeverRuns) {
    bool ran = false;
    Task<bool> step([&](CancelToken) { return runOnMain(main, giveUp.get_token(), [&] { ran = true; }); });
    while (main.posted.load() == 0) std::this_thread::yield(); // the step waits on the main queue
    giveUp.request_stop();
    step.wait();
    EXPECT_FALSE(step.value());
    env.mainQueue().runUntilIdle();
    EXPECT_FALSE(ran);
}

TEST_F(RunOnMainTest, AStepThatBeganIsWaitedForThoughTheTokenStopsMeanwhile) {
    // The owner shuts down while the step runs: the step may still use the worker's stack.
    Task<bool> step([&](CancelToken) {
        int answer = 0;
        const bool ran = runOnMain(main, giveUp.get_token(), [&] {
            giveUp.request_stop();
            answer = 42;
        });
        return ran && answer == 42;
    });
    ASSERT_TRUE(settle(step));
    EXPECT_TRUE(step.value());
}

TEST_F(RunOnMainTest, AStepTheQueueDropsUnrunEndsTheWait) {
    DroppingQueue ended;
    bool ran = false;
    EXPECT_FALSE(runOnMain(ended, giveUp.get_token(), [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace scrivet::test
