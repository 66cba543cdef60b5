#pragma once
// The main queue a dependencies struct must name.

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <stdexcept>
#include <string>

namespace scrivet {

// The main queue `queue` names, for the object `owner` it is handed to; throws std::invalid_argument
// when none was set.
inline MainQueue& requiredMainQueue(MainQueue* queue, const char* owner) {
    if (!queue) throw std::invalid_argument(std::string(owner) + " needs a main queue");
    return *queue;
}

} // namespace scrivet
