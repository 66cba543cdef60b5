#pragma once
// The chunk plan recorded while a take was streamed: the boundaries a chunked session can take
// instead of running its own segmenter.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct DurableChunkPlanEntry {
    std::int64_t sequence = 0;
    std::int64_t startSample = 0;
    std::int64_t endSampleExclusive = 0;
    std::int64_t sampleRate = 0;
    bool forced = false;
    std::int64_t overlapCarrySamples = 0;
    std::optional<std::string> resolution;
    bool operator==(const DurableChunkPlanEntry&) const = default;
};

struct DurableChunkPlan {
    // The accepted values of an entry's resolution.
    static constexpr std::array<std::string_view, 3> resolutions{"completed", "gateNoSpeech", "filteredNoSpeech"};

    std::int64_t recipeVersion = 0;
    std::vector<DurableChunkPlanEntry> entries;
    std::optional<std::int64_t> sealedTotalSamples;
    bool operator==(const DurableChunkPlan&) const = default;

    static bool isResolution(std::string_view value) {
        for (const auto r : resolutions)
            if (r == value) return true;
        return false;
    }
};

} // namespace scrivet
