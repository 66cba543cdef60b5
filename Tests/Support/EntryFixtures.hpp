/*
 * Builds dictionary test data around one fixed instant, so that results do not depend on the real
 * clock: the helpers shift a date by fractional amounts and fill in entries from a few values.
 */
#pragma once
// Dates, entries and folder listings for the dictionary's tests.

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace scrivet::testing {

// 14 November 2023 22:13:20 UTC, a whole second.
inline const Date t0 = Date{} + std::chrono::seconds(1'700'000'000);

// Fractions and negative values work: 0.5 gives 43,200 seconds later, -1 a day earlier. The cast
// drops what is finer than a tick of Date.
inline Date daysAfter(Date date, double days) {
    return date + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(days * 86'400.0));
}

inline Date secondsAfter(Date date, double seconds) {
    return date + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

inline DictionaryEntry::Confusion confusion(std::string heard, std::int64_t count, Date seen) {
    return DictionaryEntry::Confusion{std::move(heard), count, seen};
}

// Creation and last sighting share `seen`, so the entry looks as if it was met once.
inline DictionaryEntry learnedEntry(std::string canonical, double score, Date seen = t0) {
    return DictionaryEntry({.canonical = std::move(canonical),
                            .provenance = EntryProvenance::learned,
                            .score = score,
                            .createdAt = seen,
                            .lastSeenAt = seen});
}

// Names of the files in a folder, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> result;
    // Subfolders are listed by name but not entered; a folder that cannot be opened throws.
    for (const auto& item : std::filesystem::directory_iterator(folder)) result.push_back(item.path().filename().string());
    // Directory iteration has no specified order, so comparisons with a fixed list need the sort.
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace scrivet::testing
