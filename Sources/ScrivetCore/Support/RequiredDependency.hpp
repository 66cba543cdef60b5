#pragma once
// The main queue, the clock and the other objects a dependencies struct must name.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <stdexcept>
#include <string>

namespace scrivet {

// What `dependency` points at, for the object `owner` it is handed to; throws std::invalid_argument
// naming both when it was not set.
template <typename T>
T& requiredDependency(T* dependency, const char* owner, const char* what) {
    if (!dependency) throw std::invalid_argument(std::string(owner) + " needs " + what);
    return *dependency;
}

inline MainQueue& requiredMainQueue(MainQueue* queue, const char* owner) {
    return requiredDependency(queue, owner, "a main queue");
}

inline Clock& requiredClock(Clock* clock, const char* owner) { return requiredDependency(clock, owner, "a clock"); }

} // namespace scrivet
