#pragma once
// The first member of a test fixture whose code runs work in the background: it owns the test's main
// queue and manual clock, and watches the task scopes the test makes. Being the first member it is
// destroyed last, once every object of the fixture is gone; its destructor then shuts down the
// scopes of the test that are still alive and waits, bounded, for their tasks. The listener that
// TestMain registers fails the test when one of those tasks still runs at its end.
//
//     class Panel : public ::testing::Test {
//     protected:
//         test::TestEnvironment env;                        // first
//         ToastPanel panel{env.mainQueue(), env.clock()};   // what the test drives
//     };

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace scrivet::test {

// The watches of the environments that ended during the current test, until its end is checked.
class EndedEnvironments {
public:
    static void hold(std::shared_ptr<TaskScopeWatch> watch) {
        auto& self = instance();
        std::lock_guard lock(self.mutex_);
        self.watches_.push_back(std::move(watch));
    }
    // The scopes whose tasks still run, and forgets the watches.
    static std::vector<TaskScopeWatch::Running> takeRunning() {
        std::vector<std::shared_ptr<TaskScopeWatch>> watches;
        {
            auto& self = instance();
            std::lock_guard lock(self.mutex_);
            watches.swap(self.watches_);
        }
        std::vector<TaskScopeWatch::Running> running;
        for (const auto& watch : watches)
            for (auto& scope : watch->running()) running.push_back(std::move(scope));
        return running;
    }

private:
    static EndedEnvironments& instance() {
        static auto* self = new EndedEnvironments; // never destroyed: tests end during static destruction
        return *self;
    }
    std::mutex mutex_;
    std::vector<std::shared_ptr<TaskScopeWatch>> watches_;
};

// Thread safety: made and destroyed on the test's thread, which is the main queue's thread; the clock
// may be used from any thread.
class TestEnvironment {
public:
    // How long the end of a test waits for the tasks it left: generous, as a passing test has none.
    static constexpr std::chrono::milliseconds defaultShutdownBound{20000};

    explicit TestEnvironment(std::chrono::milliseconds shutdownBound = defaultShutdownBound)
        : shutdownBound_(shutdownBound) {}
    ~TestEnvironment() {
        watch_->stop();
        (void)watch_->shutDownAll(shutdownBound_);
        EndedEnvironments::hold(std::move(watch_));
    }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    RunLoop& mainQueue() { return main_; }
    ManualClock& clock() { return clock_; }

private:
    const std::chrono::milliseconds shutdownBound_;
    std::shared_ptr<TaskScopeWatch> watch_ = std::make_shared<TaskScopeWatch>();
    RunLoop main_;
    ManualClock clock_;
};

// Fails a test at its end when a task of a scope it made (in an environment) still runs: a job that
// outlives its test acts on the next one, or on a process that is exiting.
class LeftTasksListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const auto& left : EndedEnvironments::takeRunning()) {
            ADD_FAILURE() << "the test left " << left.tasks << " task(s) of the scope \"" << left.scope
                          << "\" running after its environment's bounded shutdown";
        }
    }
};

} // namespace scrivet::test
