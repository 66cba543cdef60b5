// runWithin on a manual clock: the operation first with its value or its error, the deadline first
// with the operation cut and joined, a wait of zero, the caller's cancellation before and during the
// race, a late error, a saturated executor, and a caller that holds the executor's last worker.

#include "ScrivetCore/Support/Deadline.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "Support/KitTesting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::thrownBy;
using test::waitForCancellation;

std::string describe(const DeadlineOutcome<int>& outcome) {
    if (outcome.deadlinePassed()) return "deadline";
    if (const int* value = outcome.value()) return "value " + std::to_string(*value);
    return "error " + thrownBy([&] { std::rethrow_exception(*outcome.error()); });
}

// What the operation does.
enum class Operation {
    returns7,             // returns 7 at once
    throwsOffline,        // throws network("offline") at once
    returns2WhenStopped,  // waits for its token, then returns 2
    throwsLateWhenStopped // waits for its token, then throws network("late")
};
// What happens to the call from outside.
enum class Event { none, deadlinePasses, callerStops, callerStoppedBefore };

struct Probe {
    std::atomic<bool> started{false};
    std::atomic<bool> sawStop{false};
    std::atomic<bool> ended{false};
};

TEST(RunWithin, TheFirstToEndDecidesAndTheOperationHasEndedWhenItReturns) {
    const std::string offline = "error " + ScrivetError::network("offline").text();
    struct Case {
        const char* name;
        Duration wait;
        Operation operation;
        Event event;
        std::string expected;
        bool started;   // the operation ran
        bool cut;       // its token stopped while it ran
        bool lateError; // an error that reached nobody was logged
    };
    const std::vector<Case> cases = {
        {"operation first with its value", 1s, Operation::returns7, Event::none, "value 7", true, false, false},
        {"operation first with its error", 1s, Operation::throwsOffline, Event::none, offline, true, false, false},
        {"deadline first: the operation is cut and joined", 1s, Operation::returns2WhenStopped, Event::deadlinePasses,
         "deadline", true, true, false},
        {"a late error reaches nobody and is logged", 1s, Operation::throwsLateWhenStopped, Event::deadlinePasses,
         "deadline", true, true, true},
        {"a wait of zero passes at once", 0s, Operation::returns7, Event::none, "deadline", false, false, false},
        {"a negative wait passes at once", -1s, Operation::returns7, Event::none, "deadline", false, false, false},
        {"the caller stops while the operation runs", 1s, Operation::returns2WhenStopped, Event::callerStops,
         "error CancellationError", true, true, false},
        {"the caller's stop comes before the operation's late error", 1s, Operation::throwsLateWhenStopped,
         Event::callerStops, "error CancellationError", true, true, true},
        {"a caller stopped before the call starts nothing", 1s, Operation::returns7, Event::callerStoppedBefore,
         "error CancellationError", false, false, false},
        {"a stopped caller comes before a wait of zero", 0s, Operation::returns7, Event::callerStoppedBefore,
         "error CancellationError", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMemoryLog log;
        ManualClock clock;
        CancelSource caller;
        Probe probe;
        const std::function<int(CancelToken)> operation = [&probe, kind = c.operation](CancelToken token) {
            probe.started = true;
            struct Ended {
                Probe& probe;
                ~Ended() { probe.ended = true; }
            } ended{probe};
            switch (kind) {
            case Operation::returns7:
                return 7;
            case Operation::throwsOffline:
                throw ScrivetError::network("offline");
            case Operation::returns2WhenStopped:
                waitForCancellation(token);
                probe.sawStop = true;
                return 2;
            case Operation::throwsLateWhenStopped:
                waitForCancellation(token);
                probe.sawStop = true;
                throw ScrivetError::network("late");
            }
            return 0;
        };
        if (c.event == Event::callerStoppedBefore) caller.request_stop();
        auto call = std::async(std::launch::async, [&] {
            const auto outcome = runWithin<int>(clock, c.wait, operation, caller.get_token());
            EXPECT_EQ(probe.ended.load(), probe.started.load()) << "the operation has ended when runWithin returns";
            EXPECT_EQ(outcome.isCancellation(), c.expected == "error CancellationError");
            return describe(outcome);
        });
        if (c.event == Event::deadlinePasses) {
            ASSERT_TRUE(eventually([&] { return probe.started.load(); }));
            ASSERT_TRUE(clock.waitForSleepers(1));
            clock.advance(c.wait - 1ns);
            EXPECT_EQ(clock.pendingSleepers(), 1u) << "not before the deadline";
            clock.advance(1ns);
        }
        if (c.event == Event::callerStops) {
            ASSERT_TRUE(eventually([&] { return probe.started.load(); }));
            caller.request_stop();
        }
        ASSERT_EQ(call.wait_for(test::waitBound), std::future_status::ready);
        EXPECT_EQ(call.get(), c.expected);
        EXPECT_EQ(probe.started.load(), c.started);
        EXPECT_EQ(probe.sawStop.load(), c.cut);
        EXPECT_EQ(log.sink().contains("error nobody received"), c.lateError);
        EXPECT_EQ(clock.pendingSleepers(), 0u);
    }
}

TEST(RunWithin, ASaturatedExecutorKeepsTheDeadlineAndNeverStartsTheOperation) {
    Executor executor(Executor::Options{.maxThreads = 1});
    std::promise<void> release;
    std::atomic<bool> busy{false};
    executor.submit([&busy, released = release.get_future().share()] {
        busy = true;
        released.wait();
    });
    struct Release {
        std::promise<void>& promise;
        ~Release() { promise.set_value(); } // before the executor joins its worker
    } releaseAtEnd{release};
    ASSERT_TRUE(eventually([&] { return busy.load(); }));

    ManualClock clock;
    std::atomic<bool> started{false};
    auto call = std::async(std::launch::async, [&] {
        return runWithin<int>(
                   clock, 1s,
                   [&](CancelToken) {
                       started = true;
                       return 1;
                   },
                   {}, executor)
            .deadlinePassed();
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(1s);
    ASSERT_EQ(call.wait_for(test::waitBound), std::future_status::ready);
    EXPECT_TRUE(call.get());
    EXPECT_FALSE(started) << "a task no worker took before the deadline never starts";
}

TEST(RunWithin, ACallerHoldingTheLastWorkerStillHasItsOperationRun) {
    // The only worker of the pool is the caller: the operation can only run on a thread lent past
    // the cap, and it ends the race long before the deadline.
    ManualClock clock;
    std::promise<std::string> answer;
    auto outcome = answer.get_future();
    Executor executor(Executor::Options{.maxThreads = 1}); // joins its worker before the rest goes
    executor.submit([&] {
        answer.set_value(describe(runWithin<int>(clock, 1s, [](CancelToken) { return 7; }, {}, executor)));
    });
    if (outcome.wait_for(test::waitBound) != std::future_status::ready) {
        clock.advance(1s); // lets the caller go before the executor joins it
        FAIL() << "the operation of a caller on the pool's last worker never started";
    }
    EXPECT_EQ(outcome.get(), "value 7");
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

} // namespace
} // namespace scrivet
