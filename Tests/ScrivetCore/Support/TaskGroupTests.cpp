/*
 * Runs child tasks in a group with a width limit and in a named scope, and checks when they start,
 * stop and report errors. Tasks announce themselves through atomics or a mutex-guarded counter,
 * and a test waits for that before it cancels, throws or shuts down, so the expected counts do not
 * hang on scheduling. A group hands its first error to wait(), while errors of scope tasks go to
 * the log. The last part watches scopes as they are made, so that those still running can be
 * listed and shut down together.
 */
#include "ScrivetCore/Support/TaskGroup.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "Support/KitTesting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::finishesWithin;

using test::thrownBy;
using test::waitForCancellation;

// Children that count how many run at once. Each holds on until as many are running as the width
// allows (or every child has started), so the peak is exact: above the width is the fault.
class GroupWidth : public ::testing::TestWithParam<std::pair<std::size_t, int>> {
protected:
    // The closure captures `this`, so the fixture's counters must outlive the child; the test
    // waits for the group before it reads them. Waiting on `changed` gives up the mutex, which is
    // what lets the next child in to be counted.
    std::function<void(CancelToken)> child(std::size_t expectedPeak, int total) {
        return [this, expectedPeak, total](CancelToken) {
            std::unique_lock lock(mutex);
            ++started;
            peak = std::max(peak, ++running);
            changed.notify_all();
            // With width 3 and 10 children, the third start makes `running` 3 and wakes the
            // others, but the first to leave drops it to 2, so a child that rechecks late waits
            // for the next start. The tenth start makes `started` equal `total` and releases
            // whoever is left; without that clause the last children would sit out the whole time
            // limit.
            changed.wait_for(lock, test::waitBound, [&] { return running >= expectedPeak || started == total; });
            --running;
        };
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
    std::size_t peak = 0;
    int started = 0;
};

TEST_P(GroupWidth, NeverRunsMoreThanItsWidth) {
    const std::size_t width = GetParam().first;
    const int total = GetParam().second;
    // The width counts as at least 1, and the peak cannot exceed the number of children: width 3
    // with 10 children gives 3, width 0 with 4 gives 1, and unlimited with 5 gives 5.
    const std::size_t expectedPeak = std::min<std::size_t>(std::max<std::size_t>(width, 1), static_cast<std::size_t>(total));
    ASSERT_TRUE(finishesWithin([&] {
        TaskGroup group(width);
        for (int i = 0; i < total; ++i) group.spawn(child(expectedPeak, total));
        group.wait();
    }));
    EXPECT_EQ(started, total);
    EXPECT_EQ(peak, expectedPeak);
}

INSTANTIATE_TEST_SUITE_P(Widths, GroupWidth,
                         ::testing::Values(std::pair<std::size_t, int>{1, 6}, std::pair<std::size_t, int>{3, 10},
                                           std::pair<std::size_t, int>{0, 4}, // a width of 0 behaves as 1
                                           std::pair<std::size_t, int>{TaskGroup::unlimited, 5}));

TEST(TaskGroup, FirstErrorCancelsTheOthersAndIsRethrown) {
    std::atomic<int> started{0};
    std::atomic<int> sawCancellation{0};
    std::string thrown;
    ASSERT_TRUE(finishesWithin([&] {
        // Eight children go into a width of 3, so three start and five wait. The first throws only
        // after three have started, which leaves two to see the cancellation: hence `started` is 3
        // and `sawCancellation` is 2. Their later CancellationError must not replace the network
        // error in wait().
        TaskGroup group(3);
        group.spawn([&](CancelToken) {
            ++started;
            eventually([&] { return started.load() == 3; });
            throw ScrivetError::network("offline");
        });
        for (int i = 0; i < 7; ++i) {
            group.spawn([&](CancelToken token) {
                ++started;
                waitForCancellation(token);
                ++sawCancellation;
                throw CancellationError{};
            });
        }
        thrown = thrownBy([&] { group.wait(); });
        EXPECT_TRUE(group.isCancelled());
    }));
    EXPECT_EQ(thrown, "network(\"offline\")");
    EXPECT_EQ(started, 3); // the waiting children never started
    EXPECT_EQ(sawCancellation, 2);
}

TEST(TaskGroup, ScopeEndCancelsAndJoinsEveryChild) {
    ScopedMemoryLog log;
    std::atomic<int> running{0};
    std::atomic<int> ended{0};
    ASSERT_TRUE(finishesWithin([&] {
        TaskGroup group;
        // These four stay blocked while a fifth child has to start and throw, so a default-made
        // group must let at least five run at once.
        for (int i = 0; i < 4; ++i) {
            group.spawn([&](CancelToken token) {
                ++running;
                waitForCancellation(token);
                ++ended;
            });
        }
        ASSERT_TRUE(eventually([&] { return running.load() == 4; }));
        std::atomic<bool> thrown{false};
        group.spawn([&](CancelToken) {
            thrown = true;
            throw ScrivetError::timeout();
        });
        ASSERT_TRUE(eventually([&] { return thrown.load(); }));
        EXPECT_TRUE(eventually([&] { return ended.load() == 4; })); // the error cancels the others
    }));
    EXPECT_EQ(ended, 4);
    // Nobody called wait(), so the error is logged.
    EXPECT_TRUE(log.sink().contains("error=timeout")) << ::testing::PrintToString(log.sink().messages());
}

TEST(TaskGroup, ParentCancellationReachesTheChildrenAndSurfacesFromWait) {
    CancelSource parent;
    std::atomic<int> running{0};
    std::atomic<int> ended{0};
    std::string thrown;
    ASSERT_TRUE(finishesWithin([&] {
        TaskGroup group(2, parent.get_token());
        for (int i = 0; i < 2; ++i) {
            group.spawn([&](CancelToken token) {
                ++running;
                waitForCancellation(token);
                ++ended; // ends without throwing: wait() still reports the cancellation
            });
        }
        // Both children must be running before the parent stops: as the late group below shows, a
        // child not yet started by then would never run, and `ended` would stay below 2.
        ASSERT_TRUE(eventually([&] { return running.load() == 2; }));
        parent.request_stop();
        thrown = thrownBy([&] { group.wait(); });
    }));
    EXPECT_EQ(thrown, "CancellationError");
    EXPECT_EQ(ended, 2);

    // A group whose parent has already stopped starts nothing.
    TaskGroup late(2, parent.get_token());
    bool ran = false;
    // spawn() does not throw on the stopped group: the child is dropped and the cancellation comes
    // out of wait() instead.
    late.spawn([&](CancelToken) { ran = true; });
    EXPECT_THROW(late.wait(), CancellationError);
    EXPECT_FALSE(ran);
}

TEST(TaskGroup, WaitWithoutErrorsReturnsAndTheGroupMayBeUsedAgain) {
    TaskGroup group(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) group.spawn([&](CancelToken) { ++ran; });
    ASSERT_TRUE(finishesWithin([&] { group.wait(); }));
    EXPECT_EQ(ran, 5);
    // The inner spawn may happen while wait() is already blocking, so wait() has to cover children
    // added by a running child; `ran` goes from 5 to 6.
    group.spawn([&](CancelToken) { group.spawn([&](CancelToken) { ++ran; }); }); // children may spawn more
    ASSERT_TRUE(finishesWithin([&] { group.wait(); }));
    EXPECT_EQ(ran, 6);
}

// --- TaskScope -------------------------------------------------------------------------------------

TEST(TaskScope, ShutdownCancelsAndJoinsEverythingThenRefusesMore) {
    Executor executor(Executor::Options{2, 30s, "scrivet-test"});
    TaskScope scope("com.scrivet.test.owner", executor);
    std::atomic<int> running{0};
    std::atomic<int> startedStopped{0};
    std::atomic<int> ended{0};
    for (int i = 0; i < 4; ++i) {
        scope.spawn([&](CancelToken token) {
            // Looking at the token first tells two kinds of task apart: the two that got a thread
            // see it unstopped, and the two left queued start only after shutdown() has stopped
            // it.
            if (token.stop_requested()) ++startedStopped;
            ++running;
            waitForCancellation(token);
            ++ended;
        });
    }
    ASSERT_TRUE(eventually([&] { return running.load() == 2; })); // two threads: two tasks wait queued
    EXPECT_EQ(scope.activeCount(), 4u);
    ASSERT_TRUE(finishesWithin([&] { scope.shutdown(); }));
    // Unlike a group, which drops its waiting children, the scope still runs its queued tasks,
    // with a stopped token, so all four end.
    EXPECT_EQ(ended, 4);
    EXPECT_EQ(startedStopped, 2); // the queued ones ran only after the cancellation
    EXPECT_EQ(scope.activeCount(), 0u);
    EXPECT_TRUE(scope.isShutDown());
    try {
        scope.spawn([](CancelToken) {});
        ADD_FAILURE() << "spawn after shutdown was accepted";
    } catch (const std::logic_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("com.scrivet.test.owner: spawn after shutdown"));
    }
}

TEST(TaskScope, FinishedTasksLeaveAndTheirErrorsAreLogged) {
    ScopedMemoryLog log;
    TaskScope scope("com.scrivet.test.logging");
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i) scope.spawn([&](CancelToken) { ++ran; });
    scope.spawn([](CancelToken) { throw ScrivetError::decoding("bad frame"); });
    // The log is read as soon as the count reaches 0, so the scope has to write a task's error
    // before it stops counting that task as active.
    EXPECT_TRUE(eventually([&] { return scope.activeCount() == 0; }));
    EXPECT_EQ(ran, 10);
    EXPECT_TRUE(log.sink().contains("bad frame")) << ::testing::PrintToString(log.sink().messages());
    EXPECT_TRUE(log.sink().contains("com.scrivet.test.logging"));
}

TEST(TaskScope, ShutdownFromOneOfItsOwnTasksWaitsForTheOthers) {
    std::atomic<int> ended{0};
    std::atomic<int> shutdownReturned{0}; // 1: with the other task ended, 2: before it ended
    ASSERT_TRUE(finishesWithin([&] {
        TaskScope scope("com.scrivet.test.self");
        std::atomic<bool> otherRunning{false};
        scope.spawn([&](CancelToken token) {
            otherRunning = true;
            waitForCancellation(token);
            ++ended;
        });
        ASSERT_TRUE(eventually([&] { return otherRunning.load(); }));
        // shutdown() called from a task must leave that task out of its wait, or it would wait for
        // itself for ever. The other task still has to end first, which `ended` shows at the
        // moment of return.
        scope.spawn([&](CancelToken) {
            scope.shutdown();
            shutdownReturned = ended.load() == 1 ? 1 : 2;
        });
        ASSERT_TRUE(eventually([&] { return shutdownReturned.load() != 0; }));
    }));
    EXPECT_EQ(shutdownReturned, 1);
}

TEST(TaskScope, ABoundedShutdownTellsWhetherEveryTaskEndedAndTheIdleWaitIgnoresTheCallingTask) {
    struct Row {
        const char* name;
        bool honoursToken; // the task ends when its token stops, or only when the test lets it
    };
    for (const Row row : {Row{"honours its token", true}, Row{"ignores its token", false}}) {
        SCOPED_TRACE(row.name);
        TaskScope scope("com.scrivet.test.bounded");
        std::atomic<bool> running{false};
        std::atomic<bool> release{false};
        scope.spawn([&](CancelToken token) {
            running = true;
            if (row.honoursToken) {
                waitForCancellation(token);
            } else {
                ASSERT_TRUE(eventually([&] { return release.load(); }));
            }
        });
        ASSERT_TRUE(eventually([&] { return running.load(); }));
        EXPECT_FALSE(scope.waitUntilIdle(10ms));
        // The task that ignores its token makes the 50 ms run out and the result false, yet the
        // scope counts as shut down from then on and can still be waited for once the task is
        // released.
        EXPECT_EQ(scope.shutdownWithin(row.honoursToken ? test::waitBound : 50ms), row.honoursToken);
        EXPECT_TRUE(scope.isShutDown());
        release = true;
        EXPECT_TRUE(scope.waitUntilIdle(test::waitBound));
        EXPECT_EQ(scope.activeCount(), 0u);
    }
    // A task waiting for its scope to be idle does not wait for itself.
    TaskScope scope("com.scrivet.test.idle-self");
    std::atomic<int> idleSeenInside{0};
    scope.spawn([&](CancelToken) { idleSeenInside = scope.waitUntilIdle(test::waitBound) ? 1 : 2; });
    ASSERT_TRUE(eventually([&] { return idleSeenInside.load() != 0; }));
    EXPECT_EQ(idleSeenInside.load(), 1);
}

// --- TaskScopeWatch --------------------------------------------------------------------------------

TEST(TaskScopeWatch, RecordsTheScopesMadeWhileItWatchesOnAnyThreadAndShutsThemDown) {
    TaskScope before("com.scrivet.test.before");
    std::optional<TaskScope> mine;
    std::unique_ptr<TaskScope> other;
    std::unique_ptr<TaskScope> gone;
    TaskScopeWatch watch;
    {
        TaskScopeWatch overlapping; // a scope made while two watch is recorded by both
        mine.emplace("com.scrivet.test.mine");
        // A recorded scope without an active task is left out of the list, so `mine` shows up only
        // after its first spawn.
        EXPECT_EQ(overlapping.running(), std::vector<TaskScopeWatch::Running>{});
        mine->spawn([](CancelToken token) { waitForCancellation(token); });
        ASSERT_TRUE(eventually([&] { return overlapping.running().size() == 1; }));
    }
    std::thread([&] { other = std::make_unique<TaskScope>("com.scrivet.test.other-thread"); }).join();
    gone = std::make_unique<TaskScope>("com.scrivet.test.gone");
    // stop() ends only the recording: `after` goes unseen, while the scopes already recorded can
    // still be listed and shut down.
    watch.stop();
    TaskScope after("com.scrivet.test.after");

    std::atomic<bool> release{false};
    for (TaskScope* scope : {&before, &after, other.get(), gone.get()})
        scope->spawn([](CancelToken token) { waitForCancellation(token); });
    other->spawn([&](CancelToken) { ASSERT_TRUE(eventually([&] { return release.load(); })); }); // stubborn
    gone.reset(); // destroyed: forgotten

    using Running = TaskScopeWatch::Running;
    ASSERT_TRUE(eventually([&] { return watch.running().size() == 2; }));
    // `mine` still has the one task from the inner block, and the scope made on the other thread
    // has two, one of which ignores its token.
    EXPECT_EQ(watch.running(), (std::vector<Running>{{"com.scrivet.test.mine", 1}, {"com.scrivet.test.other-thread", 2}}));
    // Only the stubborn task outlives the bound (long enough for a loaded machine to end the others);
    // the scopes the watch never saw run on.
    EXPECT_EQ(watch.shutDownAll(2s), (std::vector<Running>{{"com.scrivet.test.other-thread", 1}}));
    EXPECT_TRUE(mine->isShutDown());
    EXPECT_FALSE(before.isShutDown());
    EXPECT_FALSE(after.isShutDown());
    release = true;
    ASSERT_TRUE(eventually([&] { return watch.running().empty(); }));
}

} // namespace
} // namespace scrivet
