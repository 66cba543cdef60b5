#pragma once
// Manual clocks that live as long as the process: a transport released on a worker a moment after
// its test ended (a bounded send returning after its timer won, the last reference dropped on the
// transport's queue) still cancels its timers on a live clock. The list is never destroyed: a drain
// still finishing on a worker while the process exits schedules on its clock after static destructors.

#include "ScrivetCore/Support/Clock.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace scrivet::test {

inline std::shared_ptr<ManualClock> keptClock() {
    static auto* mutex = new std::mutex;
    static auto* clocks = new std::vector<std::shared_ptr<ManualClock>>;
    std::lock_guard lock(*mutex);
    clocks->push_back(std::make_shared<ManualClock>());
    return clocks->back();
}

} // namespace scrivet::test
