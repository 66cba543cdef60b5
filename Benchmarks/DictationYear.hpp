#pragma once
// A year of dictation statistics for the benchmarks of the pages that show them.

#include "ScrivetCore/Store/DictationStats.hpp"

#include <chrono>
#include <cstdint>

namespace scrivet::bench {

// A year of days, most with words, the weekends quieter, a week's holiday in spring.
inline DictationStats aYear(Date today) {
    DictationStats stats;
    const auto utc = Calendar::utc();
    for (int day = 0; day < 365; ++day) {
        if (day >= 240 && day < 247) continue;
        const std::int64_t words = (day * 53) % 620 + (day % 7 < 5 ? 80 : 5);
        stats.dailyWords[StatsMath::dayKey(today - std::chrono::hours(24 * day), utc)] = words;
        stats.totalWords += words;
    }
    stats.totalSeconds = double(stats.totalWords) / 135 * 60;
    return stats;
}

} // namespace scrivet::bench
