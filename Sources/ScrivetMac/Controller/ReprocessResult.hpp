#pragma once
// A past take's audio recognised and cleaned again for the history page.

#include <optional>
#include <string>

namespace scrivet {

struct ReprocessResult {
    std::string raw;
    std::string cleaned;
    bool usedLLM = false;
    std::optional<std::string> language;
    bool operator==(const ReprocessResult&) const = default;
};

} // namespace scrivet
