#pragma once
// Counting log lines in tests: how many records of a memory sink hold every one of some fragments,
// to check that an absorbed failure wrote exactly one line that says what failed and why.

#include "ScrivetCore/Support/Log.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace scrivet::test {

inline std::size_t linesWithAll(const MemoryLogSink& sink, const std::vector<std::string>& fragments) {
    std::size_t count = 0;
    for (const auto& record : sink.records()) {
        bool all = true;
        for (const auto& fragment : fragments) all = all && record.message.find(fragment) != std::string::npos;
        count += all ? 1 : 0;
    }
    return count;
}

} // namespace scrivet::test
