// The clip-row change queue: operations run one at a time in the order queued, each caller hears only
// its own value or error, and a failing or slow operation holds the ones behind it without breaking
// the chain.

#include "ScrivetCore/Store/ClipMetadataMutationQueue.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using StringResult = ClipMetadataMutationQueue::Result<std::string>;

TEST(ClipMetadataMutationQueue, OperationsRunInOrderOneAtATimeThroughFailures) {
    std::mutex mutex;
    std::vector<std::string> started;
    std::vector<std::string> heard;
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    std::promise<void> gate;
    // The first operation blocks on this gate, which opens only after all six are queued, so run
    // has to return while its operation is still pending or the loop would hang.
    auto open = gate.get_future().share();
    const int count = 6;
    std::latch done(count);
    {
        ClipMetadataMutationQueue queue;
        for (int i = 0; i < count; ++i) {
            const std::string name = "op" + std::to_string(i);
            // name and i are copied into the operation because they end with the loop turn,
            // possibly before it has run; the state taken by reference is declared outside the
            // queue's block.
            queue.run<std::string>(
                [&, name, i]() -> std::string {
                    // fetch_add returns the count before the increment, so anything but 0 means
                    // another operation is still inside.
                    if (inside.fetch_add(1) != 0) ++overlap;
                    {
                        std::lock_guard lock(mutex);
                        started.push_back(name);
                    }
                    if (i == 0) open.wait(); // holds every later operation
                    // Leaving before the throw keeps a failing operation from holding the count
                    // up, which would make the later ones look like overlaps.
                    inside.fetch_sub(1);
                    if (i % 2 == 1) throw ScrivetError::invalidAudio(name + " failed");
                    return name + " ok";
                },
                [&, name](StringResult result) {
                    std::string text;
                    try {
                        // take returns the value or throws the operation's error, so op1 is heard
                        // as op1: error invalidAudio("op1 failed").
                        text = result.take();
                    } catch (const ScrivetError& error) {
                        text = "error " + error.text();
                    }
                    std::lock_guard lock(mutex);
                    heard.push_back(name + ": " + text);
                    // Counted down after the push, so both vectors are complete once done.wait()
                    // returns.
                    done.count_down();
                });
        }
        {
            std::lock_guard lock(mutex);
            // Zero is allowed as well as one, since op0 may not have started yet.
            EXPECT_LE(started.size(), 1u); // nothing passes the held first operation
        }
        gate.set_value();
        done.wait();
    }
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(started, (std::vector<std::string>{"op0", "op1", "op2", "op3", "op4", "op5"}));
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "op0: op0 ok", R"(op1: error invalidAudio("op1 failed"))", "op2: op2 ok",
                         R"(op3: error invalidAudio("op3 failed"))", "op4: op4 ok",
                         R"(op5: error invalidAudio("op5 failed"))"}));
}

TEST(ClipMetadataMutationQueue, CallersOnManyThreadsNeverOverlapAndVoidOperationsReportErrors) {
    ClipMetadataMutationQueue queue;
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    std::atomic<int> failures{0};
    constexpr int perThread = 20;
    std::latch done(4 * perThread);
    std::vector<Task<>> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t](CancelToken) {
            for (int i = 0; i < perThread; ++i)
                queue.run<void>(
                    [&, i, t] {
                        if (inside.fetch_add(1) != 0) ++overlap;
                        inside.fetch_sub(1);
                        if ((i + t) % 5 == 0) throw std::runtime_error("refused");
                    },
                    [&](ClipMetadataMutationQueue::Result<void> result) {
                        failures += !result.succeeded();
                        done.count_down();
                    });
        });
    for (auto& caller : callers) caller.wait();
    // The callers finishing only means their operations are queued. The latch waits for the 80
    // results, whose callbacks use this test's locals by reference.
    done.wait();
    EXPECT_EQ(overlap.load(), 0);
    // For each t, 4 of the 20 values of i make i + t divisible by 5 (t = 1 gives 4, 9, 14 and 19),
    // so 4 threads give 16 errors.
    EXPECT_EQ(failures.load(), 16);
}

} // namespace
} // namespace scrivet
