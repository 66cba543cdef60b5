// A serial queue's wake-up must not allocate once it is warm: the capture thread signals the journal
// writer's queue once per audio block, and a real-time thread must not reach the allocator.

#include "ScrivetCore/Support/Executor.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/AllocationCounting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace scrivet {
namespace {

// A producer signals and waits for the handler's run, again and again: each round wakes an idle
// queue (or one whose drain is just ending) through the executor, as the capture thread wakes the
// journal writer. Once warm, no thread allocates anything for it.
TEST(SerialQueue, ASignalAndTheHandlerRunItWakesAllocateNothingOnceWarm) {
    // One thread, started by the first round: an elastic pool that starts a thread allocates, which
    // is no part of waking a queue.
    Executor executor(Executor::Options{1, std::chrono::minutes(5), "scrivet-test"});
    SerialQueue queue("com.scrivet.test.signal-allocations", executor);
    std::mutex mutex;
    std::condition_variable ran;
    std::uint64_t runs = 0; // guarded by `mutex`
    queue.setSignalHandler([&] {
        std::lock_guard lock(mutex);
        ++runs;
        ran.notify_all();
    });
    auto round = [&] {
        std::uint64_t before;
        {
            std::lock_guard lock(mutex);
            before = runs;
        }
        queue.signal();
        queue.signal(); // coalesces, or wakes once more: either way nothing to allocate
        std::unique_lock lock(mutex);
        ran.wait(lock, [&] { return runs > before; });
    };
    for (int i = 0; i < 200; ++i) round(); // warm: the pool's threads and the queue's room exist
    testsupport::countingEverywhere = true;
    for (int i = 0; i < 2000; ++i) round();
    testsupport::countingEverywhere = false;
    EXPECT_EQ(testsupport::countedEverywhere.load(), 0u);
    // The queue still runs ordinary work in order after all those wake-ups.
    int last = 0;
    queue.async([&] { last = 1; });
    queue.sync([&] { last = last == 1 ? 2 : -1; });
    EXPECT_EQ(last, 2);
}

} // namespace
} // namespace scrivet
