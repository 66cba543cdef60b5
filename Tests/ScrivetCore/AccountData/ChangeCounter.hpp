#pragma once
// Counts a realtime listener's onChange calls; a test waits (bounded) for a count to be reached.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace scrivet::test {

struct ChangeCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void operator()() {
        std::lock_guard guard(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

} // namespace scrivet::test
