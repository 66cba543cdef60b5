/*
 * Asks a sequence checker whether the calling code runs on the thread, serial queue or run loop it
 * is bound to. Each test asks from inside the bound sequence and from outside it, usually on a new
 * thread that is joined before the answer is read. Where assertions are active, death tests also
 * expect the process to end with the caller's name in its message.
 */
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace scrivet {
namespace {

bool onOtherThread(const SequenceChecker& checker) {
    bool result = true;
    std::thread([&] { result = checker.isOnSequence(); }).join();
    return result;
}

TEST(SequenceChecker, BoundToAThread) {
    SequenceChecker checker;
    EXPECT_TRUE(checker.isOnSequence());
    EXPECT_FALSE(onOtherThread(checker));
    // The thread that takes over the binding has ended before the next question, so this thread,
    // the first owner, is no longer on the sequence.
    std::thread([&] { checker.bindToCurrentThread(); }).join();
    EXPECT_FALSE(checker.isOnSequence());
}

TEST(SequenceChecker, BoundToAQueue) {
    SerialQueue queue("com.scrivet.test.sequence");
    SequenceChecker onQueue(queue);
    EXPECT_FALSE(onQueue.isOnSequence());
    bool inside = false;
    queue.sync([&] { inside = onQueue.isOnSequence(); });
    EXPECT_TRUE(inside);

    RunLoop loop;
    SequenceChecker onMain(loop);
    EXPECT_TRUE(onMain.isOnSequence());
    EXPECT_FALSE(onOtherThread(onMain));
}

#if !defined(NDEBUG) && !defined(__SANITIZE_THREAD__)
// The check is active in debug and sanitizer builds (under ThreadSanitizer a death test's fork is
// not supported, so it is left to the other builds).
TEST(SequenceCheckerDeathTest, AssertOffTheSequenceAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SequenceChecker checker;
    EXPECT_NO_FATAL_FAILURE(checker.assertOnSequence("Owner::method"));
    EXPECT_DEATH(std::thread([&] { checker.assertOnSequence("Owner::method"); }).join(), "Owner::method");
    RunLoop loop;
    EXPECT_DEATH(std::thread([&] { loop.runUntilIdle(); }).join(), "RunLoop::runUntilIdle");
}
#endif

} // namespace
} // namespace scrivet
