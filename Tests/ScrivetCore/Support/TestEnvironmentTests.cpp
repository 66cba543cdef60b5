#include "Support/TestEnvironment.hpp"

#include "Support/KitTesting.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::waitForCancellation;

// The environment of a test that leaked two owners (their scopes outlive the fixture): one task
// ends when told to stop, the other only when the test lets it.
TEST(TestEnvironment, ShutsDownTheScopesItsTestLeftAndTheListenerFailsOnATaskStillRunning) {
    TaskScope earlier("com.scrivet.test.earlier"); // made before the environment: none of its business
    earlier.spawn([](CancelToken token) { waitForCancellation(token); });
    std::unique_ptr<TaskScope> leaked;
    std::unique_ptr<TaskScope> stubborn;
    std::atomic<bool> release{false};
    std::atomic<int> leakedEnded{0};
    {
        test::TestEnvironment env(50ms);
        leaked = std::make_unique<TaskScope>("com.scrivet.test.leaked");
        stubborn = std::make_unique<TaskScope>("com.scrivet.test.stubborn");
        leaked->spawn([&](CancelToken token) {
            waitForCancellation(token);
            ++leakedEnded;
        });
        stubborn->spawn([&](CancelToken) { ASSERT_TRUE(eventually([&] { return release.load(); })); });
    }
    EXPECT_TRUE(leaked->isShutDown());
    EXPECT_EQ(leakedEnded.load(), 1);
    EXPECT_FALSE(earlier.isShutDown());

    test::LeftTasksListener listener;
    EXPECT_NONFATAL_FAILURE(listener.OnTestEnd(*::testing::UnitTest::GetInstance()->current_test_info()),
                            "the test left 1 task(s) of the scope \"com.scrivet.test.stubborn\" running");
    // The listener forgets what it reported: the end of this test finds nothing left.
    EXPECT_TRUE(test::EndedEnvironments::takeRunning().empty());
    release = true;
    EXPECT_TRUE(stubborn->waitUntilIdle(test::waitBound));
}

} // namespace
} // namespace scrivet
