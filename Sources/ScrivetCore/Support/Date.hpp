#pragma once
// The two time types every layer names: a date (system clock time point) and a span of time.
// Kept apart from Clock.hpp so that values and their JSON forms need not pull in the threads.

#include <chrono>

namespace scrivet {

using Date = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

} // namespace scrivet
