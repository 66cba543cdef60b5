#pragma once
// Manual clocks that live as long as the process: a transport released on a worker a moment after
// its test ended (a bounded send returning after its timer won, the last reference dropped on the
// transport's queue) still cancels its timers on a live clock.

#include "ScrivetCore/Support/Clock.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace scrivet::test {

inline std::shared_ptr<ManualClock> keptClock() {
    static std::mutex mutex;
    static std::vector<std::shared_ptr<ManualClock>> clocks;
    std::lock_guard lock(mutex);
    clocks.push_back(std::make_shared<ManualClock>());
    return clocks.back();
}

} // namespace scrivet::test
