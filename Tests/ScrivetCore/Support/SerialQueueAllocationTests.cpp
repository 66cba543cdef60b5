// A serial queue's wake-up must not allocate once it is warm: the capture thread signals the journal
// writer's queue once per audio block, and a real-time thread must not reach the allocator.

#include "ScrivetCore/Support/Executor.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

// Allocation counting: every allocation of this test program goes through malloc here. While
// `countingAllocations` is set, every thread's allocations are counted.
namespace {
std::atomic<bool> countingAllocations{false};
std::atomic<std::size_t> allocationsCounted{0};
void* countedAllocation(std::size_t size) {
    if (countingAllocations.load(std::memory_order_relaxed)) allocationsCounted.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
} // namespace

void* operator new(std::size_t size) {
    if (void* p = countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAllocation(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
    countingAllocations = true;
    for (int i = 0; i < 2000; ++i) round();
    countingAllocations = false;
    EXPECT_EQ(allocationsCounted.load(), 0u);
    // The queue still runs ordinary work in order after all those wake-ups.
    int last = 0;
    queue.async([&] { last = 1; });
    queue.sync([&] { last = last == 1 ? 2 : -1; });
    EXPECT_EQ(last, 2);
}

} // namespace
} // namespace scrivet
